"""Ends the interpreter (status 0) while a daemon thread is inside a grab: `wait` blocks in
get_next_image(-1) with every buffer held, `loop` grabs and gives back images in a loop. The
module's exit hook disposes of the system meanwhile."""
import sys
import threading
import time

from bed_camera import WAIT_MS, hold_every_buffer, open_camera


def main(mode):
    system, device = open_camera()
    started = threading.Event()
    if mode == "wait":
        held = hold_every_buffer(device)

        def grab():
            started.set()
            device.get_next_image(-1)
    else:
        device.start_acquisition()
        grabbed = []

        def grab():
            while True:
                image = device.get_next_image(WAIT_MS)
                grabbed.append(image.frame_id)
                image.dispose()
                if len(grabbed) == 3:
                    started.set()

    threading.Thread(target=grab, daemon=True).start()
    if not started.wait(120):
        sys.exit("the grabbing thread did not start")
    # Let the thread be inside its wait, most of its time; exiting earlier only makes this
    # run miss the case, never fail it.
    time.sleep(0.5)
    print("exiting", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
