// kelva-firmware run as a program: the files it makes are what the firmware library reads, it
// shows what a file holds and says why a file is refused, it judges a large file by its header
// and size before reading it, it writes only a regular file or a new path, and bad requests
// write nothing.
#include "BoundSocket.h"
#include "RunProgram.h"
#include "Sanitizer.h"

#include <kostra/FirmwareFile.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace kelva::tools::test;

ProgramRun Maker(std::vector<std::string> args)
{
    args.insert(args.begin(), FIRMWARE_MAKER_PATH);
    return RunProgram(args);
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::string text = Slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FirmwareMaker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/kelva-maker-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override
    {
        for (const std::string& name : Names())
            if (unlink(at(name).c_str()) != 0)
                rmdir(at(name).c_str());
        rmdir(dir_.c_str());
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str()))
        {
            while (const dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // Temporary files a run left behind.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> left;
        for (const std::string& name : Names())
            if (name.find(".part") != std::string::npos)
                left.push_back(name);
        return left;
    }
    std::string dir_;
};

} // namespace

TEST_F(FirmwareMaker, FileFromAnImageIsWhatTheLibraryReads)
{
    std::vector<uint8_t> image(3001);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 11 + 5);
    Write(at("image.bin"), image);
    const ProgramRun run = Maker({"make", "--model", "CamSim", "--version", "2.0.0", "--image",
                                  at("image.bin"), "-o", at("camera.kvfw")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Wrote " + at("camera.kvfw") + ": CamSim firmware 2.0.0, 3001 image bytes.\n", run.out);
    EXPECT_EQ(kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", image), Bytes(at("camera.kvfw")));

    const ProgramRun shown = Maker({"show", at("camera.kvfw")});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "model:   CamSim\nversion: 2.0.0\nimage:   3001 bytes\nsha256:  "))
        << shown.out;
    // It says exactly what was checked: the digest does not cover the texts.
    EXPECT_TRUE(Contains(shown.out,
                         "\nChecked: the header's form (magic, format, both texts), the length (the file "
                         "is the header and exactly the 3001 image bytes it announces) and the image "
                         "against its SHA-256 digest. The digest covers the image only, not the model "
                         "and version texts.\n"))
        << shown.out;
}

TEST_F(FirmwareMaker, TestPatternImageIsSoundAndRepeatable)
{
    ASSERT_EQ(0, Maker({"make", "-m", "CamSim", "-v", "3.1", "-s", "65536", "-o", at("camera.kvfw")}).status);
    ASSERT_EQ(0, Maker({"make", "-m", "CamSim", "-v", "3.1", "-s", "65536", "-o", at("other.kvfw")}).status);
    const auto bytes = Bytes(at("camera.kvfw"));
    EXPECT_EQ(bytes, Bytes(at("other.kvfw")));
    kelva::kostra::FirmwareFile file;
    ASSERT_EQ("", kelva::kostra::parseFirmwareFile(bytes.data(), bytes.size(), file));
    EXPECT_EQ("CamSim", file.model);
    EXPECT_EQ("3.1", file.version);
    EXPECT_EQ(65536u, file.image.size());
    EXPECT_NE(std::vector<uint8_t>(65536, file.image[0]), file.image); // not a constant fill
}

