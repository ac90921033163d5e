// The error model through the exported functions: every exception kind to its status and text,
// the last-error record, the text capacity rules, out-parameters untouched on failure, NULL
// handles and pointers refused.
#include "KelvaApiC.h"

#include "IImage.h"

#include <GCBase/GCException.h>
#include <PfncFormat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{

// Drives the C functions with a stub image whose getters run a replaceable function, so a test can
// force an exception inside an exported call and watch what comes out. Each failure is then judged
// three ways: by the returned status, by the last-error code and text, and by output variables
// preset to values the stub would not return. The later tests need no image and check text
// buffers, refused NULLs, the lists at process start and record sizes. The last-error record is
// shared by all calls, so it has to be read before another call fails. Stub pointers are converted
// to the interface type before they become untyped handles.
ImageHandle H(Kelva::IImage* image) { return image; }

// Passes the buffer's capacity in and gets the text back cut to fit, so up to 2047 characters and
// the NUL survive. Tests call it straight after the failure they examine, since a later failure
// replaces the text.
std::string LastMessage()
{
    char message[2048];
    size_t size = sizeof message;
    ERR_GetLastErrorMessage(message, &size);
    return message;
}

// An image whose getters throw what the test chooses.
class ThrowingImage : public Kelva::IImage
{
public:
    // Starts as a lambda that does nothing, not as an empty std::function, because calling an
    // empty one would itself throw std::bad_function_call. A fresh image therefore succeeds in
    // every getter.
    std::function<void()> raise = [] {};

    void Dispose() override { raise(); }
    size_t GetWidth() const override { raise(); return 1; }
    size_t GetHeight() const override { raise(); return 1; }
    size_t GetOffsetX() const override { raise(); return 1; }
    size_t GetOffsetY() const override { raise(); return 1; }
    size_t GetPaddingX() const override { raise(); return 1; }
    size_t GetPaddingY() const override { raise(); return 1; }
    PfncFormat GetPixelFormat() const override { raise(); return PfncFormat::Mono8; }
    uint64_t GetFrameID() const override { raise(); return 1; }
    uint64_t GetTimestamp() const override { raise(); return 1; }
    size_t GetPayloadSize() const override { raise(); return 1; }
    bool IsIncomplete() const override { raise(); return true; }
    size_t GetBytesFilled() const override { raise(); return 1; }
    uint8_t* GetData() const override { raise(); return nullptr; }
    bool HasChunkData() const override { raise(); return true; }
    GENAPI_NAMESPACE::INode* GetChunkNode(GENICAM_NAMESPACE::gcstring) const override { raise(); return nullptr; }
    IImage* Clone() const override { raise(); return nullptr; }
    IImage* Convert(PfncFormat) const override { raise(); return nullptr; }
};

// One row of the exception table: what to throw, and the status and message fragment the C call
// must turn it into.
struct Kind
{
    const char* name;
    std::function<void()> raise;
    int status;
    const char* text; // expected in the last-error message
};

// Statuses 2 to 9 each belong to a specific kind, and 1 collects the rest, including DynamicCast
// and Generic, which still keep their text. A standard exception does not get the status of its
// library namesake: OUT_OF_RANGE_EXCEPTION gives 4, std::out_of_range gives 1.
const Kind kKinds[] = {
    {"std::bad_alloc", [] { throw std::bad_alloc(); }, 2, "bad_alloc"},
    {"BadAlloc", [] { throw BAD_ALLOC_EXCEPTION("no room"); }, 2, "no room : BadAllocException thrown"},
    {"InvalidArgument", [] { throw INVALID_ARGUMENT_EXCEPTION("bad arg"); }, 3, "bad arg : InvalidArgumentException"},
    {"OutOfRange", [] { throw OUT_OF_RANGE_EXCEPTION("too far"); }, 4, "too far : OutOfRangeException"},
    {"Property", [] { throw PROPERTY_EXCEPTION("no prop"); }, 5, "no prop : PropertyException"},
    {"Runtime", [] { throw RUNTIME_EXCEPTION("ran"); }, 6, "ran : RuntimeException"},
    {"LogicalError", [] { throw LOGICAL_ERROR_EXCEPTION("illogical"); }, 7, "illogical : LogicalErrorException"},
    {"Access", [] { throw ACCESS_EXCEPTION("locked"); }, 8, "locked : AccessException"},
    {"Timeout", [] { throw TIMEOUT_EXCEPTION("late"); }, 9, "late : TimeoutException"},
    {"DynamicCast", [] { throw DYNAMICCAST_EXCEPTION("cast"); }, 1, "cast : DynamicCastException"},
    {"Generic", [] { throw GENERIC_EXCEPTION("generic"); }, 1, "generic : GenericException"},
    {"std::out_of_range", [] { throw std::out_of_range("hidden"); }, 1, "Caught a miscellaneous exception."},
    {"int", [] { throw 42; }, 1, "Caught a miscellaneous exception."},
};

