// Table printer, progress bar, the progress rule of the update, address texts, the
// free-address search (with a scripted probe), the choice of the camera `-c` names, texts from
// outside made visible, files that are refused and why, and an unknown command named.
#include "BoundSocket.h"
#include "CameraChoice.h"
#include "IpAddress.h"
#include "ProgressBar.h"
#include "RegularFile.h"
#include "Table.h"
#include "UnknownCommand.h"
#include "UpdateProgress.h"
#include "VisibleText.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace
{

using namespace kelva::tools;
using kelva::tools::test::BoundSocket;

// ---------------------------------------------------------------- table

TEST(Table, BordersPaddingAndCentredHeader)
{
    // A column is as wide as its longest cell plus one blank on each side: "Kelva-Sim-Long" has 14
    // characters, so its rule has 16 dashes. "Model" leaves 9 of the 14 free, and centring puts 4
    // on the left and 5 on the right: an odd blank goes to the right.
    Table t;
    t.addRow({"Index", "Model"}, RowFormat{true, true, true});
    t.addRow({"0", "Kelva-Sim-Long"});
    t.addRow({"12", "A"});
    const std::string expected = "+-------+----------------+\n"
                                 "| Index |     Model      |\n"
                                 "+-------+----------------+\n"
                                 "| 0     | Kelva-Sim-Long |\n"
                                 "+-------+----------------+\n"
                                 "| 12    | A              |\n"
                                 "+-------+----------------+";
    // The expected drawing holds no escape sequences, so they are stripped before comparing. It
    // also ends without a line feed: whoever prints the table ends the last line.
    EXPECT_EQ(expected, stripEscapes(t.str()));
    // The header carries bold and yellow even though the output is no terminal.
    const std::string raw = t.str();
    // "Index" fills its column, so no centring blanks stand between the colour codes and the word.
    // With a wider column the blanks would come after the codes, as the search for "Model" in the
    // colours test shows.
    EXPECT_NE(std::string::npos, raw.find("\033[1m\033[33mIndex\033[0m"));
    // A data cell that took over the header's format would show these codes right before its "0",
    // since data cells start at the left edge.
    EXPECT_EQ(std::string::npos, raw.find("\033[1m\033[33m0"));
}

TEST(Table, HeaderAloneAndMultiLineCell)
{
    // With no data rows, the rule below the header also closes the table and is drawn once.
    Table header;
    header.addRow({"A", "BB"}, RowFormat{true, true, true});
    EXPECT_EQ("+---+----+\n| A | BB |\n+---+----+", stripEscapes(header.str()));

    Table banner;
    banner.addRow({".ab.\n.cd.\n"}); // the closing newline adds no line
    // Compared without stripping: a row added without a format carries no codes. The two lines of
    // the cell share one row, so no rule is drawn between them.
    EXPECT_EQ("+------+\n| .ab. |\n| .cd. |\n+------+", banner.str());
}

TEST(Table, StripEscapesKeepsText)
{
    // Just the sequences go, from the escape character to the closing "m"; the blank before "c" is
    // text and stays.
    EXPECT_EQ("ab c", stripEscapes("\033[1ma\033[33mb\033[0m c"));
}

// The tools' own colours only while colours are on; a cell's control characters never reach the
// output as such, whatever the colours (a line feed still breaks the cell's lines).
TEST(Table, ColoursOnlyWhenOnAndCellsNeverHoldEscapes)
{
    // The layout must be the same in both rounds, so one expected drawing serves both, and the
    // colour codes must not count towards the column widths.
    for (const bool colours : {true, false})
    {
        SCOPED_TRACE(colours ? "colours on" : "colours off");
        Table t;
        t.setColours(colours);
        t.addRow({"Model", "SN"}, RowFormat{true, true, true});
        // Widths come from the text as shown, not from the raw bytes: the first cell becomes 26
        // characters, as each escape or bell takes four ("\x1b", "\x07"), which gives 28 dashes.
        // In the second cell the tab and the carriage return become text, while the line feed
        // starts a second line of the cell.
        t.addRow({"Cam\033]0;TITLE\a\033[2K", "A\tB\rC\nD"});
        const std::string out = t.str();
        // "Model" leaves 21 of 26 characters free, so 10 blanks come before it. They stand inside
        // the coloured part, after the codes; the one blank of the cell's margin stands before
        // them.
        EXPECT_EQ(colours, out.find("\033[1m\033[33m          Model") != std::string::npos) << out;
        const std::string expected = "+----------------------------+---------+\n"
                                     "|           Model            |   SN    |\n"
                                     "+----------------------------+---------+\n"
                                     "| Cam\\x1b]0;TITLE\\x07\\x1b[2K | A\\tB\\rC |\n"
                                     "|                            | D       |\n"
                                     "+----------------------------+---------+";
        EXPECT_EQ(expected, stripEscapes(out));
        // The comparison above strips escapes and would pass with colours left in. Comparing the
        // raw output proves that no code at all is written when colours are off.
        if (!colours)
        {
            EXPECT_EQ(expected, out);
        }
    }
}

// ---------------------------------------------------------------- texts from outside

TEST(VisibleText, ControlCharactersAreShownAsText)
{
    // `shown` is written as C++ source, so "\\x1b" there means four printable characters: a
    // backslash, "x", "1" and "b".
    struct Case
    {
        const char* what;
        std::string text, shown;
    };
    // The text with a NUL gives its length, 6, because a plain literal would end at the NUL. Some
    // literals are split in two because a \x escape takes in every hex digit that follows:
    // "\x9b31" would be read as one character value. The bytes c2 80 to c2 9f encode the control
    // characters U+0080 to U+009F, so c2 a0 is the first pair that stays. Bytes that are not valid
    // UTF-8 are shown one by one.
    const Case cases[] = {
        {"plain", "CamSim 2.0.0-rc1 (a/b) \\ ~", "CamSim 2.0.0-rc1 (a/b) \\ ~"},
        {"escape sequences", "Cam\033]0;TITLE\a\033[2K", "Cam\\x1b]0;TITLE\\x07\\x1b[2K"},
        {"line breaks and tab", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"NUL, backspace, DEL", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\\x7f"},
        {"UTF-8 letters stay", "Kamera \xc3\x9c \xe6\x97\xa5 \xf0\x9f\x93\xb7",
         "Kamera \xc3\x9c \xe6\x97\xa5 \xf0\x9f\x93\xb7"},
        {"C1 control CSI as UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b"
         "31mb"},
        {"C1 control NEL as UTF-8", "a\xc2\x85", "a\\xc2\\x85"},
        {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
        {"a lone CSI byte",
         "a\x9b"
         "2Jb",
         "a\\x9b"
         "2Jb"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"cut sequence", "ab\xe6\x97", "ab\\xe6\\x97"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown, Visible(c.text));
        // This holds because a backslash is itself left as it is; doubling it would make a text
        // grow each time it passes through. The price is that a text really holding the four
        // characters "\x1b" looks the same as an escape character.
        EXPECT_EQ(c.shown, Visible(Visible(c.text))); // showing a shown text changes nothing
        for (const char ch : Visible(c.text))
        {
            // Plain char may be signed, and then the bytes of UTF-8 letters would be negative and
            // fail the test against 0x20.
            const auto b = static_cast<unsigned char>(ch);
            EXPECT_TRUE(b >= 0x20 && b != 0x7f) << int(b);
        }
    }
}

// A failure told in the tool's own lines: the breaks between them stay, a line feed or escape
// inside a line (a camera's or a file's text it quotes) is shown.
TEST(VisibleText, MultiLineErrorKeepsOnlyItsOwnLineBreaks)
{
    // Each string in the list is one line of the tool's own. The line feed in 'A\nFORGED' is part
    // of the second string, so it is shown as text and can't start a line that looks like one of
    // the tool's.
    const MultiLineError error({"ERROR: What was being done:", "Node 'A\nFORGED\033]0;T\a' does not exist"});
    EXPECT_STREQ("ERROR: What was being done:\nNode 'A\\nFORGED\\x1b]0;T\\x07' does not exist", error.what());
    // Breaks are put between lines, not after them, so a single line gets none.
    EXPECT_STREQ("one", MultiLineError({"one"}).what());
}

// ---------------------------------------------------------------- files the user names

// Only a regular file is opened; anything else is refused at once (a FIFO is never waited on),
// saying what is there.
TEST(RegularFile, WhatIsThereIsNamed)
{
    // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in place,
    // and the result is the folder's name from here on.
    char folder[] = "/tmp/kelva-regular-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string dir = folder;
    const auto at = [&](const char* name) { return dir + "/" + name; };
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // five bytes are in the file before any case opens it.
    std::ofstream(at("file")) << "bytes";
    // Nobody ever opens the writing end, so a plain blocking open for reading would hang the whole
    // test here instead of failing it.
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    // A relative target is resolved from the folder the link is in, not from the working folder,
    // so the bare name is enough.
    ASSERT_EQ(0, symlink("fifo", at("link-to-fifo").c_str()));
    ASSERT_EQ(0, symlink("nothing", at("dangling").c_str()));
    ASSERT_EQ(0, symlink(dir.c_str(), at("link-to-dir").c_str()));
    ASSERT_EQ(0, symlink("file", at("link-to-file").c_str()));
    // A named object and not a temporary, so it lives until the test ends, through all the cases.
    const BoundSocket socketFile(at("socket"));
    struct Case
    {
        std::string path, problem; // empty problem: opened
    };
    // The wording follows both the path itself and what it leads to. A link to a good file is
    // opened like the file, while a link to anything else is reported as a link and then by its
    // target. "missing/below" fails because a folder does not exist, "file/below" because a
    // regular file stands where a folder must be; the latter carries the system's own error text.
    const Case cases[] = {
        {at("file"), ""},
        {at("link-to-file"), ""},
        {at("missing"), "does not exist"},
        {at("missing/below"), "does not exist"},
        {at("file/below"), "can't be opened (Not a directory)"},
        {dir, "is a directory"},
        {at("fifo"), "is a FIFO (a named pipe or a pipe), not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
        {at("socket"), "is a socket, not a regular file"},
        {at("link-to-fifo"), "is a symbolic link to a FIFO (a named pipe or a pipe), not a regular file"},
        {at("link-to-dir"), "is a symbolic link to a directory, not a regular file"},
        {at("dangling"), "is a symbolic link to a file that does not exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The word struct is needed because a function of the same name hides the type; the braces
        // zero the members before the call.
        struct stat info
        {
        };
        // Starts as a text no case expects, so a successful open must clear it: leaving it
        // untouched would fail the comparison with "".
        std::string problem = "unset";
        const int fd = OpenRegularFile(c.path, info, problem);
        EXPECT_EQ(c.problem, problem);
        EXPECT_EQ(c.problem.empty(), fd >= 0);
        if (fd >= 0)
        {
            // "bytes" is 5 long, through the link as well: the size is the target's. A size taken
            // from the link itself would be 4, the length of its text "file".
            EXPECT_EQ(5, info.st_size);
            // The descriptor belongs to the caller once the open succeeds.
            close(fd);
        }
    }
    // rmdir removes an empty folder only, so every entry goes first. unlink removes a link itself,
    // not its target, so the order of the names does not matter.
    for (const char* name :
         {"file", "fifo", "link-to-fifo", "dangling", "link-to-dir", "link-to-file", "socket"})
        unlink(at(name).c_str());
    rmdir(folder);
}

// ---------------------------------------------------------------- command line

// A word where a command must be is named, with the commands it could have been; every other
// parse error is left to the parser.
TEST(CommandLine, UnknownCommandIsNamed)
{
    // `named` is the whole sentence expected, or empty where the failure is to be left to the
    // parser's own message.
    struct Case
    {
        std::vector<std::string> args;
        std::string named;
    };
    // The unknown word must be found on either side of the option, and "0" must be taken as the
    // value of -c, not as a command. The commands offered are those of the level where the word
    // stood: staticip and list at the top, on and off below staticip.
    const Case cases[] = {
        {{"frobnicate"}, "frobnicate is not a command: give one of staticip, list."},
        {{"staticip", "-c", "0", "frob"}, "frob is not a command of staticip: give one of on, off."},
        {{"staticip", "frob", "-c", "0"}, "frob is not a command of staticip: give one of on, off."},
        {{}, ""},                      // no command at all: the parser's "A subcommand is required"
        {{"staticip", "-c", "0"}, ""}, // no mode
        {{"list", "frob"}, ""},        // list takes no command: the parser's "not expected"
        {{"--bogus"}, ""},
    };
    for (const Case& c : cases)
    {
        std::string line = "tool";
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        // A new parser for each case, because a parse leaves its results in the object and the
        // check after it reads them.
        CLI::App app{"", ""};
        app.require_subcommand(1);
        // The option is bound to this variable by reference, so it must outlive the parse.
        std::string camera;
        CLI::App* staticIp = app.add_subcommand("staticip", "");
        staticIp->add_option("-c", camera)->required();
        staticIp->require_subcommand(1);
        staticIp->add_subcommand("on", "");
        staticIp->add_subcommand("off", "");
        app.add_subcommand("list", "");
        std::vector<std::string> reversed(c.args.rbegin(), c.args.rend()); // CLI11 takes them last first
        bool failed = false;
        try
        {
            app.parse(reversed);
        }
        catch (const CLI::ParseError&)
        {
            failed = true;
        }
        // Each case must fail to parse, also those with an empty `named`: there the failure is
        // real but is not about an unknown command.
        EXPECT_TRUE(failed);
        // The parser object is all that is handed over, so the unknown word has to be recovered
        // from what the failed parse left in it. That is why the call comes after the parse.
        EXPECT_EQ(c.named, UnknownCommand(app));
    }
}

// The parser's messages quote what was given, a file name too: shown visibly, on one line
// followed by the hint, whatever the failure.
TEST(CommandLine, ParseErrorsShowWhatWasGivenVisibly)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string firstLine;
    };
    // The first two cases get the sentence about unknown commands, the last two the parser's own
    // message. Both ways out must show control characters as text, since each repeats what was
    // typed.
    const Case cases[] = {
        {{"fr\nFORGED\033]0;T\a"}, "fr\\nFORGED\\x1b]0;T\\x07 is not a command: give one of staticip, list."},
        {{"staticip", "-c", "0", "o\nn"}, "o\\nn is not a command of staticip: give one of on, off."},
        {{"list", "a\nFORGED"}, "The following argument was not expected: a\\nFORGED"},
        {{"staticip", "-c", "0", "--x\033[2J", "on"}, "The following argument was not expected: --x\\x1b[2J"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.firstLine);
        CLI::App app{"", ""};
        app.require_subcommand(1);
        std::string camera;
        CLI::App* staticIp = app.add_subcommand("staticip", "");
        staticIp->add_option("-c", camera)->required();
        staticIp->require_subcommand(1);
        staticIp->add_subcommand("on", "");
        staticIp->add_subcommand("off", "");
        app.add_subcommand("list", "");
        std::vector<std::string> reversed(c.args.rbegin(), c.args.rend()); // CLI11 takes them last first
        std::ostringstream err;
        // The error text goes to std::cerr, so its buffer is exchanged for that of `err` during
        // the parse, and the old one is kept to be put back.
        std::streambuf* const was = std::cerr.rdbuf(err.rdbuf());
        // Zero means no failure was met: if the parse threw nothing, the status would stay 0 and
        // the check below would fail.
        int status = 0;
        try
        {
            app.parse(reversed);
        }
        catch (const CLI::ParseError& e)
        {
            status = ExitForParseError(app, e);
        }
        // Put back before `err` is destroyed at the end of this round; otherwise std::cerr would
        // be left writing into a buffer that is gone.
        std::cerr.rdbuf(was);
        EXPECT_NE(0, status);
        // The whole output is compared, so a raw line feed from an argument, which would make a
        // third line, can't slip through.
        EXPECT_EQ(c.firstLine + "\nRun with --help for more information.\n", err.str());
    }
}

// ---------------------------------------------------------------- progress bar

struct BarCase
{
    // `n` is the total and `step` the position reported. `doneCells` of `cells` are filled, and
    // `percent` is padded on the left to five characters so the line keeps its length from 0.0 to
    // 100.0.
    uint64_t n;
    const char* label;
    uint64_t step;
    int doneCells;
    int cells;
    const char* percent;
};

TEST(ProgressBar, DrawingAt80Columns)
{
    // The cells share the 80 columns with the label: 17 characters leave 29 cells, 16 leave 30.
    // Filled cells are rounded, not cut off: 1 of 15 is 1.93 of 29 cells and fills 2, and 55 of
    // 100 is 16.5 of 30 and fills 17. The percentage is worked out from the step itself, 1/15
    // giving 6.7, not from the filled cells.
    const BarCase cases[] = {
        {15, "Searching camera:", 1, 2, 29, "  6.7"},    {15, "Searching camera:", 0, 0, 29, "  0.0"},
        {15, "Searching camera:", 15, 29, 29, "100.0"},  {100, "Update progress:", 55, 17, 30, " 55.0"},
        {100, "Update progress:", 100, 30, 30, "100.0"},
    };
    for (const BarCase& c : cases)
    {
        std::ostringstream out;
        ProgressBar bar(c.n, c.label, out);
        // Fixes the width, so the result does not depend on the terminal the tests run in.
        bar.SetWidthOverride(80);
        bar.SetStyle("=", ".");
        EXPECT_EQ(c.cells, bar.GetBarLength());
        bar.Progressed(c.step);
        // The line ends in a carriage return without a line feed: the cursor goes back to the
        // start and the next drawing covers this one.
        const std::string expected =
            " " + std::string(c.label) + " [" + std::string(size_t(c.doneCells), '=') +
            std::string(size_t(c.cells - c.doneCells), '.') + "]" + c.percent + "%\r";
        EXPECT_EQ(expected, out.str()) << c.label << " step " << c.step;
    }
}

// Standard input that is no terminal (CI, pipes) gives the 80-column width, not a runaway count.
TEST(ProgressBar, WithoutTerminalUses80Columns)
{
    // Keeps a second descriptor for the real standard input, since dup2 below closes the original
    // number when it reuses it.
    const int saved = dup(STDIN_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    dup2(null, STDIN_FILENO);
    std::ostringstream out;
    ProgressBar bar(15, "Searching camera:", out);
    // The results are only collected here and are checked after standard input is back, so a
    // failing check can't leave the later tests with /dev/null as input.
    const unsigned width = bar.GetConsoleWidth();
    const int cells = bar.GetBarLength();
    bar.Progressed(1);
    // Clearing writes blanks over the full width, 80 of them, and returns to the start of the
    // line.
    bar.ClearBarField();
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(null);
    EXPECT_EQ(80u, width);
    EXPECT_EQ(29, cells);
    // No style was set, so this also fixes the default one: "=" for filled cells and a blank for
    // the rest, here 2 and 27 of 29.
    EXPECT_EQ(" Searching camera: [==" + std::string(27, ' ') + "]  6.7%\r" + std::string(80, ' ') + "\r",
              out.str());
}

TEST(ProgressBar, NarrowTerminalDrawsNoCells)
{
    std::ostringstream out;
    // The label alone has 29 characters for 10 columns. The number of cells must stop at 0,
    // because a negative one could not be used as a length; label and percentage are still written
    // in full.
    ProgressBar bar(10, "A long label for a narrow one", out);
    bar.SetWidthOverride(10);
    EXPECT_EQ(0, bar.GetBarLength());
    bar.Progressed(5);
    EXPECT_EQ(" A long label for a narrow one [] 50.0%\r", out.str());
}

TEST(ProgressBar, FrequencyAndOutOfRange)
{
    std::ostringstream out;
    ProgressBar bar(100, "x", out);
    bar.SetWidthOverride(80);
    // Zero draws and a total of zero are refused at once, as neither gives a step or a share that
    // could be worked out.
    EXPECT_THROW(bar.SetFrequencyUpdate(0), std::invalid_argument);
    EXPECT_THROW(ProgressBar(0, "x", out), std::invalid_argument);
    // The frequency is a number of draws over the whole total, not a distance between them: 100 /
    // 10 makes every tenth step draw. With the 500 below, cut to the total of 100, the distance
    // becomes 100 / 100 = 1, so step 15 draws as well.
    bar.SetFrequencyUpdate(10);
    bar.Progressed(15); // not a multiple of 10: nothing
    EXPECT_EQ("", out.str());
    bar.Progressed(20);
    EXPECT_NE(std::string::npos, out.str().find(" 20.0%\r"));
    // Emptied so that the next search can't find what an earlier step drew.
    out.str("");
    bar.SetFrequencyUpdate(500); // acts as 100: every step draws
    bar.Progressed(15);
    EXPECT_NE(std::string::npos, out.str().find(" 15.0%\r"));

    out.str("");
    // The message about a step out of range goes to the process's standard error, not to the bar's
    // stream, and nothing is thrown, so it has to be captured to be checked.
    testing::internal::CaptureStderr();
    bar.Progressed(101);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("PROGRESS_BAR_EXCEPTION: _idx (101) went out of bounds, greater than n (100).\n", err);
    EXPECT_EQ(std::string(80, ' ') + "\r", out.str()); // the line blanked, no bar drawn
}

// ---------------------------------------------------------------- update progress rule

TEST(UpdateProgress, ReportsAreFollowedAndClamped)
{
    // The bar and the message lines get a stream each, so the test can tell what went where; in
    // use both may end up on the same terminal.
    std::ostringstream barOut, lines;
    ProgressBar bar(100, "Update progress:", barOut);
    bar.SetWidthOverride(80);
    // Passed by reference to each call: it carries over from one report to the next that the end
    // was reached.
    bool done = false;
    FollowUpdateProgress(bar, done, lines, 0.0f, "Starting");
    // The fraction is cut off, not rounded: 55.7 is drawn as 55. The message of a report between
    // start and end is not printed.
    FollowUpdateProgress(bar, done, lines, 55.7f, "ignored");
    EXPECT_NE(std::string::npos, barOut.str().find(" 55.0%\r"));
    // Below the range counts as 0, and a null message must be accepted.
    FollowUpdateProgress(bar, done, lines, -3.0f, nullptr);
    EXPECT_NE(std::string::npos, barOut.str().find("  0.0%\r"));
    // NaN compares false with both limits, so a clamp made of comparisons alone would let it
    // through, and converting it to an integer is undefined. The report must neither print its
    // message nor count as the end.
    FollowUpdateProgress(bar, done, lines, std::nanf(""), "nan");
    testing::internal::CaptureStderr();
    // 150 is drawn as 100. Handed on as it is, it would be greater than the bar's total and bring
    // the out-of-range message, which is why standard error is captured here.
    FollowUpdateProgress(bar, done, lines, 150.0f, "too far");
    EXPECT_EQ("", testing::internal::GetCapturedStderr()); // clamped: never out of range
    EXPECT_NE(std::string::npos, barOut.str().rfind("100.0%\r"));
    EXPECT_FALSE(done);
    // The first report of exactly 100 sets `done` and ends the bar's line; its message is dropped.
    // A further one at 100 prints its message. That gives the empty line between "Starting" and
    // "Update done", and shows that the 150 before did not count as the end.
    FollowUpdateProgress(bar, done, lines, 100.0f, "first");
    EXPECT_TRUE(done);
    FollowUpdateProgress(bar, done, lines, 100.0f, "Update done");
    EXPECT_EQ("Starting\n\nUpdate done\n", lines.str());
}

// A message or an error printed after the bar starts on a line of its own: the bar's line (ended
// by "\r") is ended first, once, and only when the bar left it open.
TEST(UpdateProgress, MessagesNeverOverwriteTheBar)
{
    std::ostringstream barOut, lines;
    ProgressBar bar(100, "Update progress:", barOut);
    bar.SetWidthOverride(80);
    bool done = false;
    // Before the first drawing there is no line to end.
    EXPECT_FALSE(bar.LineOpen());
    FollowUpdateProgress(bar, done, lines, 0.0f, "Starting");
    EXPECT_EQ("", barOut.str()); // nothing drawn yet, nothing to end
    FollowUpdateProgress(bar, done, lines, 94.0f, "");
    EXPECT_TRUE(bar.LineOpen());
    // A message at 0 after the bar was drawn: the bar's line is ended on the bar's own stream
    // first, then the message goes to the other one.
    FollowUpdateProgress(bar, done, lines, 0.0f, "The camera restarts");
    // The last 8 characters are the percentage with its leading blank (6), the carriage return and
    // one line feed. A second line feed would shift them and fail the comparison.
    EXPECT_EQ(" 94.0%\r\n", barOut.str().substr(barOut.str().size() - 8));
    FollowUpdateProgress(bar, done, lines, 96.0f, "");
    bar.EndLine(); // as before an error
    // The first call closed the line, so this one must write nothing; code that reports an error
    // can therefore call it without knowing the bar's state.
    bar.EndLine(); // once only
    EXPECT_EQ(" 96.0%\r\n", barOut.str().substr(barOut.str().size() - 8));
    // The full bar's line is ended on the lines' stream; nothing more on the bar's.
    FollowUpdateProgress(bar, done, lines, 100.0f, "");
    // Taken after the full bar was drawn. Its line is already closed through the other stream, so
    // neither the last message nor EndLine may add to the bar's.
    const size_t drawn = barOut.str().size();
    FollowUpdateProgress(bar, done, lines, 100.0f, "Update done");
    bar.EndLine();
    EXPECT_EQ(drawn, barOut.str().size());
    // The empty line is the line feed that ended the full bar. Those that ended the lines at 94
    // and 96 went to the bar's stream and don't appear here.
    EXPECT_EQ("Starting\nThe camera restarts\n\nUpdate done\n", lines.str());
}

// ---------------------------------------------------------------- address texts

TEST(IpAddress, NetworkSettingsThatCutTheCameraOff)
{
    struct Case
    {
        const char *ip, *mask, *gateway;
        const char* refusal; // nullptr: accepted
    };
    const Case cases[] = {
        {"192.0.2.77", "255.255.255.0", "192.0.2.254", nullptr},
        {"192.0.2.77", "255.255.255.0", "0.0.0.0", nullptr}, // no gateway
        {"10.1.2.3", "255.0.0.0", "10.200.0.1", nullptr},
        {"192.0.2.3", "255.255.255.254", "0.0.0.0", nullptr},
        {"192.0.2.3", "255.255.255.255", "0.0.0.0", nullptr},
        {"192.0.2.2", "255.255.255.254", "0.0.0.0", nullptr}, // a /31 has no network or broadcast address
        {"192.0.2.1", "255.255.255.0", "192.0.2.254", nullptr},
        {"10.0.0.1", "255.255.255.0", "10.0.0.254", nullptr},
        {"192.0.2.3", "0.0.0.0", "10.0.0.1", "Invalid subnet mask 0.0.0.0"}, // everything would be the subnet
        {"192.0.2.77", "255.0.255.0", "0.0.0.0", "Invalid subnet mask 255.0.255.0"},
        {"192.0.2.77", "255.255.255.1", "0.0.0.0", "Invalid subnet mask 255.255.255.1"},
        {"192.0.2.77", "0.255.255.255", "0.0.0.0", "Invalid subnet mask 0.255.255.255"},
        {"192.0.2.77", "255.255.254.255", "0.0.0.0", "Invalid subnet mask"},
        {"192.0.2.77", "255.255.255.0", "192.0.3.1",
         "gateway 192.0.3.1 is outside the subnet of 192.0.2.77/255.255.255.0"},
        {"192.0.2.3", "255.255.255.240", "192.0.2.16", "outside the subnet"},
        // Addresses no camera can use, as its own or as its gateway.
        {"192.0.2.255", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 192.0.2.255 is the broadcast address of 192.0.2.0/255.255.255.0: no camera can "
         "use it."},
        {"192.0.2.0", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 192.0.2.0 is the network address of 192.0.2.0/255.255.255.0: no camera can use "
         "it."},
        {"192.0.2.15", "255.255.255.240", "0.0.0.0", "is the broadcast address of 192.0.2.0/255.255.255.240"},
        {"192.0.2.16", "255.255.255.240", "0.0.0.0", "is the network address of 192.0.2.16/255.255.255.240"},
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", "ERROR: The address 0.0.0.0 is the unspecified address"},
        {"224.0.0.1", "255.255.255.0", "0.0.0.0", "ERROR: The address 224.0.0.1 is a multicast address"},
        {"239.255.255.250", "255.0.0.0", "0.0.0.0", "is a multicast address"},
        {"127.0.0.1", "255.0.0.0", "0.0.0.0", "ERROR: The address 127.0.0.1 is a loopback address"},
        {"255.255.255.255", "255.255.255.255", "0.0.0.0", "is the broadcast address: no camera can use it"},
        {"192.0.2.77", "255.255.255.0", "192.0.2.77",
         "ERROR: The gateway 192.0.2.77 is the camera's own address: give the router's address, or 0.0.0.0 "
         "for "
         "none."},
        {"192.0.2.77", "255.255.255.0", "192.0.2.255",
         "ERROR: The gateway 192.0.2.255 is the broadcast address"},
        {"192.0.2.77", "255.255.255.0", "192.0.2.0", "ERROR: The gateway 192.0.2.0 is the network address"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        // The parser returns 64 bits, but four octets give at most 0xFFFFFFFF, so the cast loses
        // nothing.
        const auto ip = static_cast<uint32_t>(IpStringToUint64(c.ip));
        const auto mask = static_cast<uint32_t>(IpStringToUint64(c.mask));
        const auto gateway = static_cast<uint32_t>(IpStringToUint64(c.gateway));
        if (!c.refusal)
        {
            EXPECT_NO_THROW(CheckNetworkSettings(ip, mask, gateway));
            continue;
        }
        try
        {
            CheckNetworkSettings(ip, mask, gateway);
            // Reached only when nothing was thrown. It records a failure without throwing, so the
            // other cases still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            // `refusal` may be any part of the message; some cases give just the telling words.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.refusal)) << e.what();
        }
    }
    // Prefix 0 is written out because shifting a 32-bit value by 32 is undefined; 24 gives ~0u <<
    // 8 = 0xFFFFFF00. The all-zero mask counts as contiguous here, so CheckNetworkSettings has to
    // refuse it by a rule of its own.
    for (int prefix = 0; prefix <= 32; ++prefix)
        EXPECT_TRUE(IsContiguousMask(prefix == 0 ? 0u : ~0u << (32 - prefix))) << prefix;
}

TEST(IpAddress, TextToNumber)
{
    // The first octet is the highest byte: 192, 168, 1 and 42 are C0, A8, 01 and 2A. Masks and
    // subnets can therefore be worked out with plain integer operations.
    EXPECT_EQ(0xC0A8012Au, IpStringToUint64("192.168.1.42"));
    EXPECT_EQ(0u, IpStringToUint64("0.0.0.0"));
    EXPECT_EQ(0xFFFFFFFFu, IpStringToUint64("255.255.255.255"));
    // Looser parsing would take many of these: leading blanks, a sign, text after the last number,
    // a fourth digit, or a number too big for an int. Exactly four groups of one to three digits
    // up to 255 pass, with nothing around them.
    const char* bad[] = {"",           "1.2.3",    "256.1.1.1", "1..2.3",           "1.2.3.4.",
                         "1.2.3.4.5",  " 1.2.3.4", "+1.2.3.4",  "192.168.1.42abc",  "1.2.3.-4",
                         "0001.2.3.4", "a.b.c.d",  "1.2.3.4 ",  "99999999999.1.1.1"};
    for (const char* text : bad)
    {
        try
        {
            IpStringToUint64(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        }
        catch (const std::invalid_argument& e)
        {
            // One message for every malformed text, so callers can't learn from it which part was
            // wrong.
            EXPECT_STREQ("Invalid IP address format", e.what()) << text;
        }
    }
    EXPECT_EQ("192.168.1.42", IpUint32ToString(0xC0A8012Au));
    EXPECT_EQ("10.0.0.1", IpUint32ToString(0x0A000001u));
}

// ---------------------------------------------------------------- free-address search

struct ScriptedProbe
{
    std::map<std::string, int> answers; // missing: silent (2)
    // Kept in the order of the calls, so a test can check which addresses were probed and also
    // that the search stopped in time.
    std::vector<std::string> asked;
    int operator()(const std::string& address)
    {
        asked.push_back(address);
        const auto it = answers.find(address);
        // The search reads 0 as answered and so in use, 2 as silent and so free, and any other
        // result, such as the 1 used below, as a probe that could not tell.
        return it == answers.end() ? 2 : it->second;
    }
};

TEST(FreeAddress, FirstSilentAddressAfterTheAnsweringOnes)
{
    ScriptedProbe probe{{{"192.168.1.1", 0}, {"192.168.1.2", 0}}, {}};
    // The lambda refers to this probe instead of copying it, so `asked` can be read afterwards.
    // The adapter is .10 in a subnet of 256; the search starts at the lowest host, .1, not at the
    // adapter, and ends with the first silent one.
    const uint32_t chosen =
        FindFreeAddress(0xC0A8010A, 0xFFFFFF00, [&](const std::string& a) { return probe(a); });
    EXPECT_EQ(0xC0A80103u, chosen);
    EXPECT_EQ((std::vector<std::string>{"192.168.1.1", "192.168.1.2", "192.168.1.3"}), probe.asked);
}

TEST(FreeAddress, AdapterAddressIsNeverProbedOrChosen)
{
    // The adapter is .1 and its own address would look silent to a broken probe.
    ScriptedProbe probe{{}, {}};
    // The mask leaves the hosts .1 to .14. The adapter holds .1, so the first address asked is .2,
    // and as it is silent it is taken after one probe.
    const uint32_t chosen =
        FindFreeAddress(0xC0000201, 0xFFFFFFF0, [&](const std::string& a) { return probe(a); });
    EXPECT_EQ(0xC0000202u, chosen);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.2"}), probe.asked);
}

TEST(FreeAddress, FailuresAreErrorsNeverChoices)
{
    struct Case
    {
        uint32_t ip, mask;
        std::map<std::string, int> answers;
        const char* what; // start of the error text
        bool invalidArgument;
    };
    // Hosts .1 to .14 of a block of 16; .0 and .15 are the network and broadcast addresses. With
    // all of them in use the search must run to its end and report that nothing is free.
    std::map<std::string, int> allUsed;
    for (int i = 1; i < 15; ++i)
        allUsed["192.0.2." + std::to_string(i)] = 0;
    // Masks of 32 and 31 bits are refused before the search, also the latter, which
    // CheckNetworkSettings accepts for a camera's own settings. The flag at the end tells bad
    // input (std::invalid_argument) from a search that failed (std::runtime_error).
    const Case cases[] = {
        {0xC0000201, 0xFFFFFFFF, {}, "WARNING: Invalid subnet configuration", true},
        {0xC0000201, 0xFFFFFFFE, {}, "ERROR: Invalid subnet configuration", true},
        {0xC0000201, 0xFFFFFFF0, allUsed, "ERROR: No free address", false},
        // A probe that fails cannot tell: the search stops rather than take a maybe-used address.
        {0xC0000201,
         0xFFFFFFF0,
         {{"192.0.2.2", 0}, {"192.0.2.3", 1}},
         "ERROR: Can't tell whether 192.0.2.3",
         false},
    };
    for (const Case& c : cases)
    {
        ScriptedProbe probe{c.answers, {}};
        try
        {
            FindFreeAddress(c.ip, c.mask, [&](const std::string& a) { return probe(a); });
            ADD_FAILURE() << c.what;
        }
        catch (const std::invalid_argument& e)
        {
            // The two exception types are unrelated below std::exception, so the handler that is
            // entered already tells which kind was thrown; the flag says which one was due.
            EXPECT_TRUE(c.invalidArgument) << e.what();
            EXPECT_EQ(0u, std::string(e.what()).find(c.what)) << e.what();
            // A bad subnet must be found before anything is sent to the network.
            EXPECT_TRUE(probe.asked.empty());
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_FALSE(c.invalidArgument) << e.what();
            EXPECT_EQ(0u, std::string(e.what()).find(c.what)) << e.what();
        }
    }
}

// ---------------------------------------------------------------- camera choice

CameraIdentity Camera(uint64_t mac, const std::string& serial, const std::string& model = "CamSim")
{
    CameraIdentity c;
    c.mac = mac;
    // Six pairs of digits, five colons and the closing NUL: 12 + 5 + 1 = 18.
    char text[18];
    // The highest byte comes first: 0x026b76000001 >> 40 is 0x02. The mask with 255 drops the
    // higher bytes that a smaller shift leaves in place.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(mac >> 40) & 255,
                  unsigned(mac >> 32) & 255, unsigned(mac >> 24) & 255, unsigned(mac >> 16) & 255,
                  unsigned(mac >> 8) & 255, unsigned(mac) & 255);
    c.macText = text;
    c.model = model;
    c.serial = serial;
    // The last byte of the MAC address becomes the last octet, so each test camera's IP address
    // follows from its number: ...02 gives .2.
    c.address = "192.0.2." + std::to_string(mac & 255);
    return c;
}

TEST(CameraChoice, MacAddressTexts)
{
    // Either separator and either case of the hex digits are accepted, but one text may not mix
    // ":" and "-". The refused text with the leading blank and a single last digit has 17
    // characters, as many as a valid one, so checking the length would not be enough.
    EXPECT_EQ(0x026b76000001u, ParseMacAddress("02:6b:76:00:00:01"));
    EXPECT_EQ(0x026b76abcdefu, ParseMacAddress("02-6B-76-AB-cd-EF"));
    for (const char* text : {"", "02:6b:76:00:00", "02:6b:76:00:00:01:", "02:6b:76:00:00:0g",
                             "02:6b-76:00:00:01", "026b76000001", "02.6b.76.00.00.01", " 02:6b:76:00:00:1"})
        EXPECT_FALSE(ParseMacAddress(text).has_value()) << text;
}

// An index names a camera only while it names the camera the user saw listed; a MAC address or
// serial number names it wherever it is in the list.
TEST(CameraChoice, IndexMacOrSerial)
{
    const CameraIdentity a = Camera(0x026b76000001, "KV0001"), b = Camera(0x026b76000002, "KV0002"),
                         c = Camera(0x026b76000003, "KV0003");
    using Cameras = std::vector<CameraIdentity>;
    using Listed = ListingRecord;
    // A record left at its defaults stands for no listing at all: an index is then taken without a
    // check.
    const Listed nothingListed;
    const auto listedAs = [](Cameras cameras)
    {
        ListingRecord r;
        r.state = ListingRecord::State::Usable;
        r.cameras = std::move(cameras);
        return r;
    };
    // `path`, `problem` and `mend` are parts of a sentence, put together in the refusal: "the
    // record", path, problem, then "Nothing was written;" and mend. Their wording has to fit
    // there, without a full stop or a capital.
    ListingRecord damaged;
    damaged.state = ListingRecord::State::Unusable;
    damaged.path = "/cache/kelva/listed-cameras";
    damaged.problem = "can't be parsed: line 2 is not a camera";
    damaged.mend = "list the cameras again, which replaces it";
    // The text for an index beyond the list is supplied by the caller, so the test can recognise
    // it wherever it comes back.
    const std::string wrong = "Wrong index";
    struct Case
    {
        const char* what;
        std::string text;
        Cameras found;
        Listed listed;
        int chosen;          // -1: refused
        std::string refusal; // part of the error text
    };
    // `found` is what answers now, `listed` what the user last saw. The range of an index is
    // checked first, so "2" of two cameras is a wrong index even with a damaged record. Then the
    // camera at that index must be the one listed there. A MAC address or serial number needs no
    // record. Digits can be an index and a serial number at once: that is fine when both mean the
    // same camera and refused when they mean two; "7" is beyond the list, so it can only be a
    // serial number.
    const Case cases[] = {
        {"index, nothing listed", "1", {a, b}, nothingListed, 1, ""},
        {"index beyond the list", "2", {a, b}, nothingListed, -1, "Wrong index"},
        {"index beyond any list", "99999999999999999999999", {a, b}, nothingListed, -1, "Wrong index"},
        {"index as listed", "0", {a, b}, listedAs(Cameras{a, b}), 0, ""},
        {"first camera silent: index 0 now names the second",
         "0",
         {b},
         listedAs(Cameras{a, b}),
         -1,
         "ERROR: Camera index 0 named CamSim 02:6b:76:00:00:01 when the cameras were listed, but now names "
         "CamSim "
         "02:6b:76:00:00:02 (a camera did not answer, or one was added or removed): nothing was written; "
         "list the "
         "cameras again, or select the camera by its MAC address."},
        {"first camera silent: index 1 is gone", "1", {b}, listedAs(Cameras{a, b}), -1, "Wrong index"},
        {"a camera added since the listing",
         "1",
         {a, c},
         listedAs(Cameras{a}),
         -1,
         "ERROR: Camera index 1 was not in the table last listed (1 cameras); now it names CamSim "
         "02:6b:76:00:00:03"},
        {"an empty listing",
         "0",
         {a},
         listedAs(Cameras{}),
         -1,
         "was not in the table last listed (0 cameras)"},
        {"index, the record damaged",
         "0",
         {a, b},
         damaged,
         -1,
         "ERROR: Camera index 0 can't be checked against the table last listed: the record "
         "/cache/kelva/listed-cameras can't be parsed: line 2 is not a camera. Nothing was written; list the "
         "cameras again, which replaces it, or select the camera by its MAC address."},
        {"index beyond the list, the record damaged", "2", {a, b}, damaged, -1, "Wrong index"},
        {"MAC, the record damaged", "02:6b:76:00:00:02", {a, b}, damaged, 1, ""},
        {"serial number, the record damaged", "KV0001", {a, b}, damaged, 0, ""},
        {"MAC", "02:6b:76:00:00:02", {a, b}, nothingListed, 1, ""},
        {"MAC after the list changed", "02-6B-76-00-00-02", {b}, listedAs(Cameras{a, b}), 0, ""},
        {"MAC of a silent camera",
         "02:6b:76:00:00:01",
         {b},
         listedAs(Cameras{a, b}),
         -1,
         "ERROR: No camera with the MAC address 02:6b:76:00:00:01 answered"},
        {"serial number", "KV0002", {a, b}, listedAs(Cameras{b, a}), 1, ""},
        {"unknown serial number",
         "KV0001",
         {b, c},
         nothingListed,
         -1,
         "ERROR: No camera with the MAC address or serial number KV0001 answered"},
        {"serial number twice",
         "KV0001",
         {a, Camera(0x026b76000004, "KV0001")},
         nothingListed,
         -1,
         "2 cameras have the serial number KV0001"},
        {"digits that are only a serial number", "7", {a, Camera(0x026b76000004, "7")}, nothingListed, 1, ""},
        {"digits naming one camera both ways", "0", {Camera(0x026b76000004, "0"), b}, nothingListed, 0, ""},
        {"digits naming two cameras",
         "0",
         {a, Camera(0x026b76000004, "0")},
         nothingListed,
         -1,
         "ERROR: 0 is the index of CamSim 02:6b:76:00:00:01 and the serial number of CamSim "
         "02:6b:76:00:00:04"},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.what);
        try
        {
            // The result is the position in `found`, not in the listing. A case that should be
            // refused but returns a position fails here too, as no position equals -1.
            EXPECT_EQ(t.chosen, int(ChooseCamera(t.text, t.found, t.listed, wrong)));
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(-1, t.chosen) << e.what();
            // An empty `refusal` is found in any text, so for a case that should have been
            // accepted it is the check above that fails.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(t.refusal)) << e.what();
        }
    }
    EXPECT_EQ("Camera: CamSim, MAC 02:6b:76:00:00:02, IP 192.0.2.2", DescribeCamera(b));
}

// A camera's model and serial number may hold control characters: every message and the record
// show them visible, the serial number selects the camera as reported and as shown, and an
// empty choice is refused by name.
TEST(CameraChoice, TextsFromTheCameraAreShownVisibly)
{
    // A sequence that sets a terminal's title and one that erases the line: printed raw, they
    // would act on the terminal instead of being read.
    const std::string escapes = "\033]0;TITLE\a\033[2K";
    const std::string shown = "\\x1b]0;TITLE\\x07\\x1b[2K";
    const CameraIdentity odd = Camera(0x026b76000001, "S\033[31mN", "Cam" + escapes);
    const CameraIdentity plain = Camera(0x026b76000002, "KV0002");
    const std::vector<CameraIdentity> found = {odd, plain};
    const ListingRecord nothingListed;
    EXPECT_EQ(0u, ChooseCamera("S\033[31mN", found, nothingListed, "wrong"));
    // The user can only copy what the table printed, so the visible form must select the camera as
    // well as the raw bytes do.
    EXPECT_EQ(0u, ChooseCamera("S\\x1b[31mN", found, nothingListed, "wrong")); // as the table shows it
    EXPECT_EQ("Camera: Cam" + shown + ", MAC 02:6b:76:00:00:01, IP 192.0.2.1", DescribeCamera(odd));

    struct Case
    {
        const char* what;
        std::string text;
        std::vector<CameraIdentity> found;
        ListingRecord listed;
        std::string error;
    };
    ListingRecord listedOdd;
    listedOdd.state = ListingRecord::State::Usable;
    listedOdd.cameras = {odd, plain};
    // `error` is the start of the message here, not any part of it. An empty choice is refused
    // before the list is looked at, so it gets the same message when no camera was found.
    const Case cases[] = {
        {"empty", "", found, nothingListed,
         "ERROR: The camera to use is empty: give -c an index, a MAC address or a serial number, as the "
         "cameras are listed."},
        {"empty, nothing found", "", {}, nothingListed, "ERROR: The camera to use is empty"},
        {"the index now names the odd camera", "0", found,
         [&]
         {
             ListingRecord r;
             r.state = ListingRecord::State::Usable;
             r.cameras = {plain, odd};
             return r;
         }(),
         "ERROR: Camera index 0 named CamSim 02:6b:76:00:00:02 when the cameras were listed, but now names "
         "Cam" +
             shown + " 02:6b:76:00:00:01"},
        {"the odd camera was listed at the index",
         "0",
         {plain},
         listedOdd,
         "ERROR: Camera index 0 named Cam" + shown + " 02:6b:76:00:00:01 when the cameras were listed"},
        {"an unknown serial number holding escapes", "X\033[2J", found, nothingListed,
         "ERROR: No camera with the MAC address or serial number X\\x1b[2J answered"},
        {"two cameras with that serial number",
         "S\033[31mN",
         {odd, Camera(0x026b76000003, "S\033[31mN")},
         nothingListed,
         "ERROR: 2 cameras have the serial number S\\x1b[31mN: select"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            ChooseCamera(c.text, c.found, c.listed, "wrong");
            ADD_FAILURE() << "not refused";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(0u, std::string(e.what()).find(c.error)) << e.what();
            // Looks through the whole message, also the part after the start that was compared.
            EXPECT_EQ(std::string::npos, std::string(e.what()).find('\033')) << e.what();
        }
    }

    // The record holds the texts visible (one camera a line, the fields apart by tabs) and reads a
    // record with raw control characters (edited by hand, or by an older version) as visible too.
    char dir[] = "/tmp/kelva-listed-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // The "kelva" folder does not exist yet; saving has to create it.
    const std::string path = std::string(dir) + "/kelva/listed-cameras";
    // Saving returns the reason for a failure, so an empty text means success. The second camera's
    // tab and line feed would split its line into more fields and lines if they were written raw.
    ASSERT_EQ("", SaveListedCameras(path, {odd, Camera(0x026b76000003, "A\tB\nC", "M\rN")}));
    std::ostringstream written;
    written << std::ifstream(path).rdbuf();
    // The order in a line is MAC address, model, serial number, IP address, while Camera() takes
    // the serial number before the model: "M\rN" is the model and so comes first.
    EXPECT_EQ("02:6b:76:00:00:01\tCam" + shown +
                  "\tS\\x1b[31mN\t192.0.2.1\n"
                  "02:6b:76:00:00:03\tM\\rN\tA\\tB\\nC\t192.0.2.3\n",
              written.str());
    ListingRecord record = ReadListingRecord(path);
    ASSERT_EQ(ListingRecord::State::Usable, record.state);
    ASSERT_EQ(2u, record.cameras.size());
    EXPECT_EQ("Cam" + shown, record.cameras[0].model);
    EXPECT_EQ("S\\x1b[31mN", record.cameras[0].serial);
    // The camera found has raw control characters and the recorded one their visible form. They
    // must still count as the same camera, or an index could never select a camera with such
    // texts.
    EXPECT_EQ(0u, ChooseCamera("0", found, record, "wrong")); // the stored texts still select it
    // Overwrites the record with raw escape characters, which saving would not have written; the
    // temporary stream closes the file before it is read.
    std::ofstream(path, std::ios::trunc) << "02:6b:76:00:00:01\tCam" + escapes + "\tS\033N\t192.0.2.1\n";
    record = ReadListingRecord(path);
    ASSERT_EQ(ListingRecord::State::Usable, record.state);
    EXPECT_EQ("Cam" + shown, record.cameras[0].model);
    EXPECT_EQ("S\\x1bN", record.cameras[0].serial);
    // From the inside out, as rmdir removes empty folders only.
    unlink(path.c_str());
    rmdir((std::string(dir) + "/kelva").c_str());
    rmdir(dir);
}

TEST(CameraChoice, RecordOfTheLastListing)
{
    char dir[] = "/tmp/kelva-listed-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string cache = dir;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // A copy, because the text getenv points to may change once setenv is called. `saved` itself
    // is used later only to tell "was not set" from "was set but empty".
    const std::string before = saved ? saved : "";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // Worked out while the variable points to the test's folder and kept, so the rest of the test
    // and the clean-up don't depend on the environment.
    const std::string path = ListedCamerasPath();
    EXPECT_EQ(cache + "/kelva/listed-cameras", path);
    using State = ListingRecord::State;

    EXPECT_EQ(State::Absent, ReadListingRecord(path).state); // nothing listed yet
    EXPECT_EQ(State::Absent, ReadListingRecord("").state);
    // A tab in the model and a missing serial number are the two texts most likely to upset the
    // fields; both cameras must come back from the record.
    const std::vector<CameraIdentity> cameras = {Camera(0x026b76000001, "KV 1", "Cam\tSim"),
                                                 Camera(0x026b76000002, "")};
    ASSERT_EQ("", SaveListedCameras(path, cameras)); // the kelva folder is made on the way
    const ListingRecord loaded = ReadListingRecord(path);
    ASSERT_EQ(State::Usable, loaded.state);
    ASSERT_EQ(2u, loaded.cameras.size());
    EXPECT_EQ(cameras[0].mac, loaded.cameras[0].mac);
    EXPECT_EQ("Cam\\tSim", loaded.cameras[0].model); // a tab can't break the record's fields
    EXPECT_EQ("KV 1", loaded.cameras[0].serial);
    EXPECT_EQ("192.0.2.1", loaded.cameras[0].address);
    EXPECT_EQ(cameras[1].macText, loaded.cameras[1].macText);
    // Keeps the text of a good record with two cameras before the next save replaces it; the cases
    // below are built from it.
    std::ostringstream writtenText;
    writtenText << std::ifstream(path).rdbuf();
    const std::string written = writtenText.str();
    // An empty table is recorded as such: usable with no cameras, which is not the same as absent.
    // An index is refused after an empty listing but taken unchecked when there was none.
    ASSERT_EQ("", SaveListedCameras(path, {}));
    EXPECT_EQ(State::Usable, ReadListingRecord(path).state);
    EXPECT_EQ(0u, ReadListingRecord(path).cameras.size());
    EXPECT_EQ("neither XDG_CACHE_HOME nor HOME names a folder for it", SaveListedCameras("", cameras));

    // Harmless differences (an editor's blank lines, "\r\n" line ends, blanks around the MAC) keep
    // the record usable; anything else that is there makes it unusable, never "nothing listed".
    struct Case
    {
        const char* what;
        std::string content;
        State state;
        size_t cameras;
        std::string problem;
    };
    // The second camera's line, everything after the first line feed, so that a case can put blank
    // lines between the two.
    const std::string second = written.substr(written.find('\n') + 1);
    const Case cases[] = {
        {"as written", written, State::Usable, 2, ""},
        {"a trailing empty line", written + "\n", State::Usable, 2, ""},
        {"blank lines between", "\n" + written.substr(0, written.find('\n') + 1) + "  \t\n\n" + second,
         State::Usable, 2, ""},
        {"CRLF line ends",
         "02:6b:76:00:00:01\tCamSim\tKV\t192.0.2.1\r\n 02:6b:76:00:00:02 \tCamSim\tKV2\t192.0.2.2\r\n",
         State::Usable, 2, ""},
        {"empty", "", State::Usable, 0, ""},
        {"a line of garbage", written + "garbage\n", State::Unusable, 0,
         "can't be parsed: line 3 is not a camera (a MAC address, then model, serial number and IP address)"},
        {"not a MAC", "not a MAC\tCamSim\tKV\t192.0.2.2\n", State::Unusable, 0, "can't be parsed: line 1"},
        {"too large", std::string(size_t(1) << 21, '\n'), State::Unusable, 0, "is too large for a record"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::trunc) << c.content;
        const ListingRecord r = ReadListingRecord(path);
        EXPECT_EQ(c.state, r.state) << r.problem;
        EXPECT_EQ(c.cameras, r.cameras.size());
        // An empty `problem` is found at 0 in any text, so this says nothing about the usable
        // cases; there the state and the number of cameras are what is checked.
        EXPECT_EQ(0u, r.problem.find(c.problem)) << r.problem;
        EXPECT_EQ(path, r.path);
        if (c.state == State::Unusable)
        {
            EXPECT_EQ("list the cameras again, which replaces it", r.mend);
        }
    }

    // Something else at the path: refused at once (a FIFO is never waited on), and `list` can't
    // replace it, so the advice is to remove it.
    unlink(path.c_str());
    // Like the FIFO among the files above, this has no writer, so a blocking open would hang the
    // test.
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    ListingRecord r = ReadListingRecord(path);
    EXPECT_EQ(State::Unusable, r.state);
    EXPECT_EQ("is not a regular file", r.problem);
    EXPECT_EQ("remove it, then list the cameras again", r.mend);
    unlink(path.c_str());
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    r = ReadListingRecord(path);
    EXPECT_EQ(State::Unusable, r.state);
    EXPECT_EQ("is a directory", r.problem);
    // Writing fails, and says why and what a later index then meets.
    const std::string failure = SaveListedCameras(path, cameras);
    EXPECT_EQ("Is a directory", failure);
    // The warning gets only the path and the failure, so it must look at the path itself to
    // foresee what a later index meets. An unusable record means refusal, none means no check, and
    // an older usable one means a check against that older table. The three are tried here in
    // turn.
    EXPECT_EQ("WARNING: This table could not be recorded in " + path +
                  " (Is a directory). A later -c INDEX is refused until the record is mended: it is a "
                  "directory; remove it, then list the cameras again. Select the camera by its MAC address "
                  "to be sure.",
              UnrecordedListingWarning(path, failure));
    // No temporary file stays beside it.
    std::vector<std::string> left;
    // With its closing dot the prefix fits names made from the record's name plus an ending, but
    // not the record itself.
    if (DIR* d = opendir((cache + "/kelva").c_str()))
    {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).find("listed-cameras.") == 0)
                left.push_back(e->d_name);
        closedir(d);
    }
    // Compared as a list, so a failure prints the names that were left.
    EXPECT_EQ(std::vector<std::string>{}, left);
    // Clears the path, so the next warning finds no record there; the save further down then puts
    // a usable one in place for the third form.
    rmdir(path.c_str());
    EXPECT_NE(std::string::npos,
              UnrecordedListingWarning(path, "No space left on device")
                  .find("(No space left on device). A later -c INDEX is not checked against it"));
    ASSERT_EQ("", SaveListedCameras(path, cameras));
    EXPECT_NE(std::string::npos, UnrecordedListingWarning(path, "No space left on device")
                                     .find("A later -c INDEX is checked against an earlier listing instead"));

    setenv("XDG_CACHE_HOME", "relative", 1); // not a usable cache folder: the home folder's
    const char* home = std::getenv("HOME");
    // HOME may be unset or relative where the tests run; the expected path can be built only from
    // an absolute one.
    if (home != nullptr && home[0] == '/')
    {
        EXPECT_EQ(std::string(home) + "/.cache/kelva/listed-cameras", ListedCamerasPath());
    }
    // Puts the variable back exactly, removing it if it was not set: an empty value would not be
    // the same as none for tests that run later in this process.
    if (saved)
        setenv("XDG_CACHE_HOME", before.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    unlink(path.c_str());
    rmdir((cache + "/kelva").c_str());
    rmdir(dir);
}

} // namespace
