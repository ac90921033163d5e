"""A device event handler disposes of its own device while the main thread is inside
disable_events, which waits for that handler to return: the dispose returns at once, so does
disable_events, the device's object raises ValueError from then on and the camera opens again
once the last call on the device returned (never a hang). The main thread keeps the interpreter
until disable_events lets it go, so the dispose always comes while it waits there. Prints what
failed and ends with status 1, or ends with status 0."""
import sys
import threading

import kelva
from bed_camera import check_opens_again_within, close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed


class Disposer(kelva.DeviceEventHandler):
    def __init__(self, device):
        super().__init__()
        self.device = device
        self.in_handler = threading.Event()
        self.disabling = threading.Event()
        self.done = threading.Event()
        self.outcome = None

    def on_device_event(self, event_id):
        if self.in_handler.is_set():
            return
        self.in_handler.set()
        self.disabling.wait(WAIT_S)
        try:
            self.device.dispose()
            self.outcome = "returned"
        except Exception as error:  # noqa: B902 - reported as a failure
            self.outcome = repr(error)
        self.done.set()


def main():
    failures = []
    system, device = open_camera()
    info = device.info
    handler = Disposer(device)
    device.register_handler(handler)
    device.enable_events()
    node_map = device.node_map
    node_map.get_node("EventSelector").value = "Test"
    node_map.get_node("EventNotification").value = "On"
    node_map.get_node("TestEventGenerate").execute()
    if not handler.in_handler.wait(WAIT_S):
        return close_and_report(["the handler was not called"], system)
    disabled = "returned"
    sys.setswitchinterval(1000)
    handler.disabling.set()
    try:
        device.disable_events()
    except Exception as error:  # noqa: B902 - reported as a failure
        disabled = repr(error)
    sys.setswitchinterval(0.005)
    if disabled != "returned":
        failures.append("disable_events during the handler's dispose: %s" % disabled)
    if not handler.done.wait(WAIT_S):
        failures.append("the handler's dispose did not return")
    elif handler.outcome != "returned":
        failures.append("the handler's dispose: %s" % handler.outcome)
    try:
        device.enable_events()
        failures.append("the disposed device's object is still usable")
    except ValueError:
        pass
    # The device goes once the last call on it returned, on a thread of its own.
    check_opens_again_within(failures, system, info, WAIT_S)
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main())
