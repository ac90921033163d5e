"""Under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it) with room for a few hundred
MB more, a start that asks for buffers of about 2 GB is refused at once with a text naming the
limit, and the next start in the same process runs and delivers an image. Prints what failed
and ends with status 1, or ends with status 0."""
import resource
import sys

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera


def mapped_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


def main():
    failures = []
    system, device = open_camera()
    payload = device.node_map.get_node("PayloadSize").value
    resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + (768 << 20), resource.RLIM_INFINITY))
    count = (2 << 30) // (payload + 4096)
    try:
        device.start_acquisition(count, 0)
        failures.append("%d buffers of %d bytes started" % (count, payload))
        device.stop_acquisition()
    except kelva.InvalidArgumentException as error:
        if "RLIMIT_AS" not in str(error):
            failures.append("refused without naming the limit: %s" % error)
    except Exception as error:   # noqa: B902 - reported as a failure
        failures.append("not refused by the check: %r" % error)
    try:
        device.start_acquisition()
        device.get_next_image(WAIT_MS).dispose()
        device.stop_acquisition()
    except Exception as error:   # noqa: B902 - reported as a failure
        failures.append("the next start: %r" % error)
    return close_and_report(failures, device, system)


if __name__ == "__main__":
    sys.exit(main())