TEST(ErrorModel, EveryExceptionKindGivesItsStatusAndText)
{
    ThrowingImage image;
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        image.raise = kind.raise;
        // The stub would return 1, so 12345 surviving the call proves that nothing was stored.
        size_t width = 12345;
        EXPECT_EQ(kind.status, IMG_GetWidth(H(&image), &width));
        EXPECT_EQ(12345u, width);
        EXPECT_EQ(kind.status, ERR_GetLastErrorCode());
        // Searches for a fragment because library exceptions append the source file and line of
        // the throw to their text.
        EXPECT_NE(std::string::npos, LastMessage().find(kind.text)) << LastMessage();
    }
    // Standard exceptions other than bad_alloc keep no text of their own.
    image.raise = [] { throw std::out_of_range("hidden"); };
    size_t width = 0;
    ASSERT_EQ(1, IMG_GetWidth(H(&image), &width));
    // Compares the whole text, unlike the search in the loop, so "hidden" cannot have been
    // appended anywhere.
    EXPECT_EQ("Caught a miscellaneous exception.", LastMessage());
}

TEST(ErrorModel, SuccessKeepsTheLastFailureAndTheNextFailureReplacesIt)
{
    ThrowingImage image;
    image.raise = [] { throw TIMEOUT_EXCEPTION("first"); };
    size_t value = 0;
    ASSERT_EQ(9, IMG_GetHeight(H(&image), &value));
    // The same getter now succeeds and stores 1, yet the record must still hold 9 and "first". A
    // caller therefore has to test the returned status, because the last-error code alone does not
    // tell whether the latest call failed.
    image.raise = [] {};
    ASSERT_EQ(0, IMG_GetHeight(H(&image), &value));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(9, ERR_GetLastErrorCode());
    EXPECT_NE(std::string::npos, LastMessage().find("first"));
    image.raise = [] { throw ACCESS_EXCEPTION("second"); };
    ASSERT_EQ(8, IMG_GetHeight(H(&image), &value));
    EXPECT_EQ(8, ERR_GetLastErrorCode());
    EXPECT_EQ(std::string::npos, LastMessage().find("first"));
}

TEST(ErrorModel, OutParametersOfEveryImageGetterUntouchedOnFailure)
{
    ThrowingImage image;
    image.raise = [] { throw RUNTIME_EXCEPTION("broken"); };
    // The presets differ from what the stub returns: 77 against 1, false against true, RGB8
    // against Mono8, and non-null addresses against nullptr. Several calls share a variable, so
    // one write by any of them is still visible after the loop.
    size_t s = 77;
    uint64_t u = 77;
    bool b = false;
    PfncFormat f = PfncFormat::RGB8;
    uint8_t* data = reinterpret_cast<uint8_t*>(&s);
    // The address of s serves only as a recognisable non-null value; these handles are compared
    // afterwards and not used as objects.
    ImageHandle out = &s;
    NodeHandle node = &s;
    const std::function<int()> calls[] = {
        [&] { return IMG_GetWidth(H(&image), &s); },        [&] { return IMG_GetHeight(H(&image), &s); },
        [&] { return IMG_GetOffsetX(H(&image), &s); },      [&] { return IMG_GetOffsetY(H(&image), &s); },
        [&] { return IMG_GetPaddingX(H(&image), &s); },     [&] { return IMG_GetPaddingY(H(&image), &s); },
        [&] { return IMG_GetPixelFormat(H(&image), &f); },  [&] { return IMG_GetFrameID(H(&image), &u); },
        [&] { return IMG_GetTimestamp(H(&image), &u); },    [&] { return IMG_GetPayloadSize(H(&image), &s); },
        [&] { return IMG_IsIncomplete(H(&image), &b); },    [&] { return IMG_GetBytesFilled(H(&image), &s); },
        [&] { return IMG_GetData(H(&image), &data); },      [&] { return IMG_HasChunkData(H(&image), &b); },
        [&] { return IMG_GetChunkNode(H(&image), "ChunkFrameID", &node); },
        [&] { return IMG_Clone(H(&image), &out); },         [&] { return IMG_Convert(H(&image), PfncFormat::Mono8, &out); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(6, call());
    EXPECT_EQ(77u, s);
    EXPECT_EQ(77u, u);
    EXPECT_FALSE(b);
    EXPECT_EQ(PfncFormat::RGB8, f);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&s), data);
    EXPECT_EQ(static_cast<void*>(&s), out);
    EXPECT_EQ(static_cast<void*>(&s), node);
}

