/*
 * Drives a FakeModule through its port calls: URL queries, port information, single and stacked
 * register access, and the persistence and streaming commands. MakeModule supplies a constructed
 * module, and ExpectedUrl derives the URL from that module's XML size. Register requests end in
 * FakeModule's read and write overrides, and the commands go on to its hooks, which log their
 * order. Many failure checks pair the return code with the thread's last error text, read before a
 * later call can replace it. The last test uses several threads to check the locking.
 */
#include "FakeModule.h"
#include "ModuleTestSupport.h"

#include "GenTL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace GenTLCore;
using ModuleTest::FakeModule;
using ModuleTest::LastErrorText;

namespace
{

// Installs the branding first, so the vendor, model and version values the tests expect are in
// place when PostConstruct sets the module up.
std::unique_ptr<FakeModule> MakeModule(bool implemented = true)
{
    ModuleTest::InstallTestBranding();
    auto module =
        std::make_unique<FakeModule>("<RegisterDescription SchemaMajorVersion=\"1\"/>", implemented);
    module->PostConstruct();
    return module;
}

// Writes the register address and the size in hexadecimal without a prefix. The default XML has 45
// characters, which gives "local:Fake_Module.xml;f0000000;2d".
std::string ExpectedUrl(const FakeModule& module)
{
    char length[32];
    std::snprintf(length, sizeof length, "%zx", module.xml.size());
    return std::string("local:Fake_Module.xml;f0000000;") + length;
}

} // namespace

TEST(PortTest, PortUrlLayout)
{
    auto module = MakeModule();
    const std::string url = ExpectedUrl(*module);
    // The two NULs are appended as a counted string, because a literal would end at its first NUL.
    // The schema suffix has 20 characters, so with the NULs it makes up the 22 added to the URL
    // length below.
    const std::string expected = url + "?SchemaVersion=1.1.0" + std::string(2, '\0');

    uint64_t size = 0;
    // A null buffer asks for the required size only; the second call then passes a buffer of
    // exactly that size.
    ASSERT_EQ(0, module->GetPortURL(nullptr, &size));
    EXPECT_EQ(url.size() + 22, size);

    std::vector<char> buffer(size, 'x');
    ASSERT_EQ(0, module->GetPortURL(buffer.data(), &size));
    EXPECT_EQ(expected, std::string(buffer.data(), size));

    // One byte less than needed is the tightest failing size. The 'x' filling shows that the call
    // refuses outright instead of writing a truncated URL.
    std::vector<char> shortBuffer(expected.size() - 1, 'x');
    uint64_t shortSize = shortBuffer.size();
    EXPECT_EQ(-1016, module->GetPortURL(shortBuffer.data(), &shortSize));
    EXPECT_EQ("GetPortURL: the buffer is not sufficient for the URL string.", LastErrorText());
    EXPECT_EQ(std::vector<char>(expected.size() - 1, 'x'), shortBuffer) << "nothing is written";

    EXPECT_EQ(-1009, module->GetPortURL(buffer.data(), nullptr));
    EXPECT_EQ("GetPortURL: invalid buffer size pointer", LastErrorText());
}

// The list calls answer -1003 because there is no port, while GetPortURL reports -1008 for having
// no URL. The two codes are not interchangeable.
TEST(PortTest, UrlListOfAnUnconfiguredPort)
{
    auto module = MakeModule(false);
    uint32_t count = 7;
    EXPECT_EQ(-1003, module->GetNumPortURLs(&count));
    EXPECT_EQ("GetNumPortURLs: this module does not implement a port", LastErrorText());
    int32_t type = 0;
    uint64_t size = 64;
    char text[64];
    EXPECT_EQ(-1003, module->GetPortURLInfo(0, URL_INFO_URL, &type, text, &size));
    EXPECT_EQ("GetPortURLInfo: this module does not implement a port", LastErrorText());
    EXPECT_EQ(-1008, module->GetPortURL(nullptr, &size));
    EXPECT_EQ("GetPortURL: no URL's available for this port", LastErrorText());
}

