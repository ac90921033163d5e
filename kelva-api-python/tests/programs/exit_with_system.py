"""Creates a system and ends without disposing of it: `exit CODE` returns CODE, `raise` ends
with an uncaught exception, `use CODE` returns CODE and its hook first uses the old system. A
hook registered before the module (so run after the module's own) shows the system was
disposed: a new system can be made then, and the old one raises, naming the module's exit hook."""
import atexit
import sys


def _after_module_hook():
    import kelva
    if sys.argv[1] == "use":
        try:
            system.enumerate_interfaces()
            print("old system still usable at exit", flush=True)
        except ValueError as error:
            named = "exit hook" in str(error) and "null reference" not in str(error)
            print("old system raises at exit" + ("" if named else ": %s" % error), flush=True)
    try:
        again = kelva.create_system()
    except kelva.GenericException as error:
        print("system still alive at exit: %s" % error, flush=True)
        return
    again.dispose()
    print("system disposed at exit", flush=True)


atexit.register(_after_module_hook)

import kelva  # noqa: E402

system = kelva.create_system()
print("system made")   # left in the buffer: the exit must flush it
if sys.argv[1] == "raise":
    raise RuntimeError("left on purpose")
sys.exit(int(sys.argv[2]))
