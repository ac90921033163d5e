"""A device event handler that ends its own device's events from the event thread (run through
testing/netns/with-camera): disposing of the device or disabling its events returns normally
inside the handler, the interpreter goes on, and the device or camera is usable again."""
import threading

import pytest

import kelva

pytestmark = pytest.mark.net

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed


class SelfEnding(kelva.DeviceEventHandler):
    """On its first event calls `ending` of its own device and records how that call ended."""

    def __init__(self, device, ending):
        super().__init__()
        self.device = device
        self.ending = ending
        self.outcome = None
        self.done = threading.Event()

    def on_device_event(self, event_id):
        if self.done.is_set():
            return
        try:
            getattr(self.device, self.ending)()
            self.outcome = "returned"
        except Exception as error:  # recorded for the test thread to assert
            self.outcome = repr(error)
        self.done.set()


class Counter(kelva.DeviceEventHandler):
    def __init__(self):
        super().__init__()
        self.arrived = threading.Event()

    def on_device_event(self, event_id):
        self.arrived.set()


def _fire_test_event(device):
    node_map = device.node_map
    node_map.get_node("EventSelector").value = "Test"
    node_map.get_node("EventNotification").value = "On"
    node_map.get_node("TestEventGenerate").execute()


def test_a_handler_may_dispose_of_its_own_device(system, camera_info):
    device = system.create_device(camera_info)
    assert device is not None
    handler = SelfEnding(device, "dispose")
    device.register_handler(handler)
    device.enable_events()
    _fire_test_event(device)
    assert handler.done.wait(WAIT_S), "no event reached the handler"
    assert handler.outcome == "returned"
    # The wrapper was disposed: a later use raises instead of reaching the freed device.
    with pytest.raises(ValueError, match="invalid null reference"):
        device.enable_events()
    # The camera was given up: it opens again at once.
    again = system.create_device(camera_info)
    assert again is not None
    again.dispose()


def test_a_handler_may_disable_its_own_devices_events(system, camera_info):
    device = system.create_device(camera_info)
    assert device is not None
    try:
        handler = SelfEnding(device, "disable_events")
        device.register_handler(handler)
        device.enable_events()
        _fire_test_event(device)
        assert handler.done.wait(WAIT_S), "no event reached the handler"
        assert handler.outcome == "returned"
        # Disabled: disabling again is refused as for events never enabled; enabling again
        # starts a thread that delivers.
        with pytest.raises(RuntimeError):
            device.disable_events()
        counter = Counter()
        device.register_handler(counter)
        device.enable_events()
        _fire_test_event(device)
        assert counter.arrived.wait(WAIT_S), "no event after enabling again"
        device.disable_events()
        device.deregister_handler()
    finally:
        device.dispose()