// One case of the in/out size word: the capacity passed in, then the status, buffer and size word
// expected back. The word shrinks to the length used, NUL included, only when there is room to
// spare.
struct Capacity
{
    size_t capacity;
    int status;
    const char* text; // buffer afterwards
    size_t size;      // size word afterwards
};

TEST(ErrorModel, TextCapacityRules)
{
    // "192.168.0.1" is 11 characters.
    const Capacity cases[] = {
        {0, 3, "~~~~~~~~~~~~~~~", 0},   // no room for the NUL: nothing written, buffer too small
        {1, 0, "", 1},                  // a lone NUL
        {4, 0, "192", 4},               // cut, terminated, size word stays
        {11, 0, "192.168.0.", 11},      // one short
        {12, 0, "192.168.0.1", 12},     // exact
        {64, 0, "192.168.0.1", 12},     // roomy
    };
    for (const Capacity& c : cases)
    {
        SCOPED_TRACE(c.capacity);
        char buffer[16];
        std::memset(buffer, '~', sizeof buffer);
        // Ends the filler so that an untouched buffer compares as a string of 15 tildes, which is
        // what the zero-capacity row expects.
        buffer[15] = '\0';
        size_t size = c.capacity;
        // 0xC0A80001 is read from the high byte down: C0 is 192, A8 is 168, then 0 and 1. With
        // capacity 4 the call stores "192" and a NUL in bytes 0 to 3.
        EXPECT_EQ(c.status, STR_AddressToString(0xC0A80001u, buffer, &size));
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(c.size, size);
        // Looks at the first byte past the stated capacity, such as buffer[4] for capacity 4. The
        // upper limit keeps the index off the terminator at 15 and, for capacity 64, inside the
        // array.
        if (c.capacity > 0 && c.capacity < 15)
        {
            EXPECT_EQ('~', buffer[c.capacity]) << "written beyond the capacity";
        }
    }
}

TEST(ErrorModel, LastErrorMessageFollowsTheSameRules)
{
    ThrowingImage image;
    image.raise = [] { throw std::runtime_error("x"); };
    size_t value = 0;
    ASSERT_EQ(1, IMG_GetWidth(H(&image), &value));
    char buffer[64];
    std::memset(buffer, '~', sizeof buffer);
    size_t size = 0;
    // With no capacity, the text and the size word stay as they were. The refusal does not replace
    // the record either, as the next read still finds the original message.
    ERR_GetLastErrorMessage(buffer, &size);
    EXPECT_EQ('~', buffer[0]);
    EXPECT_EQ(0u, size);
    // The size word is both input and output, so it is set again before each read. Seven bytes
    // hold the six letters of "Caught" and the NUL.
    size = 7;
    ERR_GetLastErrorMessage(buffer, &size);
    EXPECT_STREQ("Caught", buffer);
    EXPECT_EQ(7u, size);
    size = sizeof buffer;
    ERR_GetLastErrorMessage(buffer, &size);
    EXPECT_STREQ("Caught a miscellaneous exception.", buffer);
    // The message has 33 characters, and the NUL makes 34.
    EXPECT_EQ(34u, size);
    ERR_GetLastErrorMessage(nullptr, &size); // refused, no crash
}

TEST(ErrorModel, NullHandlesAndPointersAreRefused)
{
    size_t s = 5;
    uint64_t u = 5;
    EXPECT_EQ(3, IMG_GetWidth(nullptr, &s));
    // Read before the next refused call, which would overwrite the text.
    EXPECT_NE(std::string::npos, LastMessage().find("NULL image handle"));
    EXPECT_EQ(3, IMG_Dispose(nullptr));
    EXPECT_EQ(3, DEV_GetTimestampFrequency(nullptr, &u));
    EXPECT_NE(std::string::npos, LastMessage().find("NULL device handle"));
    EXPECT_EQ(3, DEV_Dispose(nullptr));
    EXPECT_EQ(3, DEV_RegisterEventCallback(nullptr, nullptr, nullptr));
    EXPECT_EQ(3, DD_ResetDark(nullptr));
    EXPECT_EQ(3, DD_Dispose(nullptr));
    EXPECT_EQ(3, NODEMAP_GetNumNodes(nullptr, &u));
    EXPECT_EQ(3, NODEMAP_SaveToFile(nullptr, "/tmp/never-written"));
    // A NULL node gives 7, the logical error status, where the other handle types here give 3.
    EXPECT_EQ(7, NODE_GetName(nullptr, nullptr, nullptr));
    EXPECT_EQ(3, SYS_GetDeviceCount(nullptr));
    EXPECT_EQ(3, STR_AddressToString(1, nullptr, &s));
    EXPECT_EQ(5u, s);
    EXPECT_EQ(5u, u);
    // Its raise does nothing, so the 3 below comes from the NULL pointers and not from the image.
    ThrowingImage image;
    EXPECT_EQ(3, IMG_GetWidth(H(&image), nullptr));
    EXPECT_EQ(3, IMG_GetChunkNode(H(&image), nullptr, nullptr));
}

