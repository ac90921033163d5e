/*
 * Checks how a GenTLRegisterMap turns byte spans into typed register hooks, using a subclass that
 * logs each hook call. The tests compare return codes, error texts, delivered bytes and the exact
 * call sequence, so a hook that runs too early or too often fails a test even if the bytes are
 * right. Rows of the read and write tables each get a fresh map, because writes change the stored
 * values and the log grows with each access. Smaller maps at the end cover an empty map and the
 * base class's own hooks.
 */
#include "RegisterMaps.h"

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace GenTLCore;

namespace
{

// These 22 characters set the size of the XML register, and with it the end address that the
// bounds cases are computed from.
const std::string xml_text = "<RegisterDescription/>";

// A map whose hooks keep values per identifier and record every call in order.
class RecordingMap : public GenTLRegisterMap
{
public:
    RecordingMap()
    {
        // Columns are identifier, type, address, size and access. The pair 9999 and 10000 marks
        // the border between the core hooks and the custom hooks. The accepted rows leave a gap at
        // 0x08..0x0F and another from 0x58 up to the XML register, and the gap cases depend on
        // both.
        AddRegisterSet({
            {1, UINT32, 0x00, 0, RW},
            {2, UINT32, 0x04, 0, RO},
            {50, UINT32, 0x02, 0, RW}, // overlaps 1 and 2: dropped
            {3, STRING, 0x10, 32, RW},
            {4, STRING, 0x30, 8, WO},
            {5, UINT64, 0x38, 0, RW},
            {6, INT32, 0x40, 0, DYNAMIC},
            {7, UINT32, 0x44, 16, WO},                   // numeric rows ignore the size field
            {60, static_cast<RegType>(7), 0x100, 4, RW}, // unknown type: skipped
            {10000, INT64, 0x48, 0, RO},
            {9999, UINT32, 0x50, 0, RW},
            {10001, UINT32, 0x54, 0, RW},
        });
        AddStringRegister(xml_port_address, xml_text.size(), RO, 8);
        FinalizeRegMap();
        // Values are kept as 64 bits and narrowed when read. Register 6 holds 0xFFFFFFFE, which
        // ReadNumber turns into the int32 -2, so a read must deliver FE FF FF FF. The -5 of
        // register 10000 fills all eight bytes.
        numbers = {{1, 0x11223344},
                   {2, 0x55667788},
                   {5, 0x0102030405060708},
                   {6, static_cast<uint32_t>(-2)},
                   {7, 0},
                   {9999, 0xCAFEF00D},
                   {10000, static_cast<uint64_t>(-5)}};
        strings = {{3, "abc"}, {4, ""}, {8, xml_text}};
    }

    // Answers from one field whatever the identifier. Register 6 is the only DYNAMIC row, so
    // changing the field between two calls changes the access of that register alone.
    RegAccess GetRegAccessMode(uint32_t) override { return dynamic_access; }

    int32_t DoReadRegister(uint32_t id, std::string& value) override
    {
        // The call is logged before it can fail, so a failing hook still shows up in the expected
        // sequence, and the value stays untouched.
        if (Record("r", id) != 0)
            return fail_code;
        value = strings[id];
        return 0;
    }
    int32_t DoReadRegister(uint32_t id, uint64_t& value) override { return ReadNumber(id, value); }
    int32_t DoReadRegister(uint32_t id, uint32_t& value) override { return ReadNumber(id, value); }
    int32_t DoReadRegister(uint32_t id, int32_t& value) override { return ReadNumber(id, value); }
    int32_t DoWriteRegister(uint32_t id, const std::string& value) override
    {
        if (Record("w", id, value) != 0)
            return fail_code;
        strings[id] = value;
        return 0;
    }
    int32_t DoWriteRegister(uint32_t id, uint64_t value) override { return WriteNumber(id, value); }
    int32_t DoWriteRegister(uint32_t id, uint32_t value) override { return WriteNumber(id, value); }
    int32_t DoWriteRegister(uint32_t id, int32_t value) override { return WriteNumber(id, value); }
    // This is the one custom hook overridden here. It serves register 10000, while the UINT32
    // register 10001 falls through to the base class, whose error the tables expect.
    int32_t DoReadCustomRegister(uint32_t id, int64_t& value) override { return ReadNumber(id, value); }