TEST(PortTest, UrlInformation)
{
    auto module = MakeModule();
    uint32_t count = 0;
    ASSERT_EQ(0, module->GetNumPortURLs(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(-1009, module->GetNumPortURLs(nullptr));

    struct NumericCase
    {
        int32_t cmd;
        int32_t type;
        uint64_t value;
    };
    // The file version 0.1.0 matches the XML version numbers of TestBranding, and the address is
    // the one at which FakeModule registers its XML.
    const NumericCase numeric[] = {
        {URL_INFO_SCHEMA_VER_MAJOR, INFO_DATATYPE_INT32, 1},
        {URL_INFO_SCHEMA_VER_MINOR, INFO_DATATYPE_INT32, 1},
        {URL_INFO_FILE_VER_MAJOR, INFO_DATATYPE_INT32, 0},
        {URL_INFO_FILE_VER_MINOR, INFO_DATATYPE_INT32, 1},
        {URL_INFO_FILE_VER_SUBMINOR, INFO_DATATYPE_INT32, 0},
        {URL_INFO_SCHEME, INFO_DATATYPE_INT32, URL_SCHEME_LOCAL},
        {URL_INFO_FILE_REGISTER_ADDRESS, INFO_DATATYPE_UINT64, 0xF0000000},
        {URL_INFO_FILE_SIZE, INFO_DATATYPE_UINT64, module->xml.size()},
    };
    for (const NumericCase& c : numeric)
    {
        SCOPED_TRACE(c.cmd);
        int32_t type = -1;
        uint64_t value = 0;
        // The size goes in as 8 for each command and has to come back as the size really used, 4
        // for INT32 and 8 for UINT64.
        uint64_t size = sizeof value;
        ASSERT_EQ(0, module->GetPortURLInfo(0, c.cmd, &type, &value, &size));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.type == INFO_DATATYPE_INT32 ? 4u : 8u, size);
        // A 32-bit answer fills only part of the 64-bit variable, so the comparison is narrowed to
        // that width.
        EXPECT_EQ(c.value, c.type == INFO_DATATYPE_INT32 ? static_cast<uint32_t>(value) : value);
    }

    int32_t type = 0;
    char text[128] = {};
    uint64_t size = sizeof text;
    ASSERT_EQ(0, module->GetPortURLInfo(0, URL_INFO_URL, &type, text, &size));
    EXPECT_EQ(ExpectedUrl(*module), text);
    // The previous call may have changed size to the length it used, so the full capacity is set
    // again before each query.
    size = sizeof text;
    ASSERT_EQ(0, module->GetPortURLInfo(0, URL_INFO_FILENAME, &type, text, &size));
    EXPECT_EQ(std::string("Fake_Module.xml"), text);

    uint8_t digest[20] = {};
    size = sizeof digest;
    ASSERT_EQ(0, module->GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size));
    EXPECT_EQ(INFO_DATATYPE_BUFFER, type);
    EXPECT_EQ(std::vector<uint8_t>(20, 0xA5), std::vector<uint8_t>(digest, digest + 20));
    // Half of the 20-byte hash does not fit, and the call refuses it with -1016.
    size = 10;
    EXPECT_EQ(-1016, module->GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size));

    // The module has a single URL, so index 1 is the first one out of range. A bad index gives
    // -1017, whereas an unknown command at a valid index gives -1003.
    EXPECT_EQ(-1017, module->GetPortURLInfo(1, URL_INFO_URL, &type, text, &size));
    EXPECT_EQ("GetPortURLInfo: invalid URL index, not that many URLs available", LastErrorText());
    EXPECT_EQ(-1003, module->GetPortURLInfo(0, 11, &type, text, &size));
    EXPECT_EQ("GetPortURLInfo: unknown URL info command requested", LastErrorText());
    EXPECT_EQ(-1003, module->GetPortURLInfo(0, -1, &type, text, &size));
}

