"""A device disposed while another thread waits for its next image without limit, for ROUNDS
rounds on devices opened anew: the waiter's one outcome is a ValueError naming the dispose,
whether the dispose came while it was inside its wait or before it entered (never "acquisition
not started", never a hang or a crash). Half of the rounds dispose once the waiter sleeps, the
others at once. Prints each failure and ends with status 1, or ends with status 0."""
import os
import sys
import threading
import time

import kelva
from bed_camera import close_and_report, hold_every_buffer, open_camera

WAITER_DEADLINE_S = 120


def thread_state(thread_id):
    try:
        with open("/proc/%d/task/%d/stat" % (os.getpid(), thread_id)) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "?"


def one_round(system, info, settle):
    device = system.create_device(info)
    held = hold_every_buffer(device)
    outcome = {}
    started = threading.Event()

    def wait():
        outcome["thread"] = threading.get_native_id()
        started.set()
        try:
            outcome["image"] = device.get_next_image(-1)
        except Exception as error:   # noqa: B902 - every outcome is recorded
            outcome["error"] = error

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    started.wait()
    if settle:
        deadline = time.monotonic() + WAITER_DEADLINE_S
        while thread_state(outcome["thread"]) != "S" and time.monotonic() < deadline:
            time.sleep(0.001)
    # The held images end with the device (given back first, one would reach the waiter).
    device.dispose()
    for image in held:
        image.dispose()
    waiter.join(WAITER_DEADLINE_S)
    if waiter.is_alive():
        return "the waiter still waits after the dispose"
    error = outcome.get("error")
    if not isinstance(error, ValueError) or "device was disposed" not in str(error):
        return "the waiter got %r" % (error if error is not None else outcome.get("image"))
    return None


def main(rounds):
    system, device = open_camera()
    info = device.info
    device.dispose()
    failures = []
    for number in range(rounds):
        failure = one_round(system, info, settle=number % 2 == 0)
        if failure:
            failures.append("round %d: %s" % (number, failure))
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 20))
