// Loaded into a program under test (LD_PRELOAD): the program stops (SIGSTOP) as it calls fsync,
// so the test can signal it at a known point, while its half-written file exists.
#include <dlfcn.h>
#include <signal.h>

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    raise(SIGSTOP);
    return real(fd);
}