    std::map<uint32_t, uint64_t> numbers;
    std::map<uint32_t, std::string> strings;
    // A read of register 1 is logged as "r1", a write as "w1=ddccbbaa", with numbers in
    // hexadecimal and strings as they are.
    std::vector<std::string> calls;
    RegAccess dynamic_access = RO;
    // Zero means that no hook fails, as no row uses identifier 0.
    uint32_t fail_id = 0;
    // Differs from the codes the map itself returns in these tests, so seeing it proves that the
    // hook's own code was passed through.
    static constexpr int32_t fail_code = -1010;

private:
    int32_t Record(const char* kind, uint32_t id, const std::string& value = {})
    {
        std::string call = std::string(kind) + std::to_string(id);
        if (*kind == 'w')
            call += "=" + value;
        calls.push_back(call);
        if (id == fail_id)
        {
            // The text is recorded here so that a test can tell whether the map leaves the hook's
            // message in place.
            SetTLErrorInfo(fail_code, "hook failed");
            return fail_code;
        }
        return 0;
    }
    template <typename T> int32_t ReadNumber(uint32_t id, T& value)
    {
        if (Record("r", id) != 0)
            return fail_code;
        value = static_cast<T>(numbers[id]);
        return 0;
    }
    template <typename T> int32_t WriteNumber(uint32_t id, T value)
    {
        char text[32];
        // Leading zeros are not printed: eight bytes of 0x01 appear as "101010101010101", fifteen
        // digits. A 64-bit value needs at most sixteen digits and the NUL, so the array is large
        // enough.
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        if (Record("w", id, text) != 0)
            return fail_code;
        // Stored only after Record agreed, so a refused write leaves the old number in place.
        numbers[id] = static_cast<uint64_t>(value);
        return 0;
    }
};

// Taking int lets a row mix character literals and hexadecimal values above 0x7F without casts.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Pads with NULs or cuts to the given size: Text("abc", 32) is three letters and 29 zero bytes,
// the form in which a string register is read.
std::vector<uint8_t> Text(const std::string& text, size_t size)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.resize(size, 0);
    return out;
}

struct ReadCase
{
    const char* name;
    uint64_t address;
    uint64_t size;
    int32_t code;
    std::vector<uint8_t> expected; // checked on success
    std::vector<std::string> calls;
    const char* message; // checked on failure
};

// Table rows keep c_str() pointers into these strings, so they have to outlive the tables and must
// not be changed.
const std::string bounds_read = "The read request exceeds bounds of the register map.";
const std::string gap_read = "The read request contains invalid addresses.";
const std::string unreadable = "The read request contains unreadable register(s).";

} // namespace

