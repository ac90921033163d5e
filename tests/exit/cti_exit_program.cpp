// A consumer of the producer file that ends without tidying up, as a program may on an error
// path: loads the file, opens the camera on the given host adapter (optionally streaming), says
// so on standard output without flushing, and then:
//   open | stream   exit(status) with the device (and stream) open, no GCCloseLib
//   unload          the file unloaded without GCCloseLib, then exit(status)
//   fork            a forked child exits at once; the parent, still holding control of the
//                   camera, then exit(status)s (a child's exit must not give up its parent's camera)
//   reopen          opens, closes everything in order and returns 0 (the second opener)
// Usage: cti_exit_program CTI HOST-ADAPTER MODE STATUS
// Exit statuses of its own: 10 set-up failed, 11 open refused, 12 control lost after the fork.
#include "Cti.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace GenTL;

namespace
{
constexpr uint64_t kPayloadRegister = 0x1000C;
constexpr uint64_t kAcquisitionStartRegister = 0x10014;
constexpr uint64_t kControlChannelPrivilegeRegister = 0x0A00;

[[noreturn]] void Fail(int status, const char* what, const kelva_test::Cti& cti)
{
    std::fprintf(stderr, "%s: %s\n", what, cti.LastError().c_str());
    std::exit(status);
}

void* OpenInterface(kelva_test::Cti& cti, void* system, const std::string& adapter)
{
    bool8_t changed = 0;
    if (cti.TLUpdateInterfaceList(system, &changed, 0) != GC_ERR_SUCCESS)
        Fail(10, "interface list", cti);
    uint32_t count = 0;
    cti.TLGetNumInterfaces(system, &count);
    for (uint32_t i = 0; i < count; ++i)
    {
        char id[512] = {0};
        size_t size = sizeof id;
        if (cti.TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS || !std::strstr(id, adapter.c_str()))
            continue;
        void* iface = nullptr;
        if (cti.TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
            Fail(10, "interface open", cti);
        return iface;
    }
    Fail(10, "no interface for the adapter", cti);
}

// Discovery answers may be slow on a loaded machine: several rounds before giving up.
std::string FindDevice(kelva_test::Cti& cti, void* iface)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        bool8_t changed = 0;
        uint32_t count = 0;
        if (cti.IFUpdateDeviceList(iface, &changed, 1000) != GC_ERR_SUCCESS ||
            cti.IFGetNumDevices(iface, &count) != GC_ERR_SUCCESS || count == 0)
            continue;
        char id[512] = {0};
        size_t size = sizeof id;
        if (cti.IFGetDeviceID(iface, 0, id, &size) == GC_ERR_SUCCESS)
            return id;
    }
    Fail(10, "camera not discovered", cti);
}

void Stream(kelva_test::Cti& cti, void* device)
{
    char id[256] = {0};
    size_t size = sizeof id;
    void* stream = nullptr;
    void* port = nullptr;
    if (cti.DevGetDataStreamID(device, 0, id, &size) != GC_ERR_SUCCESS ||
        cti.DevOpenDataStream(device, id, &stream) != GC_ERR_SUCCESS || cti.DevGetPort(device, &port) != GC_ERR_SUCCESS)
        Fail(10, "stream open", cti);
    uint8_t be[4] = {0};
    size = sizeof be;
    if (cti.GCReadPort(port, kPayloadRegister, be, &size) != GC_ERR_SUCCESS)
        Fail(10, "payload size", cti);
    const size_t payload = (size_t(be[0]) << 24) | (size_t(be[1]) << 16) | (size_t(be[2]) << 8) | be[3];
    for (int i = 0; i < 4; ++i)
    {
        void* buffer = nullptr;
        if (cti.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer) != GC_ERR_SUCCESS ||
            cti.DSQueueBuffer(stream, buffer) != GC_ERR_SUCCESS)
            Fail(10, "buffers", cti);
    }
    void* newBuffer = nullptr;
    if (cti.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer) != GC_ERR_SUCCESS ||
        cti.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        Fail(10, "acquisition start", cti);
    const uint8_t one[4] = {0, 0, 0, 1};
    size = sizeof one;
    if (cti.GCWritePort(port, kAcquisitionStartRegister, one, &size) != GC_ERR_SUCCESS)
        Fail(10, "camera start", cti);
    // One delivered frame proves the stream runs when the program ends.
    S_EVENT_NEW_BUFFER data{};
    size = sizeof data;
    if (cti.EventGetData(newBuffer, &data, &size, 20000) != GC_ERR_SUCCESS)
        Fail(10, "no frame", cti);
    cti.DSQueueBuffer(stream, data.BufferHandle);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: cti_exit_program CTI HOST-ADAPTER open|stream|unload|fork|reopen STATUS\n");
        return 2;
    }
    const std::string mode = argv[3];
    const int status = std::atoi(argv[4]);
    kelva_test::Cti cti(argv[1]);
    void* system = nullptr;
    if (cti.GCInitLib() != GC_ERR_SUCCESS || cti.TLOpen(&system) != GC_ERR_SUCCESS)
        Fail(10, "library", cti);
    void* iface = OpenInterface(cti, system, argv[2]);
    const std::string id = FindDevice(cti, iface);
    void* device = nullptr;
    if (cti.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
        Fail(11, "device open", cti);
    if (mode == "stream")
        Stream(cti, device);
    std::printf("camera open (%s)\n", mode.c_str()); // left in the buffer: exit must flush it
    if (mode == "reopen")
    {
        cti.DevClose(device);
        cti.IFClose(iface);
        cti.TLClose(system);
        cti.GCCloseLib();
        return 0;
    }
    if (mode == "unload")
        dlclose(cti.handle);
    if (mode == "fork")
    {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            std::exit(0);
        int ignored = 0;
        waitpid(child, &ignored, 0);
        void* port = nullptr;
        uint8_t ccp[4] = {0};
        size_t size = sizeof ccp;
        if (cti.DevGetPort(device, &port) != GC_ERR_SUCCESS ||
            cti.GCReadPort(port, kControlChannelPrivilegeRegister, ccp, &size) != GC_ERR_SUCCESS || (ccp[3] & 3) == 0)
            Fail(12, "control of the camera lost after the child's exit", cti);
        std::printf("control kept\n");
    }
    std::exit(status);
}
