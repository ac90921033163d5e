"""Threads read nodes of the camera's node map while the main thread disposes of the device:
every reader ends with the dispose's own ValueError (a read in progress finishes first, a read
begun later is refused), none with an error of the transport layer, and the dispose returns.
Prints what failed and ends with status 1, or ends with status 0."""
import sys
import threading

from bed_camera import close_and_report, open_camera

WAIT_S = 60.0  # generous: the machine may be loaded; nothing here measures speed
READERS = 4


def main():
    failures = []
    system, device = open_camera()
    node_map = device.node_map
    names = ["Width", "Height", "PayloadSize", "Width"]
    nodes = [node_map.get_node(name) for name in names]
    counts = [0] * READERS
    ended = [None] * READERS
    started = [threading.Event() for _ in range(READERS)]

    def read(index):
        node = nodes[index]
        while True:
            try:
                node.value
            except Exception as error:  # noqa: B902 - every ending is reported
                ended[index] = error
                started[index].set()
                return
            counts[index] += 1
            if counts[index] >= 10:
                started[index].set()

    threads = [threading.Thread(target=read, args=(i,), daemon=True) for i in range(READERS)]
    for thread in threads:
        thread.start()
    for event in started:
        if not event.wait(WAIT_S):
            failures.append("a reader did not get going")
    device.dispose()
    for thread in threads:
        thread.join(WAIT_S)
        if thread.is_alive():
            failures.append("a reader did not end after the dispose")
    for index, error in enumerate(ended):
        if not isinstance(error, ValueError) or "the device was disposed" not in str(error):
            failures.append("reader %d ended with %r" % (index, error))
    return close_and_report(failures, system)


if __name__ == "__main__":
    sys.exit(main())
