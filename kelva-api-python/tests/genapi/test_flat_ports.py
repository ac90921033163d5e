"""The module's flat functions over ports, called by their table names: the faces of a port node,
chunk records, chunk and event ports handed their port, and the event adapters of each format.
Needs no camera."""
import struct

import pytest

import _kelva
import kelva
from genapi_support import MemoryPort, make_map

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


CHUNKS = """
<IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ImagePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>TimePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ImagePort"><ChunkID>A0001</ChunkID></Port>
<Port Name="TimePort"><ChunkID>00000002</ChunkID></Port>
"""


def gev_chunks(width, timestamp):
    return bytearray(struct.pack(">IIII", width, 0xEEEEEEEE, 0xA0001, 8) + struct.pack(">QII", timestamp, 2, 8))


def statistics(record):
    return (_kelva.AttachStatistics_num_chunk_ports_get(record), _kelva.AttachStatistics_num_chunks_get(record),
            _kelva.AttachStatistics_num_attached_chunks_get(record))


def value(node_map, name):
    return _kelva.IInteger__primary_get_value(_kelva.NodeMap_get_node(node_map, name))


class TestChunkAdapters:
    @pytest.mark.parametrize("kind", ["GEV", "U3V", "GenDC", "Generic"])
    @pytest.mark.parametrize("with_map", [False, True])
    def test_constructors(self, kind, with_map):
        node_map = make_map(CHUNKS)
        args = (node_map,) if with_map else ()
        adapter = getattr(_kelva, "new__ChunkAdapter" + kind)(*args)
        assert _kelva._ChunkAdapter_clear_caches(adapter) is None
        getattr(_kelva, "delete__ChunkAdapter" + kind)(adapter)
        sized = getattr(_kelva, "new__ChunkAdapter" + kind)(node_map, 1024)
        _kelva.delete__ChunkAdapter(sized)
        with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'new__ChunkAdapter%s'" % kind):
            getattr(_kelva, "new__ChunkAdapter" + kind)(node_map, 1024, 1)

    @pytest.mark.parametrize("attach", ["_ChunkAdapter_attach_buffer", "_ChunkAdapterGEV_attach_buffer"])
    def test_gev_attach_counts_into_a_statistics_record(self, attach):
        node_map = make_map(CHUNKS)
        adapter = _kelva.new__ChunkAdapterGEV(node_map)
        record = _kelva.new_AttachStatistics()
        assert statistics(record) == (0, 0, 0)
        data = gev_chunks(640, 0x1122334455667788)
        assert _kelva._ChunkAdapterGEV_check_buffer_layout(adapter, memoryview(bytes(data))) is True
        getattr(_kelva, attach)(adapter, data, len(data), record)
        assert statistics(record) == (2, 2, 2)
        assert value(node_map, "ChunkWidth") == 640 and value(node_map, "ChunkTimestamp") == 0x1122334455667788
        getattr(_kelva, attach)(adapter, gev_chunks(320, 1), 32, None)
        assert value(node_map, "ChunkWidth") == 320
        _kelva._ChunkAdapter_detach_buffer(adapter)
        _kelva.delete__ChunkAdapterGEV(adapter)
        _kelva.delete_AttachStatistics(record)

    def test_check_buffer_layout_refuses_what_is_no_buffer(self):
        adapter = _kelva.new__ChunkAdapterGEV()
        with pytest.raises(TypeError):
            _kelva._ChunkAdapterGEV_check_buffer_layout(adapter, 5)
        _kelva.delete__ChunkAdapterGEV(adapter)

    def test_a_gev_function_refuses_another_kind(self):
        adapter = _kelva.new__ChunkAdapterU3V()
        with pytest.raises(TypeError):
            _kelva._ChunkAdapterGEV_attach_buffer(adapter, bytearray(32), 32)
        _kelva.delete__ChunkAdapterU3V(adapter)

    @pytest.mark.parametrize("extra, attached", [
        ((), (55, 123)), ((None,), (55, 123)),
        (([(0xA0001, 0, 4), (2, 4, 8)],), (55, 123)),
        (("records",), (0, 123)),
        (([(0xA0001, 4, 4)], "stats"), (0, None)),
    ])
    def test_generic_attach_forms(self, extra, attached):
        node_map = make_map(CHUNKS)
        adapter = _kelva.new__ChunkAdapterGeneric(node_map)
        record = _kelva.new_AttachStatistics()
        if extra == ("records",):
            first, second = _kelva.new_SingleChunkData(), _kelva.new_SingleChunkData()
            for r, (cid, off, n) in ((first, (0xA0001, 4, 4)), (second, (2, 4, 8))):  # width from the timestamp's high half
                _kelva.SingleChunkData_chunk_id_set(r, cid)
                _kelva.SingleChunkData_chunk_offset_set(r, off)
                _kelva.SingleChunkData_chunk_length_set(r, n)
            extra = ([first, second],)
        extra = tuple(record if e == "stats" else e for e in extra)
        # Whole-buffer forms read the generic trailer layout; the records locate chunks themselves.
        if len(extra) == 0 or extra[0] is None:
            data = bytearray(struct.pack(">II", 55, 0) + struct.pack(">II", 0xA0001, 8)
                             + struct.pack(">Q", 123) + struct.pack(">II", 2, 8))
        else:
            data = bytearray(struct.pack(">IQ", 55, 123))
        _kelva._ChunkAdapterGeneric_attach_buffer(adapter, data, *extra)
        assert value(node_map, "ChunkWidth") == attached[0]
        if attached[1] is not None:
            assert value(node_map, "ChunkTimestamp") == attached[1]
        else:
            assert statistics(record)[2] == 1
        _kelva.delete__ChunkAdapterGeneric(adapter)

    @pytest.mark.parametrize("records, error", [
        ([], TypeError), ([5], TypeError), (["x"], TypeError), ([(0xA0001, 0, 4), "text"], TypeError),
    ])
    def test_generic_attach_refuses_and_attaches_nothing(self, records, error):
        node_map = make_map(CHUNKS)
        adapter = _kelva.new__ChunkAdapterGeneric(node_map)
        with pytest.raises(error):
            _kelva._ChunkAdapterGeneric_attach_buffer(adapter, bytearray(struct.pack(">IQ", 55, 123)), records)
        with pytest.raises(_kelva.GenericException):
            value(node_map, "ChunkWidth")
        _kelva.delete__ChunkAdapterGeneric(adapter)

    def test_record_changed_after_the_attach_changes_nothing(self):
        node_map = make_map(CHUNKS)
        adapter = _kelva.new__ChunkAdapterGeneric(node_map)
        record = _kelva.new_SingleChunkData()
        _kelva.SingleChunkData_chunk_id_set(record, 0xA0001)
        _kelva.SingleChunkData_chunk_length_set(record, 4)
        data = bytearray(struct.pack(">II", 7, 9))
        _kelva._ChunkAdapterGeneric_attach_buffer(adapter, data, [record])
        _kelva.SingleChunkData_chunk_offset_set(record, 4)
        assert value(node_map, "ChunkWidth") == 7
        _kelva.delete__ChunkAdapterGeneric(adapter)


