"""The module's flat functions over chunk data, called by their table names: the chunk records
and the chunk adapters of every layout with their statistics records. Needs no camera."""
import struct

import pytest

import _kelva
from genapi_support import make_map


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
