"""Node kinds over a node map loaded from Python and connected to a Python port: values, limits,
increments, valid values, representations, enumerations, categories, node texts, predicates,
enumeration classes, and callbacks with their handles. Needs no camera."""
import gc

import pytest

import _kelva
import kelva
from genapi_support import MemoryPort, make_map

NODES = """
<Category Name="Root"><pFeature>Width</pFeature><pFeature>Gain</pFeature><pFeature>Mode</pFeature>
  <pFeature>Reverse</pFeature><pFeature>Label</pFeature><pFeature>Start</pFeature></Category>
<Integer Name="Width"><ToolTip>Image width</ToolTip><Description>Width of the image</Description>
  <DisplayName>Image Width</DisplayName><Visibility>Expert</Visibility>
  <pValue>WidthReg</pValue><Min>8</Min><pMax>WidthMax</pMax><Inc>8</Inc><Unit>px</Unit>
  <Representation>Linear</Representation></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="WidthMax"><pValue>WidthMaxReg</pValue></Integer>
<IntReg Name="WidthMaxReg"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Binning"><Value>1</Value><Min>1</Min><Max>8</Max><ValidValueSet>1;2;4;8</ValidValueSet></Integer>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>24</Max><Unit>dB</Unit>
  <DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>3</DisplayPrecision></Float>
<FloatReg Name="GainReg"><Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Reverse"><pValue>ReverseReg</pValue></Boolean>
<IntReg Name="ReverseReg"><Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>3</Value><NumericValue>1.5</NumericValue></EnumEntry><pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x34</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="Label"><Address>0x40</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Register Name="Blob"><Address>0x60</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x70</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Integer Name="Locked"><Value>5</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
"""


@pytest.fixture
def port():
    p = MemoryPort()
    p.set_be32(0x10, 64)
    p.set_be32(0x14, 1024)
    return p


@pytest.fixture
def node_map(port):
    return make_map(NODES, port)


def get(node_map, name):
    return node_map.get_node(name)


class TestIntegerAndFloat:
    def test_integer_value_goes_through_the_port(self, node_map, port):
        width = get(node_map, "Width")
        assert isinstance(width, kelva.IInteger)
        assert width.value == 64
        assert width() == 64
        port.writes.clear()
        width.value = 128
        assert port.writes == [(0x10, (128).to_bytes(4, "big"))]
        assert port.be32(0x10) == 128

    def test_integer_limits_increment_unit(self, node_map):
        width = get(node_map, "Width")
        assert (width.min, width.max, width.inc) == (8, 1024, 8)
        assert width.inc_mode == 1
        assert width.unit == "px"
        assert width.representation == 0
        with pytest.raises(kelva.OutOfRangeException):
            width.value = 2048
        with pytest.raises(kelva.OutOfRangeException):
            width.value = 13  # off the increment
        width.impose_max(512)
        assert width.max == 512

    def test_valid_value_list(self, node_map):
        binning = get(node_map, "Binning")
        assert binning.inc_mode == 2
        assert binning.list_of_valid_values == (1, 2, 4, 8)
        with pytest.raises(kelva.GenericException):
            binning.value = 3

    def test_float_value_limits_notation(self, node_map, port):
        gain = get(node_map, "Gain")
        assert isinstance(gain, kelva.IFloat)
        gain.value = 3  # an int is taken as a float
        assert gain.value == 3.0
        assert bytes(port.memory[0x20:0x28]) == bytes.fromhex("4008000000000000")  # 3.0, big-endian
        assert (gain.min, gain.max, gain.unit) == (0.0, 24.0, "dB")
        assert gain.has_inc() is False
        assert gain.display_notation == 1 and gain.display_precision == 3
        with pytest.raises(kelva.OutOfRangeException):
            gain.value = 25.0

    def test_aliases_missing_are_reported(self, node_map):
        with pytest.raises(kelva.LogicalErrorException, match="Int node as no Float alias"):
            get(node_map, "Width")._get_float_alias()
        with pytest.raises(kelva.LogicalErrorException, match="Float node as no Int alias"):
            get(node_map, "Gain")._get_int_alias()
        with pytest.raises(kelva.LogicalErrorException, match="Float node as no Enum alias"):
            get(node_map, "Gain")._get_enum_alias()

    def test_out_of_range_arguments_are_refused(self, node_map):
        width = get(node_map, "Width")
        with pytest.raises(OverflowError):
            width.impose_min(2**63)  # beyond int64
        with pytest.raises(TypeError):
            width.impose_min(None)


