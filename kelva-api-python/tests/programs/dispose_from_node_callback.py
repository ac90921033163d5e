"""A node callback disposes of its device (or of the system) whatever fired it: a value written,
a text, a command, an invalidation, a start or stop, or the event handler's write on the event
thread. The dispose returns at once, the objects the device lent raise its ValueError from then
on, the call that fired the callback returns, nothing reads freed memory, and the camera opens
again. Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading
import time

import kelva
from bed_camera import check_opens_again, close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed

DEVICE_TRIGGERS = {
    "value": ("Width", lambda device, node_map, node: setattr(node, "value", 304)),
    "from_string": ("Width", lambda device, node_map, node: node.from_string("288")),
    "execute": ("TestEventGenerate", lambda device, node_map, node: node.execute()),
    "invalidate": ("Width", lambda device, node_map, node: node.node.invalidate_node()),
    "invalidate_nodes": ("Width", lambda device, node_map, node: node_map.invalidate_nodes()),
    "start": ("TLParamsLocked", lambda device, node_map, node: device.start_acquisition()),
    "stop": ("TLParamsLocked", lambda device, node_map, node: device.stop_acquisition()),
    "handler_write": ("Width", None),
}

SYSTEM_TRIGGERS = {
    "value": ("InterfaceSelector", lambda device, node_map, node: setattr(node, "value", 0)),
    "from_string": ("InterfaceSelector", lambda device, node_map, node: node.from_string("0")),
    "execute": ("InterfaceUpdateList", lambda device, node_map, node: node.execute()),
    "invalidate": ("InterfaceSelector", lambda device, node_map, node: node.node.invalidate_node()),
    "invalidate_nodes": ("InterfaceSelector", lambda device, node_map, node: node_map.invalidate_nodes()),
}


class WritingHandler(kelva.DeviceEventHandler):
    """Writes Width on the event thread after the delivery, once."""

    def __init__(self, width):
        super().__init__()
        self.width = width
        self.outcome = []
        self.done = threading.Event()

    def on_device_event(self, event_id):
        if self.done.is_set() or self.outcome:
            return
        self.outcome.append("writing")
        try:
            self.width.value = 304
            self.outcome.append("returned")
        except Exception as error:  # noqa: B902 - reported as a failure
            self.outcome.append(repr(error))
        self.done.set()


def main(trigger, target):
    failures = []
    system, device = open_camera()
    info = device.info
    if target == "system":
        device.dispose()
        device = None
        node_map = system.node_map
        name, fire = SYSTEM_TRIGGERS[trigger]
        other = node_map.get_node("InterfaceSelector")
        disposed = system
    else:
        node_map = device.node_map
        # The bed's camera is shared by the session: an earlier program may have left it locked.
        node_map.get_node("AcquisitionStop").execute()
        node_map.get_node("TLParamsLocked").value = 0
        name, fire = DEVICE_TRIGGERS[trigger]
        other = node_map.get_node("Height")
        disposed = device
        if trigger == "stop":
            device.start_acquisition()
    node = node_map.get_node(name)
    seen = []

    def dispose_in_callback(_node):
        if seen:
            return
        seen.append("called")
        try:
            disposed.dispose()
            seen.append("returned")
        except Exception as error:  # noqa: B902 - reported as a failure
            seen.append("dispose: %r" % (error,))
        try:
            # The objects it lent end at once, with the dispose's ValueError; the library
            # frees the node map once the outermost node call returned.
            other.value
            seen.append("read after the dispose returned a value")
        except ValueError as error:
            seen.append("read" if "the %s was disposed" % target in str(error) else "read: %r" % (error,))
        except Exception as error:  # noqa: B902 - reported as a failure
            seen.append("read after the dispose: %r" % (error,))

    raw = node.node
    raw.register_callback(kelva.PyNodeCallback(raw, dispose_in_callback, kelva.cbPostOutsideLock))
    if fire is None:
        handler = WritingHandler(node)
        device.register_handler(handler)
        device.enable_events()
        node_map.get_node("EventSelector").value = "Test"
        node_map.get_node("EventNotification").value = "On"
        node_map.get_node("TestEventGenerate").execute()
        if not handler.done.wait(WAIT_S):
            failures.append("the handler's write did not return")
        elif handler.outcome[-1] != "returned":
            failures.append("the handler's write: %s" % handler.outcome)
    else:
        try:
            fire(device, node_map, node)
        except Exception as error:  # noqa: B902 - reported as a failure
            failures.append("the call that fired the callback raised %r" % (error,))
    deadline = time.monotonic() + WAIT_S
    while fire is None and "read" not in seen and time.monotonic() < deadline:
        time.sleep(0.05)
    if seen != ["called", "returned", "read"]:
        failures.append("inside the callback: %s" % seen)
    # The dispose has run: the object raises ValueError from then on.
    deadline = time.monotonic() + (WAIT_S if fire is None else 0)
    gone = False
    while not gone:
        try:
            if target == "system":
                disposed.enumerate_interfaces()
            else:
                disposed.enable_events()
        except ValueError:
            gone = True
        except Exception:  # noqa: B902 - still there (events already enabled)
            pass
        if gone or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    if not gone:
        failures.append("the %s was not disposed once the call returned" % target)
    if target == "device":
        check_opens_again(failures, system, info)
        return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
