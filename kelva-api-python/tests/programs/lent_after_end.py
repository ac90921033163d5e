"""One way of reaching an object inside a node map the system lent: the object is taken before the
system's dispose and used after it. The use raises the dispose's own ValueError, never reads the
freed map. Needs no camera. Usage: lent_after_end.py PATH. Prints what failed and ends with
status 1, or ends with status 0."""
import sys

import _kelva
import kelva

DISPOSED = "the system was disposed"


def selector(node_map):
    return node_map.get_node("InterfaceSelector")


def version(node_map):
    return node_map.get_node("GenTLVersionMajor")


def given_to_a_callback(node_map):
    seen = []
    command = node_map.get_node("InterfaceUpdateList")
    plain = command.node
    plain.register_callback(kelva.PyNodeCallback(plain, seen.append, kelva.cbPostOutsideLock))
    command.execute()
    return seen[0]


def through_a_pointed_node_map(node_map):
    pointed = kelva.NodeMap()
    pointed.pointer_set(node_map)
    return version(pointed).node.children[0]


# path: (what is taken from the system's node map, a use of it)
PATHS = {
    "get_node": (lambda m: version(m), lambda o: o.value),
    "nodes": (lambda m: m.nodes[0], lambda o: o.get_access_mode()),
    "node_of_a_value": (lambda m: selector(m).node, lambda o: o.name),
    "node_map_of_a_node": (lambda m: selector(m).node.node_map, lambda o: o.poll(1)),
    "device_info": (lambda m: m.device_info, lambda o: o.model_name),
    "children": (lambda m: version(m).node.children[0], lambda o: o.value),
    "entries": (lambda m: m.get_node("TLType").entries[0], lambda o: o.get_access_mode()),
    "current_entry": (lambda m: m.get_node("TLType").get_current_entry(), lambda o: o.get_access_mode()),
    "features": (lambda m: m.get_node("Root").features[0], lambda o: o.get_access_mode()),
    "selected_features": (lambda m: selector(m).node.selected_features[0], lambda o: o.get_access_mode()),
    "flat_selected_features": (lambda m: _kelva.ISelector__get_selected_features(selector(m))[0],
                               lambda o: o.get_access_mode()),
    "port_node": (lambda m: m.get_node("TLPort").node, lambda o: o.name),
    "node_of_a_callback": (lambda m: kelva.PyNodeCallback(selector(m).node, lambda _node: None,
                                                          kelva.cbPostOutsideLock).node, lambda o: o.name),
    "given_to_a_callback": (given_to_a_callback, lambda o: o.get_access_mode()),
    "through_a_pointed_node_map": (through_a_pointed_node_map, lambda o: o.value),
}


def main(path):
    take, use = PATHS[path]
    system = kelva.create_system()
    taken = take(system.node_map)
    use(taken)  # answers while the system lives
    system.dispose()
    try:
        answer = use(taken)
    except ValueError as error:
        if DISPOSED in str(error):
            return 0
        print("refused with %r, not naming the dispose" % str(error))
        return 1
    print("answered %r after the dispose" % (answer,))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
