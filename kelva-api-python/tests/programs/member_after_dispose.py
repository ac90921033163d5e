"""A record's member whose image was disposed, read after a new image took the disposed one's
address: the member gives an object whose every use raises ValueError, never the new image, and
a call that reads the record is refused; the new image stays usable. Rounds until a new image
took the address (a bounded number of tries; the sanitizer build runs this without its
quarantine so that addresses are reused). Prints what failed and ends with status 1, or ends
with status 0."""
import sys

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera_in_any_state

TRIES = 200


def members(kind):
    """(record, read of the member, a call that reads the record) for each kind of member."""
    if kind == "components":
        record = kelva.PolarComponents()
        return record, (lambda: record.P0), (lambda image: setattr(record, "P0", image)), \
            (lambda: kelva.compute_stokes_s0(record))
    if kind == "stokes":
        record = kelva.StokesVectors()
        return record, (lambda: record.S1), (lambda image: setattr(record, "S1", image)), \
            (lambda: kelva.compute_do_lp(record))
    if kind == "colour":
        record = kelva.PolarComponentsColor()
        return record, (lambda: record.GreenComponents.P90), \
            (lambda image: setattr(record.GreenComponents, "P90", image)), None
    raise ValueError(kind)


def main(kind):
    failures = []
    system, device = open_camera_in_any_state()
    node_map = device.node_map
    settings = [(name, node_map.get_node(name).to_string()) for name in ("Width", "Height")]
    node_map.get_node("Width").value = 256
    node_map.get_node("Height").value = 256
    device.start_acquisition(4, 0)
    acquired = device.get_next_image(WAIT_MS)
    source = acquired.clone()
    acquired.dispose()
    device.stop_acquisition()
    for name, value in settings:  # the camera as the next program expects it
        node_map.get_node(name).from_string(value)
    width = source.width

    if kind == "returned":
        # The members of a record a function answered.
        parts = kelva.PolarComponents()
        parts.P0, parts.P45, parts.P90, parts.P135 = [source.clone() for _ in range(4)]
        record = kelva.compute_all_stokes(parts)
        read = lambda: record.S0  # noqa: E731
        use = lambda: kelva.compute_ao_lp(record)  # noqa: E731
        disposed = record.S0
        keep = [parts.P0, parts.P45, parts.P90, parts.P135, record.S1, record.S2]
    else:
        record, read, put, use = members(kind)
        disposed = source.clone()
        put(disposed)
        keep = []
    address = int(disposed.this)
    disposed.dispose()

    # A new image at the disposed one's address.
    spare, new = [], None
    for _ in range(TRIES):
        candidate = source.clone()
        if int(candidate.this) == address:
            new = candidate
            break
        spare.append(candidate)
    if new is None:
        failures.append("no new image took the disposed one's address in %d tries" % TRIES)
    else:
        member = read()
        if member is None:
            failures.append("the member reads None")
        else:
            for attempt in ("width", "clone", "dispose"):
                try:
                    attr = getattr(member, attempt)
                    if callable(attr):
                        attr()
                    failures.append("%s of the member did not raise" % attempt)
                except ValueError:
                    pass
        if use is not None:
            try:
                use()
                failures.append("a call on the record of the disposed member was not refused")
            except ValueError:
                pass
        try:
            if new.width != width:
                failures.append("the new image changed")
        except ValueError:
            failures.append("the new image was disposed through the record's member")
        else:
            new.dispose()
    for image in spare + keep + [source]:
        image.dispose()
    return close_and_report(failures, device, system)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
