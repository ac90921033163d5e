// Line layout and threshold parsing of the producer log.
#include "CaptureStderr.h"
#include "Logger.h"

#include <gtest/gtest.h>

using namespace GenTLCore;

// Pins the layout of a log line's prefix, the reading of a threshold from text and what
// TLLogMessage writes to stderr. The first two are plain functions checked from tables, while the
// message test streams text and compares the captured output. Prefix columns are padded but not
// cut: the 16 letters of AVeryLongChannel overrun the 12 of their column and touch the level name.
TEST(Logger, PrefixLayout)
{
    struct Case
    {
        const char* channel;
        unsigned long level;
        uint64_t thread;
        uint64_t ms;
        const char* expected;
    };
    const Case cases[] = {
        {"HPool", 4, 12, 1700000000123ull, "HPool       Info          12   1700000000123    "},
        {"TLErr", 2, 140245, 5, "TLErr       Error     140245               5    "},
        {"Stream", 3, 1, 0, "Stream      Warning        1               0    "},
        {"Library", 6, 139872334567040ull, 1700000000123ull,
         "Library     Trace   139872334567040   1700000000123    "},
        {"X", 0, 1, 1, "X           ?              1               1    "},
        {"X", 1, 1, 1, "X           *              1               1    "},
        {"X", 7, 1, 1, "X           ?              1               1    "},
        {"AVeryLongChannel", 5, 1, 1, "AVeryLongChannelDebug          1               1    "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLLogPrefix(c.channel, c.level, c.thread, c.ms), c.expected);
}

TEST(Logger, ThresholdParsing)
{
    struct Case
    {
        const char* text;
        bool accepted;
        uint64_t value;
    };
    // The prefix selects the base, so "010" is octal 8. Parsing stops at the first character that
    // does not fit: "7junk" gives 7, and "abc" and the empty text give an accepted 0.
    const Case cases[] = {
        {"0x6", true, 6}, {"06", true, 6},  {"010", true, 8}, {"4", true, 4},     {" 5", true, 5},
        {"-1", false, 0}, {"abc", true, 0}, {"", true, 0},    {"7junk", true, 7}, {"100", true, 100},
    };
    for (const auto& c : cases)
    {
        // This preset shows that a refused text leaves the caller's threshold as it was.
        uint64_t threshold = 12345;
        EXPECT_EQ(ParseLogThreshold(c.text, threshold), c.accepted) << c.text;
        EXPECT_EQ(threshold, c.accepted ? c.value : 12345u) << c.text;
    }
}

TEST(Logger, LineIsWrittenUpToItsFirstNul)
{
    const std::string captured = CaptureStderr(
        []
        {
            TLLogMessage("Event", TLLogDebug) << "ab" << '\0' << "cd" << std::endl;
            TLLogMessage(nullptr, TLLogError) << "never" << std::endl;
        });
    ASSERT_GE(captured.size(), 2u);
    EXPECT_EQ(captured.substr(0, 20), "Event       Debug   ");
    // A line from the second message would come last and push "ab" away from the end, so this
    // check covers both messages.
    EXPECT_EQ(captured.substr(captured.size() - 6), "    ab")
        << "nothing after the NUL, and no line without a channel";
}
