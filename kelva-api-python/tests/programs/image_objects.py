"""Several Python objects of one image: a record's member read back (PolarComponents,
StokesVectors, PolarComponentsColor) and the image it was set from, or the members of a record a
function returned. After a dispose through any one of them, every other object of that image,
and the member read again, raise ValueError. Prints what failed and ends with status 1, or ends
with status 0."""
import sys

import kelva
from bed_camera import WAIT_MS, close_and_report, open_camera

failures = []


def expect_disposed(obj, what):
    for use in ("width", "get_data", "clone", "dispose"):
        try:
            attr = getattr(obj, use)
            if callable(attr):
                attr()
        except ValueError:
            continue
        except Exception as other:  # noqa: B902 - reported as a failure
            failures.append("%s.%s: %r instead of ValueError" % (what, use, other))
            continue
        failures.append("%s.%s: no ValueError" % (what, use))


def records():
    """(record, getter of the member, setter of the member, name) for every member of each record."""
    for name in ("P0", "P45", "P90", "P135"):
        record = kelva.PolarComponents()
        yield record, (lambda r=record, n=name: getattr(r, n)), (lambda i, r=record, n=name: setattr(r, n, i)), \
            "PolarComponents." + name
    for name in ("S0", "S1", "S2"):
        record = kelva.StokesVectors()
        yield record, (lambda r=record, n=name: getattr(r, n)), (lambda i, r=record, n=name: setattr(r, n, i)), \
            "StokesVectors." + name
    for colour in ("RedComponents", "GreenComponents", "BlueComponents"):
        record = kelva.PolarComponentsColor()
        part = getattr(record, colour)
        yield record, (lambda p=part: p.P45), (lambda i, p=part: setattr(p, "P45", i)), \
            "PolarComponentsColor.%s.P45" % colour


def main():
    system, device = open_camera()
    device.start_acquisition()
    acquired = device.get_next_image(WAIT_MS)
    width = acquired.width
    for record, get, put, what in records():
        for through in ("first", "second"):
            image = acquired.clone()
            put(image)
            second = get()
            if second.width != width:
                failures.append("%s: the member reads another image" % what)
            objects = {"first": image, "second": second}
            objects[through].dispose()
            for name, obj in objects.items():
                if name != through:
                    expect_disposed(obj, "%s: the %s object after a dispose through the %s" % (what, name, through))
            expect_disposed(get(), "%s: the member read after the dispose" % what)
    # The members of a record a function returned.
    components = kelva.PolarComponents()
    images = [acquired.clone() for _ in range(4)]
    components.P0, components.P45, components.P90, components.P135 = images
    stokes = kelva.compute_all_stokes(components)
    first, second = stokes.S1, stokes.S1
    first.dispose()
    expect_disposed(second, "compute_all_stokes: S1 read twice")
    expect_disposed(stokes.S1, "compute_all_stokes: S1 read after the dispose")
    stokes.S0.dispose()
    stokes.S2.dispose()
    for image in images:
        image.dispose()
    acquired.dispose()
    device.stop_acquisition()
    return close_and_report(failures, device, system)


if __name__ == "__main__":
    sys.exit(main())
