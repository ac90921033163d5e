"""Views of an acquired image's memory across an end of the image: `stop`, `device` (the
device's dispose) or `system` (the system's dispose). While a memoryview is alive the end is
refused with BufferError; once it is released the end goes on, and every view of the image,
its pointer object and a detector frame over it raise ValueError. Prints what failed and ends
with status 1, or ends with status 0."""
import sys

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera

failures = []


def expect(error, use, what):
    try:
        use()
    except error:
        return
    except Exception as other:   # noqa: B902 - reported as a failure
        failures.append("%s: %r instead of %s" % (what, other, error))
        return
    failures.append("%s: no %s" % (what, error))


def main(end):
    system, device = open_camera()
    device.start_acquisition()
    image = device.get_next_image(WAIT_MS)
    pointer = image.get_data()
    view = kelva.buffer.frompointer(pointer)
    first = view[0]
    ends = {"stop": device.stop_acquisition, "device": device.dispose, "system": system.dispose}
    exported = memoryview(view)
    expect(BufferError, ends[end], "%s with a memoryview alive" % end)
    if view[0] != first or exported[0] != first:
        failures.append("the refused %s changed the image's bytes" % end)
    exported.release()
    ends[end]()
    detector = kelva.create_defect_detection(1, 1, kelva.PixelDepth_d8Bit)
    for what, use in [("index", lambda: view[0]), ("write", lambda: view.__setitem__(0, 1)),
                      ("memoryview", lambda: memoryview(view)),
                      ("view of the pointer", lambda: kelva.buffer.frompointer(pointer)[0]),
                      ("detector frame", lambda: detector.accumulate_dark(pointer))]:
        expect(ValueError, use, "%s after %s" % (what, end))
    detector.dispose()
    if end == "stop":
        expect((ValueError, kelva.GenericException), image.get_data, "get_data after stop")
        device.dispose()
    if end != "system":
        return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
