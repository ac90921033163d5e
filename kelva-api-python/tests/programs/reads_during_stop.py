"""A whole-image read (`clone`, `convert`, `polar` component, `aolp`) of an acquired image runs in
a loop on a thread while the main thread stops the acquisition: each read returns the image's
bytes as they were, or is refused once the image ended with the stop; the stop waits for a read
in progress instead of freeing the memory under it (a sanitizer build reports any read of freed
memory). A few rounds on an image large enough that the reader spends most of its time inside
the read. Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera

READS = {
    "clone": ("Polarized00Mono10p", lambda image: image.clone()),
    "convert": ("Polarized00Mono10p", lambda image: image.convert(kelva.PfncFormat_Polarized00Mono10)),
    "polar": ("Polarized00Mono8",
              lambda image: kelva.extract_polar_component(image, kelva.PolarComponent_P90,
                                                          kelva.PolarDemosaicingAlgorithm__None)),
    "aolp": ("Polarized00Mono8", lambda image: kelva.compute_ao_lp(image, kelva.PolarDemosaicingAlgorithm_Bilinear)),
}


ROUNDS = 5


def pixels(image):
    return bytes(memoryview(kelva.buffer.frompointer(image.get_data())))


def stop_while_reading(device, run):
    failures = []
    device.start_acquisition(4, 0)
    image = device.get_next_image(WAIT_MS)
    result = run(image)
    expected = pixels(result)
    result.dispose()
    state = {"completed": 0, "differing": 0, "ended": None}
    busy = threading.Event()

    def reader():
        while True:
            try:
                result = run(image)
            except (ValueError, kelva.GenericException) as error:
                state["ended"] = error
                busy.set()
                return
            if pixels(result) != expected:
                state["differing"] += 1
            result.dispose()
            state["completed"] += 1
            if state["completed"] >= 3:
                busy.set()

    thread = threading.Thread(target=reader)
    thread.start()
    busy.wait()
    device.stop_acquisition()
    thread.join()
    if state["differing"]:
        failures.append("%d read(s) gave other bytes than the image had" % state["differing"])
    if state["ended"] is None or "ended" not in str(state["ended"]):
        failures.append("the reads did not end with the image's end: %r" % state["ended"])
    image.dispose()
    return failures


def main(read):
    failures = []
    pixel_format, run = READS[read]
    system, device = open_camera()
    node_map = device.node_map
    node_map.get_node("PixelFormat").from_string(pixel_format)
    node_map.get_node("Width").value = 1024
    node_map.get_node("Height").value = 768
    # Where the reader is when the stop takes the memory back varies from round to round.
    for _ in range(ROUNDS):
        failures.extend(stop_while_reading(device, run))
    return close_and_report(failures, device, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
