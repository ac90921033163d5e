"""Objects that were handed a node map the camera API lends (a NodeMap pointed at it, chunk,
event and file adapters attached to it, ports and selector sets over its nodes): the lender's
dispose detaches them while the node map still exists, and a later use raises ValueError instead
of reading freed memory. Needs no camera: the system lends its node map."""
import gc
import os
import subprocess
import sys

import pytest

import kelva

PROGRAMS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "programs")
sys.path.insert(0, PROGRAMS)
from lent_after_end import PATHS  # noqa: E402 - the program's table of ways into a lent node map


@pytest.fixture
def system():
    made = kelva.create_system()
    yield made
    try:
        made.dispose()
    except ValueError:
        pass  # disposed by the test


def receivers(node_map):
    """Every kind of object that takes a lent node map, with a call that uses it afterwards."""
    pointed = kelva.NodeMap()
    pointed.pointer_set(node_map)
    made = [(pointed, lambda o: o.get_node("Root"), "NodeMap_get_node")]
    for cls in ("ChunkAdapterGEV", "ChunkAdapterGeneric"):
        adapter = getattr(kelva, cls)()
        adapter.attach_node_map(node_map)
        made.append((adapter, lambda o: o.attach_buffer(bytearray(16)), None))
    made.append((kelva.ChunkAdapterU3V(node_map), lambda o: o.clear_caches(), "_ChunkAdapter_clear_caches"))
    events = kelva.EventAdapterGEV()
    events.attach_node_map(node_map)
    made.append((events, lambda o: o.deliver_message(bytes(24)), None))
    files = kelva.FileProtocolAdapter()
    files.attach(node_map)
    made.append((files, lambda o: o.open_file("UserData", "r"), "FileProtocolAdapter_open_file"))
    made.append((kelva.SelectorSet(node_map.get_node("Root")), lambda o: o.set_first(), "SelectorSet_set_first"))
    # Through the NodeMap pointed at the lent node map: its node map and its nodes.
    through = kelva.ChunkAdapterGEV()
    through.attach_node_map(pointed)
    made.append((through, lambda o: o.attach_buffer(bytearray(16)), None))
    made.append((kelva.SelectorSet(pointed.get_node("Root")), lambda o: o.restore(), "SelectorSet_restore"))
    lent_again = pointed.pointer_get()
    files_again = kelva.FileProtocolAdapter()
    files_again.attach(lent_again)
    made.append((files_again, lambda o: o.delete_file("UserData"), "FileProtocolAdapter_delete_file"))
    return made


class TestLentNodeMapReceivers:
    def test_use_after_the_lender_is_disposed_raises(self, system):
        made = receivers(system.node_map)
        system.dispose()
        for receiver, use, method in made:
            pattern = "invalid null reference" + (" in method '%s'" % method if method else "")
            with pytest.raises(ValueError, match=pattern):
                use(receiver)

    def test_receivers_dropped_after_the_lender_is_disposed_free_nothing_twice(self, system):
        made = receivers(system.node_map)
        system.dispose()
        del made
        gc.collect()

    def test_nodes_reached_through_a_pointed_node_map_are_emptied_too(self, system):
        pointed = kelva.NodeMap()
        pointed.pointer_set(system.node_map)
        root = pointed.get_node("Root")
        nodes = pointed.nodes
        system.dispose()
        with pytest.raises(ValueError, match="invalid null reference"):
            root.node
        with pytest.raises(ValueError, match="invalid null reference"):
            nodes[0].node if hasattr(nodes[0], "node") else nodes[0].name

    def test_receivers_of_a_living_lender_keep_working(self, system):
        pointed = kelva.NodeMap()
        pointed.pointer_set(system.node_map)
        adapter = kelva.ChunkAdapterGEV()
        adapter.attach_node_map(system.node_map)
        adapter.detach_node_map()
        del adapter
        gc.collect()
        assert pointed.get_node("Root").node.name == "Root"
        # A NodeMap that loaded its own description is no receiver: nothing of it is lent.
        own = kelva.NodeMap()
        own.load_xml_from_string(kelva_description())
        system.dispose()
        assert own.get_node("Width").value == 8


class TestEveryWayIntoALentNodeMap:
    """Every way a call hands out an object inside a node map the system lent (a node, a list of
    nodes, the map of a node, a view of the map, a port node, the node of a callback and the node
    a callback is given, also through a NodeMap pointed at the lent map): taken before the
    system's dispose, it raises the dispose's ValueError after it. Each row in a child: reading
    the freed map ends a process."""

    @pytest.mark.parametrize("path", sorted(PATHS))
    def test_a_use_after_the_dispose_raises_its_value_error(self, path):
        done = subprocess.run([sys.executable, os.path.join(PROGRAMS, "lent_after_end.py"), path],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        assert "ERROR: AddressSanitizer" not in done.stderr and "runtime error:" not in done.stderr, done.stderr


def kelva_description():
    return ('<?xml version="1.0" encoding="utf-8"?>\n<RegisterDescription ModelName="M" VendorName="V" '
            'StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" '
            'MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="P" VersionGuid="V" '
            'xmlns="http://www.genicam.org/GenApi/Version_1_1">\n'
            '<Integer Name="Width"><Value>8</Value></Integer>\n</RegisterDescription>\n')
