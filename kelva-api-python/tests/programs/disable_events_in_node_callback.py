"""disable_events inside a node callback, which holds the camera's node map, while the device
event handler waits for that map: refused at once with LogicalErrorException (never a hang), the
events stay enabled; once the node call returned the handler finishes and disable_events works.
Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading

import kelva
from bed_camera import close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed


class Reader(kelva.DeviceEventHandler):
    def __init__(self, node):
        super().__init__()
        self.node = node
        self.entered = threading.Event()
        self.in_callback = threading.Event()
        self.read = threading.Event()

    def on_device_event(self, event_id):
        if self.entered.is_set():
            return
        self.entered.set()
        self.in_callback.wait(WAIT_S)
        self.node.value
        self.read.set()


def main():
    failures = []
    system, device = open_camera()
    node_map = device.node_map
    host = node_map.get_node("GevHeartbeatTimeout")
    handler = Reader(host)
    device.register_handler(handler)
    device.enable_events()
    node_map.get_node("EventSelector").value = "Test"
    node_map.get_node("EventNotification").value = "On"
    node_map.get_node("TestEventGenerate").execute()
    if not handler.entered.wait(WAIT_S):
        return close_and_report(["the handler was not called"], system)
    outcome = []

    def disable_in_callback(node):
        handler.in_callback.set()
        try:
            device.disable_events()
            outcome.append("returned")
        except kelva.LogicalErrorException as error:
            if str(error).startswith("DisableEvents inside a node callback"):
                outcome.append("refused")
            else:
                outcome.append("refused: %r" % (error,))
        except Exception as error:  # noqa: B902 - reported as a failure
            outcome.append(repr(error))

    raw = host.node
    callback = kelva.PyNodeCallback(raw, disable_in_callback, kelva.cbPostInsideLock)
    handle = raw.register_callback(callback)
    host.value = host.value
    raw.deregister_callback(handle)
    if outcome != ["refused"]:
        failures.append("disable_events inside the node callback: %s" % outcome)
    if not handler.read.wait(WAIT_S):
        failures.append("the handler's read did not return")
    device.disable_events()
    device.dispose()
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main())