TEST(RegisterMapTest, ReadsFollowTheTable)
{
    // A span is judged as a whole before a hook runs: 16 bytes from 0x38 cover registers 5, 6 and
    // 7, and since 7 is write-only not even 5 is read. Bounds come before the zero size check, so
    // size 0 gives -1009 at the end address but -1015 beyond it. In the wrapping row, 0x10 plus
    // the size comes to 0x0F in 64 bits, which a plain sum would take for an end inside the map.
    const std::vector<ReadCase> cases = {
        {"two adjacent uint32, each lsb first",
         0x00,
         8,
         0,
         Bytes({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}),
         {"r1", "r2"},
         ""},
        {"middle bytes of a uint32", 0x01, 2, 0, Bytes({0x33, 0x22}), {"r1"}, ""},
        {"last byte of one and first of the next", 0x03, 2, 0, Bytes({0x11, 0x88}), {"r1", "r2"}, ""},
        {"whole string register is NUL padded", 0x10, 32, 0, Text("abc", 32), {"r3"}, ""},
        {"string cut inside", 0x11, 4, 0, Text("bc", 4), {"r3"}, ""},
        {"span touching a gap calls no hook", 0x04, 8, -1015, {}, {}, gap_read.c_str()},
        {"read inside a gap", 0x09, 1, -1015, {}, {}, gap_read.c_str()},
        {"write-only string", 0x30, 1, -1005, {}, {}, unreadable.c_str()},
        {"span ending on a write-only register calls no hook", 0x38, 16, -1005, {}, {}, unreadable.c_str()},
        {"dynamic register readable now", 0x40, 4, 0, Bytes({0xFE, 0xFF, 0xFF, 0xFF}), {"r6"}, ""},
        {"custom identifier 10000",
         0x48,
         8,
         0,
         Bytes({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         {"r10000"},
         ""},
        {"core identifier 9999", 0x50, 4, 0, Bytes({0x0D, 0xF0, 0xFE, 0xCA}), {"r9999"}, ""},
        {"custom hook not overridden",
         0x54,
         4,
         -1001,
         {},
         {},
         "Internal error: unexpected uint32 custom register read access"},
        {"gap after the last numeric register", 0x54, 8, -1015, {}, {}, gap_read.c_str()},
        {"XML register ends the map",
         xml_port_address,
         xml_text.size(),
         0,
         Text(xml_text, xml_text.size()),
         {"r8"},
         ""},
        {"one byte past the XML register",
         xml_port_address,
         xml_text.size() + 1,
         -1015,
         {},
         {},
         bounds_read.c_str()},
        {"past end_address", xml_port_address + xml_text.size(), 1, -1015, {}, {}, bounds_read.c_str()},
        {"zero size at a valid address", 0x00, 0, -1009, {}, {}, "The read request of zero size required."},
        {"zero size right at end_address",
         xml_port_address + xml_text.size(),
         0,
         -1009,
         {},
         {},
         "The read request of zero size required."},
        {"zero size beyond the map reports bounds",
         xml_port_address + 0x1000,
         0,
         -1015,
         {},
         {},
         bounds_read.c_str()},
        {"size wrapping the address space", 0x10, ~uint64_t{0}, -1015, {}, {}, bounds_read.c_str()},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingMap map;
        // One extra byte of 0xEE behind the request shows a write past its end. The largest size
        // cannot be allocated, and adding one to it would give 0, so that row gets a single byte
        // and relies on being refused.
        std::vector<uint8_t> out(c.size == ~uint64_t{0} ? 1 : c.size + 1, 0xEE);
        uint64_t size = c.size;
        // Without this, a text left by an earlier row could satisfy the comparison below.
        ModuleTest::ClearLastError();
        EXPECT_EQ(c.code, map.ReadFromRegMap(c.address, out.data(), size));
        // The size variable must keep its value on success and on failure alike.
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.calls, map.calls);
        if (c.code == 0)
        {
            EXPECT_EQ(c.expected, std::vector<uint8_t>(out.begin(), out.begin() + c.size));
            EXPECT_EQ(0xEE, out[c.size]) << "wrote past the request";
        }
        else
        {
            EXPECT_EQ(c.message, ModuleTest::LastErrorText());
            EXPECT_EQ(c.code, ModuleTest::LastError().error_code);
        }
    }
}

TEST(RegisterMapTest, DynamicRegisterAskedAtEveryAccess)
{
    RecordingMap map;
    uint8_t out[4];
    uint64_t size = 4;
    // The map was built while this field was RO, so a refusal now shows that the access is not
    // remembered from the build.
    map.dynamic_access = WO;
    EXPECT_EQ(-1005, map.ReadFromRegMap(0x40, out, size));
    map.dynamic_access = RW;
    EXPECT_EQ(0, map.ReadFromRegMap(0x40, out, size));
    map.dynamic_access = NA;
    const uint8_t in[4] = {1, 0, 0, 0};
    EXPECT_EQ(-1005, map.WriteToRegMap(0x40, in, size));
    EXPECT_EQ("The write request contains unwritable register(s).", ModuleTest::LastErrorText());
}

namespace
{

// The length of data is the size of the request, so a row has no size of its own.
struct WriteCase
{
    const char* name;
    uint64_t address;
    std::vector<uint8_t> data;
    int32_t code;
    std::vector<std::string> calls;
    const char* message;
};

const std::string gap_write = "The write request contains invalid addresses.";
const std::string unwritable = "The write request contains unwritable register(s).";

} // namespace

TEST(RegisterMapTest, WritesFollowTheTable)
{
    // Sixteen characters followed by sixteen NULs. Written over the full 32 bytes they all reach
    // the hook, whereas a shorter text from offset 0 is cut at its closing NUL.
    std::vector<uint8_t> all32 = Text("0123456789abcdef", 32);
    // Register 1 starts as 0x11223344: AA BB at offset 0 replaces the low half and gives
    // 0x1122BBAA, at offset 2 the high half and gives 0xBBAA3344. A 'Z' at offset 5 of "abc" first
    // needs NULs at 3 and 4; that expected string carries its length of 9 because the literal
    // contains NULs. Write-only registers cannot be merged this way, so a partial write to them is
    // refused unless it is text from the start that ends in NUL.
    const std::vector<WriteCase> cases = {
        {"whole uint32", 0x00, Bytes({0xAA, 0xBB, 0xCC, 0xDD}), 0, {"w1=ddccbbaa"}, ""},
        {"partial uint32 is read-modify-write", 0x00, Bytes({0xAA, 0xBB}), 0, {"r1", "w1=1122bbaa"}, ""},
        {"partial uint32 at its top bytes", 0x02, Bytes({0xAA, 0xBB}), 0, {"r1", "w1=bbaa3344"}, ""},
        {"partial write of a write-only numeric register",
         0x44,
         Bytes({1, 2}),
         -1005,
         {},
         "The partial write request not possible on unreadable  numeric register (read-modify-write "
         "needed)."},
        {"read-only register", 0x04, Bytes({1, 2, 3, 4}), -1005, {}, unwritable.c_str()},
        {"span with a read-only register calls no hook",
         0x00,
         std::vector<uint8_t>(8, 1),
         -1005,
         {},
         unwritable.c_str()},
        {"string with a terminating NUL from offset 0", 0x10, Bytes({'x', 'y', 'z', 0}), 0, {"w3=xyz"}, ""},
        {"whole string keeps its NULs",
         0x10,
         all32,
         0,
         {"w3=" + std::string(all32.begin(), all32.end())},
         ""},
        {"one byte inside a string", 0x11, Bytes({'Q'}), 0, {"r3", "w3=aQc"}, ""},
        {"string grown with NULs", 0x15, Bytes({'Z'}), 0, {"r3", std::string("w3=abc\0\0Z", 9)}, ""},
        {"partial write of a write-only string",
         0x31,
         Bytes({'Q'}),
         -1005,
         {},
         "The partial write request not possible on unreadable  string register (read-modify-write needed)."},
        {"NUL-ended text into a write-only string", 0x30, Bytes({'x', 0}), 0, {"w4=x"}, ""},
        {"gap", 0x08, Bytes({1}), -1015, {}, gap_write.c_str()},
        {"past the end",
         xml_port_address + xml_text.size(),
         Bytes({1}),
         -1015,
         {},
         "The write request exceeds bounds of the register map."},
        {"zero size", 0x00, {}, -1009, {}, "The write request of zero size required."},
        {"read-only custom register", 0x48, std::vector<uint8_t>(8, 0), -1005, {}, unwritable.c_str()},
        {"custom write hook not overridden",
         0x54,
         Bytes({1, 2, 3, 4}),
         -1001,
         {},
         "Internal error: unexpected uint32 custom register write access"},
    };
    for (const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingMap map;
        uint64_t size = c.data.size();
        ModuleTest::ClearLastError();
        EXPECT_EQ(c.code, map.WriteToRegMap(c.address, c.data.data(), size));
        EXPECT_EQ(c.data.size(), size);
        EXPECT_EQ(c.calls, map.calls);
        if (c.code != 0)
        {
            EXPECT_EQ(c.message, ModuleTest::LastErrorText());
        }
    }
}

TEST(RegisterMapTest, HookFailureMidwayKeepsEarlierRegistersWritten)
{
    RecordingMap map;
    // With the default RO the whole span would be refused before a hook ran, and the failure
    // midway would never happen.
    map.dynamic_access = RW;
    map.fail_id = 6;
    // Twelve bytes from 0x38 fill register 5 with eight and register 6 with four.
    std::vector<uint8_t> data(12, 0x01);
    uint64_t size = data.size();
    EXPECT_EQ(RecordingMap::fail_code, map.WriteToRegMap(0x38, data.data(), size));
    EXPECT_EQ((std::vector<std::string>{"w5=101010101010101", "w6=1010101"}), map.calls);
    EXPECT_EQ(0x0101010101010101u, map.numbers[5]);
    EXPECT_EQ("hook failed", ModuleTest::LastErrorText());

    // A failing read hook stops the read at once; earlier bytes are already delivered.
    map.calls.clear();
    map.fail_id = 2;
    uint8_t out[8] = {};
    size = 8;
    EXPECT_EQ(RecordingMap::fail_code, map.ReadFromRegMap(0x00, out, size));
    EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), map.calls);
    EXPECT_EQ(0x44, out[0]);
}

