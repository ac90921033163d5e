"""Every callable of _kelva, called with None, wrong types, out-of-range numbers and deleted or
disposed objects (programs/call_walk.py plans the calls), raises a Python exception: no call
may end the process. The callables are walked in batches, each batch in a child process; when
a child dies, the call it was making is named and tried again alone."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import _kelva

pytestmark = pytest.mark.walk

PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs", "call_walk.py")
BATCHES = 16
TIMEOUT = 900   # per child: generous, for a loaded machine and sanitizer builds
# A sanitizer's runtime ends the process on an allocation too large for it (new_buffer(2**63)),
# where a plain build raises the allocation failure as RuntimeError; that one report is not a
# finding.
SANITIZER_ALLOCATION_LIMITS = tuple("%s: %s" % (sanitizer, report)
                                    for sanitizer in ("AddressSanitizer", "ThreadSanitizer")
                                    for report in ("allocation-size-too-big", "out-of-memory"))


def _run(args):
    try:
        done = subprocess.run([sys.executable, PROGRAM] + args, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as expired:
        out = expired.stdout.decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
        return None, out.splitlines(), "no end within %d s" % TIMEOUT
    return done.returncode, done.stdout.splitlines(), done.stderr


def _walk(names):
    """Walks `names`; returns a text per call that ended its child."""
    found = []
    while names:
        status, lines, err = _run(names)
        if status == 0 and lines and lines[-1] == "done":
            break
        if not lines:
            found.append("%s: the child ended before its first call (status %s): %s" % (names[0], status, err[-2000:]))
            break
        name, number = lines[-1].split()[:2]
        names = names[names.index(name) + 1:]
        if any(text in err for text in SANITIZER_ALLOCATION_LIMITS):
            continue   # a size the sanitizer will not try to allocate: a plain build raises
        alone, _, alone_err = _run([name, number])
        how = "alone too" if alone != 0 else "only after the calls before it"
        found.append("%s (status %s, %s): %s\n%s" % (lines[-1], status, how, err[-2000:],
                                                     alone_err[-2000:] if alone != 0 else ""))
    return found


def test_every_callable_raises_instead_of_crashing():
    names = sorted(n for n in dir(_kelva) if callable(getattr(_kelva, n)))
    assert len(names) > 700
    batches = [names[i::BATCHES] for i in range(BATCHES)]
    with ThreadPoolExecutor(max_workers=2) as pool:
        found = [text for texts in pool.map(_walk, batches) for text in texts]
    assert not found, "\n".join(found)
