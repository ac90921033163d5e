"""Cost of a call on an image from Python: clone, convert, extract_polar_component and
compute_do_lp per call (each with the dispose of what it made), and a read of an attribute
(image.width). Compares builds of the module: each folder given holds a kelva.py and its _kelva;
the folders are measured in turns, several rounds, and the best time of each is kept. A program
run by hand on the camera test bed, not a test:

    testing/netns/isolated testing/netns/with-camera --camsim build/testing/camsim/camsim \\
        --sim --width --sim 640 --sim --height --sim 480 -- \\
        /usr/bin/python3 kelva-api-python/bench/image_calls.py build/kelva-api-python/python OTHER_FOLDER
"""
import json
import os
import subprocess
import sys
import time

ROUNDS = 5
REPEATS = 5
MAC = os.environ.get("KELVA_TEST_CAMERA_MAC", "02:6b:76:00:00:01")
WIDTH, HEIGHT = 640, 480


def best_per_call(work, count):
    best = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        for _ in range(count):
            work()
        spent = (time.perf_counter() - start) / count
        best = spent if best is None else min(best, spent)
    return best


def grab(kelva, device, pixel_format):
    node_map = device.node_map
    node_map.get_node("AcquisitionStop").execute()
    node_map.get_node("TLParamsLocked").value = 0
    node_map.get_node("PixelFormat").from_string(pixel_format)
    node_map.get_node("Width").value = WIDTH
    node_map.get_node("Height").value = HEIGHT
    device.start_acquisition(4, 0)
    acquired = device.get_next_image(20000)
    image = acquired.clone()
    acquired.dispose()
    device.stop_acquisition()
    return image


def measure():
    """In a child: the times of this module build, as JSON on standard output."""
    import kelva

    system = kelva.create_system()
    device = None
    for _ in range(20):
        for info in system.enumerate_devices(1000):
            if info.mac_address_as_string == MAC:
                device = system.create_device(info)
                break
        if device:
            break
    if device is None:
        sys.exit("the bed's camera was not enumerated")
    mono = grab(kelva, device, "BayerRG8")
    polar = grab(kelva, device, "Polarized00Mono8")
    bilinear = kelva.PolarDemosaicingAlgorithm_Bilinear
    times = {
        "clone": best_per_call(lambda: mono.clone().dispose(), 400),
        "convert BayerRG8 -> RGB8": best_per_call(lambda: mono.convert(kelva.PfncFormat_RGB8).dispose(), 100),
        "extract_polar_component": best_per_call(
            lambda: kelva.extract_polar_component(polar, kelva.PolarComponent_P0, bilinear).dispose(), 100),
        "compute_do_lp": best_per_call(lambda: kelva.compute_do_lp(polar, bilinear).dispose(), 50),
        "image.width": best_per_call(lambda: mono.width, 20000),
    }
    mono.dispose()
    polar.dispose()
    device.dispose()
    system.dispose()
    print(json.dumps(times))


def main(folders):
    best = {folder: {} for folder in folders}
    for _ in range(ROUNDS):
        for folder in folders:
            env = dict(os.environ, PYTHONPATH=folder)
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure"], env=env,
                                  capture_output=True, text=True, timeout=600, check=True)
            for name, seconds in json.loads(done.stdout).items():
                kept = best[folder].get(name)
                best[folder][name] = seconds if kept is None else min(kept, seconds)
    names = list(best[folders[0]])
    print("%dx%d, best of %d rounds x %d repeats, microseconds per call:" % (WIDTH, HEIGHT, ROUNDS, REPEATS))
    print("  %-28s" % "" + "".join("%16s" % ("build %d" % (i + 1)) for i in range(len(folders))))
    for name in names:
        print("  %-28s" % name + "".join("%16.3f" % (best[folder][name] * 1e6) for folder in folders))
    for i, folder in enumerate(folders):
        print("  build %d: %s" % (i + 1, folder))


if __name__ == "__main__":
    if sys.argv[1:] == ["--measure"]:
        measure()
    else:
        main(sys.argv[1:])