TEST_F(FirmwareMaker, RefusalsWriteNothingAndSayWhy)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    };
    const std::string out = at("camera.kvfw");
    const Case cases[] = {
        {"no image", {"make", "-m", "CamSim", "-v", "1", "-o", out}, "--image or a test pattern size"},
        {"directory as image",
         {"make", "-m", "CamSim", "-v", "1", "-i", dir_, "-o", out},
         "ERROR: " + dir_ + " is a directory.\n"},
        {"missing image",
         {"make", "-m", "CamSim", "-v", "1", "-i", at("image.bin"), "-o", out},
         "ERROR: " + at("image.bin") + " does not exist.\n"},
        {"model of 32 characters",
         {"make", "-m", std::string(32, 'M'), "-v", "1", "-s", "10", "-o", out},
         "1 to 31"},
        {"empty version", {"make", "-m", "CamSim", "-v", "", "-s", "10", "-o", out}, "1 to 31"},
        {"output in a missing folder",
         {"make", "-m", "CamSim", "-v", "1", "-s", "10", "-o", at("no/such.kvfw")},
         "Can't write"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Maker(c.args);
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
        EXPECT_NE(0, access(out.c_str(), F_OK));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
    }
    // A damaged file is shown as refused, with the library's reason.
    auto bytes = kelva::kostra::buildFirmwareFile("CamSim", "1", std::vector<uint8_t>(100, 7));
    bytes.back() ^= 1;
    Write(at("bad.kvfw"), bytes);
    const ProgramRun shown = Maker({"show", at("bad.kvfw")});
    EXPECT_EQ(1, shown.status);
    EXPECT_TRUE(Contains(shown.err, "SHA-256")) << shown.err;

    // Each header field that is wrong is named as itself.
    struct Field
    {
        size_t at;
        uint8_t value;
        std::string problem;
    };
    const Field fields[] = {
        {5, 2, "unknown firmware file format 2"},
        {7, 96, "the firmware file's header size field says 96 bytes, format 1 has 112"},
        {6, 1, "the firmware file's header size field says 368 bytes, format 1 has 112"},
    };
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.problem);
        auto changed = kelva::kostra::buildFirmwareFile("CamSim", "1", std::vector<uint8_t>(100, 7));
        changed[f.at] = f.value;
        Write(at("field.kvfw"), changed);
        const ProgramRun run = Maker({"show", at("field.kvfw")});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("ERROR: " + at("field.kvfw") + " is refused: " + f.problem + ".\n", run.err);
    }
}

// A FIFO (with no writer: opening it for reading would wait for one), a device or a directory is
// refused at once by every command that reads a file, saying what it is.
TEST_F(FirmwareMaker, SpecialFilesAreRefusedWithoutWaiting)
{
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink("fifo", at("link-to-fifo").c_str()));
    const std::string fifo = "a FIFO (a named pipe or a pipe), not a regular file";
    const std::map<std::string, std::string> what = {
        {at("fifo"), "is " + fifo},
        {at("link-to-fifo"), "is a symbolic link to " + fifo},
        {"/dev/null", "is a device, not a regular file"},
        {dir_, "is a directory"},
    };
    for (const auto& [special, problem] : what)
    {
        const std::vector<std::vector<std::string>> commands = {
            {"show", special},
            {"make", "-m", "CamSim", "-v", "1", "-i", special, "-o", at("camera.kvfw")},
        };
        for (const auto& command : commands)
        {
            SCOPED_TRACE(command[0] + " " + special);
            RunOptions options;
            options.limitSeconds = 120; // a guard against a hang, far beyond any run
            std::vector<std::string> argv = command;
            argv.insert(argv.begin(), FIRMWARE_MAKER_PATH);
            const ProgramRun run = RunProgram(argv, options);
            EXPECT_FALSE(run.hung) << "waited on " << special;
            EXPECT_EQ(1, run.status);
            EXPECT_EQ("ERROR: " + special + " " + problem + ".\n", run.err);
            EXPECT_NE(0, access(at("camera.kvfw").c_str(), F_OK));
        }
    }
    // Standard input from a pipe is readable but not a file: said as it is.
    const ProgramRun piped =
        RunProgram({"/bin/sh", "-c", "echo image | \"$0\" make -m CamSim -v 1 -i /dev/stdin -o \"$1\"",
                    FIRMWARE_MAKER_PATH, at("camera.kvfw")});
    EXPECT_EQ(1, piped.status);
    EXPECT_EQ("ERROR: /dev/stdin is a symbolic link to " + fifo + ".\n", piped.err);
    EXPECT_NE(0, access(at("camera.kvfw").c_str(), F_OK));
}

