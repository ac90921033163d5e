"""A node callback that disposes of its own device while the event's data is delivered on the
event thread (`inside` or `outside` the node map's lock): the dispose returns, the device's
object raises ValueError from then on, the event handler is not called for that event, and the
camera opens again once the delivery returned. Prints what failed and ends with status 1, or
ends with status 0."""
import sys
import threading

import kelva
from bed_camera import check_opens_again_within, close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed


class Counter(kelva.DeviceEventHandler):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def on_device_event(self, event_id):
        self.calls += 1


def main(where):
    failures = []
    system, device = open_camera()
    info = device.info
    outcome = []
    done = threading.Event()

    def dispose_own_device(node):
        if done.is_set():
            return
        try:
            device.dispose()
            outcome.append("returned")
        except Exception as error:  # noqa: B902 - reported as a failure
            outcome.append(repr(error))
        done.set()

    node_map = device.node_map
    data = node_map.get_node("EventTestData").node
    kind = kelva.cbPostInsideLock if where == "inside" else kelva.cbPostOutsideLock
    data.register_callback(kelva.PyNodeCallback(data, dispose_own_device, kind))
    counter = Counter()
    device.register_handler(counter)
    device.enable_events()
    node_map.get_node("EventSelector").value = "Test"
    node_map.get_node("EventNotification").value = "On"
    node_map.get_node("TestEventGenerate").execute()
    if not done.wait(WAIT_S):
        failures.append("the node callback was not called")
    elif outcome != ["returned"]:
        failures.append("the dispose in the node callback: %s" % outcome)
    try:
        device.enable_events()
        failures.append("the disposed device's object is still usable")
    except ValueError:
        pass
    # The device goes on the event thread once the delivery returned: the camera opens again.
    check_opens_again_within(failures, system, info, WAIT_S)
    if counter.calls:
        failures.append("the handler was called %d time(s) for an event of a disposed device" % counter.calls)
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
