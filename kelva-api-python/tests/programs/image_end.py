"""An acquired image and its chunk node ended while they are in use. Rows, `<kind> <trigger>`:

`callback`: the chunk node's callback disposes of its image, fired by `stop`, the `device`'s or
the `system`'s dispose, an invalidation of the node (`invalidate`) or of its map
(`invalidate_nodes`), or a write of the node's limit (`impose_max`). The dispose returns at once,
the node the callback was given is refused from then on naming the dispose (like every object the
image lent), the call that fired it returns, and once it returned the image is gone (its buffer
is back) and its objects raise ValueError.

`during`: a thread's invalidation of the chunk node is in progress (its callback holds it) while
the main thread ends the image: its dispose (`image`), the `stop`, the `device`'s or the
`system`'s dispose. The end waits for the call in progress, which returns. Every image call begun
after the end began is refused naming the end; so is every chunk node call once the image's
dispose began, whereas an end of the acquisition waits for the chunk node map before it takes
the buffer back, so the chunk node calls of the call in progress run whole. After an end of the
acquisition, every use of the image and every read of its chunk node is refused.

`reading`: a thread reads the chunk node without pause while the main thread ends the image,
round after round: each read returns the frame's ID or is refused naming the end.

`other_object image`: the image is disposed through another Python object of it (a record's
member): the chunk nodes lent through the first object are refused naming the dispose.

Every wait is bounded. Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading
import time

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed
DISPOSED = "the image was disposed"
# The library's "The image ended with the acquisition ...", the module's "... ended with the stop ...".
ENDED = "ended with"
REFUSED = (ValueError, kelva.GenericException)
failures = []


def settle(device):
    """The bed's camera is shared: a row that disposed during an acquisition left it sending."""
    node_map = device.node_map
    node_map.get_node("AcquisitionStop").execute()
    node_map.get_node("TLParamsLocked").value = 0


def grab():
    """A new system, the camera with the frame ID chunk, an acquisition of four buffers, one image
    of it and its chunk node."""
    system, device = open_camera()
    settle(device)
    node_map = device.node_map
    node_map.get_node("ChunkModeActive").value = True
    node_map.get_node("ChunkSelector").from_string("FrameID")
    node_map.get_node("ChunkEnable").value = True
    device.start_acquisition(4, 0)
    image = device.get_next_image(WAIT_MS)
    return system, device, image, image.get_chunk_node("ChunkFrameID")


def end_or_fire(what, system, device, image, chunk):
    """Carries the row's end or firing call out; answers what is left (None for what went)."""
    if what == "stop":
        device.stop_acquisition()
    elif what == "device":
        device.dispose()
        device = None
    elif what == "system":
        system.dispose()
        device.dispose()  # what is left of it goes too; its image stays with the program
        system, device = None, None
    elif what == "image":
        image.dispose()
    elif what == "invalidate":
        chunk.node.invalidate_node()
    elif what == "invalidate_nodes":
        chunk.node.node_map.invalidate_nodes()
    elif what == "impose_max":
        chunk.impose_max(1 << 40)
    return system, device


def goes_on(system, device, stopped):
    """The camera goes on (a later image reads its chunk; a disposed camera opens again); it is
    left stopped, without chunks, and disposed of."""
    if device is None:
        if system is not None:
            system.dispose()
        system, device = open_camera()
        settle(device)
    else:
        if stopped:
            device.start_acquisition(4, 0)
        later = device.get_next_image(WAIT_MS)
        if later.get_chunk_node("ChunkFrameID").value < 0:
            failures.append("a later image's chunk read a negative ID")
        later.dispose()
        device.stop_acquisition()
    device.node_map.get_node("ChunkModeActive").value = False
    close_and_report([], device, system)


def refused(use, text):
    """None when use is refused naming text, else what it did."""
    try:
        use()
    except REFUSED as error:
        return None if text in str(error) else "refused with %r" % str(error)
    return "answered"


def outcome(use):
    try:
        use()
    except REFUSED as error:
        return str(error)
    return "returned"


