"""Calls callables of _kelva with hostile arguments, as the call-walk test plans them.

`call_walk.py NAME...` makes every planned call of each named callable; `call_walk.py NAME N`
makes call N of NAME alone. Each call is announced on stdout ("NAME N KEYS") before it is made,
so that the test knows which call a crash interrupted. An argument key names a value or a maker
of a fresh object (VALUES, MAKERS). Whatever a call raises is a fine outcome; only a crash (a
signal, a sanitizer report) ends the program early. Ends with "done" and status 0.
"""
import gc
import os
import re
import sys

import _kelva
import kelva


class Handler(kelva.DeviceEventHandler):
    def on_device_event(self, event_id):
        pass


def _deleted(make, delete):
    obj = make()
    delete(obj)
    return obj


def _disposed(make):
    obj = make()
    obj.dispose()
    return obj


def _listed(cls, item):
    values = cls()
    values.append(item())
    return values


# Plain values: None, wrong types, numbers outside the range of every integer type of the
# module (for 64-bit unsigned: -1 and 2**64; for 64-bit signed: 2**63 and -2**63-1).
VALUES = {
    "None": None, "0": 0, "1": 1, "-1": -1, "2**63": 2**63, "2**64": 2**64, "-2**63-1": -2**63 - 1,
    "1.5": 1.5, "nan": float("nan"), "str": "x", "bytes": b"x", "object": object(), "list": [],
    "dict": {}, "True": True,
}

# Fresh objects: live ones, emptied ones, deleted or disposed ones, and objects of the binding
# handed to places that expect another type.
MAKERS = {
    "DeviceInfo": kelva.DeviceInfo, "InterfaceInfo": kelva.InterfaceInfo, "DefectivePixel": kelva.DefectivePixel,
    "DeviceInfoList": kelva.DeviceInfoList, "InterfaceInfoList": kelva.InterfaceInfoList,
    "DefectivePixelList": kelva.DefectivePixelList,
    "DeviceInfoList+": lambda: _listed(kelva.DeviceInfoList, kelva.DeviceInfo),
    "InterfaceInfoList+": lambda: _listed(kelva.InterfaceInfoList, kelva.InterfaceInfo),
    "DefectivePixelList+": lambda: _listed(kelva.DefectivePixelList, kelva.DefectivePixel),
    "PolarComponents": kelva.PolarComponents, "PolarComponentsColor": kelva.PolarComponentsColor,
    "StokesVectors": kelva.StokesVectors, "buffer": lambda: kelva.buffer(4), "pointer": lambda: kelva.buffer(4).cast(),
    "IDefectDetection": lambda: kelva.create_defect_detection(4, 4, kelva.PixelDepth_d8Bit),
    "IDefectDetection~": lambda: _disposed(lambda: kelva.create_defect_detection(4, 4, kelva.PixelDepth_d8Bit)),
    "DeviceEventHandler": Handler, "NodeMap": kelva.NodeMap, "PortWriteList": kelva.PortWriteList,
    "Version": kelva.Version, "AttachStatistics": kelva.AttachStatistics, "EventPort": kelva.EventPort,
    "FileProtocolAdapter": kelva.FileProtocolAdapter, "SingleChunkData": kelva.SingleChunkData,
    "ChunkAdapterGEV": kelva.ChunkAdapterGEV, "ChunkAdapterGeneric": kelva.ChunkAdapterGeneric,
    "ChunkAdapterU3V": kelva.ChunkAdapterU3V, "ChunkAdapterGenDC": kelva.ChunkAdapterGenDC,
    "EventAdapterGEV": kelva.EventAdapterGEV, "EventAdapterGeneric": kelva.EventAdapterGeneric,
    "EventAdapterU3V": kelva.EventAdapterU3V, "EventAdapterCL": kelva.EventAdapterCL,
    "_ChunkPort": kelva._ChunkPort, "_NodeWriteConcatenator": kelva._NodeWriteConcatenator,
    "EAccessModeClass": kelva.EAccessModeClass, "ios": lambda: kelva.ios(None),
    "iterator": lambda: kelva.DeviceInfoList().iterator(),
    "this": lambda: kelva.DeviceInfo().this,
    "callable": lambda: (lambda *args: None),
}
for _name in list(MAKERS):
    _delete = getattr(_kelva, "delete_" + _name, None)
    if _delete is not None and not _name.endswith("~"):
        MAKERS[_name + "~"] = (lambda make, delete: lambda: _deleted(make, delete))(MAKERS[_name], _delete)


