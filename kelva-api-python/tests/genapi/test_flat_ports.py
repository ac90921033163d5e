"""The module's flat functions over ports, called by their table names: the faces of a port node,
chunk and event ports handed their port, the event adapters of each format, Python-implemented
ports, and the recorder, replay and write-list calls. Needs no camera."""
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
