// Flashwright run as a program against simulated cameras in a namespace bed: the device table
// with firmware versions, a good update (progress, the camera answers with the new version),
// files the library refuses before the camera is touched, a camera that does not return, and
// the camera `-c` names (never another one when a camera is briefly silent).
#include "BoundSocket.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "Table.h"
#include "TestBed.h"

#include "DeviceRegisters.h"
#include "GvcpTestClient.h"

#include <kostra/FirmwareFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace
{

using namespace kelva::testbed;
using namespace kelva::tools;
using namespace kelva::tools::test;

ProgramRun Flashwright(std::vector<std::string> args)
{
    args.insert(args.begin(), FLASHWRIGHT_PATH);
    return RunProgram(args);
}

struct TempFile
{
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/kelva-fw-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write failed");
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

std::vector<uint8_t> Image(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    return image;
}

// The table's data rows (escapes removed), cells trimmed.
std::vector<std::vector<std::string>> Rows(const std::string& out)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(stripEscapes(out));
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] != '|')
            continue;
        std::vector<std::string> cells;
        std::istringstream cellsIn(line.substr(1));
        for (std::string cell; std::getline(cellsIn, cell, '|');)
        {
            const auto a = cell.find_first_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, cell.find_last_not_of(' ') - a + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// The columns of the device table.
enum Column : size_t
{
    IndexColumn,
    ModelColumn,
    SerialColumn,
    MacColumn,
    IpColumn,
    VersionColumn,
    StatusColumn,
    Columns
};

std::vector<std::string> ListedRow(const Camera& camera)
{
    const ProgramRun run = Flashwright({"list"});
    EXPECT_EQ(0, run.status) << run.err;
    for (const auto& row : Rows(run.out))
        if (row.size() == Columns && row[IpColumn] == camera.cameraAddress)
            return row;
    ADD_FAILURE() << "camera not listed:\n" << run.out;
    return std::vector<std::string>(Columns);
}

std::string ListedVersion(const Camera& camera)
{
    return ListedRow(camera)[VersionColumn];
}

// A firmware file made with the maker users run; removed with the object.
struct MadeFile
{
    MadeFile(const std::string& model, const std::string& version, size_t imageSize)
        : path("/tmp/kelva-fw-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".kvfw")
    {
        const ProgramRun made = RunProgram({FIRMWARE_MAKER_PATH, "make", "--model", model, "--version",
                                            version, "--image-size", std::to_string(imageSize), "-o", path});
        EXPECT_EQ(0, made.status) << made.err;
    }
    ~MadeFile() { unlink(path.c_str()); }
    std::string path;
    static inline int count = 0;
};

CameraOptions Options(std::vector<std::string> extra = {})
{
    CameraOptions o;
    o.simulatorArgs = {"--model", "CamSim", "--firmware-version", "1.0.0", "--reboot-time", "300"};
    o.simulatorArgs.insert(o.simulatorArgs.end(), extra.begin(), extra.end());
    return o;
}

// The line each command prints before it writes anything.
std::string Named(const Camera& camera)
{
    return "Camera: CamSim, MAC " + camera.mac + ", IP " + camera.cameraAddress + "\n";
}

// Waits (generously: a loaded machine) until the camera stops answering or answers again.
bool AnswersBecome(const TestBed& bed, const Camera& camera, bool answering)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
        if (bed.cameraAnswers(camera, std::chrono::milliseconds(300)) == answering)
            return true;
    return false;
}

TEST(FlashwrightCommandLine, HelpErrorsAndList)
{
    requireIsolatedNamespace();
    const ProgramRun help = Flashwright({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("\n")); // every run begins with an empty line
    EXPECT_TRUE(Contains(help.out, "Start the configuration for a firmware update.")) << help.out;
    const ProgramRun none = Flashwright({});
    EXPECT_NE(0, none.status);
    EXPECT_NE(1, none.status);
    EXPECT_EQ("\n", none.out);
    const ProgramRun noFile = Flashwright({"update", "-c", "0"});
    EXPECT_NE(0, noFile.status);
    EXPECT_TRUE(Contains(noFile.err, "--file")) << noFile.err;
    const ProgramRun unknown = Flashwright({"frobnicate"});
    EXPECT_EQ(none.status, unknown.status);
    EXPECT_EQ(
        "frobnicate is not a command: give one of update, list.\nRun with --help for more information.\n",
        unknown.err);

    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    const ProgramRun list = Flashwright({"list"});
    ASSERT_EQ(0, list.status) << list.err;
    std::cout << "Flashwright list:\n" << stripEscapes(list.out);
    EXPECT_FALSE(Contains(list.out, "\033")) << list.out; // no colours into a pipe
    const auto rows = Rows(list.out);
    ASSERT_EQ(2u, rows.size());
    // The MAC address, which `-c` is best given, is in the table.
    EXPECT_EQ((std::vector<std::string>{"Index", "Model", "SN", "MAC Address", "IP", "Firmawre Version",
                                        "Access Status"}),
              rows[0]);
    EXPECT_EQ((std::vector<std::string>{"0", "CamSim", rows[1][SerialColumn], camera.mac,
                                        camera.cameraAddress, "1.0.0", "Read/Write"}),
              rows[1]);
    const ProgramRun silent = Flashwright({"list", "-s"});
    EXPECT_EQ(0, silent.status);
    EXPECT_EQ("\n", silent.out);

    ProgramRun run = Flashwright({"update", "-c", "0", "-f", ""});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: No valid path.\n", run.err);
    run = Flashwright({"update", "-c", "3", "-f", "/nonexistent"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("EROOR: Wrong index of camera selected: list the devices and/or check the paramenter.\n",
              run.err);
    EXPECT_FALSE(Contains(Slurp(camera.logFile), "entering factory mode"));
}

// Every file that can't be used is refused before the camera is touched, naming the file and
// what is wrong with it (a FIFO or a device never waited on).
TEST(FlashwrightUpdate, UnusableFilesAreRefusedByName)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    char folder[] = "/tmp/kelva-fw-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string dir = folder;
    const auto at = [&](const char* name) { return dir + "/" + name; };
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink("fifo", at("link-to-fifo").c_str()));
    ASSERT_EQ(0, symlink("gone.kvfw", at("dangling").c_str()));
    const BoundSocket socketFile(at("socket"));
    const std::string named = "name\033[2J.kvfw"; // a file name is shown visible too
    ASSERT_EQ(0, mkfifo(at(named.c_str()).c_str(), 0600));
    struct Case
    {
        std::string path, why;
    };
    const Case cases[] = {
        {"/nonexistent/firmware.kvfw", "/nonexistent/firmware.kvfw does not exist"},
        {dir, dir + " is a directory"},
        {".", ". is a directory"},
        {at("fifo"), at("fifo") + " is a FIFO (a named pipe or a pipe), not a regular file"},
        {"/dev/null", "/dev/null is a device, not a regular file"},
        {at("socket"), at("socket") + " is a socket, not a regular file"},
        {at("link-to-fifo"),
         at("link-to-fifo") + " is a symbolic link to a FIFO (a named pipe or a pipe), not a regular file"},
        {at("dangling"), at("dangling") + " is a symbolic link to a file that does not exist"},
        {at(named.c_str()),
         dir + "/name\\x1b[2J.kvfw is a FIFO (a named pipe or a pipe), not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        RunOptions options;
        options.limitSeconds = 120; // a guard against a hang, far beyond any run
        const ProgramRun run =
            RunProgram({FLASHWRIGHT_PATH, "update", "-c", camera.mac, "-f", c.path}, options);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("ERROR: Can't open the file. " + c.why + ".\n", run.err);
        EXPECT_EQ("\n" + Named(camera), run.out);
    }
    for (const std::string& name : {std::string("fifo"), std::string("link-to-fifo"), std::string("dangling"),
                                    std::string("socket"), named})
        unlink(at(name.c_str()).c_str());
    rmdir(folder);
    EXPECT_FALSE(Contains(Slurp(camera.logFile), "entering factory mode"));
}

// A camera's model, serial number and firmware version, and a firmware file's model and version,
// may hold control characters: the table, the library's progress and its errors show them visible.
TEST(FlashwrightUpdate, CameraAndFileTextsAreShownVisibly)
{
    requireIsolatedNamespace();
    TestBed bed;
    const std::string model = "Cam\033]0;TITLE\a";
    const std::string shownModel = "Cam\\x1b]0;TITLE\\x07";
    CameraOptions options = Options();
    options.simulatorArgs = {"--model",    model,           "--serial", "S\033[31mN", "--firmware-version",
                             "1.0\033[2J", "--reboot-time", "300"};
    const Camera& camera = bed.addCamera(options);
    const auto controls = [](const std::string& text)
    {
        for (const char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == 0x7f)
                return true;
        return false;
    };
    ProgramRun run = Flashwright({"list"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(controls(run.out)) << run.out;
    auto rows = Rows(run.out);
    ASSERT_EQ(2u, rows.size()) << run.out;
    EXPECT_EQ((std::vector<std::string>{"0", shownModel, "S\\x1b[31mN", camera.mac, camera.cameraAddress,
                                        "1.0\\x1b[2J", "Read/Write"}),
              rows[1]);

    const std::string version = "2.0\033[2J\033]0;X\a";
    const std::string shownVersion = "2.0\\x1b[2J\\x1b]0;X\\x07";
    TempFile other(kelva::kostra::buildFirmwareFile("Other\033[5m", version, Image(1000)));
    run = Flashwright({"update", "-c", camera.mac, "-f", other.path});
    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(controls(run.out + run.err)) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Other\\x1b[5m"))
        << run.err; // the library's refusal names the file's model

    TempFile file(kelva::kostra::buildFirmwareFile(model, version, Image(4096)));
    run = Flashwright({"update", "-c", camera.mac, "-f", file.path});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_FALSE(controls(run.out + run.err)) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Firmware " + shownVersion + " installed; the camera runs it.\n"))
        << run.out;
    rows = Rows(Flashwright({"list"}).out);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(shownVersion, rows[1][VersionColumn]);
}

TEST(FlashwrightUpdate, GoodFileInstallsTheNewVersion)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    TempFile file(kelva::kostra::buildFirmwareFile("CamSim", "2.1.0", Image(20000)));

    const ProgramRun run = Flashwright({"update", "-c", "0", "-f", file.path});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Camera is in read/write...\nDevice in factory...\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Copying firmware...\n")) << run.out;
    // Both bars ran to the end on standard error, 80 columns wide without a terminal.
    EXPECT_TRUE(Contains(run.err, " Searching camera: [" + std::string(29, '=') + "]100.0%\r")) << run.err;
    EXPECT_TRUE(Contains(run.err, " Update progress: [" + std::string(30, '=') + "]100.0%\r")) << run.err;
    EXPECT_FALSE(Contains(run.err, "PROGRESS_BAR_EXCEPTION")) << run.err;
    EXPECT_TRUE(Contains(Slurp(camera.logFile), "entering factory mode"));

    // The camera restarts with the new firmware and keeps it across a restart of the run.
    std::string version;
    for (int attempt = 0; attempt < 20 && version != "2.1.0"; ++attempt)
        version = ListedVersion(camera);
    EXPECT_EQ("2.1.0", version);
}

// Every file the library refuses is refused before the camera is switched into factory mode.
TEST(FlashwrightUpdate, BadFilesNeverReachFactoryMode)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    const std::vector<uint8_t> good = kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", Image(5000));
    std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
    std::vector<uint8_t> corrupted = good;
    corrupted[kelva::kostra::firmwareHeaderSize + 10] ^= 0xFF;
    std::vector<uint8_t> badDigest = good;
    badDigest[80] ^= 0x01;
    const std::vector<uint8_t> otherModel =
        kelva::kostra::buildFirmwareFile("OtherCam", "2.0.0", Image(5000));
    // The simulator's update window holds 768 KiB.
    const std::vector<uint8_t> tooBig = kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", Image(800000));
    // A version filling its 32 bytes with no terminator (the camera takes at most 31 characters).
    std::vector<uint8_t> unterminated = good;
    std::fill_n(unterminated.begin() + 40, kelva::kostra::firmwareTextSize, uint8_t('9'));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"truncated", truncated},
                          {"corrupted image", corrupted},
                          {"corrupted digest", badDigest},
                          {"other model", otherModel},
                          {"empty", {}},
                          {"too big for the update window", tooBig},
                          {"unterminated version", unterminated}};
    for (const Case& c : cases)
    {
        TempFile file(c.bytes);
        const ProgramRun run = Flashwright({"update", "-c", "0", "-f", file.path});
        EXPECT_EQ(1, run.status) << c.name;
        EXPECT_FALSE(run.err.empty()) << c.name;
        EXPECT_TRUE(Contains(run.out, "Camera is in read/write...")) << c.name;
        EXPECT_FALSE(Contains(run.out, "Device in factory...")) << c.name << ": " << run.out;
        std::cout << c.name << ": " << run.err;
    }
    EXPECT_FALSE(Contains(Slurp(camera.logFile), "entering factory mode"));
    EXPECT_EQ("1.0.0", ListedVersion(camera));
}

// A firmware file is judged before it costs a wait or memory: a FIFO with no writer is refused at
// once, and a 1 GiB file (sparse: it takes no disk) is refused by its header against its size or,
// when its header announces all of it, by the camera's update window, before any of its image is
// read. The camera is never taken into factory mode.
TEST(FlashwrightUpdate, SpecialAndHugeFilesAreRefusedBeforeTheyAreRead)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    char folder[] = "/tmp/kelva-fw-huge-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string dir = folder;
    const uint64_t gib = uint64_t(1) << 30;
    const uint64_t imageBytes = gib - kelva::kostra::firmwareHeaderSize;
    const auto sparse = [&](const std::string& name, std::vector<uint8_t> start)
    {
        const std::string path = dir + "/" + name;
        TempFile made(start); // written, then moved into the folder and stretched with a hole
        EXPECT_EQ(0, rename(made.path.c_str(), path.c_str()));
        EXPECT_EQ(0, truncate(path.c_str(), off_t(gib)));
        return path;
    };
    std::vector<uint8_t> header = kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", Image(1000));
    header.resize(kelva::kostra::firmwareHeaderSize);
    const std::string announcesLess = sparse("announces-less.kvfw", header);
    for (int i = 0; i < 8; ++i)
        header[size_t(72 + i)] = uint8_t(imageBytes >> (56 - 8 * i));
    const std::string announcesAll = sparse("announces-all.kvfw", header);
    const std::string zeros = sparse("zeros.kvfw", {});
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

    struct Case
    {
        std::string path, error;
    };
    const Case cases[] = {
        {fifo, "ERROR: Can't open the file. " + fifo +
                   " is a FIFO (a named pipe or a pipe), not a regular file.\n"},
        {zeros, "Invalid firmware file: the file is not a firmware file (no KVFW header).\n"},
        {announcesLess,
         "Invalid firmware file: the firmware file is truncated or padded: its header announces "
         "1000 image bytes, it holds " +
             std::to_string(imageBytes) + ".\n"},
        {announcesAll, "The firmware image (" + std::to_string(imageBytes) +
                           " bytes) does not fit the camera's update window (786432 bytes).\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        RunOptions options;
        options.limitSeconds = 300; // a guard against a hang, far beyond any run
        const ProgramRun run =
            RunProgram({FLASHWRIGHT_PATH, "update", "-c", camera.mac, "-f", c.path}, options);
        std::cout << c.path << ": peak memory " << run.maxResidentKiB << " KiB\n";
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.error, run.err);
        if (!kelva::sanitizer::name)
        {
            EXPECT_LT(run.maxResidentKiB, 64 * 1024) << "the file was read into memory";
        }
        EXPECT_FALSE(Contains(run.out, "Device in factory...")) << run.out;
    }
    EXPECT_FALSE(Contains(Slurp(camera.logFile), "entering factory mode"));
    for (const std::string& path : {announcesLess, announcesAll, zeros, fifo})
        unlink(path.c_str());
    rmdir(dir.c_str());
    // A file the camera takes, for comparison, costs about as little.
    MadeFile file("CamSim", "2.0.0", 786432);
    const ProgramRun run = Flashwright({"update", "-c", camera.mac, "-f", file.path});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    std::cout << "an image the size of the window: peak memory " << run.maxResidentKiB << " KiB\n";
    // The memory bounds hold for the program alone: a sanitizer's run-time adds its own (shadow
    // memory, freed blocks held back to catch late uses) beyond them.
    if (kelva::sanitizer::name)
        GTEST_SKIP() << "the program's memory is not bounded under " << kelva::sanitizer::name
                     << ", whose own memory exceeds the bounds";
    EXPECT_LT(run.maxResidentKiB, 64 * 1024);
}

// A camera another host controls is refused before the library or the camera is asked anything.
TEST(FlashwrightUpdate, BusyCameraIsRefused)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options({"--heartbeat-timeout", "60000"}));
    TempFile file(kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", Image(1000)));
    kelva::camsim::testing::GvcpClient holder(camera.cameraAddress);
    ASSERT_EQ(0, holder.write(kelva::camsim::reg::Ccp, 2));
    const ProgramRun run = Flashwright({"update", "-c", "0", "-f", file.path});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: invalid state of the device, can\u00ect access the camera.\n", run.err);
    EXPECT_EQ("\n" + Named(camera), run.out);
    holder.write(kelva::camsim::reg::Ccp, 0);
    EXPECT_FALSE(Contains(Slurp(camera.logFile), "entering factory mode"));
}

