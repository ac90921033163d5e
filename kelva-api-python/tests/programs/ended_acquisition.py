"""Images of an acquisition that ended by `stop`, `device` (the device's dispose) or `system`
(the system's dispose).

`reading`: four threads convert one image without pause while the main thread ends its
acquisition; the end returns while they still convert (it waits only for the conversions
already running), and every later conversion is refused because the image ended.

`kept`: an image and its chunk node kept across the end and the start of a later acquisition,
over buffers the producer may place at the same addresses: every use of them is refused, and
the image's dispose queues nothing into the later acquisition, whose buffers live images hold.

Every wait is bounded. Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading
import time

import kelva
from bed_camera import WAIT_MS, close_and_report, hold_every_buffer, open_camera

ENDED = "The image ended with the acquisition"
failures = []


def expect_ended(use, what):
    try:
        use()
    except (ValueError, kelva.GenericException) as error:
        if ENDED not in str(error) and "ended with" not in str(error):
            failures.append("%s: refused, but with %r" % (what, str(error)))
        return
    failures.append("%s: answered after the end" % what)


def wait_for(predicate, seconds):
    limit = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > limit:
            return False
        time.sleep(0.002)
    return True


def settle(device):
    """The bed's camera is shared: a row that disposed during an acquisition left it sending, its
    parameters locked."""
    node_map = device.node_map
    node_map.get_node("AcquisitionStop").execute()
    node_map.get_node("TLParamsLocked").value = 0


def end_acquisition(end, system, device):
    """Ends as the row says; answers what is left (None for what went)."""
    if end == "stop":
        device.stop_acquisition()
        return system, device
    if end == "device":
        device.dispose()
        return system, None
    system.dispose()
    device.dispose()
    return None, None


def reading(end):
    system, device = open_camera()
    settle(device)
    node_map = device.node_map
    node_map.get_node("PixelFormat").from_string("BayerRG8")
    node_map.get_node("Width").value = 1024
    node_map.get_node("Height").value = 1024
    device.start_acquisition(4, 0)
    image = device.get_next_image(WAIT_MS)
    quit_ = threading.Event()
    states = [{"converted": False, "refusal": None} for _ in range(4)]

    def convert(state):
        while not quit_.is_set():
            try:
                image.convert(kelva.PfncFormat_RGB8).dispose()
                state["converted"] = True
            except (ValueError, kelva.GenericException) as error:
                if state["refusal"] is None:
                    state["refusal"] = str(error)

    threads = [threading.Thread(target=convert, args=(state,)) for state in states]
    for thread in threads:
        thread.start()
    if not wait_for(lambda: all(s["converted"] for s in states), 120):
        failures.append("the threads never converted")
    returned = threading.Event()
    left = {}

    def ending():
        left["objects"] = end_acquisition(end, system, device)
        returned.set()

    ender = threading.Thread(target=ending)
    ender.start()
    # The watchdog: an end held off by the converting threads would hang here.
    if not returned.wait(120):
        failures.append("the %s did not return while threads kept converting" % end)
    if not wait_for(lambda: all(s["refusal"] is not None for s in states), 120):
        failures.append("a thread kept converting the ended image")
    quit_.set()
    for thread in threads:
        thread.join(120)
    ender.join(120)
    if any(thread.is_alive() for thread in threads) or ender.is_alive():
        failures.append("a thread did not end")
        return
    for state in states:
        if state["refusal"] is not None and ENDED not in state["refusal"]:
            failures.append("a conversion was refused with %r" % state["refusal"])
    expect_ended(lambda: image.convert(kelva.PfncFormat_RGB8), "convert after %s" % end)
    expect_ended(image.clone, "clone after %s" % end)
    system, device = left["objects"]
    image.dispose()
    if device is not None:
        device.dispose()
    if system is not None:
        system.dispose()


def enable_frame_id_chunk(device):
    """A camera opened again after a dispose during an acquisition still has its chunk set up
    (and its parameters locked until the next start)."""
    node_map = device.node_map
    if node_map.get_node("ChunkModeActive").value:
        return
    node_map.get_node("ChunkModeActive").value = True
    node_map.get_node("ChunkSelector").from_string("FrameID")
    node_map.get_node("ChunkEnable").value = True


def kept(end):
    system, device = open_camera()
    settle(device)
    enable_frame_id_chunk(device)
    device.start_acquisition(4, 0)
    old = device.get_next_image(WAIT_MS)
    old_chunk = old.get_chunk_node("ChunkFrameID")
    old_chunk.value
    system, device = end_acquisition(end, system, device)
    # The chunk node reads the buffer the end took back.
    expect_ended(lambda: old_chunk.value, "chunk node read after %s" % end)
    if system is None:
        system = kelva.create_system()
    if device is None:
        system.dispose()
        system, device = open_camera()
        enable_frame_id_chunk(device)
    fresh = hold_every_buffer(device)
    before = [bytes(memoryview(kelva.buffer.frompointer(image.get_data()))) for image in fresh]

    for what, use in [("frame id", lambda: old.frame_id), ("width", lambda: old.width),
                      ("bytes filled", lambda: old.bytes_filled), ("data", old.get_data),
                      ("chunk node lookup", lambda: old.get_chunk_node("ChunkFrameID")),
                      ("chunk node read", lambda: old_chunk.value), ("clone", old.clone),
                      ("convert", lambda: old.convert(kelva.PfncFormat_Mono8))]:
        expect_ended(use, "%s after %s and a new start" % (what, end))
    old.dispose()

    # Every buffer is held: nothing may arrive, and no live image's bytes may change.
    try:
        extra = device.get_next_image(1000)
        failures.append("the kept image's dispose queued a buffer of the later acquisition")
        extra.dispose()
    except kelva.TimeoutException:
        pass
    for index, image in enumerate(fresh):
        if bytes(memoryview(kelva.buffer.frompointer(image.get_data()))) != before[index]:
            failures.append("image %d of the later acquisition changed" % index)
        image.get_chunk_node("ChunkFrameID").value
        image.dispose()
    device.stop_acquisition()
    device.node_map.get_node("ChunkModeActive").value = False
    device.dispose()
    system.dispose()


def main(case, end):
    {"reading": reading, "kept": kept}[case](end)
    return close_and_report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
