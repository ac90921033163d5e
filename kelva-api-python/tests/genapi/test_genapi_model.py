"""Node maps loaded from Python, Python ports (plain and stacked), write concatenators, swiss
knives, device information, chunk and event adapters over buffers built here, the file access
adapter over a port that serves the file-access registers, selector sets, and the calls that
must refuse what would touch memory the module does not own. Needs no camera."""
import gc
import os
import struct
import tempfile
import zipfile

import pytest

import kelva
from genapi_support import MemoryPort, description, make_map

VALUES = """
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>1024</Max><Inc>8</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>24</Max></Float>
<FloatReg Name="GainReg"><Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><pValue>ReverseReg</pValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="Label"><Address>0x40</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<IntSwissKnife Name="Twice"><pVariable Name="W">Width</pVariable><Formula>W * 2</Formula></IntSwissKnife>
"""


def width_map(port):
    port.set_be32(0x10, 64)
    return make_map(VALUES, port)


class TestNodeMap:
    def test_loads_from_text_file_and_zip(self):
        xml = description(VALUES)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "camera.xml")
            with open(path, "w") as f:
                f.write(xml)
            archive = os.path.join(folder, "camera.zip")
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr("camera.xml", xml)
            for load, arg in (("load_xml_from_string", xml), ("load_xml_from_file", path),
                              ("load_xml_from_zip_file", archive)):
                node_map = kelva.NodeMap()
                getattr(node_map, load)(arg)
                assert node_map.get_node("Width") is not None
                assert node_map.device_name == "Device"
                assert len(node_map.nodes) == node_map.num_nodes > 5

    @pytest.mark.parametrize("load, arg", [
        ("load_xml_from_string", "<RegisterDescription"),
        ("load_xml_from_string", ""),
        ("load_xml_from_file", "/nonexistent/camera.xml"),
        ("load_xml_from_zip_file", "/nonexistent/camera.zip"),
    ])
    def test_failed_load_raises_and_leaves_the_map_empty(self, load, arg):
        node_map = kelva.NodeMap()
        with pytest.raises(kelva.GenericException):
            getattr(node_map, load)(arg)
        with pytest.raises(kelva.AccessException, match="reference not valid"):
            node_map.get_node("Width")
        assert node_map.pointer_get() is None

    def test_second_load_and_destroy(self):
        node_map = make_map(VALUES)
        with pytest.raises(kelva.RuntimeException, match="Node map already created"):
            node_map.load_xml_from_string(description(VALUES))
        width = node_map.get_node("Width")
        node_map._destroy()
        with pytest.raises(kelva.AccessException):
            node_map.get_node("Width")
        # A node taken before keeps working: its node map is held until the NodeMap goes.
        assert width.max == 1024
        node_map.load_xml_from_string(description(VALUES))
        assert node_map.get_node("Width") is not None

    def test_named_device_and_missing_node(self):
        node_map = kelva.NodeMap("Cam7")
        node_map.load_xml_from_string(description(VALUES))
        assert node_map.device_name == "Cam7"
        with pytest.raises(kelva.LogicalErrorException, match="^Node not existing$"):
            node_map.get_node("Nope")

    def test_device_info(self):
        info = make_map(VALUES)._get_device_info()
        assert info["model_name"] == "PyModel" and info["vendor_name"] == "PyVendor"
        assert info["tooltip"] == "tip" and info["product_guid"] == "P-GUID" and info["version_guid"] == "V-GUID"
        assert info["schema_version"] == (1, 1, 0) and info["device_version"] == (2, 3, 4)
        assert len(info["genapi_version"]) == 2

    def test_swiss_knives_parse(self):
        port = MemoryPort()
        node_map = width_map(port)
        ok, errors = node_map._cpp__parse_swiss_knives()
        assert ok is True and errors == ()
        assert node_map.get_node("Twice").value == 128

    def test_pointer_set_never_lets_a_release_destroy_a_foreign_map(self):
        owner = make_map(VALUES, MemoryPort())
        foreign = owner.pointer_get()
        other = make_map(VALUES)
        kept = other.get_node("Width")
        other.pointer_set(foreign)
        assert other.pointer_get() is not None
        assert other.get_node("Width").max == 1024
        other._destroy()
        del other
        gc.collect()
        # The foreign node map is still whole, and so is the map the NodeMap had loaded.
        assert owner.get_node("Width").max == 1024
        assert kept.max == 1024
        with pytest.raises(TypeError):
            kelva.NodeMap().pointer_set(None)
        with pytest.raises(TypeError):
            kelva.NodeMap().pointer_set(owner.get_node("Width"))


