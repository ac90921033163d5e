"""Waits for an image that never comes (every buffer held): `endless` with get_next_image(-1),
`timed` with a wait of a day. Prints "waiting" first; a SIGINT must end the wait with
KeyboardInterrupt, after which the program tidies up and ends with status 0."""
import sys

from bed_camera import hold_every_buffer, open_camera


def main(mode):
    system, device = open_camera()
    held = hold_every_buffer(device)
    print("waiting", flush=True)
    try:
        device.get_next_image(-1 if mode == "endless" else 24 * 3600 * 1000)
        return 1
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    for image in held:
        image.dispose()
    device.stop_acquisition()
    device.dispose()
    system.dispose()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