TEST(PortTest, UrlFieldsThatAreNotAvailable)
{
    auto module = MakeModule();
    // Only the URL and the scheme are filled in, so the version, hash and file name queries meet
    // fields that were left at their defaults.
    URLInfo_ remote;
    remote.url = "http://camera/desc.xml";
    remote.scheme = URL_SCHEME_HTTP;
    // The new list takes the place of the one set during construction, so index 0 now means the
    // remote entry.
    module->ConfigurePort({remote});
    struct Case
    {
        int32_t cmd;
        const char* message;
    };
    const Case cases[] = {
        {URL_INFO_SCHEMA_VER_MAJOR, "GetPortURLInfo: schema version not available"},
        {URL_INFO_FILE_VER_SUBMINOR, "GetPortURLInfo: XML version not available"},
        {URL_INFO_FILE_SHA1_HASH, "GetPortURLInfo: SHA1 hash not available"},
        {URL_INFO_FILE_REGISTER_ADDRESS,
         "GetPortURLInfo: XML file register address/size  available only for local URL scheme"},
        {URL_INFO_FILE_SIZE,
         "GetPortURLInfo: XML file register address/size  available only for local URL scheme"},
        {URL_INFO_FILENAME, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cmd);
        int32_t type = 0;
        // 64 bytes exceed the 20-byte hash and the numeric values, so a lack of space cannot be
        // what makes these queries fail.
        uint8_t out[64];
        uint64_t size = sizeof out;
        EXPECT_EQ(-1014, module->GetPortURLInfo(0, c.cmd, &type, out, &size));
        // A null message in the table means that only the return code is checked for that case.
        if (c.message != nullptr)
        {
            EXPECT_EQ(c.message, LastErrorText());
        }
    }
}

TEST(PortTest, PortInformation)
{
    auto module = MakeModule();
    struct StringCase
    {
        int32_t cmd;
        const char* value;
    };
    // ID, module name and port name come from FakeModule; vendor, model, type and version come
    // from TestBranding.
    const StringCase strings[] = {
        {PORT_INFO_ID, "TL_FAKE"},      {PORT_INFO_VENDOR, "Vendor"},   {PORT_INFO_MODEL, "Model"},
        {PORT_INFO_TLTYPE, "GEV"},      {PORT_INFO_MODULE, "TLSystem"}, {PORT_INFO_VERSION, "1.3.3"},
        {PORT_INFO_PORTNAME, "TLPort"},
    };
    for (const StringCase& c : strings)
    {
        SCOPED_TRACE(c.cmd);
        int32_t type = 0;
        char text[64] = {};
        uint64_t size = sizeof text;
        ASSERT_EQ(0, module->GetPortInfo(c.cmd, &type, text, &size));
        EXPECT_EQ(INFO_DATATYPE_STRING, type);
        EXPECT_EQ(std::string(c.value), text);
    }
    struct BoolCase
    {
        int32_t cmd;
        bool value;
    };
    // The table covers both sides of each property: a readable and writable port must also deny
    // being unavailable or not implemented.
    const BoolCase flags[] = {{PORT_INFO_LITTLE_ENDIAN, true}, {PORT_INFO_BIG_ENDIAN, false},
                              {PORT_INFO_ACCESS_READ, true},   {PORT_INFO_ACCESS_WRITE, true},
                              {PORT_INFO_ACCESS_NA, false},    {PORT_INFO_ACCESS_NI, false}};
    for (const BoolCase& c : flags)
    {
        SCOPED_TRACE(c.cmd);
        int32_t type = 0;
        // Starts as neither 0 nor 1, so a call that succeeds without writing the flag fails the
        // comparison.
        uint8_t value = 0xEE;
        uint64_t size = 1;
        ASSERT_EQ(0, module->GetPortInfo(c.cmd, &type, &value, &size));
        EXPECT_EQ(INFO_DATATYPE_BOOL8, type);
        EXPECT_EQ(c.value ? 1 : 0, value);
    }
    // Tries an unknown command on the positive side and a negative one; both have to end in the
    // same error.
    for (int32_t cmd : {13, -1})
    {
        int32_t type = 0;
        char text[64];
        uint64_t size = sizeof text;
        EXPECT_EQ(-1003, module->GetPortInfo(cmd, &type, text, &size));
        EXPECT_EQ("GetPortInfo: unknown port info command requested", LastErrorText());
    }
}