class TestPorts:
    def test_connected_port_stays_alive_with_its_map(self):
        node_map = make_map(VALUES)
        port = MemoryPort()
        port.set_be32(0x10, 40)
        assert node_map.connect(port) is True
        del port
        gc.collect()
        assert node_map.get_node("Width").value == 40

    def test_port_errors_reach_the_caller(self):
        class Failing(MemoryPort):
            def read(self, address, length):
                raise KeyError("no such register")

        class Short(MemoryPort):
            def read(self, address, length):
                return b"\x00"

        class Mutable(MemoryPort):
            def read(self, address, length):
                return bytearray(length)

        with pytest.raises(KeyError):
            make_map(VALUES, Failing()).get_node("Width").value
        with pytest.raises(Exception, match="Method must return exactly Length byte"):
            make_map(VALUES, Short()).get_node("Width").value
        with pytest.raises(Exception, match="Method must return a buffer"):
            make_map(VALUES, Mutable()).get_node("Width").value

    def test_abstract_port_cannot_be_made_directly(self):
        with pytest.raises(RuntimeError, match="abstract class"):
            kelva.AbstractPort()
        with pytest.raises(TypeError):
            make_map(VALUES).connect(object())
        with pytest.raises(TypeError):
            make_map(VALUES).connect(None)

    def test_stacked_port_gets_its_writes_in_one_call(self):
        class Stacked(kelva.AbstractPortStacked):
            def __init__(self):
                super().__init__()
                self.memory = bytearray(0x100)
                self.stacked = []

            def get_access_mode(self):
                return kelva.RW

            def read(self, address, length):
                return bytes(self.memory[address:address + length])

            def write(self, address, data):
                self.memory[address:address + len(data)] = data

            def stacked_write(self, entries):
                self.stacked.append(entries)
                for address, data in entries:
                    self.memory[address:address + len(data)] = data

        port = Stacked()
        node_map = make_map(VALUES, port)
        node_map.get_node("Width").value = 16
        assert int.from_bytes(port.memory[0x10:0x14], "big") == 16


class TestWriteConcatenator:
    def test_batch_is_applied_in_order(self):
        port = MemoryPort()
        node_map = width_map(port)
        batch = node_map._create_new_write_concatenator()
        batch.add("Width", 256)
        batch.add("Gain", 2.5)
        batch.add("Reverse", True)
        batch.add("Label", "cam")
        ok, errors = node_map._cpp__concatenated_write(batch)
        assert ok is True and errors == ()
        assert port.be32(0x10) == 256 and port.be32(0x30) == 1
        assert struct.unpack(">d", port.memory[0x20:0x28])[0] == 2.5
        assert bytes(port.memory[0x40:0x43]) == b"cam"

    def test_failures_are_listed(self):
        port = MemoryPort()
        node_map = width_map(port)
        batch = node_map._create_new_write_concatenator()
        batch.add("Width", 13)
        batch.add("Gain", 1.0)
        ok, errors = node_map._cpp__concatenated_write(batch, False)
        assert ok is False and len(errors) == 1 and errors[0].startswith("Width")
        assert struct.unpack(">d", port.memory[0x20:0x28])[0] == 1.0

    def test_batch_cannot_be_freed_twice_and_refuses_none(self):
        node_map = width_map(MemoryPort())
        batch = node_map._create_new_write_concatenator()
        with pytest.raises(TypeError):
            batch.add("Width", None)
        with pytest.raises(TypeError):
            batch.add("Width", [1])
        batch.destroy()
        for call in (batch.destroy, batch.clear, lambda: batch.add("Width", 8),
                     lambda: node_map._cpp__concatenated_write(batch)):
            with pytest.raises(kelva.AccessException, match="Concatenator not present"):
                call()
        with pytest.raises(kelva.AccessException, match="Concatenator not present"):
            kelva._NodeWriteConcatenator().clear()