def callback(trigger):
    system, device, image, chunk = grab()
    seen = []

    def dispose_its_image(node):
        if seen:
            return
        seen.append("called")
        try:
            image.dispose()
            seen.append("returned")
        except Exception as error:  # noqa: B902 - reported as a failure
            seen.append("dispose: %r" % (error,))
        # The node this callback was given lives in the image's chunk node map, which the library
        # frees once the outermost node call returned: refused at once, as what the image lent.
        said = refused(lambda: node.node.get_access_mode(), DISPOSED)
        seen.append("read refused" if said is None else "read after the dispose: %s" % said)

    raw = chunk.node
    raw.register_callback(kelva.PyNodeCallback(raw, dispose_its_image, kelva.cbPostInsideLock))
    try:
        system, device = end_or_fire(trigger, system, device, image, chunk)
    except Exception as error:  # noqa: B902 - reported as a failure
        failures.append("the call that fired the callback raised %r" % (error,))
    if seen != ["called", "returned", "read refused"]:
        failures.append("inside the callback: %s" % seen)
    for what, use in (("width", lambda: image.width), ("chunk read", lambda: chunk.value)):
        if refused(use, "") is not None:
            failures.append("the %s of the disposed image did not raise" % what)
    if trigger not in ("stop", "device", "system"):
        # The image went once the call returned: its buffer is back, all four arrive.
        for later in [device.get_next_image(WAIT_MS) for _ in range(4)]:
            later.dispose()
    goes_on(system, device, trigger == "stop")


def calls(image, chunk):
    """Every call of the image, and every call of a chunk node (`chunk`), by name."""
    return [
        ("width", lambda: image.width), ("height", lambda: image.height), ("offset_x", lambda: image.offset_x),
        ("offset_y", lambda: image.offset_y), ("padding_x", lambda: image.padding_x),
        ("padding_y", lambda: image.padding_y), ("pixel_format", lambda: image.pixel_format),
        ("frame_id", lambda: image.frame_id), ("timestamp", lambda: image.timestamp),
        ("payload_size", lambda: image.payload_size), ("is_incomplete", lambda: image.is_incomplete),
        ("bytes_filled", lambda: image.bytes_filled), ("get_data", lambda: image.get_data()),
        ("has_chunk_data", lambda: image.has_chunk_data),
        ("get_chunk_node", lambda: image.get_chunk_node("ChunkFrameID")),
        ("clone", lambda: image.clone().dispose()),
        ("convert", lambda: image.convert(kelva.PfncFormat_Mono8).dispose()),
    ], [
        ("chunk value", lambda: chunk.value), ("chunk to_string", lambda: chunk.to_string()),
        ("chunk access mode", lambda: chunk.node.get_access_mode()),
        ("chunk impose_max", lambda: chunk.impose_max(1 << 41)),
        ("chunk invalidate_node", lambda: chunk.node.invalidate_node()),
        ("chunk map invalidate_nodes", lambda: chunk.node.node_map.invalidate_nodes()),
        ("chunk register_callback",
         lambda: chunk.node.register_callback(kelva.PyNodeCallback(chunk.node, lambda _node: None,
                                                                   kelva.cbPostOutsideLock))),
    ]


