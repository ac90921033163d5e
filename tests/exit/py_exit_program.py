"""A Python program that ends without tidying up: opens the camera with the given hardware
address (optionally grabbing one image, or having a node callback on the event thread dispose
of the device and still run while the program leaves), prints without flushing, then leaves
through sys.exit(status) or, with status "raise", an uncaught exception, the system not
disposed. Usage: py_exit_program.py MAC open|stream|dispose STATUS|raise. Own status: 10 set-up."""
import sys
import threading
import time

import kelva


def find(system, mac):
    for _ in range(10):  # discovery answers may be slow
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == mac:
                return info
    sys.exit(10)


class WritingHandler(kelva.DeviceEventHandler):
    """Writes Width on the event thread, once."""

    def __init__(self, width):
        super().__init__()
        self.width = width
        self.calls = 0

    def on_device_event(self, event_id):
        self.calls += 1
        if self.calls == 1:
            self.width.value = 304


def dispose_from_the_event_thread(device):
    """Width's callback disposes of the device on the event thread (the dispose waits for the
    end of the handler's write) and is still running when this returns."""
    node_map = device.node_map
    width = node_map.get_node("Width")
    disposed = threading.Event()

    def on_width(_node):
        if disposed.is_set():
            return
        device.dispose()
        disposed.set()
        time.sleep(0.5)  # the program is leaving meanwhile
        print("the callback returned")

    raw = width.node
    raw.register_callback(kelva.PyNodeCallback(raw, on_width, kelva.cbPostOutsideLock))
    handler = WritingHandler(width)
    device.register_handler(handler)
    device.enable_events()
    node_map.get_node("EventSelector").value = "Test"
    node_map.get_node("EventNotification").value = "On"
    node_map.get_node("TestEventGenerate").execute()
    if not disposed.wait(60):
        sys.exit(10)


def main(mac, mode, status):
    system = kelva.create_system()
    device = system.create_device(find(system, mac))
    if mode == "stream":
        device.start_acquisition()
        device.get_next_image(20000).dispose()
    elif mode == "dispose":
        dispose_from_the_event_thread(device)
    print("camera open (%s)" % mode)
    if status == "raise":
        raise RuntimeError("left without closing")
    sys.exit(int(status))


if __name__ == "__main__":
    main(*sys.argv[1:])
