"""The camera simulator's own GenICam description: loaded into a NodeMap over a Python port
(no network), and the simulator's node map reached through device.node_map on the camera
test bed (marked net)."""
import gc
import os
import struct
import subprocess

import pytest

import kelva
from genapi_support import MemoryPort


def camsim_program():
    binary = os.environ.get("KELVA_BINARY_DIR", "")
    path = os.path.join(binary, "testing", "camsim", "camsim")
    return path if binary and os.path.exists(path) else None


@pytest.fixture(scope="module")
def camsim_xml():
    program = camsim_program()
    if program is None:
        pytest.skip("the camera simulator is not built")
    return subprocess.run([program, "--print-xml"], check=True, capture_output=True, timeout=60).stdout.decode()


class SparsePort(MemoryPort):
    """Registers anywhere in a 32-bit space, zero until written."""

    def __init__(self):
        super().__init__(size=0)
        self.cells = {}

    def read(self, address, length):
        self.reads.append((address, length))
        return bytes(self.cells.get(address + i, 0) for i in range(length))

    def write(self, address, data):
        self.writes.append((address, bytes(data)))
        for i, b in enumerate(data):
            self.cells[address + i] = b


@pytest.fixture
def sim_map(camsim_xml):
    port = SparsePort()
    # Width, Height and WidthMax; all big-endian as the simulator's registers are.
    for address, value in ((0x10000, 64), (0x10004, 48), (0x1002C, 640)):
        port.write(address, value.to_bytes(4, "big"))
    node_map = kelva.NodeMap()
    node_map.load_xml_from_string(camsim_xml)
    assert node_map.connect(port) is True
    return node_map, port


def walk(category, seen):
    for feature in category.features:
        node = feature._get_node()
        if node.name in seen:
            continue
        seen[node.name] = feature
        if isinstance(feature, kelva.ICategory):
            walk(feature, seen)


class TestSimulatorDescription:
    def test_device_info_of_the_description(self, sim_map):
        info = sim_map[0]._get_device_info()
        assert info["model_name"] == "CamSim" and info["vendor_name"] == "Kelva"
        assert info["standard_name_space"] == "GEV"

    def test_category_tree_reaches_typed_features(self, sim_map):
        node_map, _ = sim_map
        seen = {}
        walk(node_map.get_node("Root"), seen)
        kinds = {type(f).__name__ for f in seen.values()}
        assert {"IInteger", "IEnumeration", "ICommand", "IFloat", "ICategory"} <= kinds
        assert isinstance(seen["Width"], kelva.IInteger) and isinstance(seen["PixelFormat"], kelva.IEnumeration)

    def test_width_goes_to_its_register(self, sim_map):
        node_map, port = sim_map
        width = node_map.get_node("Width")
        port.writes.clear()
        width.value = width.min
        assert port.writes and port.writes[-1][0] == 0x10000
        assert width.value == width.min

    def test_chunk_enable_over_its_selector(self, sim_map):
        node_map, port = sim_map
        chunk_enable = node_map.get_node("ChunkEnable")
        selectors = kelva.SelectorSet(chunk_enable)
        assert [s._get_node().name for s in selectors.get_selector_list()] == ["ChunkSelector"]
        selector = node_map.get_node("ChunkSelector")
        visited = []
        assert selectors.set_first()
        while True:
            visited.append(selector.value)
            chunk_enable.value = True
            if not selectors.set_next():
                break
        assert visited == list(selector.symbolics)
        selectors.restore()
        # Each selected entry got its own enable register (four bytes apart from 0x10048 on).
        enabled = {a for a, data in port.writes if a >= 0x10048 and data in ((1).to_bytes(4, "big"), (1).to_bytes(4, "little"))}
        assert len(enabled) == len(visited)

    def test_frame_id_chunk_of_a_gev_payload(self, sim_map):
        node_map, _ = sim_map
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(node_map)
        payload = bytearray(b"\x10" * 16 + struct.pack(">II", 0x1, 16)  # image data as a chunk
                            + struct.pack(">QII", 4242, 0x1001, 8))
        adapter.attach_buffer(payload)
        assert node_map.get_node("ChunkFrameID").value == 4242
        adapter.detach_buffer()

    def test_frame_end_event_packet(self, sim_map):
        node_map, _ = sim_map
        adapter = kelva.EventAdapterGEV()
        adapter.attach_node_map(node_map)
        data = struct.pack(">Q", 777)
        packet = struct.pack(">BBHHH", 0x42, 0, 0x00C2, 16 + len(data), 1) + struct.pack(">HHHHQ", 0, 0x9002, 0, 5, 99) + data
        adapter.deliver_message(packet)
        assert node_map.get_node("EventFrameEndFrameID").value == 777


@pytest.mark.net
class TestSimulatorOnTheBed:
    @pytest.fixture(scope="class")
    def device(self):
        mac = os.environ.get("KELVA_TEST_CAMERA_MAC", "02:6b:76:00:00:01")
        system = kelva.create_system()
        try:
            info = None
            for _ in range(10):
                info = next((i for i in system.enumerate_devices(1000) if i.mac_address_as_string == mac), None)
                if info is not None:
                    break
            if info is None:
                pytest.fail("the bed's camera was not enumerated")
            device = system.create_device(info)
            yield device
            device.dispose()
        finally:
            system.dispose()

    def test_node_model_over_the_camera(self, device):
        node_map = device.node_map
        width = node_map.get_node("Width")
        node = width._get_node()
        assert node.tooltip == "Image width in pixels." and node.name_space == 1
        assert kelva.is_writable(width) and width.inc >= 1
        old = width.value
        width.value = width.min
        assert node_map.get_node("Width").value == width.min
        width.value = old
        pixel_format = node_map.get_node("PixelFormat")
        assert "Mono8" in pixel_format.symbolics
        assert pixel_format.get_entry_by_name("Mono8").symbolic == "Mono8"

    def test_selector_set_on_the_camera(self, device):
        node_map = device.node_map
        selectors = kelva.SelectorSet(node_map.get_node("EventNotification"))
        assert not selectors.is_empty()
        count = 1
        assert selectors.set_first()
        while selectors.set_next():
            count += 1
        selectors.restore()
        assert count == len(node_map.get_node("EventSelector").symbolics)

    def test_file_access_on_the_camera(self, device):
        adapter = kelva.FileProtocolAdapter()
        assert adapter.attach(device.node_map) is True
        payload = bytes(range(256)) * 3
        assert adapter.open_file("UserData", "w") is True
        assert adapter.write(payload, 0, "UserData") == len(payload)
        assert adapter.close_file("UserData") is True
        assert adapter.open_file("UserData", "r") is True
        count, data = adapter.read(len(payload), 0, "UserData")
        assert adapter.close_file("UserData") is True
        assert count == len(payload) and data == payload
        del adapter
        gc.collect()
