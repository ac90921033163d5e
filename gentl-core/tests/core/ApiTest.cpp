// The producer core through its C functions, with the test transport behind the library.
#include "ErrorHandling.h"
#include "FakeBinding.h"
#include "GenTLCore.h"
#include "GenTL.h"
#include "MiscUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace GenTL;

namespace
{

// The calling thread's last error as recorded (also readable while the library is closed).
GenTLCore::ErrorInfo LastRecorded()
{
    GenTLCore::ErrorInfo info;
    GenTLCore::GetTLErrorInfo(info);
    return info;
}

// Reads the error through the public function in two steps: a size query with a null buffer, then
// the text. The reported size counts the terminator, so "No Error" gives 9 and the string is cut
// back to 8 characters.
std::string LastErrorText()
{
    GC_ERROR code = 0;
    size_t size = 0;
    EXPECT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(GCGetLastError(&code, &text[0], &size), GC_ERR_SUCCESS);
    text.resize(size ? size - 1 : 0);
    return text;
}

class LibraryClosed : public ::testing::Test
{
protected:
    // The result is ignored on purpose: a test may leave the library open or closed, and closing a
    // closed one just returns an error.
    void TearDown() override { GCCloseLib(); }
};

class LibraryOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    }
    void TearDown() override { GCCloseLib(); }

    // Opens the path from the interface to the device for tests that need it. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void OpenDevice()
    {
        ASSERT_EQ(TLOpenInterface(system, "TL_ITF_fake", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(IFOpenDevice(iface, "TL_DEV_fake0", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    }

    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
};

TEST_F(LibraryClosed, InitAndCloseRules)
{
    struct Step
    {
        const char* what;
        GC_ERROR (*call)();
        GC_ERROR expected;
        const char* message; // recorded text, or null when the call succeeds
    };
    // The order matters: each step runs in the state the one before it left behind, so the same
    // function appears with different expected results. The last step leaves the library open for
    // TearDown to close.
    const Step steps[] = {
        {"close before init", &GCCloseLib, GC_ERR_NOT_INITIALIZED,
         "CloseLib: attempt to close library, that is not initialized."},
        {"init", &GCInitLib, GC_ERR_SUCCESS, nullptr},
        {"init twice", &GCInitLib, GC_ERR_RESOURCE_IN_USE,
         "InitLib: attempt to initialize library, that is already initialized."},
        {"close", &GCCloseLib, GC_ERR_SUCCESS, nullptr},
        {"close twice", &GCCloseLib, GC_ERR_NOT_INITIALIZED,
         "CloseLib: attempt to close library, that is not initialized."},
        {"init again", &GCInitLib, GC_ERR_SUCCESS, nullptr},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), step.expected);
        // The recorded text is compared only for failing steps, because a successful call leaves
        // an older record in place.
        if (step.message)
        {
            EXPECT_EQ(LastRecorded().error_code, step.expected);
            EXPECT_EQ(LastRecorded().error_text, step.message);
        }
    }
}

TEST_F(LibraryClosed, CallsBeforeInitAreRefusedAndLastErrorIsNotReadable)
{
    size_t size = 64;
    char buffer[64] = "untouched";
    // An arbitrary start value; finding it again after the refused call shows that the type was
    // not written.
    INFO_DATATYPE type = -7;
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, buffer, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastRecorded().error_text, "GetLibInfo: the library is not initialized.");
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(type, -7);

    TL_HANDLE system = nullptr;
    EXPECT_EQ(TLOpen(&system), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastRecorded().error_text,
              "SysOpen: attempt to open a system handle with uninitialized library.");

    uint32_t count = 0;
    // The address belongs to no handle. An initialized library would answer GC_ERR_INVALID_HANDLE,
    // so this code shows that the library state is checked before the handle is looked up.
    EXPECT_EQ(TLGetNumInterfaces(reinterpret_cast<TL_HANDLE>(0x1234), &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastRecorded().error_text, "Attempt to perform operations on an uninitialized library.");

    GC_ERROR code = 0;
    size = sizeof buffer;
    // Even the error query is refused while the library is closed, which is why the checks above
    // read the record through LastRecorded.
    EXPECT_EQ(GCGetLastError(&code, buffer, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(Unconfigured, EveryFunctionRefusesWithoutTouchingItsArguments)
{
    // As when the start-up could not configure the core.
    GenTLCore::GenTLSrv* const configured = GenTLCore::srv;
    // The pointer is global and the other tests need it, so it is put back at the end. The checks
    // in between are EXPECT, not ASSERT, since an early return would skip that.
    GenTLCore::srv = nullptr;
    TL_HANDLE system = reinterpret_cast<TL_HANDLE>(0x77);
    size_t size = 3;
    GC_ERROR code = 5;
    EXPECT_EQ(GCInitLib(), GC_ERR_ERROR);
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(TLOpen(&system), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(DSGetBufferPartInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    // These three still hold their start values, so the refused calls wrote nothing through the
    // pointers they were given.
    EXPECT_EQ(system, reinterpret_cast<TL_HANDLE>(0x77));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(code, 5);
    GenTLCore::srv = configured;
}

TEST_F(LibraryClosed, InitResetsTheLastErrorOfEveryThread)
{
    // Leaves a record from a second, already finished thread, so the reset during GCInitLib meets
    // more than the caller's own record.
    std::thread other([] { GenTLCore::SetTLErrorInfo(GC_ERR_IO, "other thread"); });
    other.join();
    GenTLCore::SetTLErrorInfo(GC_ERR_IO, "earlier failure");
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(LastRecorded().error_code, 0);
    EXPECT_EQ(LastErrorText(), "No Error");
}

TEST_F(LibraryOpen, GetInfoAnswers)
{
    const std::string path = GenTLCore::GetCtiPath();
    struct Case
    {
        TL_INFO_CMD command;
        INFO_DATATYPE type;
        std::string text; // for strings
        uint64_t number;  // for numbers
    };
    // Each row fills either the text or the number, and the type column decides which one is
    // compared. The ID and the path name are expected to be the same text.
    const Case cases[] = {
        {TL_INFO_ID, INFO_DATATYPE_STRING, path, 0},
        {TL_INFO_PATHNAME, INFO_DATATYPE_STRING, path, 0},
        {TL_INFO_NAME, INFO_DATATYPE_STRING, GenTLCore::FilenameFromPath(path), 0},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "Kelva", 0},
        {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "Custom", 0},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, "", 1},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, "", 1},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, "", 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        INFO_DATATYPE type = -1;
        size_t size = 0;
        // Size query first, then the answer into a buffer of exactly that size.
        ASSERT_EQ(GCGetInfo(c.command, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        std::vector<char> buffer(size);
        ASSERT_EQ(GCGetInfo(c.command, &type, buffer.data(), &size), GC_ERR_SUCCESS);
        if (c.type == INFO_DATATYPE_STRING)
        {
            // The size includes the terminator: "Kelva" has 5 characters and reports 6.
            EXPECT_EQ(size, c.text.size() + 1);
            EXPECT_EQ(std::string(buffer.data()), c.text);
        }
        else
        {
            // Both numeric types in the table are 32 bits wide, so one copy into a uint32_t serves
            // INT32 and UINT32 alike.
            ASSERT_EQ(size, 4u);
            uint32_t value = 0;
            std::memcpy(&value, buffer.data(), 4);
            EXPECT_EQ(value, c.number);
        }
        // GCGetInfo answers as TLGetInfo on the system handle.
        std::vector<char> viaHandle(size);
        // The size still holds the exact length from the call before, so it also describes this
        // second buffer.
        ASSERT_EQ(TLGetInfo(system, c.command, &type, viaHandle.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(viaHandle, buffer);
    }
}

TEST_F(LibraryOpen, GetInfoBufferSizeRules)
{
    INFO_DATATYPE type = -1;
    size_t size = 5; // "Kelva" needs 6
    char buffer[16] = "untouched";
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LastErrorText(),
              "A buffer passed to the get-info function is too small to hold given string value.");
    // After a refusal the size keeps the caller's 5 and is not raised to the 6 that are needed. A
    // caller learns the needed size from a query with a null buffer.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, -1);
    EXPECT_STREQ(buffer, "untouched");

    size = 3; // a 32-bit answer needs 4
    EXPECT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LastErrorText(),
              "A buffer passed to the get-info function is too small to hold given numeric value.");

    // The size and type pointers are both required, even with a valid buffer; each has its own
    // message.
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastErrorText(), "Output buffer size pointer set to NULL in a get-info function.");
    size = sizeof buffer;
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastErrorText(), "Pointer for datatype value set to NULL in a get-info function.");

    // No case in FakeSystem::GetSystemInfo matches 999, so its default branch supplies this code
    // and text.
    EXPECT_EQ(GCGetInfo(999, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastErrorText(), "GetSystemInfo: unknown system info command requested");
}

TEST_F(LibraryOpen, HandleChecks)
{
    OpenDevice();
    DS_HANDLE stream = nullptr;
    // Together with the device and the remote port this gives live handles of several kinds, so
    // the table can tell a wrong type from an unknown handle.
    ASSERT_EQ(DevOpenDataStream(device, "TL_STMS0_fake0", &stream), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    void* const bogus = reinterpret_cast<void*>(0x1000);

    struct Case
    {
        const char* what;
        std::function<GC_ERROR()> call;
        GC_ERROR expected;
        const char* text;
    };
    // The lambdas below capture these by reference, so they are declared first and outlive the
    // table.
    uint32_t count = 0;
    TL_HANDLE second = nullptr;
    void* parent = reinterpret_cast<void*>(1);
    // Starts at 3 so that the reset to 0 by the failing stacked read can be seen after the loop.
    size_t entries = 3;
    // The rows pin down which check wins. A null parent pointer is reported before an unknown
    // handle, and a handle that exists but has the wrong type gets a different text from one
    // missing in the pool. Opening and closing use message texts of their own.
    const Case cases[] = {
        {"second TLOpen", [&] { return TLOpen(&second); }, GC_ERR_RESOURCE_IN_USE,
         "Open/Register: requested object is already in use"},
        {"handle not in the pool", [&] { return TLGetNumInterfaces(bogus, &count); }, GC_ERR_INVALID_HANDLE,
         "Requested handle not found in the pool"},
        {"stream handle as interface", [&] { return IFGetNumDevices(stream, &count); }, GC_ERR_INVALID_HANDLE,
         "Requested handle is of unexpected type"},
        {"device handle closed as stream", [&] { return DSClose(device); }, GC_ERR_INVALID_HANDLE,
         "Close/Unregister: requested handle is of unexpected type"},
        {"close unknown handle", [&] { return IFClose(bogus); }, GC_ERR_INVALID_HANDLE,
         "Close/Unregister: requested handle not found in the pool"},
        {"null parent pointer, unknown handle", [&] { return IFGetParentTL(bogus, nullptr); },
         GC_ERR_INVALID_PARAMETER, "GetParent: invalid parent handle pointer"},
        {"parent of unknown handle", [&] { return DevGetParentIF(bogus, &parent); }, GC_ERR_INVALID_HANDLE,
         "GetParent: requested handle not found in the pool"},
        {"stacked read on unknown handle", [&] { return GCReadPortStacked(bogus, nullptr, &entries); },
         GC_ERR_INVALID_HANDLE, "Requested handle not found in the pool"},
        {"module that is no port", [&] { return GCReadPort(system, 0, &count, &entries); },
         GC_ERR_INVALID_HANDLE, "Requested handle is of unexpected type"},
        {"remote port is no event source", [&] { return GCRegisterEvent(port, EVENT_ERROR, &second); },
         GC_ERR_INVALID_HANDLE, "Requested handle is of unexpected type"},
        {"unknown interface ID", [&] { return TLOpenInterface(system, "TL_ITF_none", &second); },
         GC_ERR_INVALID_ID, "ItfOpen: interface with given ID not found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(LastErrorText(), c.text);
    }
    EXPECT_EQ(entries, 0u) << "the count reads 0 when the port cannot be resolved";
    // Several failing rows were given this pointer as their output, and none of them may store a
    // handle in it.
    EXPECT_EQ(second, nullptr);

    void* out = nullptr;
    // Walks up the tree: the stream's parent is the device and the device's parent is the
    // interface.
    EXPECT_EQ(DSGetParentDev(stream, &out), GC_ERR_SUCCESS);
    EXPECT_EQ(out, device);
    EXPECT_EQ(DevGetParentIF(device, &out), GC_ERR_SUCCESS);
    EXPECT_EQ(out, iface);
    // Filled with a non-null value first, so the null found afterwards must have been written by
    // the call. The system is the root and has no parent, yet asking for it succeeds.
    out = bogus;
    EXPECT_EQ(IFGetParentTL(system, &out), GC_ERR_SUCCESS);
    EXPECT_EQ(out, nullptr);
}

TEST_F(LibraryOpen, RemotePortIsFetchedAgainAndClosingADeviceClosesItsChildrenFirst)
{
    OpenDevice();
    PORT_HANDLE port = nullptr;
    PORT_HANDLE again = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetPort(device, &again), GC_ERR_SUCCESS);
    // The remote port may be fetched repeatedly and gives the same handle, unlike a data stream,
    // whose second opening below is refused as in use.
    EXPECT_EQ(port, again);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "TL_STMS0_fake0", &stream), GC_ERR_SUCCESS);
    EXPECT_EQ(DevOpenDataStream(device, "TL_STMS0_fake0", &again), GC_ERR_RESOURCE_IN_USE);

    // Emptied here so that the log holds just what DevClose causes.
    GenTLCore::Fake::CloseLog().clear();
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    const auto& closed = GenTLCore::Fake::CloseLog();
    // The three entries are the stream, the remote port and the device. Only the device's place at
    // the end is checked; the order of its two children is left open.
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed.back(), "TL_DEV_fake0");

    uint32_t count = 0;
    void* parent = nullptr;
    // Both handles were valid before DevClose. The stream was never closed by name, so its failure
    // shows that closing the parent took it out of the pool.
    EXPECT_EQ(DSGetParentDev(stream, &parent), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevGetNumDataStreams(device, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastErrorText(), "Requested handle not found in the pool");
    // The interface stays open and the device can be opened again.
    DEV_HANDLE reopened = nullptr;
    EXPECT_EQ(IFOpenDevice(iface, "TL_DEV_fake0", DEVICE_ACCESS_CONTROL, &reopened), GC_ERR_SUCCESS);
    // The interface keeps its one device object alive while it is closed, so opening it again
    // yields the same address.
    EXPECT_EQ(reopened, device);
}

TEST_F(LibraryOpen, CloseLibClosesEveryHandleAndSystemHandleIsReused)
{
    OpenDevice();
    GenTLCore::Fake::CloseLog().clear();
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // Children come before parents. No stream or remote port was opened in this test, so the list
    // has just these three names.
    const std::vector<std::string> expected = {"TL_DEV_fake0", "TL_ITF_fake", "TL_SYSTEM"};
    EXPECT_EQ(GenTLCore::Fake::CloseLog(), expected);

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE fresh = nullptr;
    ASSERT_EQ(TLOpen(&fresh), GC_ERR_SUCCESS);
    // Closed and opened again within one library session; across GCCloseLib and GCInitLib no equal
    // address is expected here.
    ASSERT_EQ(TLClose(fresh), GC_ERR_SUCCESS);
    TL_HANDLE again = nullptr;
    ASSERT_EQ(TLOpen(&again), GC_ERR_SUCCESS);
    EXPECT_EQ(again, fresh) << "the handle is the address of the library's one system object";
    GenTLCore::Fake::CloseLog().clear();
    ASSERT_EQ(TLClose(again), GC_ERR_SUCCESS);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The single entry comes from TLClose; GCCloseLib then finds no open handle and adds none.
    EXPECT_EQ(GenTLCore::Fake::CloseLog().size(), 1u) << "nothing left to close after TLClose";
    // The fixture's handle belonged to the session closed at the start of this test.
    system = nullptr;
}

TEST_F(LibraryOpen, LastErrorIsPerThreadAndSurvivesSuccess)
{
    std::string otherText;
    std::thread other(
        [&]
        {
            uint32_t count = 0;
            // A valid handle given to the wrong kind of function makes an error that belongs to
            // this second thread alone.
            IFGetNumDevices(system, &count); // wrong type
            otherText = LastErrorText();
        });
    other.join();
    EXPECT_EQ(otherText, "Requested handle is of unexpected type");

    // Sets the main thread's record, which must outlast both the successful call that follows and
    // the size query.
    EXPECT_EQ(TLOpenInterface(system, "nothing", &iface), GC_ERR_INVALID_ID);
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    GC_ERROR code = 0;
    size_t size = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_ID);
    const std::string expected = "ItfOpen: interface with given ID not found";
    // The text has 42 characters, so the reported size is 43 and the short buffer below is offered
    // as 42.
    EXPECT_EQ(size, expected.size() + 1);

    // One byte short: refused, nothing written.
    std::vector<char> text(size, 'x');
    size_t shortSize = size - 1;
    // Cleared so that a code written by the refused call would show; the 'x' filling does the same
    // for the text.
    code = 0;
    EXPECT_EQ(GCGetLastError(&code, text.data(), &shortSize), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortSize, size - 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text[0], 'x');

    ASSERT_EQ(GCGetLastError(&code, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text.data()), expected);

    // Argument errors of GCGetLastError are not recorded: the error asked for stays.
    EXPECT_EQ(GCGetLastError(nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetLastError(&code, text.data(), nullptr), GC_ERR_INVALID_PARAMETER);
    // Still the interface error from above: a consumer that passes bad arguments can correct the
    // call and read the same error.
    EXPECT_EQ(LastErrorText(), expected);
}

TEST_F(LibraryOpen, NoExceptionLeavesAnExport)
{
    INFO_DATATYPE type = 0;
    char buffer[64];
    size_t size = sizeof buffer;
    // FakeSystem::GetInterfaceInfo throws std::runtime_error for this ID and std::bad_alloc for
    // "nomem". The exports turn them into two different codes, and the first keeps the exception's
    // own text behind the "Internal error: " prefix.
    EXPECT_EQ(TLGetInterfaceInfo(system, "throw", INTERFACE_INFO_ID, &type, buffer, &size), GC_ERR_ERROR);
    EXPECT_EQ(LastErrorText(), "Internal error: test failure");
    EXPECT_EQ(TLGetInterfaceInfo(system, "nomem", INTERFACE_INFO_ID, &type, buffer, &size),
              GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(LastErrorText(), "Internal error: out of memory.");
}

} // namespace