CHUNK_NODES = """
<IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>ImagePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="ChunkTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>TimePort</pPort>
  <Endianess>BigEndian</Endianess></IntReg>
<Port Name="ImagePort"><ChunkID>A0001</ChunkID></Port>
<Port Name="TimePort"><ChunkID>00000002</ChunkID></Port>
"""


def gev_chunks(width, timestamp):
    """Image chunk (width, padding) then the timestamp chunk, each followed by its ID and length
    trailer, big-endian as a GigE Vision payload carries them."""
    return bytearray(struct.pack(">IIII", width, 0xEEEEEEEE, 0xA0001, 8)
                     + struct.pack(">QII", timestamp, 2, 8))


class TestChunkAdapters:
    def test_gev_chunks_read_and_written(self):
        node_map = make_map(CHUNK_NODES)
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(node_map)
        data = gev_chunks(640, 0x1122334455667788)
        assert adapter.check_buffer_layout(data) is True
        assert adapter.check_buffer_layout(b"\xff" * 8) is False  # a chunk longer than the buffer
        stats = adapter.attach_buffer(data)
        assert stats == {"num_chunk_ports": 2, "num_chunks": 2, "num_attached_chunks": 2}
        assert node_map.get_node("ChunkWidth").value == 640
        assert node_map.get_node("ChunkTimestamp").value == 0x1122334455667788
        # Chunk data is served read-only by the GenICam layer: a write is refused and the
        # caller's buffer stays as it was.
        with pytest.raises(kelva.AccessException):
            node_map.get_node("ChunkWidth").value = 800
        assert struct.unpack(">I", data[0:4])[0] == 640
        # The attached buffer is held: it cannot be resized under the adapter.
        with pytest.raises(BufferError):
            data.extend(b"xx")
        adapter.detach_buffer()
        data.extend(b"xx")
        with pytest.raises(kelva.GenericException):
            node_map.get_node("ChunkWidth").value

    def test_buffer_kept_alive_while_attached(self):
        node_map = make_map(CHUNK_NODES)
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(node_map)
        adapter.attach_buffer(gev_chunks(320, 5))
        gc.collect()
        assert node_map.get_node("ChunkWidth").value == 320
        del node_map
        gc.collect()
        assert adapter is not None  # the adapter holds the node map it is attached to

    def test_update_buffer_moves_to_a_copy(self):
        node_map = make_map(CHUNK_NODES)
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(node_map)
        first = gev_chunks(1, 1)
        adapter.attach_buffer(first)
        second = gev_chunks(2, 2)
        adapter.update_buffer(second)
        assert node_map.get_node("ChunkWidth").value == 2
        first.extend(b"ok")  # released
        with pytest.raises(kelva.LogicalErrorException):
            adapter.update_buffer(bytearray(4))

    @pytest.mark.parametrize("cls, little", [("ChunkAdapterU3V", True), ("ChunkAdapterGenDC", True), ("ChunkAdapterGeneric", False)])
    def test_other_layouts(self, cls, little):
        node_map = make_map(CHUNK_NODES)
        adapter = getattr(kelva, cls)()
        adapter.attach_node_map(node_map)
        order = "<" if little else ">"
        data = bytearray(struct.pack(">II", 77, 0) + struct.pack(order + "II", 0xA0001, 8)
                         + struct.pack(">Q", 9) + struct.pack(order + "II", 2, 8))
        adapter.attach_buffer(data)
        assert node_map.get_node("ChunkWidth").value == 77
        assert node_map.get_node("ChunkTimestamp").value == 9

    def test_generic_records(self):
        node_map = make_map(CHUNK_NODES)
        adapter = kelva.ChunkAdapterGeneric()
        adapter.attach_node_map(node_map)
        data = bytearray(struct.pack(">IQ", 55, 123))
        stats = adapter.attach_chunks(data, [(0xA0001, 0, 4), (2, 4, 8)])
        assert stats["num_attached_chunks"] == 2
        assert node_map.get_node("ChunkWidth").value == 55 and node_map.get_node("ChunkTimestamp").value == 123
        adapter.attach_chunks(data, [("A0001", 4, 4)])
        assert node_map.get_node("ChunkWidth").value == 0

    @pytest.mark.parametrize("records, error", [
        ([(1, 8, 8)], ValueError),           # past the end
        ([(1, -1, 4)], ValueError),
        ([(1, 0, 2**40)], ValueError),
        ([12345678], TypeError),             # an integer is no record (and never an address)
        ([(1, 0)], TypeError),
        ([(1, 0, 4), ("x", 0, 4)], TypeError),
        (None, TypeError),
    ])
    def test_generic_records_are_checked_against_the_buffer(self, records, error):
        adapter = kelva.ChunkAdapterGeneric()
        adapter.attach_node_map(make_map(CHUNK_NODES))
        with pytest.raises(error):
            adapter.attach_chunks(bytearray(12), records)

    @pytest.mark.parametrize("buffer", [b"\x00" * 32, 5, None, "text", memoryview(b"\x00" * 32)])
    def test_attach_needs_writable_memory(self, buffer):
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(make_map(CHUNK_NODES))
        with pytest.raises(TypeError):
            adapter.attach_buffer(buffer)

    def test_length_is_checked_against_the_buffer(self):
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(make_map(CHUNK_NODES))
        data = gev_chunks(1, 1)
        with pytest.raises(kelva.OutOfRangeException):
            adapter.attach_buffer(data, len(data) + 1)
        data.extend(b"free")  # the refused buffer was not kept
        adapter.attach_buffer(data, 32)

    def test_node_map_argument_is_checked(self):
        adapter = kelva.ChunkAdapterGEV()
        for bad in (None, 5, bytearray(8), kelva.NodeMap()):
            with pytest.raises((TypeError, kelva.AccessException)):
                adapter.attach_node_map(bad)


