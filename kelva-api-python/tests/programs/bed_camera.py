"""The test bed's camera for the programs here: opens it through a new system."""
import os
import sys
import time

import kelva

MAC = os.environ.get("KELVA_TEST_CAMERA_MAC", "02:6b:76:00:00:01")
WAIT_MS = 20000


def open_camera():
    system = kelva.create_system()
    for _ in range(20):
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == MAC:
                return system, system.create_device(info)
    sys.exit("the bed's camera was not enumerated")


def hold_every_buffer(device, count=4):
    """Starts an acquisition and takes all its buffers, so that the next grab waits for ever."""
    device.start_acquisition(count, 0)
    announced = device.datastream_node_map.get_node("StreamAnnouncedBufferCount").value
    return [device.get_next_image(WAIT_MS) for _ in range(announced)]


def open_camera_in_any_state(tries=60):
    """Opens the bed's camera also right after a program that ended without tidying up (its
    control of the camera lapses with its heartbeat), and stops what that left running."""
    for _ in range(tries):
        system = kelva.create_system()
        try:
            for info in system.enumerate_devices(1000):
                if info.mac_address_as_string == MAC:
                    device = system.create_device(info)
                    node_map = device.node_map
                    node_map.get_node("AcquisitionStop").execute()
                    node_map.get_node("TLParamsLocked").value = 0
                    return system, device
        except kelva.GenericException:
            pass
        system.dispose()
        time.sleep(1)
    sys.exit("the bed's camera could not be opened")


def check_opens_again(failures, system, info):
    """A device given up by a dispose: its camera opens again at once."""
    try:
        system.create_device(info).dispose()
    except kelva.GenericException as error:
        failures.append("the camera did not open again: %s" % error)


def check_opens_again_within(failures, system, info, seconds):
    """A device given up by a dispose that ends on another thread (the one whose call was still
    running): its camera opens again within `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            system.create_device(info).dispose()
            return
        except kelva.GenericException:
            if time.monotonic() >= deadline:
                failures.append("the camera did not open again")
                return
            time.sleep(0.2)


def close_and_report(failures, *disposables):
    """Disposes what a program still holds (in the order given), prints what failed and gives
    the program's exit status."""
    for disposable in disposables:
        disposable.dispose()
    for failure in failures:
        print(failure)
    return 1 if failures else 0
