"""The Python module as a receiver of the streaming benchmark (started by kelva_bench_gentl_stream
inside its test bed): opens the camera with the given MAC, sets the packet size, grabs for the
given seconds, then stops the camera and takes what it had sent. Prints its counts, the CPU
(user + system of this process) over the grab loop only, and that of the grabbing thread alone."""
import resource
import sys
import time

import kelva


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def open_camera(system, mac):
    for _ in range(10):
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == mac:
                return system.create_device(info)
    raise SystemExit("camera %s not found" % mac)


def main():
    mac, packet_size, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    system = kelva.create_system()
    device = open_camera(system, mac)
    device.node_map.get_node("GevSCPSPacketSize").value = packet_size
    device.start_acquisition(16, 0)
    completed = incomplete = 0

    def take(timeout):
        nonlocal completed, incomplete
        try:
            image = device.get_next_image(timeout)
        except kelva.TimeoutException:
            return False
        if image.is_incomplete:
            incomplete += 1
        else:
            completed += 1
        image.dispose()
        return True

    start, grab_start = cpu(), time.thread_time()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        take(500)
    device.node_map.get_node("AcquisitionStop").execute()
    while take(1500):
        pass
    used, grab = cpu() - start, time.thread_time() - grab_start
    device.stop_acquisition()
    device.dispose()
    system.dispose()
    print("completed=%d incomplete=%d cpu=%.6f grab=%.6f" % (completed, incomplete, used, grab))


if __name__ == "__main__":
    main()
