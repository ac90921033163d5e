// What the three tools print into a pipe when a camera, a file or a file name holds control
// characters: a camera whose model, serial number and firmware version hold them, a camera whose
// GenICam description names a node with them (quoted by the error that node causes), firmware
// files whose texts and names hold them. Every output, messages and errors included, holds no
// raw control byte but the line feeds between the tools' own lines, and no line a camera or a
// file began.
#include "RunProgram.h"
#include "TestBed.h"

#include "DeviceXml.h"

#include <kostra/FirmwareFile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace
{

using namespace kelva::testbed;
using namespace kelva::tools::test;

// A text from outside: a line feed that would begin a line of its own, an escape sequence that
// would retitle the terminal, a bell.
const std::string forged = "FORGED";
std::string Hostile(const std::string& head)
{
    return head + "\n" + forged + "\033]0;T\a";
}
// The same as the tools show it.
std::string Shown(const std::string& head)
{
    return head + "\\n" + forged + "\\x1b]0;T\\x07";
}

// The camera's texts (the serial number register holds 16 bytes); the model also holds a C1
// control (CSI, as UTF-8).
const std::string model = Hostile("Cam") + "\xc2\x9b"
                                           "2J";
const std::string shownModel = Shown("Cam") + "\\xc2\\x9b"
                                              "2J";
const std::string serial = Hostile("S");
const std::string version = Hostile("1.0");
// A node name in the camera's description, as XML character references.
const std::string nodeInXml = "A&#10;" + forged + "&#27;]0;T&#7;";
const std::string shownNode = Shown("A");

// Why an output is not as it must be, or empty: a raw control byte other than a line feed, and
// the outside text's "FORGED" anywhere but after its line feed shown as "\n".
std::string Fault(const std::string& output)
{
    for (size_t i = 0; i < output.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(output[i]);
        const bool c1 = c == 0xC2 && i + 1 < output.size() &&
                        static_cast<unsigned char>(output[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(output[i + 1]) < 0xA0;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1)
        {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02x", c);
            return std::string("raw control byte ") + byte + " at " + std::to_string(i);
        }
    }
    for (size_t at = output.find(forged); at != std::string::npos; at = output.find(forged, at + 1))
        if (at < 2 || output.compare(at - 2, 2, "\\n") != 0)
            return "a line the outside text began, at " + std::to_string(at);
    return {};
}

// The camera's description with a feature's reference renamed to a node that does not exist,
// whose name holds control characters: opening the camera (its description is checked whole)
// fails with an error that quotes the name.
std::string DescriptionWithAHostileName()
{
    std::string xml = kelva::camsim::buildDeviceXml({});
    const std::string reference = "<pValue>EnterFactoryModeReg</pValue>";
    const size_t at = xml.find(reference);
    if (at == std::string::npos)
        throw std::runtime_error("no " + reference + " in the camera's description");
    return xml.replace(at, reference.size(), "<pValue>" + nodeInXml + "</pValue>");
}

// The cameras a row runs with.
enum class Bed
{
    None,        // no camera
    Identity,    // model, serial number and firmware version hold control characters
    Description, // the description names a node with control characters
};

// The files and names the rows use, in a folder of their own: each name holds control
// characters after its head ("missing" is "missing\nFORGED\e]0;T\a").
struct Files
{
    Files() : folder("hostile-names")
    {
        if (mkfifo(Path("fifo").c_str(), 0600) != 0 || mkdir(Path("folder").c_str(), 0700) != 0)
            throw std::runtime_error("can't make the files with hostile names");
        std::ofstream(Path("junk")) << "not a firmware file\n";
        // Files with hostile texts: for another model than the camera's, and for the simulator's.
        Write(Path("other"),
              kelva::kostra::buildFirmwareFile(Hostile("Other"), version, std::vector<uint8_t>(1024, 0x5a)));
        Write(Path("camsim"),
              kelva::kostra::buildFirmwareFile("CamSim", version, std::vector<uint8_t>(1024, 0x5a)));
        std::ofstream(description, std::ios::binary) << DescriptionWithAHostileName();
        // A regular file that reads shorter than its size says (a kernel attribute file), linked
        // under a hostile name: "Can't read".
        for (const char* candidate :
             {"/sys/kernel/uevent_seqnum", "/sys/kernel/mm/transparent_hugepage/enabled"})
        {
            struct stat info
            {
            };
            if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 64)
            {
                if (symlink(candidate, Path("short").c_str()) != 0)
                    throw std::runtime_error("can't link " + Path("short"));
                shortRead = true;
                break;
            }
        }
    }
    std::string Path(const std::string& head) const { return folder.path() + "/" + Hostile(head); }
    std::string ShownPath(const std::string& head) const { return folder.path() + "/" + Shown(head); }
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    kelva::child_process::PrivateFolder folder;
    const std::string description = folder.path() + "/camsim.xml";
    bool shortRead = false;
};

using Args = std::vector<std::string>;

struct Scene
{
    const Files& files;
    const Camera* camera = nullptr;
    std::string Path(const std::string& head) const { return files.Path(head); }
    std::string mac() const { return camera->mac; }
    // Options that store a free address of the camera's subnet.
    Args Address() const
    {
        return {"--ip", camera->spareAddress(), "--subnet", camera->subnetMask, "--gateway", "0.0.0.0"};
    }
};

struct Row
{
    const char* what;
    Bed bed;
    std::function<Args(const Scene&)> command;
    int status;        // the tool's exit status
    std::string shown; // in the output: the outside text as shown ("{dir}" the files' folder)
};

Args Make(const std::string& output, const Args& image = {"-s", "16"})
{
    Args args = {FIRMWARE_MAKER_PATH, "make", "-m", "CamSim", "-v", "2.0", "-o", output};
    args.insert(args.end(), image.begin(), image.end());
    return args;
}

Args Joined(Args args, const Args& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

constexpr int missingCommand = 106; // the parser's code when a command is missing or unknown
constexpr int extraArgument = 109;  // the parser's code for an argument nothing takes

TEST(ToolOutput, TextsFromOutsideNeverReachAPipeRaw)
{
    requireIsolatedNamespace();
    const Files files;
    const std::string lanwright = LANWRIGHT_PATH, flashwright = FLASHWRIGHT_PATH, maker = FIRMWARE_MAKER_PATH;
    const std::string dir = files.folder.path() + "/";
    const std::vector<Row> rows = {
        // The command lines: a word or an argument the parser quotes.
        {"Lanwright, unknown command", Bed::None,
         [&](const Scene&) {
             return Args{lanwright, Hostile("x")};
         },
         missingCommand, Shown("x") + " is not a command"},
        {"Flashwright, unknown command", Bed::None,
         [&](const Scene&) {
             return Args{flashwright, Hostile("x")};
         },
         missingCommand, Shown("x") + " is not a command"},
        {"kelva-firmware, unknown command", Bed::None,
         [&](const Scene&) {
             return Args{maker, Hostile("x")};
         },
         missingCommand, Shown("x") + " is not a command"},
        {"kelva-firmware show, an argument too many", Bed::None,
         [&](const Scene& s) {
             return Args{maker, "show", s.Path("junk"), Hostile("extra")};
         },
         extraArgument, Shown("extra")},
        // kelva-firmware: every message that names a file, and the texts it writes.
        {"show, a missing file", Bed::None,
         [&](const Scene& s) {
             return Args{maker, "show", s.Path("missing")};
         },
         1, dir + Shown("missing") + " does not exist."},
        {"show, a FIFO", Bed::None,
         [&](const Scene& s) {
             return Args{maker, "show", s.Path("fifo")};
         },
         1, dir + Shown("fifo") + " is a FIFO"},
        {"show, a refused file", Bed::None,
         [&](const Scene& s) {
             return Args{maker, "show", s.Path("junk")};
         },
         1, dir + Shown("junk") + " is refused: "},
        {"show, the file's texts", Bed::None,
         [&](const Scene& s) {
             return Args{maker, "show", s.Path("other")};
         },
         0, "model:   " + Shown("Other")},
        {"make onto a FIFO", Bed::None, [&](const Scene& s) { return Make(s.Path("fifo")); }, 1,
         dir + Shown("fifo") + " is a FIFO"},
        {"make onto a folder", Bed::None, [&](const Scene& s) { return Make(s.Path("folder")); }, 1,
         dir + Shown("folder") + " is a directory"},
        {"make into a missing folder", Bed::None,
         [&](const Scene& s) { return Make(s.Path("nowhere") + "/fw.kvfw"); }, 1,
         dir + Shown("nowhere") + "/fw.kvfw: No such file or directory"},
        {"make from a missing image", Bed::None,
         [&](const Scene& s) {
             return Make(s.Path("made"), {"-i", s.Path("missing")});
         },
         1, dir + Shown("missing") + " does not exist."},
        {"make, written", Bed::None,
         [&](const Scene& s) {
             return Args{maker,        "make", "-m", Hostile("M"), "-v",
                         Hostile("V"), "-s",   "16", "-o",         s.Path("made")};
         },
         0,
         "Wrote " + dir + Shown("made") + ": " + Shown("M") + " firmware " + Shown("V") +
             ", 16 image bytes."},
        // Lanwright and Flashwright with a camera whose own texts hold control characters.
        {"Lanwright list", Bed::Identity,
         [&](const Scene&) {
             return Args{lanwright, "list"};
         },
         0, shownModel},
        {"Lanwright list with the banner", Bed::Identity,
         [&](const Scene&) {
             return Args{lanwright, "list", "-i"};
         },
         0, Shown("S")},
        {"Lanwright dhcp", Bed::Identity,
         [&](const Scene& s) {
             return Args{lanwright, "dhcp", "-c", s.mac(), "on"};
         },
         0, "Camera: " + shownModel + ", MAC "},
        {"Lanwright dhcp, the camera by its serial number", Bed::Identity,
         [&](const Scene&) {
             return Args{lanwright, "dhcp", "-c", serial, "off"};
         },
         0, "Camera: " + shownModel + ", MAC "},
        {"Lanwright dhcp, no such serial number", Bed::Identity,
         [&](const Scene&) {
             return Args{lanwright, "dhcp", "-c", Hostile("T"), "off"};
         },
         1, "serial number " + Shown("T") + " answered"},
        {"Lanwright forceip", Bed::Identity,
         [&](const Scene& s) {
             return Joined({lanwright, "forceip", "-c", s.mac()}, s.Address());
         },
         0, "Camera: " + shownModel + ", MAC "},
        {"Lanwright staticip", Bed::Identity,
         [&](const Scene& s) {
             return Joined({lanwright, "staticip", "-c", s.mac(), "on"}, s.Address());
         },
         0, "Camera: " + shownModel + ", MAC "},
        {"Flashwright list", Bed::Identity,
         [&](const Scene&) {
             return Args{flashwright, "list"};
         },
         0, Shown("1.0")},
        {"Flashwright update, a file for another model", Bed::Identity,
         [&](const Scene& s) { return Args{flashwright, "update", "-c", s.mac(), "-f", s.Path("other")}; }, 1,
         "The firmware is for " + Shown("Other")},
        {"Flashwright update, a missing file", Bed::Identity,
         [&](const Scene& s) { return Args{flashwright, "update", "-c", s.mac(), "-f", s.Path("missing")}; },
         1, dir + Shown("missing") + " does not exist."},
        // A camera whose description names a node with control characters: the errors quote it.
        {"Lanwright dhcp, description", Bed::Description,
         [&](const Scene& s) {
             return Args{lanwright, "dhcp", "-c", s.mac(), "on"};
         },
         1, shownNode},
        {"Lanwright staticip, description", Bed::Description,
         [&](const Scene& s) {
             return Joined({lanwright, "staticip", "-c", s.mac(), "on"}, s.Address());
         },
         1, shownNode},
        {"Flashwright list, description", Bed::Description,
         [&](const Scene&) {
             return Args{flashwright, "list"};
         },
         1, shownNode},
        {"Flashwright update, description", Bed::Description,
         [&](const Scene& s) { return Args{flashwright, "update", "-c", s.mac(), "-f", s.Path("camsim")}; },
         1, shownNode},
    };

    std::optional<TestBed> bed;
    const Camera* camera = nullptr;
    Bed built = Bed::None;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (row.bed != Bed::None && row.bed != built)
        {
            bed.reset();
            bed.emplace();
            CameraOptions options;
            if (row.bed == Bed::Identity)
                options.simulatorArgs = {"--model", model, "--serial", serial, "--firmware-version", version};
            else
                options.simulatorArgs = {"--xml", files.description};
            camera = &bed->addCamera(options);
            built = row.bed;
        }
        const ProgramRun run = RunProgram(row.command(Scene{files, camera}));
        EXPECT_EQ(row.status, run.status) << run.out << run.err;
        EXPECT_EQ("", Fault(run.out)) << run.out;
        EXPECT_EQ("", Fault(run.err)) << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, row.shown)) << row.shown << "\n" << run.out << run.err;
    }
}

// A regular file that reads shorter than its size says: the message names it as shown.
TEST(ToolOutput, UnreadableImageIsNamedVisibly)
{
    const Files files;
    if (!files.shortRead)
        GTEST_SKIP() << "no kernel attribute file that reads shorter than its size here";
    const ProgramRun run = RunProgram(Make(files.Path("made"), {"-i", files.Path("short")}));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: Can't read " + files.ShownPath("short") + ".\n", run.err);
}

} // namespace
