"""A thread waits without limit for an image that does not come (the acquisition's buffers are all
held) while the main thread ends the acquisition, for ROUNDS rounds: the waiter is told the end
that woke it. Usage: wait_during_end.py END [ROUNDS], END "stop" (InvalidArgumentException "the
acquisition was stopped ..."), "device" or "system" (ValueError "the device was disposed ..." or
"the system was disposed ..."). The waiter keeps the interpreter until its wait lets it go, so
the end always comes while it waits. Prints each failure and ends with status 1, or ends with
status 0."""
import sys
import threading

import kelva
from bed_camera import close_and_report, hold_every_buffer, open_camera

WAITER_DEADLINE_S = 120

EXPECTED = {
    "stop": (kelva.InvalidArgumentException, "the acquisition was stopped while this thread waited for its next image"),
    "device": (ValueError, "the device was disposed while this thread waited for its next image"),
    "system": (ValueError, "the system was disposed while this thread waited for its next image"),
}


def one_round(end):
    system, device = open_camera()
    held = hold_every_buffer(device)
    outcome = {}
    started = threading.Event()

    def wait():
        started.set()
        try:
            outcome["image"] = device.get_next_image(-1)
        except Exception as error:  # noqa: B902 - every outcome is recorded
            outcome["error"] = error

    sys.setswitchinterval(1000)
    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    started.wait()
    sys.setswitchinterval(0.005)
    if end == "stop":
        device.stop_acquisition()
    elif end == "device":
        device.dispose()
    else:
        system.dispose()
    waiter.join(WAITER_DEADLINE_S)
    for image in held:
        image.dispose()
    if end != "device":
        device.dispose()
    if end != "system":
        system.dispose()
    if waiter.is_alive():
        return "the waiter still waits after the end"
    kind, text = EXPECTED[end]
    error = outcome.get("error")
    if type(error) is not kind or text not in str(error):
        return "the waiter got %r" % (error if error is not None else outcome.get("image"))
    return None


def main(end, rounds):
    failures = []
    for number in range(rounds):
        failure = one_round(end)
        if failure:
            failures.append("round %d: %s" % (number, failure))
    return close_and_report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10))