def argument(key):
    if key in VALUES:
        return VALUES[key]
    return MAKERS[key]()


ALL = list(VALUES) + list(MAKERS)
SMALL = ["None", "0", "-1", "2**64", "-2**63-1", "1.5", "str", "object", "this", "IDefectDetection~"]
TINY = ["None", "-1", "str", "this"]
# The class of a method's object where the module's class name does not name a maker.
BASES = {"IDisposable": "IDefectDetection", "ChunkAdapter": "ChunkAdapterGEV", "EventAdapter": "EventAdapterGEV",
         "_ChunkAdapter": "ChunkAdapterGEV"}
COUNT_ERROR = re.compile(r"expected (at most |at least )?\d+ arguments?, got \d+|takes no arguments|"
                         r"takes exactly one argument")


def objects_of(name):
    """Maker keys of objects of the class whose method `name` is (live, filled, deleted)."""
    owner = max((cls for cls in list(MAKERS) + list(BASES) if name.startswith(cls + "_")), key=len, default=None)
    if owner is None:
        return []
    owner = BASES.get(owner, owner)
    return [key for key in MAKERS if key.rstrip("+~") == owner]


def call(function, keys):
    """Makes one call; True unless it failed on the number of arguments."""
    args = [argument(key) for key in keys]
    try:
        function(*args)
    except TypeError as error:
        return not COUNT_ERROR.search(str(error))
    except BaseException:   # noqa: B902 - any exception is what a misuse should give
        pass
    return True


def plan(name, accepted):
    """The calls of `name` for the argument counts it accepts, each a list of argument keys."""
    selves = objects_of(name)
    if 1 in accepted:
        yield from ([a] for a in ALL)
    if 2 in accepted:
        yield from ([s, b] for s in selves for b in ALL)
        yield from ([a, b] for a in SMALL for b in SMALL)
    if 3 in accepted:
        yield from ([s, b, c] for s in selves + SMALL for b in SMALL for c in SMALL)
    if 4 in accepted:
        yield from ([s, b, c, d] for s in selves + ["None"] for b in TINY for c in TINY for d in TINY)


def walk(name, out, only=None):
    """Every planned call of `name` (or only call number `only`); each announced on `out` first.
    Calls 0 to 4 give None arguments and learn which argument counts the callable takes."""
    function = getattr(_kelva, name)
    accepted = set()
    for count in range(5):
        if only is None or only >= count:
            out.write("%s %d\n" % (name, count))
            if call(function, ["None"] * count):
                accepted.add(count)
    for number, keys in enumerate(plan(name, accepted), start=5):
        if only is not None and number != only:
            continue
        out.write("%s %d %s\n" % (name, number, " ".join(keys)))
        call(function, keys)
        if number % 64 == 0:
            gc.collect()


def main():
    """call_walk.py NAME...: every planned call of each callable.
    call_walk.py NAME NUMBER: call NUMBER of NAME alone (after the counting calls)."""
    out = os.fdopen(1, "w", buffering=1)
    if len(sys.argv) == 3 and sys.argv[2].isdigit():
        walk(sys.argv[1], out, only=int(sys.argv[2]))
    else:
        for name in sys.argv[1:]:
            walk(name, out)
    gc.collect()
    out.write("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
