"""Port access from Python: reads and writes through port nodes, recording and replay of port
writes, and the chunk and event ports over caller memory, with every raw-memory argument
refused unless it is a buffer of sufficient length. Needs no camera."""
import gc
import struct

import pytest

import kelva
from genapi_support import MemoryPort, make_map
from test_genapi_model import CHUNK_NODES, EVENT_NODES, VALUES

NOT_BUFFERS = [None, 5, 0x7F0000001000, "text", 1.5]


@pytest.fixture
def port():
    p = MemoryPort()
    p.set_be32(0x10, 64)
    return p


@pytest.fixture
def node_map(port):
    return make_map(VALUES, port)


class TestPortNodes:
    def test_read_and_write_through_the_port_node(self, node_map, port):
        device = node_map.get_node("Device")
        assert isinstance(device, kelva.IPort)
        assert device.read(0x10, 4) == (64).to_bytes(4, "big")
        device.write(0x10, bytearray((72).to_bytes(4, "big")))
        assert port.be32(0x10) == 72
        assert device.read(0, 0) == b""

    @pytest.mark.parametrize("length", [-1, 2**31])
    def test_read_length_is_bounded(self, node_map, length):
        with pytest.raises(ValueError, match="Invalid Length"):
            node_map.get_node("Device").read(0, length)

    @pytest.mark.parametrize("data", NOT_BUFFERS)
    def test_write_takes_only_buffers(self, node_map, data):
        with pytest.raises(TypeError):
            node_map.get_node("Device").write(0x10, data)

    def test_record_and_replay(self, node_map, port):
        device = node_map.get_node("Device")
        recording = kelva.PortWriteList()
        device.start_recording(recording)
        del recording  # kept alive while the port node records into it
        gc.collect()
        node_map.get_node("Width").value = 256
        node_map.get_node("Reverse").value = True
        device.stop_recording()
        # The list was kept by the recording; take it back through a fresh recording's object.
        recording = kelva.PortWriteList()
        device.start_recording(recording)
        node_map.get_node("Width").value = 512
        device.stop_recording()
        assert recording.num_entries == 1
        assert recording.get_entry(0) == (0x10, (512).to_bytes(4, "big"))
        with pytest.raises(IndexError):
            recording.get_entry(1)
        port.set_be32(0x10, 8)
        device.replay(recording)
        assert port.be32(0x10) == 512
        assert node_map.get_node("Width").value == 512  # replay invalidated the cache
        recording.set_cookie(77)
        assert recording.cookie == 77

    def test_write_list_replays_into_a_python_port(self):
        target = MemoryPort(size=0x100)
        writes = kelva.PortWriteList()
        writes.write(b"\x01\x02\x03\x04", 0x20)
        writes.write(bytearray(b"abcdef"), 0x30, 2)
        writes.replay(target)
        assert bytes(target.memory[0x20:0x24]) == b"\x01\x02\x03\x04"
        assert bytes(target.memory[0x30:0x33]) == b"ab\x00"
        with pytest.raises(TypeError):
            writes.replay(None)

    @pytest.mark.parametrize("data", NOT_BUFFERS)
    def test_write_list_takes_only_buffers(self, data):
        with pytest.raises(TypeError):
            kelva.PortWriteList().write(data, 0, 4)

    def test_write_list_length_is_checked(self, node_map):
        writes = kelva.PortWriteList()
        with pytest.raises(ValueError, match="exceeds"):
            writes.write(b"abc", 0, 4)
        with pytest.raises(ValueError, match="Invalid Length"):
            writes.write(b"abc", 0, 2**31)
        with pytest.raises(TypeError):
            writes.write(node_map.get_node("Width"), 0, 4)  # a node is no memory
        assert writes.num_entries == 0

    def test_recording_needs_a_write_list(self, node_map):
        with pytest.raises(TypeError):
            node_map.get_node("Device").start_recording(None)
        with pytest.raises(TypeError):
            node_map.get_node("Device").start_recording(bytearray(8))


def chunk_setup():
    node_map = make_map(CHUNK_NODES)
    chunk_port = kelva._ChunkPort()
    assert chunk_port.attach_port(node_map.get_node("ImagePort")) is True
    return node_map, chunk_port