// After the commit the camera restarts and may stay silent longer than any retry: the update
// succeeds once it answers again with the file's version, and fails clearly when it never does,
// the error on a line of its own after the bar.
TEST(FlashwrightUpdate, RestartAfterTheUpdate)
{
    requireIsolatedNamespace();
    struct Case
    {
        const char* name;
        const char* rebootMs;
        bool comesBack;
    };
    const Case cases[] = {{"restarts at once", "0", true},
                          {"restarts in 6 s", "6000", true},
                          {"never comes back", "300", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestBed bed;
        CameraOptions options = Options();
        options.simulatorArgs.back() = c.rebootMs;
        if (!c.comesBack)
            options.simulatorArgs.push_back("--stay-down-after-update");
        const Camera& camera = bed.addCamera(options);
        MadeFile file("CamSim", "2.0.0", 65536);
        const std::string wait = c.comesBack ? "60" : "4";
        // By MAC: the listing of the previous case's bed would refuse an index.
        const ProgramRun run =
            Flashwright({"update", "-c", camera.mac, "-f", file.path, "--restart-wait", wait});
        std::cout << c.name << ":\n" << run.out << run.err << "\n";
        // The restart is announced on a line of its own.
        EXPECT_TRUE(Contains(run.out, "Firmware 2.0.0 written; the camera restarts. Waiting up to " + wait +
                                          " s for it to answer again...\n"))
            << run.out;
        EXPECT_TRUE(Contains(run.err, "%\r\n")) << run.err; // the bar's line ended before the message
        if (c.comesBack)
        {
            EXPECT_EQ(0, run.status) << run.out << run.err;
            EXPECT_TRUE(Contains(run.out, "Firmware 2.0.0 installed; the camera runs it.\n")) << run.out;
            EXPECT_TRUE(Contains(run.err, " Update progress: [" + std::string(30, '=') + "]100.0%\r"))
                << run.err;
            const auto row = ListedRow(camera);
            EXPECT_EQ("2.0.0", row[VersionColumn]);
            EXPECT_EQ("Read/Write", row[StatusColumn]);
        }
        else
        {
            EXPECT_EQ(1, run.status);
            const std::string error =
                "Firmware update failed: the camera took firmware 2.0.0 and restarted, but did "
                "not answer again within 4 s; check its power and network, then list the "
                "cameras.\n";
            ASSERT_TRUE(Contains(run.err, error)) << run.err;
            // Never printed over the bar: the bar's line is ended first.
            EXPECT_TRUE(Contains(run.err, "%\r\n" + error)) << run.err;
        }
    }
}

// A camera left in factory mode (an update that did not finish) is listed as waiting for an
// update, and running the update again finishes it.
TEST(FlashwrightList, CameraLeftInFactoryModeWaitsForAnUpdate)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera(Options());
    {
        kelva::camsim::testing::GvcpClient client(camera.cameraAddress);
        ASSERT_EQ(0, client.write(kelva::camsim::reg::Ccp, 2));
        ASSERT_EQ(0, client.write(kelva::camsim::reg::EnterFactoryMode, 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the restart's silence
    ASSERT_TRUE(bed.cameraAnswers(camera, std::chrono::milliseconds(10000)));
    auto row = ListedRow(camera);
    EXPECT_EQ("1.0.0", row[VersionColumn]);
    EXPECT_EQ("Waiting for update", row[StatusColumn]);

    MadeFile file("CamSim", "2.0.0", 4096);
    const ProgramRun run = Flashwright({"update", "-c", "0", "-f", file.path});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    row = ListedRow(camera);
    EXPECT_EQ("2.0.0", row[VersionColumn]);
    EXPECT_EQ("Read/Write", row[StatusColumn]) << run.out << Slurp(camera.logFile);
}

// Two cameras of one model, the one listed first briefly silent: an update given its index (which
// now names the other camera) or its MAC takes neither camera into factory mode. Once it answers
// again, its MAC selects it and only it is updated.
TEST(FlashwrightUpdate, BrieflySilentCameraIsNeverMistakenForAnother)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& c0 = bed.addCamera(Options());
    const Camera& c1 = bed.addCamera(Options());
    const ProgramRun list = Flashwright({"list"});
    ASSERT_EQ(0, list.status) << list.err;
    const auto rows = Rows(list.out);
    ASSERT_EQ(3u, rows.size()) << list.out;
    const Camera& first = rows[1][IpColumn] == c0.cameraAddress ? c0 : c1;
    const Camera& second = &first == &c0 ? c1 : c0;
    ASSERT_EQ(second.cameraAddress, rows[2][IpColumn]);
    EXPECT_EQ(first.mac, rows[1][MacColumn]);
    MadeFile file("CamSim", "2.0.0", 4096);

    bed.signalSimulator(first, SIGUSR1);
    ASSERT_TRUE(AnswersBecome(bed, first, false));
    const std::string indexRefused =
        "ERROR: Camera index 0 named CamSim " + first.mac +
        " when the cameras were listed, but now names CamSim " + second.mac +
        " (a camera did not answer, or one was added or removed): nothing was "
        "written; list the cameras again, or select the camera by its MAC address.\n";
    const std::string macRefused =
        "ERROR: No camera with the MAC address " + first.mac +
        " answered: check that it is powered and connected, then list the cameras.\n";
    for (const std::string& choice : {std::string("0"), first.mac})
    {
        SCOPED_TRACE(choice);
        const ProgramRun run = Flashwright({"update", "-c", choice, "-f", file.path});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(choice == "0" ? indexRefused : macRefused, run.err);
        EXPECT_EQ("\n", run.out);
    }
    EXPECT_FALSE(Contains(Slurp(second.logFile), "entering factory mode"));

    bed.signalSimulator(first, SIGUSR2);
    ASSERT_TRUE(AnswersBecome(bed, first, true));
    const ProgramRun run = Flashwright({"update", "-c", first.mac, "-f", file.path});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("\n" + Named(first) + "Camera is in read/write...\nDevice in factory...\n"))
        << run.out;
    EXPECT_TRUE(Contains(Slurp(first.logFile), "entering factory mode"));
    EXPECT_FALSE(Contains(Slurp(second.logFile), "entering factory mode"));
    EXPECT_EQ("2.0.0", ListedVersion(first));
    EXPECT_EQ("1.0.0", ListedVersion(second));
}

TEST(FlashwrightUpdate, CameraThatDoesNotReturn)
{
    requireIsolatedNamespace();
    TestBed bed;
    CameraOptions options = Options();
    options.simulatorArgs.back() = "600000"; // the reboot takes far longer than the 15 search rounds
    bed.addCamera(options);
    TempFile file(kelva::kostra::buildFirmwareFile("CamSim", "2.0.0", Image(1000)));
    const ProgramRun run = Flashwright({"update", "-c", "0", "-f", file.path});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.out, "Device in factory...\n\n")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Copying firmware...")) << run.out;
    EXPECT_TRUE(Contains(run.err, " Searching camera: [" + std::string(29, '=') + "]100.0%\r")) << run.err;
    EXPECT_TRUE(Contains(run.err, "ERROR: Camera didn't reapper after factory mode set command.\n"))
        << run.err;
}

} // namespace
