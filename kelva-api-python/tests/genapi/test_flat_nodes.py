"""The module's flat functions over nodes, called by their table names: node interfaces,
predicates and combinators, enumeration references, enumeration classes and selectors. Needs no
camera."""
import pytest

import _kelva
from genapi_support import MemoryPort, make_map

NODES = """
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>1024</Max><Inc>8</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>3</Value></EnumEntry><Value>0</Value></Enumeration>
<Integer Name="TapSelector"><Value>0</Value><Min>0</Min><Max>1</Max><pSelected>Gain</pSelected></Integer>
<Enumeration Name="GainSelector"><pSelected>Gain</pSelected>
  <EnumEntry Name="Red"><Value>0</Value></EnumEntry><EnumEntry Name="Green"><Value>1</Value></EnumEntry>
  <Value>0</Value></Enumeration>
<IntReg Name="Gain"><Address>0x100</Address><pIndex Offset="4">GainSelector</pIndex><pIndex Offset="16">TapSelector</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
"""


@pytest.fixture
def port():
    p = MemoryPort()
    p.set_be32(0x10, 64)
    return p


@pytest.fixture
def node_map(port):
    return make_map(NODES, port)


def node(node_map, name):
    return _kelva.IValue__get_node(_kelva.NodeMap_get_node(node_map, name))


class TestNodeInterfaces:
    def test_node_map_of_a_node_is_the_map_it_came_from(self, node_map):
        lent = _kelva.INode__get_node_map(node(node_map, "Width"))
        assert lent.this == _kelva.NodeMap_pointer_get(node_map).this
        assert _kelva.INodeMap__get_num_nodes(lent) == len(_kelva.NodeMap__get_nodes(node_map))

    @pytest.mark.parametrize("call, error, text", [
        (lambda n: _kelva.INode__get_node_map(n), TypeError,
         "in method 'INode__get_node_map', argument 1 of type 'GENAPI_NAMESPACE::INode const *'"),
        (lambda n: _kelva.IReference_set_reference(n, None), TypeError,
         "in method 'IReference_set_reference', argument 1 of type 'GENAPI_NAMESPACE::IReference *'"),
        (lambda n: _kelva.IReference_set_reference(None, n), ValueError, "invalid null reference"),
        (lambda n: _kelva.IReference_set_reference(n), TypeError, "expected 2 arguments, got 1"),
    ])
    def test_refusals(self, node_map, call, error, text):
        # A typed node is no INode and no IReference (no class converts to IReference).
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)").replace("*", r"\*")):
            call(_kelva.NodeMap_get_node(node_map, "Width"))


class TestPredicates:
    @pytest.mark.parametrize("function, a, b, answer", [
        ("CombineVisibility", 0, 2, 2), ("CombineVisibility", 1, 3, 3), ("CombineVisibility", 0, 0, 0),
        ("CombineVisibility", 2, 1, 2),
        ("CombineCachingMode", 1, 2, 2), ("CombineCachingMode", 2, 0, 0), ("CombineCachingMode", 1, 1, 1),
        ("combine", 3, 2, 1), ("combine", 4, 3, 3), ("combine", 9, 9, 4),
    ])
    def test_combinators(self, function, a, b, answer):
        assert getattr(_kelva, function)(a, b) == answer

    @pytest.mark.parametrize("function", ["CombineVisibility", "CombineCachingMode"])
    def test_combinators_take_exactly_two_ints(self, function):
        with pytest.raises(TypeError, match="expected 2 arguments, got 1"):
            getattr(_kelva, function)(1)
        with pytest.raises(TypeError):
            getattr(_kelva, function)("Guru", 1)


class TestEnumReferences:
    @pytest.mark.parametrize("call, name", [
        (lambda n: _kelva.IEnumReference_set_num_enums(n, 2), "IEnumReference_set_num_enums"),
        (lambda n: _kelva.IEnumReference_set_enum_reference(n, 0, "Off"), "IEnumReference_set_enum_reference"),
    ])
    def test_an_enumeration_is_no_enumeration_reference(self, node_map, call, name):
        message = "in method '%s', argument 1 of type 'GENAPI_NAMESPACE::IEnumReference *'" % name
        with pytest.raises(TypeError, match=message.replace("*", r"\*")):
            call(_kelva.NodeMap_get_node(node_map, "Mode"))


