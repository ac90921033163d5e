// The extension _kelva is built for one interpreter, whose tag its file name carries: under any
// other, `import kelva` says so instead of "No module named '_kelva'".
%pythonbegin %{
def _kelva_check_interpreter():
    import glob
    import importlib.machinery
    import os
    import platform
    import re
    import sys

    here = os.path.dirname(os.path.abspath(__file__))
    names = [os.path.basename(p) for p in glob.glob(os.path.join(here, "_kelva.*.so"))]
    loadable = ["_kelva" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES]
    if not names or any(name in loadable for name in names):
        return
    tag = re.match(r"_kelva\.cpython-(\d)(\d+)", names[0])
    built = "CPython %s.%s" % tag.groups() if tag else "another interpreter"
    raise ImportError(
        "kelva is built for %s (%s), but this is %s %d.%d (%s): run the program with the interpreter "
        "the kit is built for, Debian's /usr/bin/python3"
        % (built, names[0], platform.python_implementation(), sys.version_info[0], sys.version_info[1],
           sys.executable))


_kelva_check_interpreter()
del _kelva_check_interpreter
%}