TEST(RegisterMapTest, BuildRules)
{
    RecordingMap map;
    EXPECT_EQ(0u, map.GetStartAddress());
    EXPECT_EQ(xml_port_address + xml_text.size(), map.GetEndAddress());

    // The overlapping row 50 never became a register: bytes 2..5 still belong to 1 and 2.
    uint8_t out[4];
    uint64_t size = 4;
    // Had row 50 been kept, these four bytes would have been its own and the log would show "r50".
    ASSERT_EQ(0, map.ReadFromRegMap(0x02, out, size));
    EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), map.calls);

    // The UINT32 row with size 16 covers 4 bytes only, so the INT64 row at 0x48 exists.
    map.calls.clear();
    size = 8;
    uint8_t wide[8];
    // If the size field of row 7 counted, that register would reach from 0x44 to 0x53 and push out
    // the row at 0x48.
    ASSERT_EQ(0, map.ReadFromRegMap(0x48, wide, size));
    EXPECT_EQ((std::vector<std::string>{"r10000"}), map.calls);
}

TEST(RegisterMapTest, EmptyMapRefusesEverything)
{
    struct EmptyMap : GenTLRegisterMap
    {
    } map;
    map.FinalizeRegMap();
    // The refused register must leave no trace: the end address checked below is still 0.
    map.AddSimpleRegister(0x10, 0, RW, STRING, 1); // size 0 is refused
    uint8_t byte = 0;
    uint64_t size = 1;
    EXPECT_EQ(-1015, map.ReadFromRegMap(0, &byte, size));
    EXPECT_EQ(-1015, map.WriteToRegMap(0, &byte, size));
    EXPECT_EQ(0u, map.GetEndAddress());
}

