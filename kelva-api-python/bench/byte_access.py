"""Reading a 640 x 480 Mono8 frame from Python: byte by byte through a buffer view, against
numpy.frombuffer over the same view (no copy). A program run by hand, not a test:

    PYTHONPATH=build/kelva-api-python/python /usr/bin/python3 kelva-api-python/bench/byte_access.py
"""
import statistics
import time

import numpy

import kelva

WIDTH, HEIGHT = 640, 480


def median_seconds(work, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    frame = kelva.buffer(WIDTH * HEIGHT)
    for i in range(0, WIDTH * HEIGHT, 97):
        frame[i] = i % 251
    view = kelva.buffer.frompointer(frame.cast())
    size = len(view)

    def by_index():
        return sum(view[i] for i in range(size))

    def by_numpy():
        return int(numpy.frombuffer(view, dtype=numpy.uint8).reshape(HEIGHT, WIDTH).sum(dtype=numpy.uint64))

    def view_only():
        return numpy.frombuffer(view, dtype=numpy.uint8).reshape(HEIGHT, WIDTH)

    assert by_index() == by_numpy()
    indexed = median_seconds(by_index, 5)
    summed = median_seconds(by_numpy, 50)
    viewed = median_seconds(view_only, 1000)
    print("640x480 Mono8 frame, median seconds:")
    print("  byte indexing, every byte      %.4f" % indexed)
    print("  numpy.frombuffer + sum         %.6f  (%.0fx)" % (summed, indexed / summed))
    print("  numpy.frombuffer (view only)   %.7f" % viewed)


if __name__ == "__main__":
    main()
