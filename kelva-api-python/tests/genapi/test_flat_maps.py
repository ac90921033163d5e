"""The module's flat functions over node maps, called by their table names: the lent node map's
connect, lock and device information, the device-information records and their versions, and
the batch of a write concatenator. Needs no camera."""
import struct

import pytest

import _kelva
from genapi_support import MemoryPort, make_map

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
"""


class TestNodeMap:
    @pytest.mark.parametrize("name", [None, "Device"])
    def test_connect_a_python_port_to_a_lent_node_map(self, name):
        node_map = make_map(VALUES)
        lent = _kelva.NodeMap_pointer_get(node_map)
        port = MemoryPort()
        port.set_be32(0x10, 96)
        args = (lent, port) if name is None else (lent, port, name)
        assert _kelva.INodeMap_connect(*args) is True
        assert _kelva.IInteger__primary_get_value(_kelva.INodeMap_get_node(lent, "Width")) == 96

    @pytest.mark.parametrize("port", [None, 5, object()])
    def test_connect_refuses_what_is_no_port(self, port):
        node_map = make_map(VALUES)  # flat functions keep no owner alive: the test does
        lent = _kelva.NodeMap_pointer_get(node_map)
        with pytest.raises(TypeError):
            _kelva.INodeMap_connect(lent, port)

    def test_lock_is_one_opaque_handle_per_map(self):
        node_map = make_map(VALUES)
        lent = _kelva.NodeMap_pointer_get(node_map)
        lock = _kelva.INodeMap__get_lock(lent)
        assert "CLock" in repr(lock)
        assert lock.this == _kelva.INodeMap__get_lock(lent).this

    @pytest.mark.parametrize("args, error, text", [
        ((None,), ValueError, "Expected a string"),
        ((b"Cam",), TypeError, "Wrong number or type of arguments for overloaded function 'new_NodeMap'"),
        (("a", "b"), TypeError, "at most 1"),
    ])
    def test_new_node_map_arguments(self, args, error, text):
        with pytest.raises(error, match=text):
            _kelva.new_NodeMap(*args)


class TestDeviceInfo:
    @pytest.mark.parametrize("function, answer", [
        ("IDeviceInfo__get_model_name", "PyModel"), ("IDeviceInfo__get_vendor_name", "PyVendor"),
        ("IDeviceInfo__get_tooltip", "tip"), ("IDeviceInfo__get_standard_name_space", "None"),
        ("IDeviceInfo__get_product_guid", "P-GUID"), ("IDeviceInfo__get_version_guid", "V-GUID"),
    ])
    @pytest.mark.parametrize("reach", ["NodeMap", "INodeMap"])
    def test_texts(self, function, answer, reach):
        node_map = make_map(VALUES)
        if reach == "NodeMap":
            info = _kelva.NodeMap__get_device_info(node_map)
        else:
            info = _kelva.INodeMap__get_device_info(_kelva.NodeMap_pointer_get(node_map))
        assert getattr(_kelva, function)(info) == answer

    @pytest.mark.parametrize("function, answer", [
        ("IDeviceInfo_get_schema_version", (1, 1, 0)), ("IDeviceInfo_get_device_version", (2, 3, 4)),
    ])
    def test_versions_are_new_records(self, function, answer):
        node_map = make_map(VALUES)
        info = _kelva.NodeMap__get_device_info(node_map)
        version = getattr(_kelva, function)(info)
        fields = lambda v: (_kelva.Version_Major_get(v), _kelva.Version_Minor_get(v), _kelva.Version_SubMinor_get(v))
        assert fields(version) == answer
        _kelva.Version_Major_set(version, 65535)
        assert fields(getattr(_kelva, function)(info)) == answer

    def test_genapi_version_is_a_list_of_record_and_build(self):
        node_map = make_map(VALUES)
        answer = _kelva.IDeviceInfo__get_genapi_version(_kelva.NodeMap__get_device_info(node_map))
        assert isinstance(answer, list) and len(answer) == 2
        assert _kelva.Version_Major_get(answer[0]) >= 3 and isinstance(answer[1], int)

    @pytest.mark.parametrize("value, error", [(65536, OverflowError), (-1, OverflowError), (1.5, TypeError)])
    def test_version_fields_are_16_bits(self, value, error):
        version = _kelva.new_Version()
        _kelva.Version_Minor_set(version, 65535)
        with pytest.raises(error, match="in method 'Version_Minor_set', argument 2 of type 'uint16_t'"):
            _kelva.Version_Minor_set(version, value)
        assert _kelva.Version_Minor_get(version) == 65535

    def test_empty_node_map_has_no_device_info(self):
        empty = _kelva.new_NodeMap()
        with pytest.raises(_kelva.LogicalErrorException, match="Nodemap has no deviceinfo"):
            _kelva.NodeMap__get_device_info(empty)


class TestWriteConcatenatorBatch:
    @pytest.mark.parametrize("feature, value, check", [
        ("Width", 256, lambda p: p.be32(0x10) == 256),
        ("Gain", 2.5, lambda p: struct.unpack(">d", p.memory[0x20:0x28])[0] == 2.5),
        ("Reverse", True, lambda p: p.be32(0x30) == 1),
        ("Label", "cam", lambda p: bytes(p.memory[0x40:0x43]) == b"cam"),
    ])
    def test_add_to_the_batch_and_write(self, feature, value, check):
        port = MemoryPort()
        node_map = make_map(VALUES, port)
        batch = _kelva.NodeMap__create_new_write_concatenator(node_map)
        _kelva.CNodeWriteConcatenator_add(batch, feature, value)
        assert _kelva.NodeMap__cpp__concatenated_write(node_map, batch, True) == [True, ()]
        assert check(port)

    def test_clear_empties_the_batch(self):
        port = MemoryPort()
        node_map = make_map(VALUES, port)
        batch = _kelva.NodeMap__create_new_write_concatenator(node_map)
        _kelva.CNodeWriteConcatenator_add(batch, "Width", 256)
        _kelva.CNodeWriteConcatenator_clear(batch)
        assert _kelva.NodeMap__cpp__concatenated_write(node_map, batch, True) == [True, ()]
        assert port.writes == []

    def test_destroyed_batch_is_gone_for_every_later_call(self):
        node_map = make_map(VALUES, MemoryPort())
        batch = _kelva.NodeMap__create_new_write_concatenator(node_map)
        assert _kelva.CNodeWriteConcatenator_destroy(batch) is None
        for call in (lambda: _kelva.CNodeWriteConcatenator_destroy(batch),
                     lambda: _kelva.CNodeWriteConcatenator_clear(batch),
                     lambda: _kelva.CNodeWriteConcatenator_add(batch, "Width", 8)):
            with pytest.raises(_kelva.AccessException, match="Concatenator not present"):
                call()

    @pytest.mark.parametrize("name, value, error", [
        ("Width", [1], TypeError), ("Width", None, TypeError), (5, 1, ValueError), (None, 1, ValueError),
    ])
    def test_add_refuses(self, name, value, error):
        node_map = make_map(VALUES)
        batch = _kelva.NodeMap__create_new_write_concatenator(node_map)
        with pytest.raises(error):
            _kelva.CNodeWriteConcatenator_add(batch, name, value)