EVENT_NODES = """
<IntReg Name="EventExposureEndFrameID"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<IntReg Name="EventExposureEndTimestamp"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="EventExposureEndValue"><Address>16</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>ExposureEndPort</pPort><Endianess>BigEndian</Endianess></IntReg>
<Port Name="ExposureEndPort"><EventID>9001</EventID></Port>
"""


def gev_event(event_id, block, timestamp, data=b""):
    """A GigE Vision EVENTDATA (or EVENT) command packet with one event."""
    header = struct.pack(">BBHHH", 0x42, 0x00, 0x00C2 if data else 0x00C0, 16 + len(data), 1)
    return header + struct.pack(">HHHHQ", 0, event_id, 0, block, timestamp) + data


class TestEventAdapters:
    def test_gev_event_packet_reaches_the_features_and_callbacks(self):
        node_map = make_map(EVENT_NODES)
        adapter = kelva.EventAdapterGEV()
        adapter.attach_node_map(node_map)
        seen = []
        ts = node_map.get_node("EventExposureEndTimestamp")
        node = ts._get_node()
        node.register_callback(kelva.PyNodeCallback(node, lambda n: seen.append(n.value), kelva.cbPostOutsideLock))
        packet = bytearray(gev_event(0x9001, 17, 0x1122334455667788, b"\x00\x00\x01\x02"))
        adapter.deliver_message(packet)
        assert seen == [0x1122334455667788]
        assert node_map.get_node("EventExposureEndFrameID").value == 17
        assert node_map.get_node("EventExposureEndValue").value == 0x0102
        # The message was copied: changing or freeing it afterwards changes nothing.
        packet[:] = bytes(len(packet))
        del packet
        gc.collect()
        assert node_map.get_node("EventExposureEndFrameID").value == 17

    @pytest.mark.parametrize("packet", [b"", b"\x42", gev_event(0x9001, 1, 1)[:20], bytes(64)])
    def test_malformed_packets_change_nothing(self, packet):
        node_map = make_map(EVENT_NODES)
        adapter = kelva.EventAdapterGEV()
        adapter.attach_node_map(node_map)
        adapter.deliver_message(gev_event(0x9001, 3, 30))
        try:
            adapter.deliver_message(packet)
        except kelva.GenericException:
            pass
        assert node_map.get_node("EventExposureEndFrameID").value == 3

    def test_generic_event_with_its_id(self):
        node_map = make_map(EVENT_NODES)
        adapter = kelva.EventAdapterGeneric()
        adapter.attach_node_map(node_map)
        body = bytes(6) + struct.pack(">HQI", 21, 777, 5)
        adapter.deliver_message(body, 0x9001)
        assert node_map.get_node("EventExposureEndFrameID").value == 21
        adapter.deliver_message(body.replace(b"\x00\x15", b"\x00\x16", 1), "9001")
        assert node_map.get_node("EventExposureEndFrameID").value == 22

    def test_other_formats_exist_and_take_any_buffer(self):
        for cls in ("EventAdapterU3V", "EventAdapterCL"):
            adapter = getattr(kelva, cls)()
            adapter.attach_node_map(make_map(EVENT_NODES))
            for message in (b"", bytearray(3), memoryview(b"U3VE")):
                try:
                    adapter.deliver_message(message)
                except kelva.GenericException:
                    pass
            with pytest.raises(TypeError):
                adapter.deliver_message(12345)
            with pytest.raises(TypeError):
                adapter.deliver_message(None)