class TestChunkPort:
    def test_chunk_served_from_a_held_buffer(self):
        node_map, chunk_port = chunk_setup()
        data = bytearray(struct.pack(">II", 0xEEEE, 1234))
        chunk_port.attach_chunk(data, 4, 4)
        assert node_map.get_node("ChunkWidth").value == 1234
        with pytest.raises(BufferError):
            data.append(0)  # held while attached
        out = bytearray(4)
        chunk_port.read(out, 0, 4)
        assert out == struct.pack(">I", 1234)
        with pytest.raises(kelva.AccessException):
            chunk_port.write(b"\x00" * 4, 0, 4)  # chunk data is read-only
        chunk_port.detach_chunk()
        data.append(0)
        del node_map
        gc.collect()
        assert chunk_port.check_chunk_id(0xA0001) is True  # the port node is still held

    def test_chunk_ids(self):
        _, chunk_port = chunk_setup()
        assert chunk_port.chunk_id_length == 3
        assert chunk_port.check_chunk_id(0xA0001) is True
        assert chunk_port.check_chunk_id(2) is False
        assert chunk_port.check_chunk_id(b"\x00\x0a\x00\x01", 4) is True
        with pytest.raises(ValueError):
            chunk_port.check_chunk_id(b"\x00\x0a", 4)  # shorter than the length given

    @pytest.mark.parametrize("buffer", NOT_BUFFERS + [b"\x00" * 8])
    def test_read_takes_only_writable_buffers(self, buffer):
        _, chunk_port = chunk_setup()
        chunk_port.attach_chunk(bytearray(8), 0, 8)
        with pytest.raises(TypeError):
            chunk_port.read(buffer, 0, 4)

    def test_read_length_is_checked_against_the_buffer(self):
        node_map, chunk_port = chunk_setup()
        chunk_port.attach_chunk(bytearray(8), 0, 8)
        with pytest.raises(ValueError):
            chunk_port.read(bytearray(2), 0, 8)
        with pytest.raises(ValueError):
            chunk_port.read(bytearray(8), 0, -1)
        with pytest.raises(TypeError):
            chunk_port.read(node_map.get_node("ChunkWidth"), 0, 4)
        with pytest.raises(kelva.GenericException):
            chunk_port.read(bytearray(16), 4, 8)  # beyond the chunk

    @pytest.mark.parametrize("offset, length", [(-1, 4), (0, 9), (6, 4), (0, -1)])
    def test_chunk_must_lie_inside_its_buffer(self, offset, length):
        _, chunk_port = chunk_setup()
        with pytest.raises(ValueError):
            chunk_port.attach_chunk(bytearray(8), offset, length)

    def test_update_buffer(self):
        node_map, chunk_port = chunk_setup()
        chunk_port.attach_chunk(bytearray(struct.pack(">I", 1)), 0, 4)
        chunk_port.update_buffer(bytearray(struct.pack(">I", 2)))
        assert node_map.get_node("ChunkWidth").value == 2
        with pytest.raises(kelva.LogicalErrorException):
            chunk_port.update_buffer(bytearray(2))

    def test_attach_port_needs_a_chunk_port_node(self):
        node_map = make_map(CHUNK_NODES)
        chunk_port = kelva._ChunkPort()
        assert chunk_port.attach_port(node_map.get_node("Device")) is False
        for bad in (None, 5, node_map.get_node("ChunkWidth")):
            with pytest.raises(TypeError):
                chunk_port.attach_port(bad)


class TestEventPort:
    def test_event_data_through_the_event_port(self):
        node_map = make_map(EVENT_NODES)
        event_port = kelva.EventPort()
        assert event_port.attach_node(node_map.get_node("ExposureEndPort")) is True
        assert event_port.check_event_id(0x9001) is True and event_port.check_event_id(0x9002) is False
        assert event_port.check_event_id(b"\x90\x01", 2) is True
        data = bytearray(bytes(6) + struct.pack(">HQI", 31, 5, 6))
        event_port.attach_event(data)
        assert node_map.get_node("EventExposureEndFrameID").value == 31
        out = bytearray(2)
        event_port.read(out, 6, 2)
        assert out == b"\x00\x1f"
        with pytest.raises(kelva.AccessException):
            event_port.write(b"\x00\x00", 6, 2)
        event_port.detach_event()
        data.append(1)

    @pytest.mark.parametrize("call", [
        lambda p: p.read(5, 0, 4),
        lambda p: p.read(bytearray(2), 0, 4),
        lambda p: p.write(None, 0, 4),
        lambda p: p.write(b"ab", 0, 4),
        lambda p: p.check_event_id(b"\x90", 2),
        lambda p: p.attach_event(b"immutable bytes"),
        lambda p: p.attach_event(bytearray(4), 5),
        lambda p: p.attach_node(None),
    ])
    def test_unsafe_arguments_are_refused(self, call):
        node_map = make_map(EVENT_NODES)
        event_port = kelva.EventPort()
        event_port.attach_node(node_map.get_node("ExposureEndPort"))
        event_port.attach_event(bytearray(32))
        with pytest.raises((TypeError, ValueError)):
            call(event_port)
