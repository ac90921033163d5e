// Call and result lines of the tracing layer, over a stub service; outputs are pre-filled by the
// test as a real service would leave them.
#include "GenTLSrvLogged.h"
#include "Logger.h"
#include "CaptureStderr.h"
#include "StubSrv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace GenTLCore;

namespace
{

// Each captured line is checked against the 20-character prefix before the prefix is stripped. A
// line that fails the check stays in the result with a visible mark, so the comparison in the test
// fails and shows the whole line. A line shorter than 20 characters fails the check too, and an
// empty capture gives an empty vector.
std::vector<std::string> Texts(const std::string& captured)
{
    std::vector<std::string> texts;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line))
        texts.push_back(line.compare(0, 20, "TLCall      Info    ") == 0 ? StripLogPrefix(line)
                                                                         : "<bad prefix> " + line);
    return texts;
}

// Addresses differ from run to run, so expected lines are put together at run time with the stream
// formatting of a pointer. Null pointers don't go through here; the expected texts spell them as a
// plain 0.
std::string P(const void* pointer)
{
    std::ostringstream text;
    text << pointer;
    return text.str();
}

} // namespace

class Tracing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The severity level is a global shared by the tests of this program. It is saved here and
        // put back in TearDown, which also runs after a failed assertion, so SilentBelowInfo can
        // lower it without muting the tests that follow.
        saved = tllog_severity_level;
        tllog_severity_level = TLLogInfo;
    }
    void TearDown() override { tllog_severity_level = saved; }

    // The two lines of one traced call.
    std::vector<std::string> Trace(const std::function<void(GenTLSrv&)>& call)
    {
        return Texts(CaptureStderr([&] { call(logged); }));
    }

    // The stub must stay declared before the wrapper: members are built in declaration order and
    // destroyed in reverse, and the wrapper keeps using the stub's address.
    StubSrv stub;
    GenTLSrvLogged logged{&stub};
    uint64_t saved = 0;
};

