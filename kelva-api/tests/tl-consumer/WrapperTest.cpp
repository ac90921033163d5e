// The call wrapper: the code-to-exception table with the producer's own text, the checked
// conversions (type and size), and two-pass queries against the fake producer.
#include "TLWrapper.h"

#include "ErrorHandling.h"
#include "GenTL.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{

using namespace Kelva;
using GENICAM_NAMESPACE::GenericException;

// Keeps the library initialised around each test, because the producer refuses calls outside that
// span. Tests that need it closed use plain TEST instead.
class WrapperTest : public ::testing::Test
{
protected:
    void SetUp() override { wrapper.GCInitLib(); }
    void TearDown() override { wrapper.GCCloseLib(); }

    TLWrapper wrapper;
};

struct ErrorCase
{
    int32_t code;
    const char* kind; // exception-type text; "" for the plain GenericException
    std::function<bool(const GenericException&)> isKind;
};

// The cast also accepts classes derived from E. Every exception here derives from
// GenericException, so the one case that expects exactly that class compares typeid instead.
template <typename E> std::function<bool(const GenericException&)> Is()
{
    return [](const GenericException& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

TEST_F(WrapperTest, EveryErrorCodeRaisesItsExceptionWithTheProducersText)
{
    using namespace GENICAM_NAMESPACE;
    // Several codes share an exception class, so callers can tell those apart only by the text.
    // Both the C++ type and the type name that the exception reports are checked.
    const ErrorCase cases[] = {
        {-1001, "", [](const GenericException& e) { return typeid(e) == typeid(GenericException); }},
        {-1002, "RuntimeException", Is<RuntimeException>()},
        {-1003, "RuntimeException", Is<RuntimeException>()},
        {-1004, "AccessException", Is<AccessException>()},
        {-1005, "AccessException", Is<AccessException>()},
        {-1006, "InvalidArgumentException", Is<InvalidArgumentException>()},
        {-1007, "InvalidArgumentException", Is<InvalidArgumentException>()},
        {-1008, "RuntimeException", Is<RuntimeException>()},
        {-1009, "InvalidArgumentException", Is<InvalidArgumentException>()},
        {-1010, "RuntimeException", Is<RuntimeException>()},
        {-1011, "TimeoutException", Is<TimeoutException>()},
        {-1012, "RuntimeException", Is<RuntimeException>()},
        {-1013, "RuntimeException", Is<RuntimeException>()},
        {-1014, "RuntimeException", Is<RuntimeException>()},
        {-1015, "InvalidArgumentException", Is<InvalidArgumentException>()},
        {-1016, "BadAllocException", Is<BadAllocException>()},
        {-1017, "OutOfRangeException", Is<OutOfRangeException>()},
        {-1018, "RuntimeException", Is<RuntimeException>()},
        {-1019, "InvalidArgumentException", Is<InvalidArgumentException>()},
        {-1020, "RuntimeException", Is<RuntimeException>()},
        {-1021, "RuntimeException", Is<RuntimeException>()},
        {-1022, "RuntimeException", Is<RuntimeException>()},
        {-1023, "RuntimeException", Is<RuntimeException>()},
        {-10000, "RuntimeException", Is<RuntimeException>()},
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The text contains %s and %d on purpose. If it were used as a format string on its way
        // into the exception it would come out altered, and the comparison below would fail.
        const std::string text = "producer says %s and %d for " + std::to_string(c.code);
        // Sets the producer's last error directly, so codes that are hard to provoke can be tested
        // too. CheckError then gets the text from the producer.
        GenTLCore::SetTLErrorInfo(c.code, text);
        try
        {
            wrapper.CheckError(c.code);
            ADD_FAILURE() << "no exception";
        }
        catch (const GenericException& e)
        {
            EXPECT_TRUE(c.isKind(e)) << typeid(e).name();
            EXPECT_EQ(text, e.GetDescription());
            EXPECT_STREQ(c.kind, e.GetExceptionType());
            // The exception must carry the place where it was raised, so an empty file name or a
            // line of 0 counts as a failure.
            EXPECT_NE(std::string(), e.GetSourceFileName());
            EXPECT_GT(e.GetSourceLine(), 0u);
        }
    }
    // Code 0 is success and must pass even though the last planted error is still set.
    EXPECT_NO_THROW(wrapper.CheckError(0));
}

TEST_F(WrapperTest, RealProducerFailureCarriesItsMessage)
{
    try
    {
        // The error comes from the producer itself here, so its exact wording is left open and
        // only an empty text is refused.
        wrapper.TLGetNumInterfaces(nullptr);
        FAIL() << "a null system handle was accepted";
    }
    catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
    {
        EXPECT_NE(std::string(), e.GetDescription());
    }
}

TEST(WrapperNoLibrary, ErrorWithoutLibraryRaisesByTheCodePassedIn)
{
    TLWrapper wrapper;
    // Before GCInitLib the producer refuses GCGetLastError itself: the text is empty.
    try
    {
        // With no text to be had, the code passed in still has to select the exception class.
        wrapper.CheckError(GenTL::GC_ERR_TIMEOUT);
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::TimeoutException& e)
    {
        EXPECT_STREQ("", e.GetDescription());
    }
}

// Once the system is disposed the library is closed: it refuses every call and its own error
// query, and a module still held says why instead of raising an empty text.
TEST(WrapperNoLibrary, CallsAfterTheLibraryClosedSayTheSystemWasDisposed)
{
    TLWrapper wrapper;
    wrapper.GCInitLib();
    // The handle stays in the test's hands after the library is closed, like a module that
    // outlives its system.
    void* system = wrapper.TLOpen();
    wrapper.GCCloseLib();
    try
    {
        wrapper.TLGetNumInterfaces(system);
        FAIL() << "a closed library answered";
    }
    catch (const GENICAM_NAMESPACE::RuntimeException& e)
    {
        EXPECT_STREQ("the system was disposed", e.GetDescription());
    }
}

// Builds an answer by hand, so the conversions can be tested with types and lengths that a
// producer would not give, and without an initialised library.
InfoResult Answer(int32_t type, std::vector<uint8_t> bytes)
{
    InfoResult r;
    r.type = type;
    r.data = std::move(bytes);
    return r;
}

// Copies the value in the byte order of the host, the order in which the conversions read it back.
template <typename T> std::vector<uint8_t> Bytes(T value)
{
    std::vector<uint8_t> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return data;
}

TEST(WrapperConversions, EachAcceptsOneTypeAndAFullWidthAnswer)
{
    TLWrapper w;
    // All eight bytes differ, so a cut or swapped value would not compare equal.
    const uint64_t big = 0x1122334455667788ull;
    // Pairs each conversion with the one type it accepts and a valid answer. The results are
    // thrown away here, since this part is about acceptance; the values are checked after the
    // loop.
    struct Case
    {
        const char* name;
        std::function<void(const InfoResult&)> convert;
        int32_t type;
        std::vector<uint8_t> good;
    };
    const Case cases[] = {
        {"ToRawPtr", [&](const InfoResult& r) { w.ToRawPtr(r); }, GenTL::INFO_DATATYPE_PTR, Bytes<void*>(&w)},
        {"ToSizet", [&](const InfoResult& r) { w.ToSizet(r); }, GenTL::INFO_DATATYPE_SIZET, Bytes<size_t>(42)},
        {"ToInt32", [&](const InfoResult& r) { w.ToInt32(r); }, GenTL::INFO_DATATYPE_INT32, Bytes<int32_t>(-5)},
        {"ToBool", [&](const InfoResult& r) { w.ToBool(r); }, GenTL::INFO_DATATYPE_BOOL8, Bytes<uint8_t>(1)},
        {"ToUint32", [&](const InfoResult& r) { w.ToUint32(r); }, GenTL::INFO_DATATYPE_UINT32, Bytes<uint32_t>(7)},
        {"ToUint64", [&](const InfoResult& r) { w.ToUint64(r); }, GenTL::INFO_DATATYPE_UINT64, Bytes<uint64_t>(big)},
        {"ToString", [&](const InfoResult& r) { w.ToString(r); }, GenTL::INFO_DATATYPE_STRING, {'a', 0}},
    };
    // These numbers follow the order of the name table in DataTypeNames, so 1 is String, 8 is
    // Uint64 and 12 is Sizet.
    const int32_t allTypes[] = {1, 3, 5, 6, 7, 8, 10, 11, 12};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(c.convert(Answer(c.type, c.good)));
        for (int32_t other : allTypes)
        {
            if (other == c.type)
                continue;
            try
            {
                // Sixteen bytes are enough for any of the conversions, so the refusal can only
                // come from the type.
                c.convert(Answer(other, std::vector<uint8_t>(16, 0)));
                ADD_FAILURE() << "type " << other << " accepted";
            }
            catch (const GENICAM_NAMESPACE::LogicalErrorException& e)
            {
                EXPECT_STREQ("Bad info data type conversion.", e.GetDescription());
            }
        }
        // A short answer is refused, never over-read (strings have no width).
        if (c.type != GenTL::INFO_DATATYPE_STRING)
        {
            // One byte below the full width: 7 bytes for a uint64_t, and none at all for a bool.
            std::vector<uint8_t> shortAnswer(c.good.begin(), c.good.end() - 1);
            EXPECT_THROW(c.convert(Answer(c.type, shortAnswer)), GENICAM_NAMESPACE::LogicalErrorException);
        }
    }
    EXPECT_EQ(big, w.ToUint64(Answer(GenTL::INFO_DATATYPE_UINT64, Bytes<uint64_t>(big))));
    EXPECT_EQ(size_t(42), w.ToSizet(Answer(GenTL::INFO_DATATYPE_SIZET, Bytes<size_t>(42))));
    EXPECT_EQ(-5, w.ToInt32(Answer(GenTL::INFO_DATATYPE_INT32, Bytes<int32_t>(-5))));
    EXPECT_EQ(static_cast<void*>(&w), w.ToRawPtr(Answer(GenTL::INFO_DATATYPE_PTR, Bytes<void*>(&w))));
    // A true value need not be 1: the byte 2 must convert to true as well.
    EXPECT_TRUE(w.ToBool(Answer(GenTL::INFO_DATATYPE_BOOL8, {2})));
    EXPECT_FALSE(w.ToBool(Answer(GenTL::INFO_DATATYPE_BOOL8, {0})));
}

TEST(WrapperConversions, StringsStopAtTheFirstZeroAndNeverReadPastTheAnswer)
{
    TLWrapper w;
    // The first zero ends the text, so the 'c' after it is dropped. The next answer has no zero
    // and must end with its third byte, and an empty one gives an empty string.
    EXPECT_EQ("ab", w.ToString(Answer(GenTL::INFO_DATATYPE_STRING, {'a', 'b', 0, 'c', 0})));
    EXPECT_EQ("abc", w.ToString(Answer(GenTL::INFO_DATATYPE_STRING, {'a', 'b', 'c'})));
    EXPECT_EQ("", w.ToString(Answer(GenTL::INFO_DATATYPE_STRING, {})));
}

TEST(WrapperConversions, DataTypeNames)
{
    // The position in this table is the numeric type value, from 0 for Unknown to 14 for Ptrdiff.
    const char* names[] = {"Unknown", "String", "Stringlist", "Int16", "Uint16", "Int32", "Uint32", "Int64",
                           "Uint64",  "Float64", "Ptr",       "Bool",  "Sizet",  "Buffer", "Ptrdiff"};
    for (int i = 0; i < 15; ++i)
        EXPECT_STREQ(names[i], TLWrapper::ResolveInfoDataTypeString(i));
    // The values just outside the table, 15 and -1, must throw and not index past either end.
    EXPECT_THROW(TLWrapper::ResolveInfoDataTypeString(15), GENICAM_NAMESPACE::LogicalErrorException);
    EXPECT_THROW(TLWrapper::ResolveInfoDataTypeString(-1), GENICAM_NAMESPACE::LogicalErrorException);
}

TEST_F(WrapperTest, TwoPassQueriesReturnTheProducersAnswer)
{
    InfoResult vendor = wrapper.GCGetInfo(GenTL::TL_INFO_VENDOR);
    EXPECT_EQ(GenTL::INFO_DATATYPE_STRING, vendor.type);
    EXPECT_EQ("FakeVendor", wrapper.ToString(vendor));
    // The reported size counts the closing zero: 10 characters and 1 make 11 bytes, and ToString
    // drops the last one.
    EXPECT_EQ(vendor.data.size(), std::string("FakeVendor").size() + 1);
    // A SIZET answer is no UINT64 one.
    void* system = wrapper.TLOpen();
    EXPECT_THROW(wrapper.ToUint64(wrapper.TLGetInfo(system, GenTL::TL_INFO_CHAR_ENCODING)),
                 GENICAM_NAMESPACE::LogicalErrorException);
    // The value 4 names no module that can be queried. The result is a standard C++ exception, not
    // a GenICam one, so a handler for GenericException would not catch it.
    EXPECT_THROW(wrapper.GenericGetInfo(static_cast<Module_t>(4), system, 0), std::out_of_range);
    wrapper.TLClose(system);
}

} // namespace