class StackedMemory(kelva.AbstractPortStacked):
    """Registers in a bytearray, taking lists of writes."""

    def __init__(self):
        super().__init__()
        self.memory = bytearray(64)
        self.stacks = []

    def get_access_mode(self):
        return 4

    def read(self, address, length):
        return bytes(self.memory[address:address + length])

    def write(self, address, data):
        self.memory[address:address + len(data)] = data

    def stacked_write(self, entries):
        self.stacks.append(entries)
        for address, data in entries:
            self.write(address, data)


class TestPythonPorts:
    @pytest.mark.parametrize("prefix", ["AbstractPort", "AbstractPortStacked"])
    def test_flat_calls_reach_the_python_methods(self, prefix):
        port = MemoryPort(size=64) if prefix == "AbstractPort" else StackedMemory()
        assert getattr(_kelva, prefix + "_get_access_mode")(port) == 4
        assert getattr(_kelva, prefix + "_write")(port, 8, bytearray(b"\x01\x02")) is None
        assert getattr(_kelva, prefix + "_read")(port, 8, 3) == b"\x01\x02\x00"
        assert getattr(_kelva, prefix + "_read")(port, 0, 0) == b""
        for length in (-1, 2**31):
            with pytest.raises(ValueError, match="Invalid Length"):
                getattr(_kelva, prefix + "_read")(port, 0, length)

    @pytest.mark.parametrize("entries, stacked", [
        ([], []), ([[4, b"\x07"], [9, b"\x08\x09"]], [[4, b"\x07"], [9, b"\x08\x09"]]),
    ])
    def test_stacked_write(self, entries, stacked):
        port = StackedMemory()
        _kelva.AbstractPortStacked_stacked_write(port, entries)
        assert port.stacks == [stacked]

    @pytest.mark.parametrize("entries", [None, ((4, b"\x07"),), [[4]], [["4", b"x"]], [[4, 5]]])
    def test_stacked_write_refuses_malformed_entries(self, entries):
        port = StackedMemory()
        with pytest.raises(TypeError):
            _kelva.AbstractPortStacked_stacked_write(port, entries)
        assert port.stacks == []

    def test_proxy_offers_no_method_of_its_own(self):
        class Bare(kelva.AbstractPort):
            pass

        # The call reaches the (missing) Python method and fails instead of calling itself.
        with pytest.raises(Exception) as failure:
            _kelva.AbstractPort_read(Bare(), 0, 4)
        assert not isinstance(failure.value, RecursionError)

    @pytest.mark.parametrize("function", ["disown_AbstractPort", "disown_AbstractPortStacked",
                                          "delete_IPortStacked", "delete_IPortStackedConstruct"])
    def test_none_does_nothing(self, function):
        assert getattr(_kelva, function)(None) is None

    def test_disowned_port_stays_with_the_native_side(self):
        port = MemoryPort(size=64)
        _kelva.disown_AbstractPort(port)
        with pytest.raises(_kelva.LogicalErrorException, match="stays"):
            _kelva.delete_AbstractPort(port)

    def test_a_port_node_is_never_destroyed_from_python(self):
        node_map = make_map(PORTS)
        with pytest.raises(_kelva.LogicalErrorException, match="not owned by Python"):
            _kelva.delete_IPortStacked(port_node(node_map, "ImagePort"))
        assert _kelva.INode__primary_get_name(_kelva.IPort__get_node(port_node(node_map, "ImagePort"))) == "ImagePort"


