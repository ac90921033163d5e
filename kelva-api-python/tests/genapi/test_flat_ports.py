"""The module's flat functions over ports, called by their table names: the faces of a port node,
chunk records, chunk and event ports handed their port, and the event adapters of each format.
Needs no camera."""
import struct

import pytest

import _kelva
from genapi_support import make_map

PORTS = """
<IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ImagePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ImagePort"><ChunkID>A0001</ChunkID><CacheChunkData>Yes</CacheChunkData></Port>
<IntReg Name="EventFrameID"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode>
  <pPort>EventPort</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Port Name="EventPort"><EventID>9001</EventID></Port>
"""


def port_node(node_map, name):
    port = _kelva.NodeMap_get_node(node_map, name)
    assert "IPort" in repr(port)
    return port


class TestPortFaces:
    def test_port_node_as_a_node(self):
        node_map = make_map(PORTS)
        node = _kelva.IPort__get_node(port_node(node_map, "ImagePort"))
        assert "INode" in repr(node) and _kelva.INode__primary_get_name(node) == "ImagePort"

    @pytest.mark.parametrize("function, answer", [
        ("IPort__get_chunk_id", "A0001"), ("IChunkPort__get_chunk_id", "A0001"),
        ("IPort_cache_chunk_data", 1), ("IChunkPort_cache_chunk_data", 1),
    ])
    def test_chunk_face_of_a_port_node(self, function, answer):
        node_map = make_map(PORTS)  # flat functions keep no owner alive: the test does
        assert getattr(_kelva, function)(port_node(node_map, "ImagePort")) == answer

    @pytest.mark.parametrize("function", ["IPort__get_swap_endianess", "IPortConstruct__get_swap_endianess"])
    def test_port_node_is_no_port_implementation(self, function):
        node_map = make_map(PORTS)
        with pytest.raises(_kelva.LogicalErrorException, match="no port implementation"):
            getattr(_kelva, function)(port_node(node_map, "ImagePort"))

    @pytest.mark.parametrize("function", ["IPort__get_swap_endianess", "IPortConstruct__get_swap_endianess"])
    def test_chunk_port_answers_its_endianess(self, function):
        chunk_port = _kelva.new__ChunkPort()
        try:
            # A chunk port is an IPort to the module only through its own class.
            with pytest.raises(TypeError):
                getattr(_kelva, function)(chunk_port)
            assert _kelva._ChunkPort__get_swap_endianess(chunk_port) == 0
        finally:
            _kelva.delete__ChunkPort(chunk_port)


class TestChunkRecords:
    @pytest.mark.parametrize("field, value", [
        ("chunk_id", 0), ("chunk_id", 2**64 - 1), ("chunk_offset", -16), ("chunk_offset", 2**63 - 1),
        ("chunk_length", 2**63),
    ])
    def test_numeric_record_fields(self, field, value):
        record = _kelva.new_SingleChunkData()
        assert [_kelva.SingleChunkData_chunk_id_get(record), _kelva.SingleChunkData_chunk_offset_get(record),
                _kelva.SingleChunkData_chunk_length_get(record)] == [0, 0, 0]
        getattr(_kelva, "SingleChunkData_%s_set" % field)(record, value)
        assert getattr(_kelva, "SingleChunkData_%s_get" % field)(record) == value
        _kelva.delete_SingleChunkData(record)

    @pytest.mark.parametrize("function, value, error, type_text", [
        ("SingleChunkData_chunk_id_set", -1, OverflowError, "uint64_t"),
        ("SingleChunkData_chunk_id_set", 2**64, OverflowError, "uint64_t"),
        ("SingleChunkData_chunk_length_set", -1, OverflowError, "size_t"),
        ("SingleChunkData_chunk_offset_set", 2**63, OverflowError, "ptrdiff_t"),
        ("SingleChunkData_chunk_offset_set", "1", TypeError, "ptrdiff_t"),
        ("_SingleChunkData_ChunkLength_set", -1, OverflowError, "size_t"),
        ("_SingleChunkData_ChunkOffset_set", 1.5, TypeError, "ptrdiff_t"),
    ])
    def test_fields_refuse_values_out_of_their_type(self, function, value, error, type_text):
        record = _kelva.new_SingleChunkData() if function.startswith("Single") else _kelva.new__SingleChunkData()
        with pytest.raises(error, match="in method '%s', argument 2 of type '%s'" % (function, type_text)):
            getattr(_kelva, function)(record, value)

    @pytest.mark.parametrize("value, answer", [("A0001", "A0001"), (b"A0001", "A0001"), ("", "")])
    def test_text_record_chunk_id(self, value, answer):
        record = _kelva.new__SingleChunkData()
        assert _kelva._SingleChunkData_ChunkID_get(record) == ""
        _kelva._SingleChunkData_ChunkID_set(record, value)
        assert _kelva._SingleChunkData_ChunkID_get(record) == answer
        with pytest.raises(ValueError, match="Expected a string"):
            _kelva._SingleChunkData_ChunkID_set(record, 5)
        _kelva._SingleChunkData_ChunkLength_set(record, 8)
        _kelva._SingleChunkData_ChunkOffset_set(record, -4)
        assert (_kelva._SingleChunkData_ChunkOffset_get(record), _kelva._SingleChunkData_ChunkLength_get(record)) == (-4, 8)
        _kelva.delete__SingleChunkData(record)


class TestPortImplementations:
    @pytest.mark.parametrize("prefix", ["_ChunkPort", "EventPort"])
    def test_set_port_impl_takes_a_port_node(self, prefix):
        node_map = make_map(PORTS)
        made = getattr(_kelva, "new_" + prefix)()
        try:
            assert getattr(_kelva, prefix + "_set_port_impl")(made, port_node(node_map, "ImagePort")) is None
            with pytest.raises(TypeError, match="in method '%s_set_port_impl', argument 2 of type 'GENAPI_NAMESPACE::IPort \\*'" % prefix):
                getattr(_kelva, prefix + "_set_port_impl")(made, None)
        finally:
            getattr(_kelva, "delete_" + prefix)(made)


def gev_event(event_id, block, timestamp):
    header = struct.pack(">BBHHH", 0x42, 0x00, 0x00C0, 16, 1)
    return header + struct.pack(">HHHHQ", 0, event_id, 0, block, timestamp)


class TestEventAdapters:
    @pytest.mark.parametrize("function", ["EventAdapterGEV_deliver_message", "EventAdapter_deliver_message"])
    def test_gev_delivery_by_either_name(self, function):
        node_map = make_map(PORTS)
        adapter = _kelva.new_EventAdapterGEV()
        try:
            _kelva.EventAdapter_attach_node_map(adapter, node_map)
            getattr(_kelva, function)(adapter, gev_event(0x9001, 17, 5))
            assert _kelva.IInteger__primary_get_value(_kelva.NodeMap_get_node(node_map, "EventFrameID")) == 17
        finally:
            _kelva.delete_EventAdapterGEV(adapter)

    @pytest.mark.parametrize("kind", ["U3V", "CL"])
    def test_other_formats_deliver_by_their_name(self, kind):
        adapter = getattr(_kelva, "new_EventAdapter" + kind)()
        try:
            with pytest.raises(TypeError):
                getattr(_kelva, "EventAdapter%s_deliver_message" % kind)(adapter, 5)
            try:
                getattr(_kelva, "EventAdapter%s_deliver_message" % kind)(adapter, b"\x00" * 4)
            except _kelva.GenericException:
                pass  # a short message may be refused; it must not be read past its end
        finally:
            getattr(_kelva, "delete_EventAdapter" + kind)(adapter)
