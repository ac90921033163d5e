// A GenTL consumer in a few lines: loads a producer file, lists the virtual camera (no network
// needed), opens it, grabs ten frames and prints where the ball is.
//   kelva_virtual_walk [path/to/libKelvaGenTL.cti]
#include <GenTL.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

using namespace GenTL;

// Declares a local function pointer with the name of the export; its type comes from the
// P-prefixed typedef in GenTL.h.
#define LOAD(name) auto name = reinterpret_cast<P##name>(dlsym(cti, #name))
// Leaves main with 1 at the first failure, printing the call's source text. The do-while wrapper
// makes the macro a single statement.
#define CHECK(call)                                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        GC_ERROR status_ = (call);                                                                           \
        if (status_ != GC_ERR_SUCCESS)                                                                       \
        {                                                                                                    \
            std::fprintf(stderr, "%s failed: %d\n", #call, status_);                                         \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "libKelvaGenTL.cti";
    // The last argument 0 keeps a value the user has already set. This runs before the library is
    // loaded, so its code finds the variable from the start.
    setenv("KELVA_VIRTUAL_CAMERA_COUNT", "1", 0); // the virtual interface is listed while this is set
    // RTLD_NOW makes unresolved symbols fail here instead of at some later call.
    void* cti = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!cti)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    LOAD(GCInitLib);
    LOAD(GCCloseLib);
    LOAD(TLOpen);
    LOAD(TLUpdateInterfaceList);
    LOAD(TLGetNumInterfaces);
    LOAD(TLGetInterfaceID);
    LOAD(TLOpenInterface);
    LOAD(IFUpdateDeviceList);
    LOAD(IFGetDeviceID);
    LOAD(IFGetDeviceInfo);
    LOAD(IFOpenDevice);
    LOAD(DevGetPort);
    LOAD(DevGetDataStreamID);
    LOAD(DevOpenDataStream);
    LOAD(DSAllocAndAnnounceBuffer);
    LOAD(DSQueueBuffer);
    LOAD(GCRegisterEvent);
    LOAD(DSStartAcquisition);
    LOAD(DSStopAcquisition);
    LOAD(EventGetData);
    LOAD(DSGetBufferInfo);
    LOAD(GCWritePort);

    CHECK(GCInitLib());
    TL_HANDLE system = nullptr;
    CHECK(TLOpen(&system));
    CHECK(TLUpdateInterfaceList(system, nullptr, 0));
    uint32_t interfaces = 0;
    CHECK(TLGetNumInterfaces(system, &interfaces));
    // Without an interface, the index interfaces - 1 below would wrap round.
    if (interfaces == 0)
        return 1;
    char id[256];
    size_t size = sizeof id;
    CHECK(TLGetInterfaceID(system, interfaces - 1, id, &size)); // the virtual interface comes last
    std::printf("interface: %s\n", id);
    IF_HANDLE iface = nullptr;
    CHECK(TLOpenInterface(system, id, &iface));
    CHECK(IFUpdateDeviceList(iface, nullptr, 0));
    // The size argument carries the buffer's capacity in and the length used out, so it must be
    // set again before each query.
    size = sizeof id;
    CHECK(IFGetDeviceID(iface, 0, id, &size));
    char model[128];
    size_t modelSize = sizeof model;
    INFO_DATATYPE type = 0;
    CHECK(IFGetDeviceInfo(iface, id, DEVICE_INFO_DISPLAYNAME, &type, model, &modelSize));
    std::printf("device:    %s\n", model);
    DEV_HANDLE device = nullptr;
    // Control access is requested because the program later writes a register of the device.
    CHECK(IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device));
    PORT_HANDLE remote = nullptr;
    CHECK(DevGetPort(device, &remote));
    size = sizeof id;
    CHECK(DevGetDataStreamID(device, 0, id, &size));
    DS_HANDLE stream = nullptr;
    CHECK(DevOpenDataStream(device, id, &stream));

    // Equals 1600 * 1600 * 4 + 8, fixed whatever the image size. The default 400 x 400 RGB8 frame
    // fills only 480000 bytes of it.
    const size_t payload = 10240008; // the virtual camera's PayloadSize
    for (int i = 0; i < 4; ++i)
    {
        BUFFER_HANDLE buffer = nullptr;
        CHECK(DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer));
        // Announcing makes a buffer known to the stream; only queueing makes it available for
        // filling.
        CHECK(DSQueueBuffer(stream, buffer));
    }
    EVENT_HANDLE event = nullptr;
    // Registered before the start so that the first frame already has an event to be delivered to.
    CHECK(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event));
    CHECK(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    uint32_t one = 1;
    size = 4;
    // The stream is started before the camera, so it is ready when frames begin. Until this write
    // the scene's AdvanceFrame answers false.
    CHECK(GCWritePort(remote, 0x50000010, &one, &size)); // AcquisitionStart

    for (int frame = 0; frame < 10; ++frame)
    {
        S_EVENT_NEW_BUFFER delivered{};
        size = sizeof delivered;
        // At the default 20 frames per second an image is due about every 50 ms, so reaching the
        // 5-second limit means that none are arriving; CHECK then ends the program.
        CHECK(EventGetData(event, &delivered, &size, 5000));
        uint64_t frameID = 0;
        size_t width = 0, filled = 0;
        const uint8_t* data = nullptr;
        size = sizeof frameID;
        CHECK(DSGetBufferInfo(stream, delivered.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size));
        size = sizeof width;
        CHECK(DSGetBufferInfo(stream, delivered.BufferHandle, BUFFER_INFO_WIDTH, &type, &width, &size));
        size = sizeof filled;
        CHECK(
            DSGetBufferInfo(stream, delivered.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size));
        size = sizeof data;
        CHECK(DSGetBufferInfo(stream, delivered.BufferHandle, BUFFER_INFO_BASE, &type, &data, &size));
        // The ball's top-left corner: the first green pixel of its upper stripe, eight rows down.
        size_t ballX = 0, ballY = 0;
        // Steps three bytes at a time, which fits RGB8, the scene's default format. For a ball at
        // (2, 41) the first match is pixel 49 * 400 + 2 = 19602, giving column 2 and row 49 - 8 =
        // 41. Without a match both stay 0.
        for (size_t i = 0; i + 2 < filled; i += 3)
            if (data[i] == 0x33 && data[i + 1] == 0xCC && data[i + 2] == 0x33)
            {
                ballX = (i / 3) % width;
                ballY = (i / 3) / width - 8;
                break;
            }
        std::printf("frame %2llu: %zu bytes, ball at column %zu, row %zu\n",
                    static_cast<unsigned long long>(frameID), filled, ballX, ballY);
        // Hands the buffer back for refilling, so its data must not be read after this. Ten frames
        // with four buffers depend on it.
        CHECK(DSQueueBuffer(stream, delivered.BufferHandle));
    }
    CHECK(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT));
    CHECK(GCCloseLib()); // closes every handle still open
    return 0;
}