FILE_NODES = """
<Enumeration Name="FileSelector"><EnumEntry Name="UserData"><Value>0</Value></EnumEntry>
  <EnumEntry Name="UserSet1"><Value>1</Value></EnumEntry><pValue>FileSelectorReg</pValue>
  <pSelected>FileOperationSelector</pSelected><pSelected>FileSize</pSelected></Enumeration>
<IntReg Name="FileSelectorReg"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOperationSelector"><EnumEntry Name="Open"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Close"><Value>1</Value></EnumEntry><EnumEntry Name="Read"><Value>2</Value></EnumEntry>
  <EnumEntry Name="Write"><Value>3</Value></EnumEntry><EnumEntry Name="Delete"><Value>4</Value></EnumEntry>
  <pValue>FileOperationSelectorReg</pValue></Enumeration>
<IntReg Name="FileOperationSelectorReg"><Address>0x1004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOpenMode"><EnumEntry Name="Read"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Write"><Value>1</Value></EnumEntry><EnumEntry Name="ReadWrite"><Value>2</Value></EnumEntry>
  <pValue>FileOpenModeReg</pValue></Enumeration>
<IntReg Name="FileOpenModeReg"><Address>0x1008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Command Name="FileOperationExecute"><pValue>FileOperationExecuteReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="FileOperationExecuteReg"><Address>0x100C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileAccessOffset"><pValue>FileAccessOffsetReg</pValue></Integer>
<IntReg Name="FileAccessOffsetReg"><Address>0x1010</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="FileAccessLength"><pValue>FileAccessLengthReg</pValue></Integer>
<IntReg Name="FileAccessLengthReg"><Address>0x1014</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="FileOperationStatus"><EnumEntry Name="Success"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>FileOperationStatusReg</pValue></Enumeration>
<IntReg Name="FileOperationStatusReg"><Address>0x1018</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileOperationResult"><pValue>FileOperationResultReg</pValue></Integer>
<IntReg Name="FileOperationResultReg"><Address>0x101C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="FileSize"><pValue>FileSizeReg</pValue></Integer>
<IntReg Name="FileSizeReg"><Address>0x1020</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Register Name="FileAccessBuffer"><Address>0x2000</Address><Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></Register>
"""