def during(end):
    system, device, image, chunk = grab()
    state = {}
    inside = threading.Event()
    end_returned = threading.Event()
    acquisition = end != "image"

    def hold(node):
        if inside.is_set():
            return
        inside.set()
        # Until the end has begun (bounded): an end of the acquisition refuses new calls of the
        # image from its start; the image's dispose empties this node with the rest it lent.
        deadline = time.monotonic() + WAIT_S
        while "end" not in state and time.monotonic() < deadline:
            try:
                if acquisition:
                    image.frame_id
                else:
                    node.value
                time.sleep(0.01)
            except REFUSED as error:
                state["end"] = str(error)
        image_calls, chunk_calls = calls(image, chunk)
        _, node_calls = calls(image, node)
        state["image"] = [(name, outcome(use)) for name, use in image_calls]
        state["chunk"] = [(name, outcome(use)) for name, use in chunk_calls + node_calls]
        state["waited"] = not end_returned.is_set()

    raw = chunk.node
    raw.register_callback(kelva.PyNodeCallback(raw, hold, kelva.cbPostInsideLock))

    def invalidate():
        state["call"] = outcome(raw.invalidate_node)

    caller = threading.Thread(target=invalidate)
    caller.start()
    if not inside.wait(WAIT_S):
        failures.append("the chunk node's callback did not run")
    left = {}

    def ending():
        try:
            left["objects"] = end_or_fire(end, system, device, image, chunk)
        except Exception as error:  # noqa: B902 - reported as a failure
            failures.append("the end raised %r" % (error,))
        end_returned.set()

    ender = threading.Thread(target=ending)
    ender.start()
    caller.join(WAIT_S * 4)
    ender.join(WAIT_S * 4)
    if caller.is_alive() or ender.is_alive():
        failures.append("the call in progress or the end did not return")
        return
    if (ENDED if acquisition else DISPOSED) not in state.get("end", ""):
        failures.append("a call begun after the end began said %r" % state.get("end"))
    if not state.get("waited"):
        failures.append("the end returned while a chunk node call was in progress")
    if state.get("call") != "returned":
        failures.append("the chunk node call in progress ended with %r" % state.get("call"))
    for name, said in state.get("image", []):
        # The module's own refusal while the dispose runs: "... being disposed by another thread".
        if (ENDED if acquisition else "dispos") not in said:
            failures.append("%s begun after the end began: %s" % (name, said))
    for name, said in state.get("chunk", []):
        if (said != "returned") if acquisition else (DISPOSED not in said):
            failures.append("%s begun after the end began: %s" % (name, said))
    system, device = left.get("objects", (system, device))
    if acquisition:
        image_calls, chunk_calls = calls(image, chunk)
        for name, use in image_calls + chunk_calls[:2]:
            said = refused(use, ENDED)
            if said is not None:
                failures.append("%s after the end: %s" % (name, said))
        image.dispose()
    goes_on(system, device, end == "stop")


def reading(end, rounds):
    system = device = None
    for round_ in range(rounds):
        if device is None:
            if system is not None:
                system.dispose()
            system, device, image, chunk = grab()
        else:
            if end == "stop":
                device.start_acquisition(4, 0)
            image = device.get_next_image(WAIT_MS)
            chunk = image.get_chunk_node("ChunkFrameID")
        frame = chunk.value
        state = {"reads": 0, "other": 0}
        busy = threading.Event()

        def reader():
            while True:
                try:
                    if chunk.value != frame:
                        state["other"] += 1
                except REFUSED as error:
                    state["ended"] = str(error)
                    busy.set()
                    return
                state["reads"] += 1
                if state["reads"] >= 3:
                    busy.set()

        thread = threading.Thread(target=reader)
        thread.start()
        busy.wait(WAIT_S)
        system, device = end_or_fire(end, system, device, image, chunk)
        thread.join(WAIT_S)
        if thread.is_alive():
            failures.append("round %d: the reader did not end" % round_)
            return
        if (DISPOSED if end == "image" else ENDED) not in state.get("ended", ""):
            failures.append("round %d: the reads ended with %r" % (round_, state.get("ended")))
        if state["other"]:
            failures.append("round %d: %d read(s) gave another frame's ID" % (round_, state["other"]))
        if end != "image":
            image.dispose()
    goes_on(system, device, end == "stop")


def through_another_object():
    system, device, image, chunk = grab()
    record = kelva.PolarComponents()
    record.P0 = image
    other = record.P0
    lent = [chunk, chunk.node, image.get_chunk_node("ChunkFrameID")]
    other.dispose()
    for number, node in enumerate(lent):
        said = refused(node.get_access_mode, DISPOSED)
        if said is not None:
            failures.append("chunk node %d lent through one object, used after the dispose through another: %s"
                            % (number, said))
    goes_on(system, device, False)


def main(kind, trigger):
    if kind == "callback":
        callback(trigger)
    elif kind == "during":
        during(trigger)
    elif kind == "other_object":
        through_another_object()
    else:
        reading(trigger, 20 if trigger in ("image", "stop") else 5)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
