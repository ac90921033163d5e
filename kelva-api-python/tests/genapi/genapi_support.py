"""Shared pieces of the node-model tests: a port written in Python over a bytearray, and node
maps built from small descriptions."""
import kelva

HEADER = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    '<RegisterDescription ModelName="PyModel" VendorName="PyVendor" ToolTip="tip" '
    'StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" '
    'MajorVersion="2" MinorVersion="3" SubMinorVersion="4" ProductGuid="P-GUID" VersionGuid="V-GUID" '
    'xmlns="http://www.genicam.org/GenApi/Version_1_1">\n')


def description(nodes, device_port=True):
    return HEADER + nodes + ('\n<Port Name="Device"/>\n' if device_port else "\n") + "</RegisterDescription>\n"


class MemoryPort(kelva.AbstractPort):
    """Registers in a bytearray; every access is recorded."""

    def __init__(self, size=0x4000, mode=kelva.RW):
        super().__init__()
        self.memory = bytearray(size)
        self.mode = mode
        self.reads = []
        self.writes = []

    def get_access_mode(self):
        return self.mode

    def read(self, address, length):
        self.reads.append((address, length))
        return bytes(self.memory[address:address + length])

    def write(self, address, data):
        self.writes.append((address, bytes(data)))
        self.memory[address:address + len(data)] = data

    def be32(self, address):
        return int.from_bytes(self.memory[address:address + 4], "big")

    def set_be32(self, address, value):
        self.memory[address:address + 4] = value.to_bytes(4, "big")


def make_map(nodes, port=None):
    node_map = kelva.NodeMap()
    node_map.load_xml_from_string(description(nodes))
    if port is not None:
        assert node_map.connect(port) is True
    return node_map