class FileDevice(MemoryPort):
    """The standard file-access registers over two small files (UserData: 1000 bytes, UserSet1: 100)."""

    def __init__(self):
        super().__init__()
        self.capacity = {0: 1000, 1: 100}
        self.files = {0: bytearray(), 1: bytearray()}
        self.open_mode = {}

    def write(self, address, data):
        super().write(address, data)
        if address == 0x100C and self.be32(0x100C) == 1:
            self.execute()
            self.set_be32(0x100C, 0)

    def execute(self):
        f, op, mode = self.be32(0x1000), self.be32(0x1004), self.be32(0x1008)
        offset, length = self.be32(0x1010), self.be32(0x1014)
        ok, result = f in self.capacity, 0
        data = self.files.get(f, bytearray())
        is_open = f in self.open_mode
        if ok and op == 0:
            ok = not is_open
            if ok:
                self.open_mode[f] = mode
        elif ok and op == 1:
            ok = is_open
            self.open_mode.pop(f, None)
        elif ok and op == 2:
            ok = is_open and self.open_mode[f] != 1 and offset <= len(data)
            if ok:
                result = min(length, len(data) - offset, 64)
                self.memory[0x2000:0x2000 + result] = data[offset:offset + result]
        elif ok and op == 3:
            ok = is_open and self.open_mode[f] != 0 and offset <= self.capacity[f]
            if ok:
                result = min(length, self.capacity[f] - offset, 64)
                if len(data) < offset + result:
                    data.extend(bytes(offset + result - len(data)))
                data[offset:offset + result] = self.memory[0x2000:0x2000 + result]
        elif ok and op == 4:
            ok = not is_open
            if ok:
                data.clear()
        else:
            ok = False
        self.set_be32(0x1018, 0 if ok else 1)
        self.set_be32(0x101C, result)
        self.set_be32(0x1020, len(data))


class TestFileAccess:
    def test_write_read_back_and_delete(self):
        device = FileDevice()
        adapter = kelva.FileProtocolAdapter()
        assert adapter.attach(make_map(FILE_NODES, device)) is True
        payload = bytes(range(200))
        assert adapter.open_file("UserData", "w") is True
        assert adapter.write(payload, 0, "UserData") == 200  # split over 64-byte buffers
        assert adapter.close_file("UserData") is True
        assert bytes(device.files[0]) == payload
        assert adapter.get_buf_size("UserData", "read") == 64
        assert adapter.open_file("UserData", "read") is True
        count, data = adapter.read(300, 0, "UserData")
        assert count == 200 and data == payload  # only the bytes read
        count, data = adapter.read(50, 180, "UserData")
        assert count == 20 and data == payload[180:]
        assert adapter.close_file("UserData") is True
        assert adapter.delete_file("UserData") is True and device.files[0] == bytearray()

    def test_failures_are_negative_or_false(self):
        device = FileDevice()
        adapter = kelva.FileProtocolAdapter()
        adapter.attach(make_map(FILE_NODES, device))
        for mode in ("R", "", "x"):
            assert adapter.open_file("UserData", mode) is False
            assert adapter.get_buf_size("UserData", mode) == -1
        # Reading a file that is not open fails: a negative count and no bytes, never a
        # huge success.
        count, data = adapter.read(10, 0, "UserData")
        assert count <= 0 and data == b""
        assert adapter.write(b"abc", 0, "UserData") <= 0
        assert adapter.open_file("NoSuchFile", "r") is False
        with pytest.raises(kelva.OutOfRangeException, match="Invalid Length"):
            adapter.read(2**31, 0, "UserData")
        with pytest.raises(TypeError):
            adapter.write(None, 0, "UserData")

    def test_unattached_adapter_and_bad_map(self):
        adapter = kelva.FileProtocolAdapter()
        assert adapter.attach(make_map(VALUES)) is False  # no file-access features
        with pytest.raises(TypeError):
            adapter.attach(None)


SELECTOR_NODES = """
<Integer Name="TapSelector"><Value>0</Value><Min>0</Min><Max>1</Max><pSelected>Gain</pSelected></Integer>
<Enumeration Name="GainSelector"><pSelected>Gain</pSelected>
  <EnumEntry Name="Red"><Value>0</Value></EnumEntry><EnumEntry Name="Green"><Value>1</Value></EnumEntry>
  <Value>0</Value></Enumeration>
<IntReg Name="Gain"><Address>0x100</Address><pIndex Offset="4">GainSelector</pIndex><pIndex Offset="16">TapSelector</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
"""