class TestOtherKinds:
    def test_boolean_command_string(self, node_map, port):
        reverse = get(node_map, "Reverse")
        reverse.value = True
        assert port.be32(0x30) == 1 and reverse() is True
        start = get(node_map, "Start")
        assert isinstance(start, kelva.ICommand)
        start.execute()
        assert (0x70, (1).to_bytes(4, "big")) in port.writes
        label = get(node_map, "Label")
        label.value = "hello"
        assert bytes(port.memory[0x40:0x45]) == b"hello"
        assert label() == "hello"
        assert label.max_length == 16 and label.length == 16

    def test_register_bytes(self, node_map, port):
        blob = get(node_map, "Blob")
        assert isinstance(blob, kelva.IRegister)
        blob.set(b"\x01\x02\x03\x04")
        assert bytes(port.memory[0x60:0x64]) == b"\x01\x02\x03\x04"
        assert blob.get(4) == b"\x01\x02\x03\x04"
        assert (blob.length, blob.address) == (4, 0x60)
        with pytest.raises(ValueError, match="Invalid Length"):
            blob.get(-1)

    def test_enumeration_and_entries(self, node_map, port):
        mode = get(node_map, "Mode")
        assert isinstance(mode, kelva.IEnumeration)
        assert mode.symbolics == ("Off", "On")
        mode.value = "On"
        assert port.be32(0x34) == 3 and mode.get_int_value() == 3 and mode() == "On"
        entries = mode.entries
        assert [e.symbolic for e in entries] == ["Off", "On"]
        on = mode.get_entry_by_name("On")
        assert isinstance(on, kelva.IEnumEntry) and on.value == 3 and on.numeric_value == 1.5
        assert mode.get_entry(0).symbolic == "Off"
        assert mode.get_entry_by_name("Nope") is None and mode.get_entry(7) is None
        assert mode.get_current_entry().symbolic == "On"
        mode.set_int_value(0)
        assert mode.value == "Off"
        port.set_be32(0x34, 9)  # no entry has 9
        node_map._invalidate_nodes()
        assert mode.get_current_entry() is None
        with pytest.raises(kelva.PropertyException, match="entry NULL"):
            mode()

    def test_category_lists_its_features(self, node_map):
        features = get(node_map, "Root").features
        assert [f._get_node().name for f in features] == ["Width", "Gain", "Mode", "Reverse", "Label", "Start"]
        assert isinstance(features[1], kelva.IFloat) and isinstance(features[5], kelva.ICommand)


class TestNodeTextsAndLinks:
    def test_texts_and_properties(self, node_map):
        node = get(node_map, "Width")._get_node()
        assert node.name == "Width"
        assert node.tooltip == "Image width"
        assert node.description == "Width of the image"
        assert node.display_name == "Image Width"
        assert node.visibility == 1
        assert node.is_feature() is True
        assert "pValue" in node.property_names
        found, value, _ = node.get_property("pValue")
        assert found is True and value == "WidthReg"
        assert node.get_property("NoSuchProperty")[0] is False

    def test_children_parents_are_typed(self, node_map):
        node = get(node_map, "Width")._get_node()
        children = {type(c).__name__ for c in node.children}
        assert "IInteger" in children
        reg = get(node_map, "WidthReg")._get_node()
        assert any(isinstance(p, kelva.IInteger) for p in reg.parents)

    def test_imposed_access_mode(self, node_map):
        locked = get(node_map, "Locked")
        assert kelva.is_readable(locked) and not kelva.is_writable(locked)
        node = get(node_map, "Width")._get_node()
        node.impose_access_mode(kelva.RO)
        assert not kelva.is_writable(get(node_map, "Width"))

    def test_node_keeps_its_node_map_alive(self, port):
        node_map = make_map(NODES, port)
        width = node_map.get_node("Width")
        del node_map
        gc.collect()
        assert width.value == 64
        # Nodes reached from a node keep the node map alive on their own.
        node = width._get_node()
        children = node.children
        entries = make_map(NODES, port).get_node("Mode").entries
        del width, node
        gc.collect()
        assert children and all(c._get_node().name for c in children)
        assert [e.symbolic for e in entries] == ["Off", "On"]


