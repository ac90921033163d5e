"""A Python program that ends without tidying up: opens the camera with the given hardware
address (optionally grabbing one image), prints without flushing, then leaves through
sys.exit(status) or, with status "raise", an uncaught exception, the device open and the system
not disposed. Usage: py_exit_program.py MAC open|stream STATUS|raise. Own status: 10 set-up."""
import sys

import kelva


def find(system, mac):
    for _ in range(10):  # discovery answers may be slow
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == mac:
                return info
    sys.exit(10)


def main(mac, mode, status):
    system = kelva.create_system()
    device = system.create_device(find(system, mac))
    if mode == "stream":
        device.start_acquisition()
        device.get_next_image(20000).dispose()
    print("camera open (%s)" % mode)
    if status == "raise":
        raise RuntimeError("left without closing")
    sys.exit(int(status))


if __name__ == "__main__":
    main(*sys.argv[1:])
