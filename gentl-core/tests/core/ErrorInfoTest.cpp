// Per-thread records, their reset, and the standard names and texts of the codes.
#include "CaptureStderr.h"
#include "ErrorHandling.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <thread>

using namespace GenTLCore;

TEST(ErrorInfo, ThreadsKeepTheirOwnRecords)
{
    ErrorInfo fresh;
    // A thread that has recorded nothing still gets a successful read, with code 0 and "No Error".
    std::thread untouched([&] { ASSERT_TRUE(GetTLErrorInfo(fresh)); });
    untouched.join();
    EXPECT_EQ(fresh.error_code, 0);
    EXPECT_EQ(fresh.error_text, "No Error");

    ErrorInfo other;
    std::thread second(
        [&]
        {
            SetTLErrorInfo(GC_ERR_TIMEOUT, "second");
            GetTLErrorInfo(other);
        });
    // May run before or after the other thread's call; the result is the same because each thread
    // writes its own record. The variable `other` is read only after the join.
    SetTLErrorInfo(GC_ERR_IO, "first");
    second.join();
    ErrorInfo mine;
    ASSERT_TRUE(GetTLErrorInfo(mine));
    EXPECT_EQ(mine.error_code, GC_ERR_IO);
    EXPECT_EQ(mine.error_text, "first");
    EXPECT_EQ(other.error_code, GC_ERR_TIMEOUT);
    EXPECT_EQ(other.error_text, "second");

    ResetAllTLErrorInfo();
    ASSERT_TRUE(GetTLErrorInfo(mine));
    EXPECT_EQ(mine.error_code, 0);
    EXPECT_EQ(mine.error_text, "No Error");
}

TEST(ErrorInfo, StandardNamesAndTexts)
{
    struct Case
    {
        int32_t code;
        const char* name;
        const char* text;
    };
    // The code -1022 is the last with a name here, and -1023 already falls back to the unknown
    // text. The text for code 0 is "No error", while an empty record reads "No Error".
    const Case cases[] = {
        {0, "GC_ERR_SUCCESS", "No error"},
        {-1001, "GC_ERR_ERROR", "Unspecified runtime error."},
        {-1006, "GC_ERR_INVALID_HANDLE", "Invalid handle or the handle does not support the operation"},
        {-1011, "GC_ERR_TIMEOUT", "An operation's timeout time expired."},
        {-1022, "GC_ERR_BUSY",
         "The required operation cannot be executed because the responsible entity is busy executing other "
         "actions."},
        {-1023, "Unknown error code", "Unknown error code"},
        {-10000, "Unknown error code", "Unknown error code"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(GenTLErrorName(c.code), c.name);
        EXPECT_STREQ(GenTLErrorText(c.code), c.text);
    }
    // Without a text argument the record takes the standard text of the code.
    SetTLErrorInfo(-1023);
    ErrorInfo info;
    GetTLErrorInfo(info);
    EXPECT_EQ(info.error_text, "Unknown error code");
}

TEST(ErrorInfo, TLErrLinesFollowTheThreshold)
{
    // The threshold is global, so it is put back at the end; the checks are EXPECT so that this
    // line is reached.
    const uint64_t saved = tllog_severity_level;
    struct Case
    {
        uint64_t threshold;
        int32_t code;
        size_t lines;
    };
    // An error line appears from threshold 2 upwards. Code 0 writes no line even at 6, since it is
    // no failure.
    const Case cases[] = {
        {0, GC_ERR_IO, 0}, {1, GC_ERR_IO, 0}, {2, GC_ERR_IO, 1}, {6, GC_ERR_IO, 1}, {6, 0, 0}};
    for (const auto& c : cases)
    {
        tllog_severity_level = c.threshold;
        const std::string captured = CaptureStderr([&] { SetTLErrorInfo(c.code, "what happened"); });
        size_t lines = 0;
        for (char ch : captured)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << c.threshold << " " << c.code;
        ErrorInfo info;
        GetTLErrorInfo(info);
        EXPECT_EQ(info.error_code, c.code) << "stored whatever the threshold";
        if (c.lines == 1)
        {
            // The channel fills 12 columns and the level 8, which makes the 20 characters compared
            // here.
            EXPECT_EQ(captured.substr(0, 20), "TLErr       Error   ");
            EXPECT_NE(captured.find("    GenTL interface call failure: GC_ERR_IO, what happened\n"),
                      std::string::npos);
        }
    }
    tllog_severity_level = saved;
}