CLASSES = ["ESign", "EEndianess", "ERepresentation", "EVisibility", "EAccessMode", "ECachingMode",
           "ENameSpace", "EYesNo", "EStandardNameSpace", "ESlope", "EDisplayNotation", "EInputDirection"]


class TestEnumerationClasses:
    @pytest.mark.parametrize("name", CLASSES)
    def test_new_delete_and_the_null_value_pointer(self, name):
        instance = getattr(_kelva, "new_%sClass" % name)()
        assert "%sClass" % name in repr(instance)
        assert getattr(_kelva, "delete_%sClass" % name)(instance) is None
        assert getattr(_kelva, "delete_%sClass" % name)(None) is None
        with pytest.raises(_kelva.InvalidArgumentException, match="NULL argument pValue"):
            getattr(_kelva, "%sClass_to_string" % name)(None)

    @pytest.mark.parametrize("name, value, text", [
        ("EAccessMode", 4, "RW"), ("EAccessMode", 5, "_UndefinedAccessMode"), ("EAccessMode", -1, "_UndefinedAccessMode"),
        ("EYesNo", True, "Yes"), ("EYesNo", False, "No"), ("ESign", -2**31, "_UndefinedSign"),
    ])
    def test_value_form(self, name, value, text):
        assert getattr(_kelva, "%sClass_to_string" % name)(value) == text

    @pytest.mark.parametrize("value", [2**31, 1.0, "Signed"])
    def test_values_that_fit_no_prototype(self, value):
        with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'ESignClass_to_string'"):
            _kelva.ESignClass_to_string(value)


class TestSelectors:
    @pytest.mark.parametrize("name, is_selector, selected, selecting", [
        ("TapSelector", True, ["Gain"], []),
        ("GainSelector", True, ["Gain"], []),
        ("Gain", False, [], ["GainSelector", "TapSelector"]),
    ])
    def test_selector_view_of_a_node(self, node_map, name, is_selector, selected, selecting):
        feature = _kelva.NodeMap_get_node(node_map, name)
        names = lambda nodes: sorted(_kelva.INode__primary_get_name(_kelva.IValue__get_node(n)) for n in nodes)
        assert _kelva.ISelector_is_selector(feature) is is_selector
        assert names(_kelva.ISelector__get_selected_features(feature)) == selected
        assert names(_kelva.ISelector__get_selecting_features(feature)) == selecting

    def test_selector_digit_of_a_selector_set_counts_through_and_restores(self, node_map):
        selectors = _kelva.new_SelectorSet(_kelva.NodeMap_get_node(node_map, "Gain"))
        try:
            assert len(_kelva.ISelectorDigit_get_selector_list(selectors)) == 2
            assert _kelva.ISelectorDigit_set_first(selectors) is True
            seen = {_kelva.ISelectorDigit_to_string(selectors)}
            while _kelva.ISelectorDigit_set_next(selectors, True):
                seen.add(_kelva.ISelectorDigit_to_string(selectors))
            assert len(seen) == 4
            _kelva.ISelectorDigit_restore(selectors)
            assert _kelva.IEnumeration__primary_get_value(_kelva.NodeMap_get_node(node_map, "GainSelector")) == "Red"
            with pytest.raises(TypeError):
                _kelva.ISelectorDigit_set_next(selectors, 1)
        finally:
            _kelva.delete_SelectorSet(selectors)

    @pytest.mark.parametrize("call, text", [
        (lambda: _kelva.ISelector_is_selector(None), "The node is no selector node"),
        (lambda: _kelva.ISelector__get_selected_features(None), "The node is no selector node"),
        (lambda: _kelva.ISelectorDigit_set_first(None), "NULL argument selector set"),
        (lambda: _kelva.ISelectorDigit_to_string(None), "NULL argument selector set"),
    ])
    def test_none_is_refused(self, call, text):
        with pytest.raises(_kelva.LogicalErrorException, match=text):
            call()
