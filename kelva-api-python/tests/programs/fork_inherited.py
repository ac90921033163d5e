"""A worker that multiprocessing forks uses what it inherited of its parent's camera: the system,
the device, node maps and nodes, an acquired image and the view of its bytes. Every use must
raise ValueError naming the fork at once: the child sends nothing to the camera and frees
nothing of the parent's. Meanwhile and afterwards the parent reads nodes from the camera and
streams on, and the image it kept stays whole. Prints each failure and ends with status 1, or
ends with status 0."""
import multiprocessing
import sys
import threading

import kelva
from bed_camera import WAIT_MS, open_camera

CHILD_DEADLINE_S = 120


def inherited_uses(system, device, image, view, width, node_map, stream_map):
    return [
        ("node read from the camera", lambda: int(width.to_string(False, True))),
        ("node value", lambda: width.value),
        ("node map lookup", lambda: node_map.get_node("Height")),
        ("stream node map lookup", lambda: stream_map.get_node("StreamAnnouncedBufferCount")),
        ("device node map", lambda: device.node_map),
        ("device info", lambda: device.info),
        ("get_next_image", lambda: device.get_next_image(-1)),
        ("stop_acquisition", device.stop_acquisition),
        ("start_acquisition", device.start_acquisition),
        ("image width", lambda: image.width),
        ("image data", image.get_data),
        ("image clone", image.clone),
        ("image as polarization input",
         lambda: kelva.extract_polar_component(image, kelva.PolarComponent_P0, kelva.PolarDemosaicingAlgorithm_Bilinear)),
        ("view byte", lambda: view[0]),
        ("view export", lambda: memoryview(view)),
        ("image dispose", image.dispose),
        ("device dispose", device.dispose),
        ("system enumeration", lambda: system.enumerate_interfaces()),
        ("system node map", lambda: system.node_map),
        ("system dispose", system.dispose),
    ]


def child(results, *inherited):
    outcomes = []
    for what, use in inherited_uses(*inherited):
        try:
            use()
            outcomes.append("%s: no error" % what)
        except ValueError as error:
            if "fork" not in str(error):
                outcomes.append("%s: ValueError not naming the fork: %s" % (what, error))
        except Exception as error:   # noqa: B902 - reported as a failure
            outcomes.append("%s: %r instead of ValueError" % (what, error))
    results.send(outcomes)
    results.close()


def main():
    failures = []
    system, device = open_camera()
    device.start_acquisition()
    node_map = device.node_map
    width = node_map.get_node("Width")
    stream_map = device.datastream_node_map
    image = device.get_next_image(WAIT_MS)
    view = kelva.buffer.frompointer(image.get_data())
    kept = bytes(memoryview(view))
    expected_width = int(width.to_string(False, True))

    # The parent goes on reading from the camera and streaming while the child runs.
    done = threading.Event()
    parent_errors = []
    reads = []
    grabbed = []

    def parent_work():
        while not done.is_set():
            try:
                reads.append(int(width.to_string(False, True)))
                next_image = device.get_next_image(WAIT_MS)
                grabbed.append(next_image.frame_id)
                next_image.dispose()
            except Exception as error:   # noqa: B902 - reported as a failure
                parent_errors.append(repr(error))
                return

    worker = threading.Thread(target=parent_work, daemon=True)
    worker.start()
    receiving, sending = multiprocessing.Pipe(duplex=False)
    process = multiprocessing.get_context("fork").Process(
        target=child, args=(sending, system, device, image, view, width, node_map, stream_map))
    process.start()
    sending.close()
    try:
        outcomes = receiving.recv() if receiving.poll(CHILD_DEADLINE_S) else None
    except EOFError:
        outcomes = None
    process.join(CHILD_DEADLINE_S)
    if process.is_alive():
        process.kill()
        process.join()
        failures.append("the child hung")
    elif process.exitcode != 0:
        failures.append("the child ended with status %s" % process.exitcode)
    if outcomes is None:
        failures.append("the child reported nothing")
    else:
        failures.extend("child: %s" % outcome for outcome in outcomes)
    done.set()
    worker.join()
    failures.extend("parent while the child ran: %s" % error for error in parent_errors)

    # Afterwards: the camera still answers, the acquisition still runs, the kept image is whole.
    try:
        for _ in range(5):
            if int(width.to_string(False, True)) != expected_width:
                failures.append("the parent read another width")
        for _ in range(3):
            device.get_next_image(WAIT_MS).dispose()
        if image.width != expected_width or bytes(memoryview(view)) != kept:
            failures.append("the parent's image changed")
        image.dispose()
        device.stop_acquisition()
        device.dispose()
        system.dispose()
    except Exception as error:   # noqa: B902 - reported as a failure
        failures.append("parent after the child: %r" % error)
    for failure in failures:
        print(failure)
    print("parent read %d values and grabbed %d images while the child ran" % (len(reads), len(grabbed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