TEST(ErrorModel, StringFunctionsAndAccessStatusRange)
{
    char text[64];
    size_t size = sizeof text;
    // The 48-bit number is printed from its highest byte, two lower-case digits each, so 0x0A
    // keeps its leading zero.
    ASSERT_EQ(0, STR_MacAddressToString(0x0A1B2C3D4E5Full, text, &size));
    EXPECT_STREQ("0a:1b:2c:3d:4e:5f", text);
    const char* const names[] = {"Unknown", "Read/Write", "ReadOnly", "Unreachable", "Busy",
                                 "Already open in read/write mode", "Already open in read only mode"};
    for (int32_t status = 0; status < 7; ++status)
    {
        // The previous call left the used length here. Without the reset, the 8 left by "Unknown"
        // would cut "Read/Write" to "Read/Wr".
        size = sizeof text;
        ASSERT_EQ(0, STR_AccessStatusToString(status, text, &size));
        EXPECT_STREQ(names[status], text);
        EXPECT_EQ(std::strlen(names[status]) + 1, size);
    }
    // The values just outside each end of the range. Both give the general status 1, not the
    // argument status 3, and leave the text alone.
    for (int32_t bad : {7, -1})
    {
        std::strcpy(text, "keep");
        size = sizeof text;
        EXPECT_EQ(1, STR_AccessStatusToString(bad, text, &size));
        EXPECT_STREQ("keep", text);
        EXPECT_EQ("Caught a miscellaneous exception.", LastMessage());
    }
}

// Before any enumeration or search the lists are empty, and every by-index read fails untouched.
TEST(ErrorModel, ProcessListsStartEmpty)
{
    size_t count = 9;
    ASSERT_EQ(0, SYS_GetDeviceCount(&count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0, SYS_GetInterfaceCount(&count));
    EXPECT_EQ(0u, count);
    KelvaC_DeviceInfo device;
    // A filler pattern, so that a failed read which cleared or partly filled the record would show
    // in its first byte.
    std::memset(&device, 0x5A, sizeof device);
    EXPECT_EQ(1, SYS_GetDeviceByIndex(0, &device));
    EXPECT_EQ(0x5A, static_cast<unsigned char>(device.ID[0]));
    KelvaC_InterfaceInfo itf;
    EXPECT_EQ(1, SYS_GetInterfaceByIndex(0, &itf));
    EXPECT_EQ(0, SYS_Dispose()); // no system held: nothing to do
    NodeMapHandle map = &count;
    EXPECT_EQ(6, SYS_GetNodeMap(&map)); // no system: refused without touching one
    EXPECT_EQ(static_cast<void*>(&count), map);
    EXPECT_EQ(6, SYS_EnumerateDevices(0));
    // A record with an access status outside 0..6 fails before the camera API is reached.
    std::memset(&device, 0, sizeof device);
    // The rest of the record is zero, which leaves this field as the one value out of range. The
    // expected 1 also differs from the 6 that the calls above give when there is no system.
    device.AccessStatus = 7;
    DeviceHandle handle = &count;
    EXPECT_EQ(1, SYS_CreateDevice(device, &handle));
    EXPECT_EQ(static_cast<void*>(&count), handle);
}

// Callers compiled against the header reach these fields at fixed offsets, so a changed, added or
// reordered field would make them read the wrong bytes. A failure here means the binary interface
// has changed.
TEST(ErrorModel, RecordLayouts)
{
    EXPECT_EQ(2072u, sizeof(KelvaC_InterfaceInfo));
    EXPECT_EQ(2056u, offsetof(KelvaC_InterfaceInfo, MacAddress));
    EXPECT_EQ(9264u, sizeof(KelvaC_DeviceInfo));
    EXPECT_EQ(7168u, offsetof(KelvaC_DeviceInfo, AccessStatus));
    EXPECT_EQ(7184u, offsetof(KelvaC_DeviceInfo, MacAddress));
    // From 7192 to the end at 9264 there are 2072 bytes, exactly the size of KelvaC_InterfaceInfo,
    // so a change to that record moves the device record's size too.
    EXPECT_EQ(7192u, offsetof(KelvaC_DeviceInfo, ParentInterface));
    EXPECT_EQ(176u, sizeof(KelvaC_DefectivePixel));
    EXPECT_EQ(20u, offsetof(KelvaC_DefectivePixel, TypeString));
    EXPECT_EQ(32u, sizeof(KelvaC_PolarComponents));
    EXPECT_EQ(96u, sizeof(KelvaC_PolarComponentsColor));
    EXPECT_EQ(24u, sizeof(KelvaC_StokesVectors));
}

} // namespace