TEST(RegisterMapTest, DefaultHooksNameTheAccess)
{
    struct Bare : GenTLRegisterMap
    {
        Bare()
        {
            // Identifiers 1 and 2 reach the core hooks and 10002 the custom ones, whose messages
            // differ by the word "custom".
            AddStringRegister(0, 4, RW, 1);
            AddInt64Register(8, RW, 2);
            AddStringRegister(16, 4, RW, 10002);
            FinalizeRegMap();
        }
    } map;
    struct Case
    {
        uint64_t address;
        bool write;
        const char* message;
    };
    const Case cases[] = {
        {0, false, "Internal error: unexpected string register read access"},
        {0, true, "Internal error: unexpected string register write access"},
        {8, false, "Internal error: unexpected int64 register read access"},
        {8, true, "Internal error: unexpected int64 register write access"},
        {16, false, "Internal error: unexpected string custom register read access"},
        {16, true, "Internal error: unexpected string custom register write access"},
    };
    for (const Case& c : cases)
    {
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The size always covers the whole register. A partial write would read first and report
        // the read message instead of the expected write message.
        uint64_t size = c.address == 8 ? 8 : 4;
        const int32_t code =
            c.write ? map.WriteToRegMap(c.address, data, size) : map.ReadFromRegMap(c.address, data, size);
        EXPECT_EQ(-1001, code) << c.message;
        EXPECT_EQ(c.message, ModuleTest::LastErrorText());
    }
}
