"""Another thread disposes of the device while this thread's write of Width is still inside the
node map (its callback runs): the dispose waits for the write, which returns without fault
(its steps after the callback included); the callback's own later reads raise the dispose's
ValueError; the camera opens again. Prints what failed and ends with status 1, or ends with
status 0."""
import sys
import threading
import time

import kelva
from bed_camera import check_opens_again, close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed


def main():
    failures = []
    system, device = open_camera()
    info = device.info
    node_map = device.node_map
    width = node_map.get_node("Width")
    height = node_map.get_node("Height")
    disposer = threading.Thread(target=device.dispose, daemon=True)
    seen = []

    def hold_the_write(_node):
        if seen:
            return
        seen.append("called")
        disposer.start()
        # Until the dispose has begun: the device's objects raise from then on (bounded).
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            try:
                height.value
            except ValueError as error:
                seen.append("read" if "the device was disposed" in str(error) else "read: %r" % (error,))
                break
            time.sleep(0.01)
        # The library's dispose now waits for this write.
        time.sleep(0.3)

    raw = width.node
    raw.register_callback(kelva.PyNodeCallback(raw, hold_the_write, kelva.cbPostInsideLock))
    try:
        width.value = 304
    except Exception as error:  # noqa: B902 - reported as a failure
        failures.append("the write in progress raised %r" % (error,))
    disposer.join(WAIT_S)
    if disposer.is_alive():
        failures.append("the dispose did not return")
    if seen != ["called", "read"]:
        failures.append("inside the callback: %s" % seen)
    check_opens_again(failures, system, info)
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main())