// A file's model and version are its own texts (not covered by its digest): shown with their
// control characters visible, never as escape sequences for the terminal.
TEST_F(FirmwareMaker, ShowsTheFileTextsVisibly)
{
    Write(at("odd.kvfw"),
          kelva::kostra::buildFirmwareFile("Cam\033]0;TITLE\a\033[2K", "2.0\r\n\033[31m\xc2\x9b",
                                           std::vector<uint8_t>(100, 7)));
    const ProgramRun shown = Maker({"show", at("odd.kvfw")});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_EQ(0u,
              shown.out.find("model:   Cam\\x1b]0;TITLE\\x07\\x1b[2K\nversion: 2.0\\r\\n\\x1b[31m\\xc2\\x9b\n"
                             "image:   100 bytes\n"))
        << shown.out;
    for (const char c : shown.out)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
}

// A word that names no command is named, with the commands there are.
TEST_F(FirmwareMaker, UnknownCommandIsNamed)
{
    const ProgramRun none = Maker({});
    const ProgramRun run = Maker({"frobnicate"});
    EXPECT_EQ(none.status, run.status);
    EXPECT_NE(0, run.status);
    EXPECT_EQ("frobnicate is not a command: give one of make, show.\nRun with --help for more information.\n",
              run.err);
}

// A user who stops `make` while it writes (Ctrl-C, kill, a closed terminal) finds neither a
// half-written part file nor the output: the program removes the part and ends by the signal.
TEST_F(FirmwareMaker, StoppedMakeLeavesNoPartFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signal));
        const std::string output = at("camera.kvfw");
        const std::vector<std::string> argv = {
            FIRMWARE_MAKER_PATH, "make", "-m", "CamSim", "-v", "1", "-s", "65536", "-o", output};
        // The loader splits LD_PRELOAD at spaces and colons: a build path holding one is copied.
        const kelva::child_process::PreloadableLibrary stopAtFsync(STOP_AT_FSYNC_PATH);
        std::vector<std::string> environment = {"LD_PRELOAD=" + stopAtFsync.path()};
        // AddressSanitizer refuses to start unless its run-time is the first library loaded; the
        // preloaded one comes before it but replaces only fsync, nothing the run-time must see
        // first.
        if (kelva::sanitizer::addressSanitizer)
            environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        const pid_t pid = kelva::child_process::StartProgram(argv, environment);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status)) << "the maker ended before it flushed its file: " << status;
        EXPECT_EQ(1u, Leftovers().size()); // its part file, written and about to be flushed
        kill(pid, signal);
        kill(pid, SIGCONT);
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
        EXPECT_NE(0, access(output.c_str(), F_OK));
    }
    // Undisturbed, the same run writes its file.
    const ProgramRun run = Maker({"make", "-m", "CamSim", "-v", "1", "-s", "65536", "-o", at("camera.kvfw")});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::vector<std::string>{}, Leftovers());
}