class TestVersion:
    def test_fields_are_16_bit(self):
        version = kelva.Version()
        assert (version.Major, version.Minor, version.SubMinor) == (0, 0, 0)
        version.Minor = 65535
        assert version.Minor == 65535
        with pytest.raises(OverflowError):
            version.Minor = 65536
        with pytest.raises((OverflowError, TypeError)):
            version.Major = -1


class TestPredicates:
    @pytest.mark.parametrize("mode, readable, writable, implemented, available", [
        (kelva.NI, False, False, False, False),
        (kelva.NA, False, False, True, False),
        (kelva.WO, False, True, True, True),
        (kelva.RO, True, False, True, True),
        (kelva.RW, True, True, True, True),
    ])
    def test_access_mode_predicates(self, mode, readable, writable, implemented, available):
        assert kelva.is_readable(mode) is readable
        assert kelva.is_writable(mode) is writable
        assert kelva.is_implemented(mode) is implemented
        assert kelva.is_available(mode) is available

    def test_none_is_nothing(self):
        assert kelva.is_readable(None) is False and kelva.is_available(None) is False

    @pytest.mark.parametrize("a, b, combined", [
        (kelva.NI, kelva.RW, kelva.NI), (kelva.NA, kelva.RO, kelva.NA), (kelva.RO, kelva.WO, kelva.NA),
        (kelva.WO, kelva.RW, kelva.WO), (kelva.RO, kelva.RW, kelva.RO), (kelva.RW, kelva.RW, kelva.RW),
    ])
    def test_combine(self, a, b, combined):
        assert kelva.combine(a, b) == combined

    def test_visibility_and_caching(self):
        assert kelva.is_visible(1, 2) and not kelva.is_visible(2, 1)
        assert kelva.combine_visibility(0, 2) == 2
        assert kelva.is_cacheable(0) is False and kelva.is_cacheable(1) is True
        assert kelva.combine_caching_mode(1, 0) == 0 and kelva.combine_caching_mode(1, 2) == 2


class TestEnumerationClasses:
    @pytest.mark.parametrize("cls, value, text", [
        ("EAccessMode", 3, "RO"), ("EAccessMode", 5, "_UndefinedAccessMode"), ("EYesNo", 1, "Yes"),
        ("EStandardNameSpace", 0, "None"), ("EInputDirection", 2, "None"), ("ESign", 9, "_UndefinedSign"),
        ("ERepresentation", 6, "MACAddress"), ("EDisplayNotation", 7, "_UndefinedEDisplayNotation"),
    ])
    def test_to_string(self, cls, value, text):
        assert getattr(kelva, cls + "Class_to_string")(value) == text

    @pytest.mark.parametrize("cls, text, answer", [
        ("EAccessMode", "RO", [True, 3]), ("EAccessMode", "ro", [False, 0]),
        ("EStandardNameSpace", "None", [True, 0]), ("EInputDirection", "None", [True, 2]),
        ("ECachingMode", "WriteAround", [True, 2]),
    ])
    def test_from_string(self, cls, text, answer):
        assert getattr(kelva, cls + "Class_from_string")(text) == answer