TEST_F(Tracing, LinesOfEachKind)
{
    struct Case
    {
        const char* what;
        std::function<void(GenTLSrv&)> call;
        std::string callLine;
        std::string resultLine;
    };
    int32_t stringType = INFO_DATATYPE_STRING;
    size_t sizeSix = 6;
    // 200 characters plus the terminator make the 201 seen in both lines, while the dumped text is
    // cut after 128 characters and gets three dots.
    std::string longText(200, 'a');
    size_t longSize = longText.size() + 1;
    // Three bytes are dumped in full. The twenty-byte buffer below shows the limit for raw data:
    // eight bytes, then dots, with the true size still printed after them.
    unsigned char three[3] = {1, 2, 3};
    size_t threeSize = 3;
    unsigned char twenty[20] = {};
    size_t twentySize = 20;
    // The four bytes of this value are expected as 01 00 00 00, which holds on a little-endian
    // machine. A four-byte port buffer is also shown as an unsigned and a signed number.
    uint32_t one = 1;
    size_t fourBytes = 4;
    bool8_t changed = 1;
    size_t* noSize = nullptr;
    PORT_REGISTER_STACK_ENTRY entries[1] = {};

    // The lambdas capture the locals above by reference and the expected texts contain their
    // addresses, so those variables must live, unmoved, until the loop has run. The call line
    // shows sizes as they were before the call, the result line as they are afterwards.
    const Case cases[] = {
        {"no arguments", [](GenTLSrv& s) { s.GCInitLib(); }, "Called GCInitLib ()",
         "...returned 0 [GC_ERR_SUCCESS]"},
        {"size query", [&](GenTLSrv& s) { s.GCGetInfo(TL_INFO_VENDOR, &stringType, nullptr, &sizeSix); },
         "Called GCGetInfo (iInfoCmd=1 [TL_INFO_VENDOR], piType=" + P(&stringType) +
             ", pBuffer=0, piSize=" + P(&sizeSix) + " [6])",
         "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, *piSize=6"},
        {"long string",
         [&](GenTLSrv& s) { s.TLGetInfo(nullptr, TL_INFO_ID, &stringType, &longText[0], &longSize); },
         "Called TLGetInfo (hTL=0, iInfoCmd=0 [TL_INFO_ID], piType=" + P(&stringType) +
             ", pBuffer=" + P(longText.data()) + ", piSize=" + P(&longSize) + " [201])",
         "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer=" +
             std::string(128, 'a') + "..., *piSize=201"},
        {"three bytes", [&](GenTLSrv& s) { s.EventGetData(nullptr, three, &threeSize, 1000); },
         "Called EventGetData (hEvent=0, pBuffer=" + P(three) + ", piSize=" + P(&threeSize) +
             " [3], iTimeout=1000)",
         "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 01 02 03 }, *piSize=3"},
        {"twenty bytes", [&](GenTLSrv& s) { s.EventGetData(nullptr, twenty, &twentySize, 0); },
         "Called EventGetData (hEvent=0, pBuffer=" + P(twenty) + ", piSize=" + P(&twentySize) +
             " [20], iTimeout=0)",
         "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 00 00 00 00 00 00 00 00 ... }, *piSize=20"},
        {"port read", [&](GenTLSrv& s) { s.GCReadPort(nullptr, 0x10000, &one, &fourBytes); },
         "Called GCReadPort (hPort=0, iAddress=0x10000, pBuffer=" + P(&one) + ", piSize=" + P(&fourBytes) +
             " [4])",
         "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ 01 00 00 00 } [1U, 1S], *piSize=4"},
        {"unknown flags, largest count",
         [](GenTLSrv& s) { s.DSStartAcquisition(nullptr, 5, 0xFFFFFFFFFFFFFFFFull); },
         "Called DSStartAcquisition (hDataStream=0, iStartFlags=5 [Unknown], "
         "iNumToAcquire=18446744073709551615)",
         "...returned 0 [GC_ERR_SUCCESS]"},
        {"last error without code pointer", [](GenTLSrv& s) { s.GCGetLastError(nullptr, nullptr, nullptr); },
         "Called GCGetLastError (piErrorCode=0, sErrText=0, piSize=0 [{ null }])",
         "...returned 0 [GC_ERR_SUCCESS]*piErrorCode={ null }, *sErrText={ null }"},
        {"changed flag", [&](GenTLSrv& s) { s.TLUpdateInterfaceList(nullptr, &changed, 500); },
         "Called TLUpdateInterfaceList (hTL=0, pbChanged=" + P(&changed) + ", iTimeout=500)",
         "...returned 0 [GC_ERR_SUCCESS], pbChanged=true"},
        {"stacked read without count", [&](GenTLSrv& s) { s.GCReadPortStacked(nullptr, entries, noSize); },
         "Called GCReadPortStacked (hPort=0, pEntries=" + P(entries) + ", *piNumEntries={ null })",
         "...returned 0 [GC_ERR_SUCCESS], *pEntries={ unknown buffer size }, *piNumEntries={ null }"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto lines = Trace(c.call);
        // A fatal check, because the next two lines index the vector and a missing line would be
        // read out of bounds.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.callLine);
        EXPECT_EQ(lines[1], c.resultLine);
    }
}

TEST_F(Tracing, ResultCodesAreNamed)
{
    // The number is printed whether or not it has a name. -5 and -1023, the latter one step past
    // GC_ERR_BUSY, must come out as Unknown and not borrow a neighbour's name.
    const std::pair<GC_ERROR, std::string> cases[] = {
        {GC_ERR_TIMEOUT, "...returned -1011 [GC_ERR_TIMEOUT]"},
        {GC_ERR_BUSY, "...returned -1022 [GC_ERR_BUSY]"},
        {-5, "...returned -5 [Unknown]"},
        {-1023, "...returned -1023 [Unknown]"},
    };
    for (const auto& c : cases)
    {
        stub.result = c.first;
        const auto lines = Trace([](GenTLSrv& s) { s.EventKill(nullptr); });
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.second);
    }
}