// The output is renamed over its path: only a regular file is replaced (atomically), and a new
// path created; a device, FIFO, socket, directory or symbolic link there is refused and stays.
TEST_F(FirmwareMaker, WritesOnlyARegularFileOrANewPath)
{
    Write(at("target.bin"), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink("target.bin", at("link").c_str()));
    ASSERT_EQ(0, symlink("missing.bin", at("dangling").c_str()));
    ASSERT_EQ(0, mkdir(at("folder").c_str(), 0700));
    const BoundSocket socketFile(at("socket"));
    // A device node of our own (the null device's numbers): never a device of the machine.
    const bool device = mknod(at("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    struct Case
    {
        const char* name;
        const char* kind;
        mode_t type;
    };
    const Case refused[] = {{"fifo", "a FIFO (a named pipe or a pipe)", S_IFIFO},
                            {"link", "a symbolic link", S_IFLNK},
                            {"dangling", "a symbolic link", S_IFLNK},
                            {"folder", "a directory", S_IFDIR},
                            {"socket", "a socket", S_IFSOCK},
                            {"device", "a device", S_IFCHR}};
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        if (c.type == S_IFCHR && !device)
        {
            std::cout << "no device node (mknod needs root): that case is skipped\n";
            continue;
        }
        const ProgramRun run = Maker({"make", "-m", "CamSim", "-v", "1", "-s", "10", "-o", at(c.name)});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("ERROR: " + at(c.name) + " is " + c.kind +
                      ": the output must be a regular file or a new path.\n",
                  run.err);
        struct stat info
        {
        };
        ASSERT_EQ(0, lstat(at(c.name).c_str(), &info));
        EXPECT_EQ(c.type, info.st_mode & S_IFMT);
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
    }
    EXPECT_EQ("keep", Slurp(at("target.bin")));
    EXPECT_NE(0, access(at("missing.bin").c_str(), F_OK));

    // A new path, then the same path again: a regular file, replaced whole.
    for (const char* version : {"1.0", "2.0"})
    {
        const ProgramRun run =
            Maker({"make", "-m", "CamSim", "-v", version, "-s", "100", "-o", at("camera.kvfw")});
        ASSERT_EQ(0, run.status) << run.err;
        struct stat info
        {
        };
        ASSERT_EQ(0, lstat(at("camera.kvfw").c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        const auto bytes = Bytes(at("camera.kvfw"));
        kelva::kostra::FirmwareFile file;
        ASSERT_EQ("", kelva::kostra::parseFirmwareFile(bytes.data(), bytes.size(), file));
        EXPECT_EQ(version, file.version);
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
    }
}

// A file is judged by its header and its size before its image is read: a huge file whose size
// disagrees with its header is refused with the program's memory staying small, and a sound one
// is checked without holding it in memory.
TEST_F(FirmwareMaker, LargeFilesAreJudgedByHeaderAndSizeFirst)
{
    const uint64_t gib = uint64_t(1) << 30;
    const auto sparse = [&](const std::string& name, const std::vector<uint8_t>& start, uint64_t size)
    {
        Write(at(name), start);
        ASSERT_EQ(0, truncate(at(name).c_str(), off_t(size))); // a hole: no disk, reads as zeros
    };
    std::vector<uint8_t> header =
        kelva::kostra::buildFirmwareFile("CamSim", "2.0", std::vector<uint8_t>(1000, 1));
    header.resize(kelva::kostra::firmwareHeaderSize);
    sparse("announces-less.kvfw", header, gib);
    sparse("no-header.kvfw", {}, gib);
    struct Case
    {
        const char* name;
        std::string problem;
    };
    const Case cases[] = {
        {"announces-less.kvfw",
         "the firmware file is truncated or padded: its header announces 1000 image bytes, "
         "it holds " +
             std::to_string(gib - kelva::kostra::firmwareHeaderSize)},
        {"no-header.kvfw", "the file is not a firmware file (no KVFW header)"},
    };
    std::vector<long> refusalPeaksKiB;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Maker({"show", at(c.name)});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("ERROR: " + at(c.name) + " is refused: " + c.problem + ".\n", run.err);
        refusalPeaksKiB.push_back(run.maxResidentKiB);
    }

    // A sound 48 MiB file: checked whole, in pieces. (The program's peak counts what this process
    // holds when it starts the program: the file is made and released first.)
    const size_t imageSize = size_t(48) << 20;
    {
        std::vector<uint8_t> image(imageSize);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i * 13 + (i >> 12));
        Write(at("big.kvfw"), kelva::kostra::buildFirmwareFile("CamSim", "2.0", image));
    }
    const ProgramRun run = Maker({"show", at("big.kvfw")});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Contains(run.out, "image:   " + std::to_string(imageSize) + " bytes\n")) << run.out;

    // The memory bounds hold for the program alone: a sanitizer's run-time adds its own (shadow
    // memory, freed blocks held back to catch late uses) beyond them.
    if (kelva::sanitizer::name)
        GTEST_SKIP() << "the program's memory is not bounded under " << kelva::sanitizer::name
                     << ", whose own memory exceeds the bounds";
    for (size_t k = 0; k < refusalPeaksKiB.size(); ++k)
        EXPECT_LT(refusalPeaksKiB[k], 32 * 1024) << cases[k].name << ": the file was read into memory";
    EXPECT_LT(run.maxResidentKiB, 24 * 1024) << "the file was held in memory";
}
