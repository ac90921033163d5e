"""Opens the test bed's camera and ends without tidying up (no stop, no dispose):
`open CODE` with the camera open, `stream CODE` while it streams, `events CODE` while a Python
event handler receives events and the camera streams, `raise` with an uncaught exception
while it streams. A third argument `unhooked` takes the module's exit hook away first, so
that the system is not disposed at exit either. The heartbeat time-out is raised first, so the camera would stay
locked for a minute unless control is given up at exit."""
import atexit
import os
import sys

import _kelva
import kelva

MAC = os.environ.get("KELVA_TEST_CAMERA_MAC", "02:6b:76:00:00:01")


class Handler(kelva.DeviceEventHandler):
    def on_device_event(self, event_id):
        pass


def open_camera():
    system = kelva.create_system()
    for _ in range(20):
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == MAC:
                return system, system.create_device(info)
    sys.exit("the bed's camera was not enumerated")


if __name__ == "__main__":
    mode = sys.argv[1]
    if sys.argv[-1] == "unhooked" and hasattr(_kelva, "_dispose_at_exit"):
        atexit.unregister(_kelva._dispose_at_exit)
    system, device = open_camera()
    device.node_map.get_node("GevHeartbeatTimeout").value = 60000
    if mode == "events":
        device.register_handler(Handler())
        device.enable_events()
        nodes = device.node_map
        nodes.get_node("EventSelector").value = "Test"
        nodes.get_node("EventNotification").value = "On"
        for _ in range(10):
            nodes.get_node("TestEventGenerate").execute()
    if mode in ("stream", "events", "raise"):
        device.start_acquisition()
        device.get_next_image(20000)   # one frame in hand, never given back
    print("camera open")   # left in the buffer: the exit must flush it
    if mode == "raise":
        raise RuntimeError("left on purpose")
    sys.exit(int(sys.argv[2]))
