"""Forks while a thread of the parent grabs images; the child finds the parent's system unusable,
with an error naming the fork, and exits normally (status 0). The parent waits for it (a child that hangs is killed: status 3),
then grabs more images from its acquisition, which the child must have left running, and ends
with status 0."""
import os
import signal
import sys
import threading
import time

from bed_camera import WAIT_MS, open_camera


def child(system):
    try:
        system.enumerate_interfaces()
    except ValueError as error:
        sys.exit(0 if "fork" in str(error) else 5)
    sys.exit(4)


def main():
    system, device = open_camera()
    device.start_acquisition()
    stop = threading.Event()
    grabbed = []

    def grab():
        while not stop.is_set():
            image = device.get_next_image(WAIT_MS)
            grabbed.append(image.frame_id)
            image.dispose()

    grabber = threading.Thread(target=grab)
    grabber.start()
    deadline = time.monotonic() + 120
    while len(grabbed) < 3 and grabber.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    pid = os.fork()
    if pid == 0:
        child(system)
    deadline = time.monotonic() + 120
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("the child hung at its exit", flush=True)
            stop.set()
            return 3
        time.sleep(0.05)
    before = len(grabbed)
    deadline = time.monotonic() + 120
    while len(grabbed) < before + 3 and grabber.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    stop.set()
    grabber.join()
    device.stop_acquisition()
    device.dispose()
    system.dispose()
    print("child status %d, parent grabbed %d more" % (os.waitstatus_to_exitcode(status), len(grabbed) - before),
          flush=True)
    return 0 if os.waitstatus_to_exitcode(status) == 0 and len(grabbed) >= before + 3 else 1


if __name__ == "__main__":
    sys.exit(main())