class TestRecorderAndWriteList:
    def test_record_replay_and_cookie_by_the_face_names(self):
        port = MemoryPort()
        node_map = make_map("""
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>1024</Max></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>""", port)
        device = _kelva.NodeMap_get_node(node_map, "Device")
        writes = _kelva.new_PortWriteList()
        _kelva.IPortRecorder_start_recording(device, writes)
        _kelva.IInteger__primary_set_value(_kelva.NodeMap_get_node(node_map, "Width"), 512)
        _kelva.IPortRecorder_stop_recording(device)
        _kelva.IPortWriteList_set_cookie(writes, -5)
        assert _kelva.IPortWriteList__get_cookie(writes) == -5
        port.set_be32(0x10, 8)
        _kelva.IPortReplay_replay(device, writes)
        assert port.be32(0x10) == 512
        other = MemoryPort()
        _kelva.IPortWriteList_replay(writes, other)
        assert other.be32(0x10) == 512
        _kelva.IPortWriteList_write(writes, b"\x00\x00\x00\x10", 0x10, 4)
        _kelva.IPortWriteList_replay(writes, other)
        assert other.be32(0x10) == 16
        with pytest.raises(TypeError):
            _kelva.IPortReplay_replay(device, writes, 1)
        _kelva.delete_PortWriteList(writes)


class TestEventPortAndAdapterOnOneNode:
    @pytest.mark.parametrize("port_last", [True, False])
    def test_the_latest_attached_event_is_read(self, port_last):
        node_map = make_map(PORTS)
        adapter = _kelva.new_EventAdapterGEV()
        port = _kelva.new_EventPort()
        own = bytearray(6) + struct.pack(">H", 99) + bytearray(8)  # frame ID at 6, as the node reads it
        try:
            _kelva.EventAdapter_attach_node_map(adapter, node_map)
            attach_port = lambda: (_kelva.EventPort_attach_node(port, port_node(node_map, "EventPort")),
                                   _kelva.EventPort_attach_event(port, own))
            if port_last:
                _kelva.EventAdapter_deliver_message(adapter, gev_event(0x9001, 17, 5))
                attach_port()
                expected = 99
            else:
                attach_port()
                _kelva.EventAdapter_deliver_message(adapter, gev_event(0x9001, 17, 5))
                expected = 17
            assert _kelva.IInteger__primary_get_value(_kelva.NodeMap_get_node(node_map, "EventFrameID")) == expected
        finally:
            _kelva.delete_EventPort(port)
            _kelva.delete_EventAdapterGEV(adapter)