TEST(PortTest, PortWithoutImplementationRefusesEverything)
{
    auto module = MakeModule(false);
    uint8_t data[4] = {};
    uint64_t size = 4;
    EXPECT_EQ(-1003, module->ReadPort(0xF0000000, data, &size));
    EXPECT_EQ("Port functionality not implemented for this module.", LastErrorText());
    EXPECT_EQ(0u, size);
    // The refused read has set size to 0, so it is restored before each further call. Otherwise
    // the next call would pass an empty buffer rather than a valid request.
    size = 4;
    EXPECT_EQ(-1003, module->WritePort(0x0E000000, data, &size));
    int32_t type = 0;
    size = 4;
    EXPECT_EQ(-1003, module->GetPortInfo(PORT_INFO_ID, &type, data, &size));
    EXPECT_EQ("Port functionality not implemented for this module.", LastErrorText());
}

TEST(PortTest, ReadsOfTheXmlAndReadZeroRegisters)
{
    auto module = MakeModule();
    // The eight spare bytes act as a guard. With the 45-character text, xml[45] must still be '#'
    // after the read, which shows that nothing was written past the register.
    std::vector<char> xml(module->xml.size() + 8, '#');
    uint64_t size = module->xml.size();
    ASSERT_EQ(0, module->ReadPort(0xF0000000, xml.data(), &size));
    EXPECT_EQ(module->xml, std::string(xml.data(), size));
    EXPECT_EQ('#', xml[size]) << "no terminating NUL inside the register";

    // A read inside the XML register gives that slice of the text.
    char piece[5] = {};
    // Offset 8 with length 4 gives "rDes" from "<RegisterDescription". The fifth byte of piece
    // stays 0 and ends the string for the comparison.
    size = 4;
    ASSERT_EQ(0, module->ReadPort(0xF0000000 + 8, piece, &size));
    EXPECT_EQ(module->xml.substr(8, 4), piece);

    // Filled with ones, because a buffer that already held zeros would match even if the read
    // wrote nothing.
    uint8_t zero[4] = {1, 1, 1, 1};
    size = 4;
    ASSERT_EQ(0, module->ReadPort(0x0F000000, zero, &size));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(zero, zero + 4));

    // A zero size counts as an invalid argument, not as an empty read that succeeds.
    size = 0;
    EXPECT_EQ(-1009, module->ReadPort(0x0F000000, zero, &size));
    EXPECT_EQ("ReadPort: invalid buffer/size pointer", LastErrorText());
    EXPECT_EQ(0u, size);
    EXPECT_EQ(-1009, module->ReadPort(0x0F000000, nullptr, &size));
    EXPECT_EQ(-1009, module->ReadPort(0x0F000000, zero, nullptr));

    // A refused read reports the map's code with the size set to 0.
    size = 4;
    // The address directly after the 4-byte read-zero register belongs to no register, hence
    // -1015. Writing to the read-zero register itself fails with -1005, as it is read-only.
    EXPECT_EQ(-1015, module->ReadPort(0x0F000004, zero, &size));
    EXPECT_EQ(0u, size);
    size = 4;
    EXPECT_EQ(-1005, module->WritePort(0x0F000000, zero, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(-1009, module->WritePort(0x0F000000, nullptr, &size));
    EXPECT_EQ("WritePort: invalid buffer/size pointer", LastErrorText());
}

TEST(PortTest, StackedReadStopsAtTheFirstFailure)
{
    auto module = MakeModule();
    // The value 9 marks untouched memory, so each buffer shows whether its entry was carried out.
    uint8_t zero[4] = {9, 9, 9, 9}, gap[4] = {9, 9, 9, 9}, xml[4] = {9, 9, 9, 9};
    S_PORT_REGISTER_STACK_ENTRY entries[3] = {
        {0x0F000000, zero, 4}, {0x0F000004, gap, 4}, {0xF0000000, xml, 4}};
    uint64_t count = 3;
    // The count comes back as the number of entries completed before the failure, here 1. The
    // third entry is valid by itself but is never reached, so its buffer keeps the 9s.
    EXPECT_EQ(-1015, module->ReadPortStacked(entries, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0, zero[0]);
    EXPECT_EQ(9, gap[0]);
    EXPECT_EQ(9, xml[0]);
    EXPECT_EQ(4u, entries[1].Size) << "the failed entry's size is left as it was";

    // An empty stack succeeds and does nothing, although the array still contains the failing
    // entry.
    count = 0;
    EXPECT_EQ(0, module->ReadPortStacked(entries, &count));
    EXPECT_EQ(0u, count);

    EXPECT_EQ(-1009, module->ReadPortStacked(nullptr, &count));
    EXPECT_EQ("ReadPortStacked: invalid pointer to register entries or their size", LastErrorText());
    EXPECT_EQ(-1009, module->WritePortStacked(entries, nullptr));
    EXPECT_EQ("WritePortStacked: invalid pointer to register entries or their size", LastErrorText());

    // Without the gap in between, the same two registers are read in one call and the count stays
    // at 2.
    S_PORT_REGISTER_STACK_ENTRY good[2] = {{0x0F000000, zero, 4}, {0xF0000000, xml, 4}};
    count = 2;
    EXPECT_EQ(0, module->ReadPortStacked(good, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(module->xml.substr(0, 4), std::string(reinterpret_cast<char*>(xml), 4));
}

TEST(PortTest, StackedEntriesAreCheckedBeforeTheHook)
{
    auto module = MakeModule();
    uint8_t data[4] = {};
    struct Case
    {
        const char* name;
        void* buffer;
        size_t size;
    };
    const Case cases[] = {{"null buffer", nullptr, 4}, {"zero size", data, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool write : {false, true})
        {
            // The first entry is valid for the direction, the second is the bad one.
            S_PORT_REGISTER_STACK_ENTRY entries[2] = {{write ? 0x0E000004u : 0x0F000000u, data, 4},
                                                      {0x0F000000, c.buffer, c.size}};
            uint64_t count = 2;
            const int32_t code =
                write ? module->WritePortStacked(entries, &count) : module->ReadPortStacked(entries, &count);
            EXPECT_EQ(-1009, code);
            // One completed entry shows that the arguments are checked entry by entry as the stack
            // is worked through, not for the whole stack in advance.
            EXPECT_EQ(1u, count);
            EXPECT_EQ(std::string(write ? "WritePortStacked" : "ReadPortStacked") +
                          ": invalid buffer or size in register entry",
                      LastErrorText());
        }
    }
}

// Start commands ask the custom hook first and the core hook second; end commands run the other
// way round. If core refuses a start, the custom end hook is called to undo the custom start. If
// custom refuses, core is not asked at all. A refusal at the end cuts the sequence short but the
// write still returns 0.
TEST(PortTest, PersistenceAndStreamingSequences)
{
    struct Case
    {
        const char* name;
        uint64_t address;
        bool core_ok;
        bool custom_ok;
        int32_t code;
        std::vector<std::string> hooks;
        const char* message;
    };
    const Case cases[] = {
        {"persistence start",
         0x0E000000,
         true,
         true,
         0,
         {"custom persist start", "core persist start"},
         nullptr},
        {"persistence start, core refuses",
         0x0E000000,
         false,
         true,
         -1005,
         {"custom persist start", "core persist start", "custom persist end"},
         "Core features refused to prepare for feature persistence operation."},
        {"persistence start, custom refuses",
         0x0E000000,
         true,
         false,
         -1005,
         {"custom persist start"},
         "TL-specific features refused to prepare for feature persistence operation."},
        {"persistence end", 0x0E000004, true, true, 0, {"core persist end", "custom persist end"}, nullptr},
        {"persistence end, core refuses: still succeeds",
         0x0E000004,
         false,
         true,
         0,
         {"core persist end"},
         nullptr},
        {"streaming start, core refuses",
         0x0E000008,
         false,
         true,
         -1005,
         {"custom stream start", "core stream start", "custom stream end"},
         "Core registers refused to prepare for register streaming operation."},
        {"streaming start, custom refuses",
         0x0E000008,
         true,
         false,
         -1005,
         {"custom stream start"},
         "TL-specific registers refused to prepare for register streaming operation."},
        {"streaming end, custom refuses: still succeeds",
         0x0E00000C,
         true,
         false,
         0,
         {"core stream end", "custom stream end"},
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a new module, so the hook log starts empty and holds only the calls of
        // this one write.
        auto module = MakeModule();
        // The switches are set after construction, since the hooks read them at the moment they
        // are called.
        module->core_ok = c.core_ok;
        module->custom_ok = c.custom_ok;
        const uint32_t one = 1;
        uint64_t size = 4;
        EXPECT_EQ(c.code, module->WritePort(c.address, &one, &size));
        EXPECT_EQ(c.hooks, module->hooks);
        if (c.message != nullptr)
        {
            EXPECT_EQ(c.message, LastErrorText());
        }
    }
}

// Runs the same three threads once for each way of taking the lock, so both ways have to block all
// the work.
TEST(PortTest, PortAndRegistrationWaitForTheModuleLock)
{
    auto module = MakeModule();
    // The handle's lock and GetInstLock are one lock: holding either keeps port and event work out.
    struct Holder
    {
        const char* name;
        std::function<void()> lock;
        std::function<void()> unlock;
    };
    const Holder holders[] = {
        {"handle lock", [&] { module->Lock(); }, [&] { module->Unlock(); }},
        {"instance lock", [&] { module->GetInstLock().Lock(); }, [&] { module->GetInstLock().Unlock(); }},
    };
    for (const Holder& holder : holders)
    {
        SCOPED_TRACE(holder.name);
        std::atomic<int> done{0};
        // Taken before the threads start, so that none of them can finish its work ahead of the
        // check.
        holder.lock();
        std::thread reader(
            [&]
            {
                uint8_t zero[4];
                uint64_t size = 4;
                // The result is not examined in the worker threads; what counts is whether the
                // call gets through while the lock is held.
                module->ReadPort(0x0F000000, zero, &size);
                ++done;
            });
        std::thread registrar(
            [&]
            {
                SharedPointer<GenTLEvent> event;
                module->GetEventToRegister(EVENT_ERROR, event);
                ++done;
            });
        std::thread opener(
            [&]
            {
                module->IsOpen();
                ++done;
            });
        // Gives the threads time to reach the lock. If one of the calls did not wait for it, done
        // would already be above 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(0, done.load()) << "work ran while another thread held the module lock";
        // The lock is recursive: the holder may use the port itself.
        uint8_t zero[4];
        uint64_t size = 4;
        EXPECT_EQ(0, module->ReadPort(0x0F000000, zero, &size));
        // The release has to come before the joins, as the blocked threads could not end
        // otherwise. The joins in turn have to come before the end of the loop body, because the
        // threads refer to done.
        holder.unlock();
        reader.join();
        registrar.join();
        opener.join();
        // All three calls complete after the release, so they were only held up and not lost.
        EXPECT_EQ(3, done.load());
    }
}
