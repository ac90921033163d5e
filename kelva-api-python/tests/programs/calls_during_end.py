"""One call of a device or of the system loops on a thread while the main thread disposes of the
device or of the system, for ROUNDS rounds on objects opened anew: every call before the end
answers as it would without it, and the loop ends with the dispose's own ValueError (never
another error, a hang or a crash). Usage: calls_during_end.py CALL END [ROUNDS], END "device" or
"system". Prints each failure and ends with status 1, or ends with status 0."""
import sys
import threading

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera

LOOP_LIMIT_S = 120  # generous: the machine may be loaded; nothing here measures speed


class Handler(kelva.DeviceEventHandler):
    def on_device_event(self, event_id):
        pass


def start_and_stop(context):
    context.device.start_acquisition(2, 0)
    context.device.stop_acquisition()


def enable_and_disable(context):
    context.device.enable_events()
    context.device.disable_events()


def register_and_deregister(context):
    context.device.register_handler(context.handler)
    context.device.deregister_handler()


def next_image(context):
    context.device.get_next_image(WAIT_MS).dispose()


def node_map_calls(which):
    """Calls on a node map the device or the system lent, taken before the loop: each call
    passed the wrapper's check may meet the dispose inside the library."""
    def calls(context):
        node_map = context.node_maps[which]
        node = node_map.get_node(NODE_OF_MAP[which])
        node.value = node.value
        plain = node.node
        plain.deregister_callback(plain.register_callback(
            kelva.PyNodeCallback(plain, lambda changed: None, kelva.cbPostOutsideLock)))
        node_map.invalidate_nodes()
        node_map.poll(1)
    return calls


# A node of each map that is writable whatever state the camera is in.
NODE_OF_MAP = {"node_map": "GevHeartbeatTimeout", "tl_device_node_map": "StreamSelector",
               "datastream_node_map": "StreamAuxiliaryBufferCount", "interface_node_map": "DeviceSelector",
               "system_node_map": "InterfaceSelector"}


def create_device(context):
    context.system.create_device(context.info).dispose()


# name: (the call, what it needs: "device", "streaming" or "system")
DEVICE_CALLS = {
    "node_map": (lambda c: c.device.node_map, "device"),
    "tl_device_node_map": (lambda c: c.device.tl_device_node_map, "device"),
    "datastream_node_map": (lambda c: c.device.datastream_node_map, "device"),
    "start_and_stop_acquisition": (start_and_stop, "device"),
    "get_next_image": (next_image, "streaming"),
    "enable_and_disable_events": (enable_and_disable, "device"),
    "register_and_deregister_handler": (register_and_deregister, "device"),
    "timestamp_frequency": (lambda c: c.device.timestamp_frequency, "device"),
    "info": (lambda c: c.device.info, "device"),
    "calls_on_node_map": (node_map_calls("node_map"), "device"),
    "calls_on_tl_device_node_map": (node_map_calls("tl_device_node_map"), "device"),
    "calls_on_datastream_node_map": (node_map_calls("datastream_node_map"), "device"),
}
SYSTEM_CALLS = {
    "enumerate_devices": (lambda c: c.system.enumerate_devices(200), "system"),
    "enumerate_devices_of_interface": (lambda c: c.system.enumerate_devices(c.interface, 200), "system"),
    "enumerate_devices_of_interfaces": (lambda c: c.system.enumerate_devices(c.interfaces, 200), "system"),
    "create_device": (create_device, "system"),
    "system_node_map": (lambda c: c.system.node_map, "system"),
    "enumerate_interfaces": (lambda c: c.system.enumerate_interfaces(), "system"),
    "interface_node_map": (lambda c: c.system._get_interface_node_map(c.interface), "system"),
    "calls_on_interface_node_map": (node_map_calls("interface_node_map"), "system"),
    "calls_on_system_node_map": (node_map_calls("system_node_map"), "system"),
}
CALLS = dict(DEVICE_CALLS, **SYSTEM_CALLS)


class Context:
    def __init__(self, needs):
        self.system, self.device = open_camera()
        self.info = self.device.info
        self.interface = self.info.parental_interface_info
        self.interfaces = kelva.InterfaceInfoList()
        self.interfaces.append(self.interface)
        self.handler = Handler()
        self.node_maps = {name: getattr(self.device, name)
                          for name in ("node_map", "tl_device_node_map", "datastream_node_map")}
        self.node_maps["interface_node_map"] = self.system._get_interface_node_map(self.interface)
        self.node_maps["system_node_map"] = self.system.node_map
        if needs == "system":
            self.device.dispose()
            self.device = None
        elif needs == "streaming":
            self.device.start_acquisition(4, 0)


def one_round(name, end):
    call, needs = CALLS[name]
    context = Context(needs)
    outcome = {}
    answered = threading.Event()

    def loop():
        while True:
            try:
                call(context)
            except Exception as error:  # noqa: B902 - every ending is recorded
                outcome["error"] = error
                answered.set()
                return
            answered.set()

    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    if not answered.wait(LOOP_LIMIT_S):
        return "the call never answered"
    if "error" in outcome:
        # Given up for this round: what it opened goes, so that the next round opens anew.
        if context.device is not None:
            context.device.dispose()
        context.system.dispose()
        return "the call failed before the end: %r" % outcome["error"]
    ended = context.device if end == "device" else context.system
    ended.dispose()
    thread.join(LOOP_LIMIT_S)
    if thread.is_alive():
        return "the loop still runs after the dispose"
    error = outcome.get("error")
    expected = "the %s was disposed" % end
    failure = None
    if not isinstance(error, ValueError) or expected not in str(error):
        failure = "the loop ended with %r" % error
    if end == "device":
        try:
            context.system.create_device(context.info).dispose()
        except kelva.GenericException as error:
            failure = (failure + "; " if failure else "") + "the camera did not open again: %s" % error
        context.system.dispose()
    elif context.device is not None:
        context.device.dispose()
    return failure


def main(name, end, rounds):
    if end == "device" and name not in DEVICE_CALLS:
        sys.exit("a call of the system does not end with the device's dispose")
    failures = []
    for number in range(rounds):
        failure = one_round(name, end)
        if failure:
            failures.append("round %d: %s" % (number, failure))
    return close_and_report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10))