// A service that reports more data than the caller declared room for.
class OverreportingSrv : public StubSrv
{
public:
    // The buffer parameter is left unnamed because nothing is written to it; only the reported
    // type and size are false to the caller's two bytes.
    GC_ERROR GCGetInfo(TL_INFO_CMD, INFO_DATATYPE* type, void*, size_t* size) override
    {
        *type = INFO_DATATYPE_UINT64;
        *size = 8;
        return 0;
    }
    GC_ERROR GCReadPort(PORT_HANDLE, uint64_t, void*, size_t* size) override
    {
        *size = 16;
        return 0;
    }
};

// The room the caller declared must be noted before the inner call, since the service overwrites
// the size. With 2 bytes declared and 8 reported, an integer of 8 bytes can't be read at all; with
// 16 reported, a raw dump stops after the 2 declared bytes.
TEST_F(Tracing, ResultDumpsReadNoMoreThanTheCallerDeclared)
{
    OverreportingSrv over;
    GenTLSrvLogged tracer(&over);
    int32_t type = 0;
    unsigned char small[2] = {0xaa, 0xbb};
    size_t size = sizeof small;
    auto lines = Texts(CaptureStderr([&] { tracer.GCGetInfo(TL_INFO_ID, &type, small, &size); }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "...returned 0 [GC_ERR_SUCCESS], *piType=8 [INFO_DATATYPE_UINT64], *pBuffer={ not readable }, "
              "*piSize=8");

    // The call before left 8 in the variable. Without this reset the tracer would be told of 8
    // bytes of room in a 2-byte array.
    size = sizeof small;
    lines = Texts(CaptureStderr([&] { tracer.GCReadPort(nullptr, 0, small, &size); }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned 0 [GC_ERR_SUCCESS], *pBuffer={ aa bb }, *piSize=16");
}

TEST_F(Tracing, SilentBelowInfo)
{
    tllog_severity_level = TLLogWarning;
    // An error code is used so that the last check can tell a forwarded result from a default 0.
    stub.result = GC_ERR_IO;
    GC_ERROR result = 0;
    const std::string captured = CaptureStderr([&] { result = logged.GCInitLib(); });
    EXPECT_EQ(captured, "");
    EXPECT_EQ(result, GC_ERR_IO) << "the inner result is returned unchanged";
}

TEST(TraceFormatting, Helpers)
{
    int32_t type = INFO_DATATYPE_FLOAT64;
    double value = 1.0 / 3.0;
    size_t size = 8;
    EXPECT_EQ(DumpInfoBuffer(&value, &type, &size), "0.333333");
    // Without a type the bytes can't be interpreted, so a text stands in for the value even though
    // buffer and size are valid.
    EXPECT_EQ(DumpInfoBuffer(&value, nullptr, &size), "{ unknown command datatype }");
    type = INFO_DATATYPE_BOOL8;
    bool8_t flag = 1;
    EXPECT_EQ(DumpInfoBuffer(&flag, &type, &size), "1");
    type = 2; // string list: no name, dumped as bytes
    EXPECT_EQ(DumpInfoCmdVals(&type, nullptr, nullptr),
              "*piType=2 [Unknown], *pBuffer={ null }, *piSize={ null }");
    // A size of zero with a valid buffer gives empty braces, which keeps it apart from the null
    // pointer case.
    size = 0;
    EXPECT_EQ(DumpInfoBuffer(&value, &type, &size), "{ }");
    // -2 in 16 bits is 0xFFFE: low byte first it reads fe ff, and without a sign it is 65536 - 2 =
    // 65534.
    int16_t negative = -2;
    size = 2;
    EXPECT_EQ(DumpGenericBufferWithDeref(&negative, &size), "{ fe ff } [65534U, -2S]");
    EXPECT_EQ(RetValToStr(0), "GC_ERR_SUCCESS");
    EXPECT_EQ(RetValToStr(-1001), "GC_ERR_ERROR");
    bool yes = true;
    EXPECT_EQ(DumpDereferencedPointer(&yes), "true");
    // The template argument has to be given because a bare nullptr has no pointee type to deduce.
    EXPECT_EQ(DumpDereferencedPointer<unsigned int>(nullptr), "{ null }");
}
