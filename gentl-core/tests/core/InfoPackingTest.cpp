// Typed info answers: size queries, capacity checks and the recorded messages.
#include "ErrorHandling.h"
#include "GenTLBranding.h"
#include "InfoCommandHandling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace GenTLCore;

namespace
{
// Checks the Report functions that answer info queries: a null buffer asks for the needed size, a
// large enough buffer receives the value, and a refusal gives an error code plus a recorded text.
// The code comes back from the call itself, while LastText fetches the text from GetTLErrorInfo,
// so it is read straight after the call that failed. The branding in force decides whether a
// missing type pointer is refused, so the strict tests need the neutral branding.
std::string LastText()
{
    ErrorInfo info;
    GetTLErrorInfo(info);
    return info.error_text;
}

const char* const numeric_small =
    "A buffer passed to the get-info function is too small to hold given numeric value.";
} // namespace

TEST(InfoPacking, NumericFamily)
{
    struct Case
    {
        const char* what;
        // The lambdas bind the value argument, whose type differs per function, so that one
        // signature fits the whole table.
        std::function<int32_t(int32_t*, void*, size_t*)> pack;
        int32_t type;
        size_t width;
    };
    // The widths of 8 for sizet and ptr hold on a 64-bit build only.
    const Case cases[] = {
        {"int32", [](int32_t* t, void* b, size_t* s) { return ReportInt32Info(t, b, s, -5); },
         INFO_DATATYPE_INT32, 4},
        {"uint32", [](int32_t* t, void* b, size_t* s) { return ReportUint32Info(t, b, s, 5); },
         INFO_DATATYPE_UINT32, 4},
        {"uint64", [](int32_t* t, void* b, size_t* s) { return ReportUint64Info(t, b, s, 5); },
         INFO_DATATYPE_UINT64, 8},
        {"bool8", [](int32_t* t, void* b, size_t* s) { return ReportBool8Info(t, b, s, true); },
         INFO_DATATYPE_BOOL8, 1},
        {"sizet", [](int32_t* t, void* b, size_t* s) { return ReportSizetInfo(t, b, s, 5); },
         INFO_DATATYPE_SIZET, 8},
        {"ptr", [](int32_t* t, void* b, size_t* s) { return ReportPtrInfo(t, b, s, nullptr); },
         INFO_DATATYPE_PTR, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int32_t type = -1;
        size_t size = 0;
        EXPECT_EQ(c.pack(&type, nullptr, &size), GC_ERR_SUCCESS) << "size query";
        EXPECT_EQ(size, c.width);
        EXPECT_EQ(type, c.type);

        unsigned char buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        type = -1;
        // One byte short is the tightest failing capacity: 7 for uint64 and 0 for bool8. A size of
        // 0 with a real buffer is therefore a capacity error; it is the null buffer that makes a
        // call a size query.
        size = c.width - 1;
        EXPECT_EQ(c.pack(&type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(LastText(), numeric_small);
        EXPECT_EQ(size, c.width - 1) << "size unchanged on error";
        EXPECT_EQ(type, -1) << "type unchanged on error";
        // None of the packed values starts with the byte 0xEE, so a partial write would show here.
        EXPECT_EQ(buffer[0], 0xEE);

        size = sizeof buffer;
        EXPECT_EQ(c.pack(&type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, c.width);
        EXPECT_EQ(buffer[c.width], 0xEE) << "nothing written past the value";

        // size holds the exact width after the last success, so the missing type pointer is the
        // only reason left to refuse.
        EXPECT_EQ(c.pack(nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(LastText(), "Pointer for datatype value set to NULL in a get-info function.");
        EXPECT_EQ(c.pack(&type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(LastText(), "Invalid buffer size pointer in a get-info function.");
    }
}

TEST(InfoPacking, Strings)
{
    int32_t type = -1;
    char buffer[8] = "xxxxxxx";
    // "abc" needs 4 bytes with its terminating NUL, so 3 is one too few although the letters would
    // fit.
    size_t size = 3;
    EXPECT_EQ(ReportStringInfo(&type, buffer, &size, "abc"), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LastText(),
              "A buffer passed to the get-info function is too small to hold given string value.");
    EXPECT_STREQ(buffer, "xxxxxxx");
    size = 4;
    EXPECT_EQ(ReportStringInfo(&type, buffer, &size, "abc"), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The incoming size is ignored when the buffer is null: 0 goes in and 4 comes out.
    size = 0;
    EXPECT_EQ(ReportStringInfo(&type, nullptr, &size, "abc"), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(ReportStringInfo(&type, buffer, nullptr, "abc"), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastText(), "Output buffer size pointer set to NULL in a get-info function.");

    size = 1;
    // The empty string still needs one byte for its NUL.
    EXPECT_EQ(ReportSimpleString(buffer, &size, ""), GC_ERR_SUCCESS);
    EXPECT_EQ(buffer[0], '\0');
    size = 3;
    EXPECT_EQ(ReportSimpleString(buffer, &size, "abc"), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LastText(), "A string buffer passed to the function is too small to hold given string value.");
}

TEST(InfoPacking, Buffers)
{
    int32_t type = -1;
    size_t size = 99;
    // Null data of length 0 is a valid empty answer, and the size must be overwritten from 99 to
    // 0.
    EXPECT_EQ(ReportBufferInfo(&type, nullptr, &size, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    const unsigned char data[3] = {1, 2, 3};
    unsigned char out[3] = {};
    size = 2;
    EXPECT_EQ(ReportBufferInfo(&type, out, &size, data, 3), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LastText(), "A buffer passed to the get-info function is too small to hold given buffer data.");
    // data starts with 1, so a 0 here shows that the two bytes that would have fitted were not
    // copied either.
    EXPECT_EQ(out[0], 0);
    size = 3;
    EXPECT_EQ(ReportBufferInfo(&type, out, &size, data, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(out[2], 3);
}

namespace
{
class RelaxedBranding : public DefaultBranding
{
public:
    bool RelaxedErrorHandling() const override { return true; }
};

// Installs a relaxed branding for one test and puts the neutral one back.
class RelaxedInfoPacking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitBranding()->StartupConfigure(SharedPointer<GenTLBranding>(new RelaxedBranding()));
    }
    // An empty pointer selects the neutral branding. Without this step later tests in the same
    // process would run relaxed, and their checks for a refused null type pointer would fail.
    void TearDown() override { InitBranding()->StartupConfigure(SharedPointer<GenTLBranding>()); }
};
} // namespace

TEST_F(RelaxedInfoPacking, MissingTypePointerIsToleratedButCapacityIsAlwaysChecked)
{
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(ReportUint64Info(nullptr, &value, &size, 42), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 42u);
    // 7 is one byte less than a uint64 needs. The value stays 42 from the call before, so the
    // refused 43 was not written even in part.
    size = 7;
    EXPECT_EQ(ReportUint64Info(nullptr, &value, &size, 43), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(value, 42u);
    // Without a size there is no capacity to check: refused even when relaxed.
    EXPECT_EQ(ReportUint64Info(nullptr, &value, nullptr, 44), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(value, 42u);
    char text[4];
    size = sizeof text;
    EXPECT_EQ(ReportStringInfo(nullptr, text, &size, "abc"), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(ReportStringInfo(nullptr, text, nullptr, "abc"), GC_ERR_INVALID_PARAMETER);
}