class TestCallbacks:
    def test_callback_fires_and_is_deregistered(self, node_map):
        width = get(node_map, "Width")
        seen = []
        callback = kelva.PyNodeCallback(width._get_node(), lambda n: seen.append(n.value), kelva.cbPostOutsideLock)
        node = width._get_node()
        handle = node.register_callback(callback)
        width.value = 96
        assert seen == [96]
        kelva.deregister(handle)
        width.value = 104
        assert seen == [96]
        # Deregistered once: the handle is dead now.
        with pytest.raises(kelva.InvalidArgumentException):
            kelva.deregister(handle)

    @pytest.mark.parametrize("handle", [0, 1, 12345678, -1])
    def test_deregister_refuses_anything_but_a_live_handle(self, handle):
        with pytest.raises(kelva.InvalidArgumentException, match="Not a registered callback handle"):
            kelva.deregister(handle)

    def test_handle_dies_with_its_node_map(self, port):
        node_map = make_map(NODES, port)
        node = node_map.get_node("Width")._get_node()
        handle = node.register_callback(kelva.PyNodeCallback(node, lambda n: None, kelva.cbPostInsideLock))
        del node, node_map
        gc.collect()
        with pytest.raises(kelva.InvalidArgumentException):
            kelva.deregister(handle)

    def test_unregistered_callback_is_not_destroyed_by_deregister(self, node_map):
        node = get(node_map, "Width")._get_node()
        callback = kelva.PyNodeCallback(node, lambda n: None, kelva.cbPostInsideLock)
        with pytest.raises(kelva.InvalidArgumentException):
            kelva.deregister(int(callback.this))
        assert callback._get_node().name == "Width"


    def test_handle_of_a_callback_made_on_another_thread_round_trips(self, node_map):
        # A callback built on a second thread lives in that thread's heap (above 4 GiB with
        # glibc's allocator): its handle, its address, must come back whole, or it can never be
        # deregistered.
        import threading
        width = get(node_map, "Width")
        node = width._get_node()
        seen = []
        made = {}

        def build():
            made["callback"] = kelva.PyNodeCallback(node, lambda n: seen.append(n.value), kelva.cbPostOutsideLock)
            made["address"] = int(made["callback"].this)

        worker = threading.Thread(target=build)
        worker.start()
        worker.join()
        handle = node.register_callback(made["callback"])
        assert handle == made["address"]
        width.value = 96
        assert seen == [96]
        assert _kelva.INode_deregister_callback(node, handle) is True
        width.value = 104
        assert seen == [96]

    @pytest.mark.parametrize("deregister_with", ["deregister", "INode_deregister_callback"])
    def test_handles_above_32_bits_reach_the_node(self, node_map, deregister_with):
        node = get(node_map, "Width")._get_node()
        seen = []
        callbacks = []

        def build():
            for _ in range(3):
                callbacks.append(kelva.PyNodeCallback(node, lambda n: seen.append(n.name), kelva.cbPostOutsideLock))

        import threading
        worker = threading.Thread(target=build)
        worker.start()
        worker.join()
        addresses = [int(c.this) for c in callbacks]
        handles = [node.register_callback(c) for c in callbacks]
        assert handles == addresses and len(set(handles)) == 3
        for h in handles:
            if deregister_with == "deregister":
                assert _kelva.deregister(h) is None
            else:
                assert _kelva.INode_deregister_callback(node, h) is True
        get(node_map, "Width").value = 72
        assert seen == []

    @pytest.mark.parametrize("handle, error", [
        (2**40, None), (2**63 - 1, None), (-2**63, None), (2**63, OverflowError), ("1", TypeError),
    ])
    def test_deregister_callback_takes_any_64_bit_handle(self, node_map, handle, error):
        node = get(node_map, "Width")._get_node()
        if error is None:
            assert _kelva.INode_deregister_callback(node, handle) is False
            with pytest.raises(kelva.InvalidArgumentException, match="Not a registered callback handle"):
                _kelva.deregister(handle)
        else:
            message = "in method 'INode_deregister_callback', argument 2 of type 'GENAPI_NAMESPACE::CallbackHandleType'"
            with pytest.raises(error, match=message):
                _kelva.INode_deregister_callback(node, handle)
            with pytest.raises(error, match="in method 'deregister', argument 1 of type 'GENAPI_NAMESPACE::CallbackHandleType'"):
                _kelva.deregister(handle)


class TestThreads:
    def test_python_port_and_callbacks_from_several_threads(self, node_map, port):
        # Library calls release the interpreter lock; the port and the callback take it back
        # on whichever thread the node map runs them.
        import threading
        width = get(node_map, "Width")
        node = width._get_node()
        fired = []
        node.register_callback(kelva.PyNodeCallback(node, lambda n: fired.append(threading.current_thread().name), kelva.cbPostOutsideLock))
        errors = []

        def worker(base):
            try:
                for i in range(100):
                    width.value = 8 * (base + i % 4 + 1)
                    assert width.value % 8 == 0
            except Exception as e:  # reported below, not lost on the thread
                errors.append(e)

        threads = [threading.Thread(target=worker, args=(k * 4,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        # Each write fired once, on the thread that wrote.
        assert len(fired) == 400 and set(fired) == {t.name for t in threads}
        assert port.be32(0x10) == width.value
