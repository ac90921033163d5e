"""A call that reads a whole image (clone, convert, a polarization function on the image or on a
record holding it) runs on a thread while the main thread disposes of that image: the dispose
waits until the call has returned, the call answers what it answers without the dispose, and
every later use of the image raises ValueError. The thread keeps the interpreter until its call
releases it, so the dispose begins while the call runs; the images are large enough that the
call is still reading when it does. A few rounds. Prints what failed and ends with status 1, or
ends with status 0 (a dispose that frees the image under the call ends the process instead, or
a sanitizer build reports the read of freed memory)."""
import sys
import threading

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera_in_any_state

ROUNDS = 3
# 2 MiB a frame: a whole multiple of the alignment the producer gives such buffers.
WIDTH, HEIGHT = 2048, 1024
BILINEAR = kelva.PolarDemosaicingAlgorithm_Bilinear

# name: (pixel format of the camera, what the call reads, the call)
#   "image": a free image (a clone of the acquired one); "acquired": the acquired image itself;
#   "components": the P0 member of a record of polar components; "stokes": the S0 member of a
#   record of Stokes vectors.
CALLS = {
    "clone": ("Mono8", "image", lambda image: image.clone()),
    "convert": ("BayerRG8", "image", lambda image: image.convert(kelva.PfncFormat_RGB8)),
    "clone-acquired": ("Mono8", "acquired", lambda image: image.clone()),
    "extract_all_polar_components-acquired": ("Polarized00Mono8", "acquired",
                                              lambda image: kelva.extract_all_polar_components(image, BILINEAR)),
    "extract_polar_component": ("Polarized00Mono8", "image",
                                lambda image: kelva.extract_polar_component(image, kelva.PolarComponent_P45, BILINEAR)),
    "extract_all_polar_components": ("Polarized00Mono8", "image",
                                     lambda image: kelva.extract_all_polar_components(image, BILINEAR)),
    "extract_all_polar_components_color": ("Polarized00BayerRG8", "image",
                                           lambda image: kelva.extract_all_polar_components_color(image, BILINEAR)),
    "compute_ao_lp-image": ("Polarized00Mono8", "image", lambda image: kelva.compute_ao_lp(image, BILINEAR)),
    "compute_do_lp-image": ("Polarized00Mono8", "image", lambda image: kelva.compute_do_lp(image, BILINEAR)),
    "compute_intensity-image": ("Polarized00Mono8", "image", lambda image: kelva.compute_intensity(image, BILINEAR)),
    "compute_polar_quadrants_image": ("Polarized00Mono8", "image", lambda image: kelva.compute_polar_quadrants_image(image)),
    "compute_stokes_s0": ("Polarized00Mono8", "components", lambda parts: kelva.compute_stokes_s0(parts)),
    "compute_stokes_s1": ("Polarized00Mono8", "components", lambda parts: kelva.compute_stokes_s1(parts)),
    "compute_stokes_s2": ("Polarized00Mono8", "components", lambda parts: kelva.compute_stokes_s2(parts)),
    "compute_all_stokes": ("Polarized00Mono8", "components", lambda parts: kelva.compute_all_stokes(parts)),
    "compute_ao_lp-stokes": ("Polarized00Mono8", "stokes", lambda stokes: kelva.compute_ao_lp(stokes)),
    "compute_do_lp-stokes": ("Polarized00Mono8", "stokes", lambda stokes: kelva.compute_do_lp(stokes)),
    "compute_intensity-stokes": ("Polarized00Mono8", "stokes",
                                 lambda stokes: kelva.compute_intensity(stokes, kelva.PfncFormat_Polarized00Mono8)),
}

MEMBERS = {
    kelva.PolarComponents: ("P0", "P45", "P90", "P135"),
    kelva.StokesVectors: ("S0", "S1", "S2"),
    kelva.PolarComponentsColor: ("RedComponents", "GreenComponents", "BlueComponents"),
}


def images_of(result):
    """The images a call answered: the image, or the members of the record."""
    if isinstance(result, kelva.IImage):
        return [result]
    found = []
    for name in MEMBERS[type(result)]:
        found.extend(images_of(getattr(result, name)))
    return found


def pixels(image):
    return bytes(memoryview(kelva.buffer.frompointer(image.get_data())))


def answer(result):
    """The pixels of what a call answered; its images are disposed."""
    images = images_of(result)
    found = [pixels(image) for image in images]
    for image in images:
        image.dispose()
    return found


def main(name):
    pixel_format, reads, call = CALLS[name]
    failures = []
    system, device = open_camera_in_any_state()
    node_map = device.node_map
    settings = [(name, node_map.get_node(name).to_string()) for name in ("PixelFormat", "Width", "Height")]
    node_map.get_node("PixelFormat").from_string(pixel_format)
    node_map.get_node("Width").value = WIDTH
    node_map.get_node("Height").value = HEIGHT
    device.start_acquisition(4, 0)
    acquired = device.get_next_image(WAIT_MS)
    raw = acquired.clone()
    acquired.dispose()

    def argument_and_target():
        """(what the call takes, the image the main thread disposes, images to dispose after)."""
        if reads == "acquired":
            image = device.get_next_image(WAIT_MS)
            return image, image, []
        if reads == "image":
            image = raw.clone()
            return image, image, []
        parts = kelva.extract_all_polar_components(raw, BILINEAR)
        if reads == "components":
            return parts, parts.P0, [parts.P45, parts.P90, parts.P135]
        stokes = kelva.compute_all_stokes(parts)
        others = [parts.P0, parts.P45, parts.P90, parts.P135, stokes.S1, stokes.S2]
        return stokes, stokes.S0, others

    if reads == "acquired":
        expected = None  # each acquired image is a frame of its own
    else:
        argument, target, others = argument_and_target()
        expected = answer(call(argument))
        for image in [target] + others:
            image.dispose()

    # The thread keeps the interpreter until its call lets it go (inside the call).
    sys.setswitchinterval(1000)
    for round_ in range(ROUNDS):
        argument, target, others = argument_and_target()
        if reads == "acquired":
            expected = answer(call(argument))
        state = {}
        started = threading.Event()

        def reader():
            started.set()
            try:
                result = call(argument)
            except ValueError as error:
                state["refused"] = error
                return
            state["answer"] = answer(result)

        thread = threading.Thread(target=reader)
        thread.start()
        started.wait()
        target.dispose()
        thread.join(300)
        if thread.is_alive():
            failures.append("round %d: the call did not return" % round_)
            break
        if "answer" in state and state["answer"] != expected:
            failures.append("round %d: the call running during the dispose answered other pixels" % round_)
        if "answer" not in state and "refused" not in state:
            failures.append("round %d: the call neither answered nor was refused" % round_)
        for use in ("width", "clone", "dispose"):
            try:
                attr = getattr(target, use)
                if callable(attr):
                    attr()
                failures.append("round %d: %s of the disposed image did not raise" % (round_, use))
            except ValueError:
                pass
        if reads in ("components", "stokes"):
            try:
                call(argument)
                failures.append("round %d: a call on the record of the disposed image was not refused" % round_)
            except ValueError:
                pass
        for image in others:
            image.dispose()
    sys.setswitchinterval(0.005)

    raw.dispose()
    device.stop_acquisition()
    for name, value in settings:  # the camera as the next program expects it
        node_map.get_node(name).from_string(value)
    return close_and_report(failures, device, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
