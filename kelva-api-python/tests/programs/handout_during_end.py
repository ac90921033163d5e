"""A node or a node map is handed out on a thread while the main thread disposes of the device or
of the system that lent its map (or a chunk adapter is attached to that map): the thread is held
at the moment the module ties what it hands out to its lender (a test pause put in place of the
module's tie, or of its record of an adapter), until the end has emptied what its object lent
before; then the thread lets the end go on, waits until the dispose returned, and makes one call
on what it was handed.

The hand-out, or that call, must end with the dispose's own ValueError whenever the end freed the
map (the device's maps under the device's dispose, the interface's and the system's under the
system's); a device's maps outlive the system's dispose, so there the call may also run whole.
Never another error, an empty text or a crash.
Usage: handout_during_end.py MAP END CALL. Prints each failure and ends with status 1, or ends
with status 0."""
import gc
import sys
import threading
import time

import kelva
from bed_camera import close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed

# map: (how it is taken, a node of it writable whatever state the camera is in, whose dispose frees it)
MAPS = {
    "node_map": (lambda c: c.device.node_map, "GevHeartbeatTimeout", "device"),
    "tl_device_node_map": (lambda c: c.device.tl_device_node_map, "StreamSelector", "device"),
    "datastream_node_map": (lambda c: c.device.datastream_node_map, "StreamAuxiliaryBufferCount", "device"),
    "interface_node_map": (lambda c: c.system._get_interface_node_map(c.device.info.parental_interface_info),
                           "DeviceSelector", "system"),
    "system_node_map": (lambda c: c.system.node_map, "InterfaceSelector", "system"),
}


def register_callback(node):
    plain = node._get_node()
    return plain.register_callback(kelva.PyNodeCallback(plain, lambda changed: None, kelva.cbPostOutsideLock))


# call: (what is handed out during the end: "node", "map" or "adapter", the call made on it afterwards)
CALLS = {
    "attach_adapter": ("adapter", lambda c, adapter: adapter.attach_buffer(bytearray(16))),
    "read": ("node", lambda c, node: node.value),
    "write": ("node", lambda c, node: setattr(node, "value", c.value)),
    "register_callback": ("node", lambda c, node: register_callback(node)),
    "get_node": ("map", lambda c, node_map: node_map.get_node(c.name)),
    "invalidate_nodes": ("map", lambda c, node_map: node_map.invalidate_nodes()),
    "poll": ("map", lambda c, node_map: node_map.poll(1)),
}


class Context:
    def __init__(self, map_name):
        self.system, self.device = open_camera()
        take, self.name, self.freed_by = MAPS[map_name]
        self.node_map = take(self)
        self.value = self.node_map.get_node(self.name).value


class PausedTie:
    """A function of the module (its tie, or its record of an adapter), held once on one thread
    until the witness is emptied."""

    def __init__(self, name, witness):
        self.name = name
        self.original = getattr(kelva, name)
        self.witness = witness
        self.thread = None
        self.paused = threading.Event()
        self.failure = None

    def __call__(self, *args):
        if threading.current_thread() is self.thread and not self.paused.is_set():
            self.paused.set()
            if not _wait_for(lambda: int(self.witness.this) == 0):
                self.failure = "the end never emptied what its object lent before"
        return self.original(*args)


def _wait_for(predicate):
    deadline = time.monotonic() + WAIT_S
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.001)
    return predicate()


def main(map_name, end, call_name):
    failures = []
    context = Context(map_name)
    handed, call = CALLS[call_name]
    ended = context.device if end == "device" else context.system
    witness = ended.node_map  # lent before: emptied by the end before the memory goes
    node = context.node_map.get_node(context.name)
    plain = node._get_node()  # taken before: the map is then handed out by a node of it
    tie = PausedTie("_kelva_receive" if handed == "adapter" else "_kelva_tie", witness)
    outcome = {}
    returned = threading.Event()

    def run():
        try:
            if handed == "node":
                handle = context.node_map.get_node(context.name)
            elif handed == "map":
                handle = plain._get_node_map()
            else:
                handle = kelva.ChunkAdapterGEV(context.node_map)
            outcome["handed out"] = True
            returned.wait(WAIT_S)
            outcome["result"] = call(context, handle)
        except Exception as error:  # noqa: B902 - every ending is judged below
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    tie.thread = thread
    setattr(kelva, tie.name, tie)
    thread.start()
    if not tie.paused.wait(WAIT_S):
        failures.append("the hand-out was never tied")
    ended.dispose()
    returned.set()
    thread.join(WAIT_S)
    setattr(kelva, tie.name, tie.original)
    if thread.is_alive():
        failures.append("the thread still runs after the dispose")
    if tie.failure:
        failures.append(tie.failure)
    expected = "the %s was disposed" % end
    error = outcome.get("error")
    if error is None:
        if end == context.freed_by:
            failures.append("a call on what the end freed ran: %r" % outcome.get("result"))
    elif not isinstance(error, ValueError) or expected not in str(error):
        failures.append("ended with %r, not the dispose's ValueError %r" % (error, expected))
    outcome.clear()  # what was handed out goes, an adapter too: its destructor reads no freed memory
    gc.collect()
    if end == "device":
        context.system.dispose()
    else:
        context.device.dispose()
    return close_and_report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