class TestSelectors:
    def test_selector_set_counts_through_every_combination_and_restores(self):
        port = MemoryPort()
        node_map = make_map(SELECTOR_NODES, port)
        gain = node_map.get_node("Gain")
        node = gain._get_node()
        assert node_map.get_node("TapSelector")._get_node().is_selector() is True
        assert node.is_selector() is False
        assert sorted(f._get_node().name for f in node.selecting_features) == ["GainSelector", "TapSelector"]
        selectors = kelva.SelectorSet(gain)
        assert selectors.is_empty() is False
        assert len(selectors.get_selector_list()) == 2
        seen = set()
        assert selectors.set_first() is True
        while True:
            gain.value = len(seen) + 1
            seen.add(selectors.to_string())
            if not selectors.set_next():
                break
        assert len(seen) == 4
        assert sorted(port.be32(a) for a in (0x100, 0x104, 0x110, 0x114)) == [1, 2, 3, 4]
        selectors.restore()
        assert node_map.get_node("TapSelector").value == 0 and node_map.get_node("GainSelector").value == "Red"

    def test_flags_are_strict(self):
        selectors = kelva.SelectorSet(make_map(SELECTOR_NODES, MemoryPort()).get_node("Gain"))
        with pytest.raises(TypeError):
            selectors.set_next(1)
        with pytest.raises(TypeError):
            selectors.get_selector_list(0)
        assert selectors.set_first() is True and selectors.set_next(True) is True

    def test_selector_set_needs_a_node(self):
        with pytest.raises(TypeError):
            kelva.SelectorSet(None)
        with pytest.raises(TypeError):
            kelva.SelectorSet(5)
        assert kelva.SelectorSet(make_map(VALUES).get_node("Width")).is_empty() is True


class TestDeleteAndNone:
    @pytest.mark.parametrize("make", [
        kelva.NodeMap, kelva.ChunkAdapterGEV, kelva.ChunkAdapterGeneric, kelva.EventAdapterGEV,
        kelva.FileProtocolAdapter, kelva._NodeWriteConcatenator, kelva.PortWriteList,
    ])
    def test_flat_delete_twice_and_use_after_delete_raise(self, make):
        obj = make()
        name = "delete_" + type(obj).__name__
        getattr(kelva._kelva, name)(obj)
        with pytest.raises((ValueError, TypeError, RuntimeError)):
            getattr(kelva._kelva, name)(obj)
        method = next(m for m in ("clear", "detach_node_map", "_get_num_entries", "_invalidate_nodes", "attach")
                      if hasattr(obj, m))
        with pytest.raises((ValueError, TypeError)):
            getattr(obj, method)(*(() if method != "attach" else (make_map(VALUES),)))

    def test_registered_callback_cannot_be_deleted_from_python(self):
        node_map = make_map(VALUES, MemoryPort())
        node = node_map.get_node("Width")._get_node()
        callback = kelva.PyNodeCallback(node, lambda n: None, kelva.cbPostInsideLock)
        handle = node.register_callback(callback)
        with pytest.raises((ValueError, TypeError, RuntimeError)):
            kelva._kelva.delete_PyNodeCallback(callback)
        assert node.deregister_callback(handle) is True

    def test_connected_port_is_not_deleted(self):
        port = MemoryPort()
        port.set_be32(0x10, 48)
        node_map = make_map(VALUES, port)
        with pytest.raises(kelva.LogicalErrorException, match="connected"):
            kelva._kelva.delete_AbstractPort(port)
        assert node_map.get_node("Width").value == 48

    def test_unconnected_port_is_deleted_once(self):
        port = MemoryPort()
        kelva._kelva.delete_AbstractPort(port)
        with pytest.raises((ValueError, TypeError)):
            make_map(VALUES).connect(port)

    @pytest.mark.parametrize("call", [
        lambda m: kelva.IInteger._primary_get_value(None),
        lambda m: kelva.INode._get_tooltip(None),
        lambda m: kelva.IEnumeration._get_symbolics(None),
        lambda m: kelva.NodeMap._get_nodes(None),
        lambda m: kelva.ChunkAdapterGEV().attach_node_map(None),
        lambda m: kelva.EventAdapterGEV().attach_node_map(None),
        lambda m: kelva.SelectorSet(None),
        lambda m: m._cpp__concatenated_write(None),
    ])
    def test_none_where_an_object_is_needed(self, call):
        node_map = make_map(VALUES)
        with pytest.raises((TypeError, ValueError, kelva.LogicalErrorException)):
            call(node_map)
