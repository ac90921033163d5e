// Lanwright run as a program against simulated cameras in a namespace bed: the device table,
// static IP and DHCP written into the camera's configuration registers, force-IP onto exactly
// the chosen camera (by index, MAC or serial number, never another one when a camera is briefly
// silent), addresses no camera can use, and the error texts and exit codes.
#include "IpAddress.h"
#include "RunProgram.h"
#include "Table.h"
#include "TerminalRun.h"
#include "TestBed.h"
#include "VisibleText.h"

#include "DeviceRegisters.h"
#include "GvcpTestClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace
{

using namespace kelva::testbed;
using namespace kelva::tools;
using namespace kelva::tools::test;
namespace reg = kelva::camsim::reg;
using kelva::camsim::testing::GvcpClient;

ProgramRun Lanwright(std::vector<std::string> args)
{
    args.insert(args.begin(), LANWRIGHT_PATH);
    return RunProgram(args);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string Trim(const std::string& s)
{
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Cells of a printed table (escapes removed), checking its frame on the way: rules of '+' and
// '-' whose '+' stand exactly where the content lines have '|', a rule between all rows, and
// each column as wide as its widest cell plus one blank each side.
std::vector<std::vector<std::string>> ParseTable(const std::vector<std::string>& lines)
{
    std::vector<std::vector<std::string>> rows;
    if (lines.empty())
    {
        ADD_FAILURE() << "no table";
        return rows;
    }
    const std::string rule = lines.front();
    EXPECT_EQ('+', rule.front()) << rule;
    EXPECT_EQ(std::string::npos, rule.find_first_not_of("+-")) << rule;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i % 2 == 0)
        {
            EXPECT_EQ(rule, lines[i]) << "line " << i;
            continue;
        }
        const std::string& l = lines[i];
        EXPECT_EQ(rule.size(), l.size()) << l;
        if (rule.size() != l.size())
            continue;
        std::vector<std::string> cells;
        size_t start = 1;
        for (size_t k = 1; k < l.size(); ++k)
        {
            EXPECT_EQ(rule[k] == '+', l[k] == '|') << l;
            if (l[k] == '|')
            {
                const std::string cell = l.substr(start, k - start);
                EXPECT_EQ(' ', cell.front()) << l;
                EXPECT_EQ(' ', cell.back()) << l;
                cells.push_back(cell);
                start = k + 1;
            }
        }
        rows.push_back(cells);
    }
    EXPECT_EQ(1u, lines.size() % 2);
    // The widest cell of each column has exactly one blank of padding on each side.
    if (!rows.empty())
        for (size_t c = 0; c < rows[0].size(); ++c)
        {
            size_t widest = 0;
            for (const auto& r : rows)
                widest = std::max(widest, Trim(r[c]).size());
            EXPECT_EQ(widest + 2, rows[0][c].size()) << "column " << c;
        }
    return rows;
}

struct Listed
{
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows; // trimmed cells
};

Listed ParseList(const std::string& out)
{
    std::vector<std::string> lines = Lines(stripEscapes(out));
    Listed listed;
    auto rows = ParseTable(lines);
    if (rows.empty())
        return listed;
    // Header centred: the blanks before and after differ by at most one.
    for (const std::string& cell : rows[0])
    {
        const size_t before = cell.find_first_not_of(' ');
        const size_t after = cell.size() - 1 - cell.find_last_not_of(' ');
        EXPECT_LE(before > after ? before - after : after - before, 1u) << "'" << cell << "'";
        listed.header.push_back(Trim(cell));
    }
    for (size_t r = 1; r < rows.size(); ++r)
    {
        std::vector<std::string> cells;
        for (const std::string& c : rows[r])
            cells.push_back(Trim(c));
        listed.rows.push_back(cells);
    }
    return listed;
}

int IndexOf(const std::string& mac)
{
    const ProgramRun run = Lanwright({"list"});
    EXPECT_EQ(0, run.status) << run.err;
    const Listed listed = ParseList(run.out);
    for (const auto& row : listed.rows)
        if (row.size() > 3 && row[3] == mac)
            return std::stoi(row[0]);
    ADD_FAILURE() << "camera " << mac << " not listed:\n" << run.out;
    return -1;
}

// The line each command prints before it writes anything.
std::string Named(const Camera& camera, const std::string& address = "")
{
    return "Camera: CamSim, MAC " + camera.mac + ", IP " +
           (address.empty() ? camera.cameraAddress : address) + "\n";
}

// Moves the camera to another address with a GigE Vision FORCEIP of our own (no answer asked):
// for beds that need a camera outside its adapter's subnet, where Lanwright refuses to send it.
void ForceAddress(const Camera& camera, const std::string& from, const std::string& address,
                  const std::string& mask)
{
    std::vector<uint8_t> payload(56, 0);
    unsigned m[6];
    ASSERT_EQ(6,
              std::sscanf(camera.mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]));
    for (int i = 0; i < 6; ++i)
        payload[size_t(2 + i)] = uint8_t(m[i]);
    const auto put = [&](size_t at, const std::string& dotted)
    {
        const auto value = static_cast<uint32_t>(IpStringToUint64(dotted));
        for (int i = 0; i < 4; ++i)
            payload[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    put(20, address);
    put(36, mask);
    GvcpClient client(from);
    client.transact(0x0004, payload, 100, 0);
}

// Waits (generously: a loaded machine) until the address stops answering or answers again.
bool AnswersBecome(const std::string& address, bool answering)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
        if (TestBed::addressAnswers(address, std::chrono::milliseconds(300)) == answering)
            return true;
    return false;
}

const std::vector<std::string> kHeader = {
    "Index", "Model", "SN", "MAC Address", "IP", "Subnet", "Adapter IP", "Adapter Subnet", "Access Status"};

TEST(LanwrightCommandLine, HelpAndMissingSubcommand)
{
    requireIsolatedNamespace();
    const ProgramRun help = Lanwright({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(Contains(help.out, "staticip")) << help.out;
    EXPECT_TRUE(Contains(help.out, "Force a temporary network configuration")) << help.out;

    const ProgramRun sub = Lanwright({"staticip", "--help"});
    EXPECT_EQ(0, sub.status);
    EXPECT_TRUE(Contains(sub.out, "Index of the camera to configured.")) << sub.out;

    const ProgramRun none = Lanwright({});
    EXPECT_NE(0, none.status);
    EXPECT_NE(1, none.status); // CLI11's own code, not a tool failure
    EXPECT_TRUE(Contains(none.err, "subcommand")) << none.err;
    EXPECT_EQ("", none.out);

    // A word that names no command is named, with the commands it could have been.
    const struct
    {
        std::vector<std::string> args;
        std::string error;
    } unknown[] = {
        {{"frobnicate"}, "frobnicate is not a command: give one of staticip, dhcp, forceip, list.\n"},
        {{"staticip", "-c", "0", "frob"}, "frob is not a command of staticip: give one of on, off.\n"},
        {{"dhcp", "frob", "-c", "0"}, "frob is not a command of dhcp: give one of on, off.\n"},
    };
    for (const auto& c : unknown)
    {
        const ProgramRun run = Lanwright(c.args);
        EXPECT_EQ(none.status, run.status) << c.error;
        EXPECT_EQ(c.error + "Run with --help for more information.\n", run.err);
        EXPECT_EQ("", run.out);
    }

    // Parse errors: nothing runs, nothing of the tool's own is printed.
    const ProgramRun noMode = Lanwright({"staticip", "-c", "0"});
    EXPECT_NE(0, noMode.status);
    EXPECT_EQ("", noMode.out);
    const ProgramRun noGateway =
        Lanwright({"staticip", "-c", "0", "on", "--ip", "1.2.3.4", "--subnet", "255.0.0.0"});
    EXPECT_NE(0, noGateway.status);
    EXPECT_EQ("", noGateway.out);
    EXPECT_TRUE(Contains(noGateway.err, "--gateway")) << noGateway.err;
}

// Help requests and command-line errors never reach the network: a counter in the camera's
// namespace sees no GVCP packet from them, and does see the enumeration of a real command.
TEST(LanwrightCommandLine, HelpAndParseErrorsSendNothing)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"nft", "add", "table", "inet", "kvcount"},
          std::vector<std::string>{"nft", "add", "chain", "inet", "kvcount", "in",
                                   "{ type filter hook input priority 0 ; }"},
          std::vector<std::string>{"nft", "add", "rule", "inet", "kvcount", "in", "udp", "dport", "3956",
                                   "counter"}})
        ASSERT_EQ(0, bed.runInCamera(camera, argv));
    auto packets = [&]
    {
        std::string out;
        bed.runInCamera(camera, {"nft", "list", "chain", "inet", "kvcount", "in"}, &out);
        const auto at = out.find("packets ");
        return at == std::string::npos ? -1L : std::stol(out.substr(at + 8));
    };
    ASSERT_EQ(0, packets());

    std::vector<std::vector<std::string>> runs = {{LANWRIGHT_PATH, "--help"},
                                                  {LANWRIGHT_PATH},
                                                  {LANWRIGHT_PATH, "staticip", "-c", "0"},
                                                  {LANWRIGHT_PATH, "list", "--bogus"}};
#ifdef FLASHWRIGHT_PATH
    runs.push_back({FLASHWRIGHT_PATH, "--help"});
    runs.push_back({FLASHWRIGHT_PATH, "update", "-c", "0"});
#endif
    for (const auto& argv : runs)
    {
        const ProgramRun run = RunProgram(argv);
        EXPECT_NE(1, run.status) << argv.back();
    }
    EXPECT_EQ(0, packets());

    EXPECT_EQ(0, Lanwright({"list", "-s"}).status);
    EXPECT_GT(packets(), 0);
}

TEST(LanwrightList, TableOfTwoCamerasBannerAndSilent)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();

    const ProgramRun run = Lanwright({"list"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    std::cout << "Lanwright list:\n" << stripEscapes(run.out);
    // Into a pipe the table has no colours (see ColoursOnlyOnATerminal).
    EXPECT_FALSE(Contains(run.out, "\033")) << run.out;
    const Listed listed = ParseList(run.out);
    EXPECT_EQ(kHeader, listed.header);
    ASSERT_EQ(2u, listed.rows.size());
    for (const Camera* c : {&a, &b})
    {
        bool found = false;
        for (size_t i = 0; i < listed.rows.size(); ++i)
        {
            const auto& row = listed.rows[i];
            if (row[3] != c->mac)
                continue;
            found = true;
            EXPECT_EQ(std::to_string(i), row[0]);
            EXPECT_FALSE(row[1].empty());
            EXPECT_EQ(c->cameraAddress, row[4]);
            EXPECT_EQ(c->subnetMask, row[5]);
            EXPECT_EQ(c->hostAddress, row[6]);
            EXPECT_EQ(c->subnetMask, row[7]);
            EXPECT_EQ("Read/Write", row[8]);
        }
        EXPECT_TRUE(found) << c->mac;
    }

    const ProgramRun silent = Lanwright({"list", "-s"});
    EXPECT_EQ(0, silent.status);
    EXPECT_EQ("", silent.out);

    const ProgramRun art = Lanwright({"list", "-i"});
    ASSERT_EQ(0, art.status);
    std::vector<std::string> lines = Lines(stripEscapes(art.out));
    // The banner: a one-cell table of six lines of one width, each framed by dots.
    ASSERT_GT(lines.size(), 9u);
    const std::string rule = lines[0];
    EXPECT_EQ(rule, lines[7]);
    EXPECT_EQ(std::string::npos, rule.find_first_not_of("+-")) << rule;
    for (size_t i = 1; i <= 6; ++i)
    {
        const std::string& l = lines[i];
        EXPECT_EQ(rule.size(), l.size()) << l;
        EXPECT_EQ(0u, l.find("| .")) << l;
        EXPECT_EQ(l.size() - 3, l.rfind(". |")) << l;
    }
    // Then the device table.
    std::string rest;
    for (size_t i = 8; i < lines.size(); ++i)
        rest += lines[i] + "\n";
    const Listed after = ParseList(rest);
    EXPECT_EQ(kHeader, after.header);
    EXPECT_EQ(2u, after.rows.size());
}

struct Registers
{
    uint32_t config, ip, mask, gateway;
};

Registers Read(const Camera& camera)
{
    GvcpClient client(camera.cameraAddress);
    return {client.read(reg::CurrentIpConfig), client.read(reg::PersistentIp),
            client.read(reg::PersistentMask), client.read(reg::PersistentGateway)};
}

// The tools' colours (the table's header, the reminder) go to a terminal only: a pipe or a file
// gets the plain text.
TEST(LanwrightList, ColoursOnlyOnATerminal)
{
    requireIsolatedNamespace();
    TestBed bed;
    bed.addCamera();
    const ProgramRun piped = Lanwright({"list"});
    ASSERT_EQ(0, piped.status) << piped.err;
    EXPECT_FALSE(Contains(piped.out, "\033")) << piped.out;
    const ProgramRun shown = RunOnTerminal({LANWRIGHT_PATH, "list"});
    ASSERT_EQ(0, shown.status) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "| \033[1m\033[33mIndex\033[0m |")) << shown.out;
    EXPECT_EQ(stripEscapes(shown.out), piped.out);

    ProgramRun run = Lanwright({"dhcp", "-c", "0", "on"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(Contains(run.out, "\033")) << run.out;
    run = RunOnTerminal({LANWRIGHT_PATH, "dhcp", "-c", "0", "off"});
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(Contains(run.out, "\033[33mRemember to manually unplug your camera to make sure your "
                                  "configuration will be finalised!\033[0m\n"))
        << run.out;
}

// A camera (or anything answering discovery) may report control characters in its model and
// serial number: the table, the record of the listing and every message show them visible, so
// they can't retitle, recolour or clear the terminal. The serial number as shown selects the
// camera, and so does an index checked against the record.
TEST(LanwrightList, CameraTextsAreShownVisibly)
{
    requireIsolatedNamespace();
    TestBed bed;
    CameraOptions options;
    const std::string model = "Cam\033]0;TITLE\a\033[2K";
    const std::string serial = "S\033[31mN\r";
    const std::string shownModel = "Cam\\x1b]0;TITLE\\x07\\x1b[2K";
    const std::string shownSerial = "S\\x1b[31mN\\r";
    options.simulatorArgs = {"--model", model, "--serial", serial};
    const Camera& camera = bed.addCamera(options);
    const Camera& plain = bed.addCamera();
    const auto noControls = [](const std::string& text)
    {
        for (const char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
                return false;
        return true;
    };

    ProgramRun run = Lanwright({"list"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(noControls(run.out)) << run.out;
    const Listed listed = ParseList(run.out);
    ASSERT_EQ(2u, listed.rows.size()) << run.out;
    const size_t at = listed.rows[0][3] == camera.mac ? 0 : 1;
    ASSERT_EQ(camera.mac, listed.rows[at][3]) << run.out;
    EXPECT_EQ(shownModel, listed.rows[at][1]);
    EXPECT_EQ(shownSerial, listed.rows[at][2]);
    const std::string record = std::string(std::getenv("XDG_CACHE_HOME")) + "/kelva/listed-cameras";
    const std::string recorded = Slurp(record);
    for (const char c : recorded)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') << int(c);
    EXPECT_TRUE(Contains(recorded, camera.mac + "\t" + shownModel + "\t" + shownSerial + "\t" +
                                       camera.cameraAddress + "\n"))
        << recorded;

    const std::string named =
        "Camera: " + shownModel + ", MAC " + camera.mac + ", IP " + camera.cameraAddress + "\n";
    for (const std::string& choice : {shownSerial, serial, std::to_string(at)})
    {
        SCOPED_TRACE(Visible(choice));
        run = Lanwright({"dhcp", "-c", choice, "on"});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ("DHCP IP enabled...\n" + named + "Setting up DHCP IP...\n",
                  run.out.substr(0, run.out.find("Remember")));
        EXPECT_TRUE(Read(camera).config & reg::IpConfigDhcp);
        ASSERT_EQ(0, Lanwright({"dhcp", "-c", camera.mac, "off"}).status);
    }
    // A refusal that names the camera shows it visible too: the camera listed first is silent, so
    // index 0 names the other one.
    const Camera& first = at == 0 ? camera : plain;
    const Camera& second = at == 0 ? plain : camera;
    bed.signalSimulator(first, SIGUSR1);
    ASSERT_TRUE(AnswersBecome(first.cameraAddress, false));
    run = Lanwright({"dhcp", "-c", "0", "on"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(noControls(run.err)) << run.err;
    const auto name = [&](const Camera& c)
    { return (&c == &camera ? shownModel : std::string("CamSim")) + " " + c.mac; };
    EXPECT_EQ(0u, run.err.find("ERROR: Camera index 0 named " + name(first) +
                               " when the cameras were listed, but now names " + name(second)))
        << run.err;
    bed.signalSimulator(first, SIGUSR2);
    ASSERT_TRUE(AnswersBecome(first.cameraAddress, true));
    run = Lanwright({"dhcp", "-c", serial + "x", "on"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(0u, run.err.find("ERROR: No camera with the MAC address or serial number " + shownSerial +
                               "x answered"))
        << run.err;
}

// `list` with no camera says so, and on which adapters it searched.
TEST(LanwrightList, NoCameraSaysWhereItSearched)
{
    requireIsolatedNamespace();
    std::vector<std::vector<std::string>> tools = {{LANWRIGHT_PATH, "list"}};
#ifdef FLASHWRIGHT_PATH
    tools.push_back({FLASHWRIGHT_PATH, "list"});
#endif
    for (const auto& tool : tools)
    {
        SCOPED_TRACE(tool[0]);
        // Only loopback: no adapter to search on.
        const ProgramRun alone = RunProgram(tool);
        EXPECT_EQ(0, alone.status) << alone.err;
        EXPECT_EQ("No camera answered: no network adapter with an IPv4 address was found to search on.\n",
                  alone.err);
        EXPECT_EQ(0u, ParseList(alone.out.substr(alone.out.find('+'))).rows.size()) << alone.out;
        // The silent listing says nothing.
        const ProgramRun silent = RunProgram({tool[0], "list", "-s"});
        EXPECT_EQ("", silent.err);
    }
    TestBed bed;
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();
    for (const Camera* c : {&a, &b})
        bed.signalSimulator(*c, SIGUSR1);
    ASSERT_TRUE(AnswersBecome(a.cameraAddress, false));
    ASSERT_TRUE(AnswersBecome(b.cameraAddress, false));
    for (const auto& tool : tools)
    {
        SCOPED_TRACE(tool[0]);
        const ProgramRun run = RunProgram(tool);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(0u, run.err.find("No camera answered on the network adapters searched: ")) << run.err;
        for (const Camera* c : {&a, &b})
            EXPECT_TRUE(
                Contains(run.err, c->hostInterface + " (" + c->hostAddress + "/" + c->subnetMask + ")"))
                << run.err;
        EXPECT_TRUE(Contains(run.err, ". Check that the cameras are powered and connected to one of them.\n"))
            << run.err;
    }
}

TEST(LanwrightConfigure, StaticIpAndDhcpReachTheCameraRegisters)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    const Registers before = Read(camera);
    EXPECT_EQ(0u, before.config & reg::IpConfigDhcp);

    ProgramRun run = Lanwright({"staticip", "-c", "0", "on", "--ip", "192.0.2.77", "--subnet",
                                "255.255.255.0", "--gateway", "192.0.2.254"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Static IP enabled...\nStatic IP parameters set...\n" + Named(camera) +
                  "Setting up Static IP...\n"
                  "Remember to manually unplug your camera to make sure your configuration will be "
                  "finalised!\n",
              run.out);
    EXPECT_EQ("", run.err); // nobody else has the address
    Registers r = Read(camera);
    EXPECT_EQ(0xC000024Du, r.ip);
    EXPECT_EQ(0xFFFFFF00u, r.mask);
    EXPECT_EQ(0xC00002FEu, r.gateway);
    EXPECT_TRUE(r.config & reg::IpConfigPersistent);

    // Bad texts are refused before anything is written: the persistent values stay.
    const std::vector<std::vector<std::string>> bad = {
        {"192.0.2.88", "255.255.255.0", "1..2.3"},
        {"192.0.2.88", "255.255.255.0x", "192.0.2.1"},
        {"1.2.3", "255.255.255.0", "192.0.2.1"},
        {"192.0.2.300", "255.255.255.0", "192.0.2.1"},
    };
    for (const auto& t : bad)
    {
        run = Lanwright({"staticip", "-c", "0", "on", "--ip", t[0], "--subnet", t[1], "--gateway", t[2]});
        EXPECT_EQ(1, run.status) << t[0] << " " << t[1] << " " << t[2];
        EXPECT_EQ("Invalid IP address format\n", run.err);
        EXPECT_EQ("", run.out); // no "Static IP enabled..." for a command that was refused
        r = Read(camera);
        EXPECT_EQ(0xC000024Du, r.ip);
        EXPECT_EQ(0xFFFFFF00u, r.mask);
        EXPECT_EQ(0xC00002FEu, r.gateway);
    }

    run = Lanwright({"staticip", "-c", "0", "off"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Contains(run.out, "Static IP disabled...\n" + Named(camera) + "Setting up Static IP...\n"))
        << run.out;
    r = Read(camera);
    EXPECT_FALSE(r.config & reg::IpConfigPersistent);
    EXPECT_EQ(0xC000024Du, r.ip); // off touches only the switch

    run = Lanwright({"dhcp", "-c", "0", "on"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Contains(run.out, "DHCP IP enabled...\n" + Named(camera) + "Setting up DHCP IP...\nRemember"))
        << run.out;
    EXPECT_TRUE(Read(camera).config & reg::IpConfigDhcp);
    run = Lanwright({"dhcp", "-c", "0", "off"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Contains(run.out, "DHCP IP disabled...")) << run.out;
    EXPECT_FALSE(Read(camera).config & reg::IpConfigDhcp);
}

// A mask that is not a run of one bits, a gateway outside the subnet or an address no camera can
// use would cut the camera off its network: both commands refuse them before anything is written.
TEST(LanwrightConfigure, SettingsThatBreakTheNetworkAreRefused)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    ProgramRun run = Lanwright({"staticip", "-c", "0", "on", "--ip", "192.0.2.77", "--subnet",
                                "255.255.255.0", "--gateway", "192.0.2.254"});
    ASSERT_EQ(0, run.status) << run.err;
    const Registers before = Read(camera);

    struct Case
    {
        const char *ip, *mask, *gateway, *error;
    };
    const Case cases[] = {
        {"192.0.2.88", "255.0.255.0", "0.0.0.0",
         "ERROR: Invalid subnet mask 255.0.255.0: its one bits must be contiguous (e.g. 255.255.255.0).\n"},
        {"192.0.2.88", "255.255.255.1", "192.0.2.1",
         "ERROR: Invalid subnet mask 255.255.255.1: its one bits must be contiguous (e.g. 255.255.255.0).\n"},
        {"192.0.2.88", "255.255.255.0", "10.0.0.1",
         "ERROR: The gateway 10.0.0.1 is outside the subnet of 192.0.2.88/255.255.255.0: the camera could "
         "not "
         "reach it.\n"},
        {"192.0.2.3", "255.255.255.240", "192.0.2.17",
         "ERROR: The gateway 192.0.2.17 is outside the subnet of 192.0.2.3/255.255.255.240: the camera could "
         "not "
         "reach it.\n"},
        {"192.0.2.255", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 192.0.2.255 is the broadcast address of 192.0.2.0/255.255.255.0: no camera can "
         "use "
         "it.\n"},
        {"192.0.2.15", "255.255.255.240", "0.0.0.0", // the broadcast address of the camera's own subnet
         "ERROR: The address 192.0.2.15 is the broadcast address of 192.0.2.0/255.255.255.240: no camera can "
         "use "
         "it.\n"},
        {"192.0.2.0", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 192.0.2.0 is the network address of 192.0.2.0/255.255.255.0: no camera can use "
         "it.\n"},
        {"0.0.0.0", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 0.0.0.0 is the unspecified address: no camera can use it.\n"},
        {"224.0.0.1", "255.255.255.0", "0.0.0.0",
         "ERROR: The address 224.0.0.1 is a multicast address: no camera can use it.\n"},
        {"127.0.0.1", "255.0.0.0", "0.0.0.0",
         "ERROR: The address 127.0.0.1 is a loopback address: no camera can "
         "use it.\n"},
        {"192.0.2.5", "0.0.0.0", "0.0.0.0",
         "ERROR: Invalid subnet mask 0.0.0.0: it puts every address in the camera's subnet (e.g. "
         "255.255.255.0).\n"},
        {"192.0.2.5", "255.255.255.240", "192.0.2.5",
         "ERROR: The gateway 192.0.2.5 is the camera's own address: give the router's address, or 0.0.0.0 "
         "for "
         "none.\n"},
        {"192.0.2.5", "255.255.255.240", "192.0.2.15",
         "ERROR: The gateway 192.0.2.15 is the broadcast address of 192.0.2.0/255.255.255.240: no camera can "
         "use "
         "it.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        run = Lanwright(
            {"staticip", "-c", "0", "on", "--ip", c.ip, "--subnet", c.mask, "--gateway", c.gateway});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.error, run.err);
        EXPECT_EQ("", run.out);
        const Registers after = Read(camera);
        EXPECT_EQ(before.ip, after.ip);
        EXPECT_EQ(before.mask, after.mask);
        EXPECT_EQ(before.gateway, after.gateway);

        run = Lanwright({"forceip", "-c", "0", "--ip", c.ip, "--subnet", c.mask, "--gateway", c.gateway});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.error, run.err);
        EXPECT_EQ("", run.out);
        EXPECT_TRUE(bed.cameraAnswers(camera, std::chrono::milliseconds(3000)));
    }
    EXPECT_EQ(before.config, Read(camera).config);

    // An address the probe cannot reach (no route from this host) may be in use: refused too.
    run = Lanwright(
        {"forceip", "-c", "0", "--ip", "192.0.2.100", "--subnet", "255.255.255.0", "--gateway", "0.0.0.0"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.err,
                         "ERROR: Can't tell whether 192.0.2.100 is free: the ICMP probe could not be sent "
                         "(sending failed: "))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "Nothing was written; choose an address on one of this host's networks.\n"))
        << run.err;
    EXPECT_TRUE(bed.cameraAnswers(camera, std::chrono::milliseconds(3000)));
}

TEST(LanwrightConfigure, WrongIndexAndBusyCamera)
{
    requireIsolatedNamespace();
    TestBed bed;
    CameraOptions options;
    options.simulatorArgs = {"--heartbeat-timeout", "60000"};
    const Camera& camera = bed.addCamera(options);

    // Refused: nothing of what the command would have done is printed.
    ProgramRun run = Lanwright({"staticip", "-c", "7", "off"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("Wrong index of camera selected: list the devices and/or check the paramenter.\n", run.err);
    run = Lanwright(
        {"forceip", "-c", "1", "--ip", "192.0.2.5", "--subnet", "255.255.255.240", "--gateway", "0.0.0.0"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.err, "Wrong index of camera selected")) << run.err;
    // An empty choice is named as such, by every command.
    const std::string spare = camera.spareAddress(0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"dhcp", "-c", "", "on"},
          std::vector<std::string>{"staticip", "-c", "", "off"},
          std::vector<std::string>{"forceip", "-c", "", "--ip", spare, "--subnet", camera.subnetMask,
                                   "--gateway", "0.0.0.0"}})
    {
        run = Lanwright(command);
        EXPECT_EQ(1, run.status) << command[0];
        EXPECT_EQ(
            "ERROR: The camera to use is empty: give -c an index, a MAC address or a serial number, as the "
            "cameras are listed.\n",
            run.err);
        EXPECT_EQ("", run.out);
    }

    // Another host holds the camera's control channel: nothing may be written.
    GvcpClient holder(camera.cameraAddress);
    ASSERT_EQ(0, holder.write(reg::Ccp, 2));
    const ProgramRun listed = Lanwright({"list"});
    ASSERT_EQ(1u, ParseList(listed.out).rows.size()) << listed.out;
    const std::string status = ParseList(listed.out).rows[0][8];
    EXPECT_EQ("Busy", status);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"dhcp", "-c", "0", "on"},
          std::vector<std::string>{"staticip", "-c", "0", "on", "--ip", "192.0.2.77", "--subnet",
                                   "255.255.255.0", "--gateway", "0.0.0.0"}})
    {
        run = Lanwright(command);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_EQ("ERROR: invalid state of the device, can't access the camera.\n", run.err);
        EXPECT_EQ("", run.out);
    }
    EXPECT_FALSE(Read(camera).config & reg::IpConfigDhcp);
    // A new address would cut the holder off: forceip moves the camera only when told to.
    const std::vector<std::string> forceip = {
        "forceip", "-c", "0", "--ip", spare, "--subnet", camera.subnetMask, "--gateway", "0.0.0.0"};
    run = Lanwright(forceip);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: The camera " + camera.mac + " is held by another application (" + status +
                  "): a new address would cut that application off it. Nothing was written; close that "
                  "application first, or give --force to move the camera anyway.\n",
              run.err);
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(bed.cameraAnswers(camera, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(TestBed::addressAnswers(spare, std::chrono::milliseconds(500)));
    std::vector<std::string> forced = forceip;
    forced.push_back("--force");
    run = Lanwright(forced);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(Named(camera), run.out);
    EXPECT_TRUE(AnswersBecome(spare, true));
}

// A camera outside its adapter's subnet: Lanwright finds a free address of the adapter's subnet
// (skipping a host that answers), forces it onto the camera and then writes the configuration.
TEST(LanwrightConfigure, UnreachableCameraGetsATemporaryAddressFirst)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    // Move the camera into another subnet; its old address now answers on this host's loopback.
    ForceAddress(camera, camera.cameraAddress, "192.0.2.100", "255.255.255.240");
    ASSERT_TRUE(AnswersBecome(camera.cameraAddress, false));
    // Held only for this test: later beds put their first camera at that address again.
    struct LoopbackAddress
    {
        explicit LoopbackAddress(std::string address) : address(std::move(address))
        {
            added = TestBed::run({"ip", "addr", "add", this->address + "/32", "dev", "lo"}) == 0;
        }
        ~LoopbackAddress() { TestBed::run({"ip", "addr", "del", address + "/32", "dev", "lo"}); }
        std::string address;
        bool added = false;
    } loopback(camera.cameraAddress);
    ASSERT_TRUE(loopback.added);
    ProgramRun run;
    const ProgramRun listed = Lanwright({"list"});
    ASSERT_EQ(1u, ParseList(listed.out).rows.size()) << listed.out;
    ASSERT_EQ("Unreachable", ParseList(listed.out).rows[0][8]) << listed.out;

    run = Lanwright({"staticip", "-c", "0", "on", "--ip", "192.0.2.77", "--subnet", "255.255.255.0",
                     "--gateway", "192.0.2.254"});
    ASSERT_EQ(0, run.status) << run.out << run.err << Lanwright({"list"}).out << Slurp(camera.logFile);
    const std::string chosen =
        camera.spareAddress(0); // .2 answers (the host above), .3 is the first silent one
    EXPECT_TRUE(Contains(
        run.out, "Static IP enabled...\nStatic IP parameters set...\n" + Named(camera, "192.0.2.100") +
                     "Forcing temporary IP...\nIP forced to: " + chosen + "\nSetting up Static IP...\n"))
        << run.out;
    {
        GvcpClient client(chosen);
        EXPECT_EQ(0xC000024Du, client.read(reg::PersistentIp));
        EXPECT_TRUE(client.read(reg::CurrentIpConfig) & reg::IpConfigPersistent);
    }

    // The DHCP procedure takes the same way, and opens the camera at its new address.
    ForceAddress(camera, chosen, "192.0.2.100", "255.255.255.240");
    ASSERT_TRUE(AnswersBecome(chosen, false));
    run = Lanwright({"dhcp", "-c", "0", "on"});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "DHCP IP enabled...\n" + Named(camera, "192.0.2.100") +
                                      "Forcing temporary IP...\nIP forced to: " + chosen +
                                      "\nSetting up DHCP IP...\n"))
        << run.out;
    GvcpClient client(chosen);
    EXPECT_TRUE(client.read(reg::CurrentIpConfig) & reg::IpConfigDhcp);
}

uint32_t Value(const std::string& dotted)
{
    return static_cast<uint32_t>(IpStringToUint64(dotted));
}

// No ICMP echo request may leave this (the host's) namespace while it lives: every probe fails
// to be sent, as on a host whose firewall forbids them.
struct IcmpEchoBlocked
{
    IcmpEchoBlocked()
    {
        blocked = TestBed::run({"nft", "add", "table", "inet", "kvnoping"}) == 0 &&
                  TestBed::run({"nft", "add", "chain", "inet", "kvnoping", "out",
                                "{ type filter hook output priority 0 ; }"}) == 0 &&
                  TestBed::run({"nft", "add", "rule", "inet", "kvnoping", "out", "icmp", "type",
                                "echo-request", "drop"}) == 0;
    }
    ~IcmpEchoBlocked() { TestBed::run({"nft", "delete", "table", "inet", "kvnoping"}); }
    bool blocked = false;
};

// An unreachable camera needs a temporary address before its configuration can be written; when
// no free address can be told (the probe can't be sent), the refusal says that a temporary
// address was being chosen, for which camera and adapter, and why it failed. Nothing is written.
TEST(LanwrightConfigure, TemporaryAddressThatCantBeChosenIsExplained)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    ForceAddress(camera, camera.cameraAddress, "192.0.2.100", "255.255.255.240");
    ASSERT_TRUE(AnswersBecome(camera.cameraAddress, false));
    const ProgramRun listed = Lanwright({"list"});
    ASSERT_EQ(1u, ParseList(listed.out).rows.size()) << listed.out;
    ASSERT_EQ("Unreachable", ParseList(listed.out).rows[0][8]) << listed.out;
    IcmpEchoBlocked noPing;
    ASSERT_TRUE(noPing.blocked);
    const std::string first = IpUint32ToString(Value(camera.hostAddress) + 1); // the first candidate
    const std::string context =
        "ERROR: Forcing temporary IP failed. The camera at 192.0.2.100 is unreachable from "
        "its network adapter (" +
        camera.hostAddress + "/" + camera.subnetMask +
        "), so a free address of the adapter's subnet was being chosen and forced onto it "
        "first, to reach it and write its configuration:\nERROR: Can't tell whether " +
        first + " is free: the ICMP probe could not be sent (sending failed: ";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"staticip", "-c", "0", "on", "--ip", "192.0.2.61", "--subnet",
                                   "255.255.255.0", "--gateway", "0.0.0.0"},
          std::vector<std::string>{"staticip", "-c", "0", "off"},
          std::vector<std::string>{"dhcp", "-c", "0", "on"}})
    {
        SCOPED_TRACE(command[0] + " " + command.back());
        const ProgramRun run = Lanwright(command);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find(context)) << run.err;
        EXPECT_TRUE(Contains(run.err, "Nothing was written; check the network adapter's address and mask.\n"))
            << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_FALSE(TestBed::addressAnswers(first, std::chrono::milliseconds(300)));
    }
}

// A static address another listed camera has, or a host answers ICMP echo on, is stored (it takes
// effect only when the camera restarts, perhaps elsewhere) with a warning; a free address, the
// camera's own and one the probe can't reach (another network) are stored without a word.
TEST(LanwrightConfigure, StaticAddressInUseIsWarnedOf)
{
    requireIsolatedNamespace();
    BedOptions bedOptions;
    bedOptions.layout = Layout::Bridge;
    TestBed bed(bedOptions);
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();
    const std::string free = b.spareAddress(0);
    ASSERT_FALSE(TestBed::addressAnswers(free, std::chrono::milliseconds(300)));
    const std::string later =
        " The camera takes it when it restarts, and then one of the two can't be reached "
        "there: choose a free address, unless that one is given up first.\n";
    struct Case
    {
        std::string address, mask, warning;
    };
    const Case cases[] = {
        {a.cameraAddress, "255.255.255.0",
         "WARNING: The address " + a.cameraAddress + " is in use by the camera " + a.mac + "." + later},
        {b.hostAddress, "255.255.255.0",
         "WARNING: The address " + b.hostAddress +
             " answers on the network (ICMP echo): another host uses it." + later},
        {free, "255.255.255.0", ""},
        {b.cameraAddress, "255.255.255.0", ""},
        {"10.20.30.40", "255.0.0.0", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const ProgramRun run = Lanwright(
            {"staticip", "-c", b.mac, "on", "--ip", c.address, "--subnet", c.mask, "--gateway", "0.0.0.0"});
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(c.warning, run.err);
        EXPECT_TRUE(Contains(run.out, "Setting up Static IP...\n")) << run.out;
        EXPECT_EQ(Value(c.address), Read(b).ip);
        EXPECT_TRUE(Read(b).config & reg::IpConfigPersistent);
    }
    EXPECT_TRUE(bed.cameraAnswers(a, std::chrono::milliseconds(3000)));
}

// Two cameras of one model, the one listed first briefly silent: a command given its index (which
// now names the other camera) or its MAC writes nothing to either camera. Once it answers again,
// its MAC selects it, and the other camera's serial number selects that one.
TEST(LanwrightChoice, BrieflySilentCameraIsNeverMistakenForAnother)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& c0 = bed.addCamera();
    const Camera& c1 = bed.addCamera();
    const ProgramRun listedRun = Lanwright({"list"});
    ASSERT_EQ(0, listedRun.status) << listedRun.err;
    const Listed listed = ParseList(listedRun.out);
    ASSERT_EQ(2u, listed.rows.size()) << listedRun.out;
    const Camera& first = listed.rows[0][3] == c0.mac ? c0 : c1;
    const Camera& second = &first == &c0 ? c1 : c0;
    ASSERT_EQ(second.mac, listed.rows[1][3]);
    ASSERT_EQ(listed.rows[0][1], listed.rows[1][1]); // one model
    const std::string secondSerial = listed.rows[1][2];
    const Registers secondBefore = Read(second);

    bed.signalSimulator(first, SIGUSR1);
    ASSERT_TRUE(AnswersBecome(first.cameraAddress, false));

    const std::string indexRefused =
        "ERROR: Camera index 0 named CamSim " + first.mac +
        " when the cameras were listed, but now names CamSim " + second.mac +
        " (a camera did not answer, or one was added or removed): nothing was "
        "written; list the cameras again, or select the camera by its MAC address.\n";
    const std::string macRefused =
        "ERROR: No camera with the MAC address " + first.mac +
        " answered: check that it is powered and connected, then list the cameras.\n";
    const std::string spare = second.spareAddress(0);
    for (const std::string& choice : {std::string("0"), first.mac})
    {
        const std::vector<std::vector<std::string>> commands = {
            {"staticip", "-c", choice, "on", "--ip", spare, "--subnet", second.subnetMask, "--gateway",
             "0.0.0.0"},
            {"staticip", "-c", choice, "off"},
            {"dhcp", "-c", choice, "on"},
            {"forceip", "-c", choice, "--ip", spare, "--subnet", second.subnetMask, "--gateway", "0.0.0.0"},
        };
        for (const auto& command : commands)
        {
            SCOPED_TRACE(command[0] + " " + command[3]);
            const ProgramRun run = Lanwright(command);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(choice == "0" ? indexRefused : macRefused, run.err);
            EXPECT_EQ("", run.out);
            const Registers after = Read(second);
            EXPECT_EQ(secondBefore.config, after.config);
            EXPECT_EQ(secondBefore.ip, after.ip);
            EXPECT_EQ(secondBefore.mask, after.mask);
            EXPECT_EQ(secondBefore.gateway, after.gateway);
            EXPECT_FALSE(TestBed::addressAnswers(spare, std::chrono::milliseconds(200)));
        }
    }

    bed.signalSimulator(first, SIGUSR2);
    ASSERT_TRUE(AnswersBecome(first.cameraAddress, true));
    const std::string firstSpare = first.spareAddress(0);
    ProgramRun run = Lanwright({"staticip", "-c", first.mac, "on", "--ip", firstSpare, "--subnet",
                                first.subnetMask, "--gateway", "0.0.0.0"});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(
        Contains(run.out, "Static IP parameters set...\n" + Named(first) + "Setting up Static IP...\n"))
        << run.out;
    EXPECT_EQ(Value(firstSpare), Read(first).ip);
    EXPECT_EQ(secondBefore.ip, Read(second).ip);

    run = Lanwright({"dhcp", "-c", secondSerial, "on"});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "DHCP IP enabled...\n" + Named(second) + "Setting up DHCP IP...\n"))
        << run.out;
    EXPECT_TRUE(Read(second).config & reg::IpConfigDhcp);
    EXPECT_FALSE(Read(first).config & reg::IpConfigDhcp);
}

// The static-IP procedure searches the network again after it forced a temporary address, and
// the list comes back in another order: the camera is followed by its MAC, never by its index.
TEST(LanwrightChoice, CameraIsFollowedByItsMacAfterATemporaryAddress)
{
    requireIsolatedNamespace();
    BedOptions bedOptions;
    bedOptions.layout = Layout::Bridge;
    TestBed bed(bedOptions);
    const Camera& moved = bed.addCamera();
    const Camera& other = bed.addCamera();
    // The host's adapter takes the lower half of the subnet; the first camera moves to the upper
    // half, where the host lists it as unreachable and after the other camera.
    ASSERT_EQ(0, TestBed::run({"ip", "addr", "del", moved.hostAddress + "/24", "dev", moved.hostInterface}));
    ASSERT_EQ(0, TestBed::run({"ip", "addr", "add", moved.hostAddress + "/25", "dev", moved.hostInterface}));
    ForceAddress(moved, moved.cameraAddress, "192.0.2.200", "255.255.255.0");
    ASSERT_TRUE(AnswersBecome(moved.cameraAddress, false));
    const ProgramRun listedRun = Lanwright({"list"});
    const Listed listed = ParseList(listedRun.out);
    ASSERT_EQ(2u, listed.rows.size()) << listedRun.out;
    ASSERT_EQ(other.mac, listed.rows[0][3]) << listedRun.out;
    ASSERT_EQ(moved.mac, listed.rows[1][3]) << listedRun.out;
    ASSERT_EQ("Unreachable", listed.rows[1][8]) << listedRun.out;
    const Registers otherBefore = Read(other);

    // The temporary address (the first silent one of the host's half) sorts the camera first.
    const ProgramRun run = Lanwright({"staticip", "-c", "1", "on", "--ip", "192.0.2.77", "--subnet",
                                      "255.255.255.128", "--gateway", "0.0.0.0"});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    const std::string forced = "IP forced to: ";
    const size_t at = run.out.find(forced);
    ASSERT_NE(std::string::npos, at) << run.out;
    const std::string temporary =
        run.out.substr(at + forced.size(), run.out.find('\n', at) - at - forced.size());
    ASSERT_LT(Value(temporary), Value(other.cameraAddress)) << temporary; // the list's order changed
    EXPECT_TRUE(Contains(run.out, Named(moved, "192.0.2.200") + "Forcing temporary IP...\n" + forced +
                                      temporary + "\nSetting up Static IP...\n"))
        << run.out;
    GvcpClient client(temporary);
    EXPECT_EQ(Value("192.0.2.77"), client.read(reg::PersistentIp));
    EXPECT_EQ(Value("255.255.255.128"), client.read(reg::PersistentMask));
    const Registers otherAfter = Read(other);
    EXPECT_EQ(otherBefore.ip, otherAfter.ip);
    EXPECT_EQ(otherBefore.mask, otherAfter.mask);
    EXPECT_EQ(otherBefore.config, otherAfter.config);
}

// Writes a file whole (the test's own files).
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// The unprivileged user the tests run programs as. A system without one can't run those cases,
// and the test says so.
const char* const unprivilegedUser = "nobody";
const char* const noUnprivilegedUser = "This system has no user \"nobody\": the case run as an unprivileged "
                                       "user can't run here";

// A folder of the unprivileged user's own, removed with what is in it.
struct UserFolder
{
    explicit UserFolder(const SystemUser& user)
    {
        char name[] = "/tmp/kelva-user-XXXXXX";
        if (mkdtemp(name) == nullptr || chown(name, user.uid, user.gid) != 0)
            throw std::runtime_error("can't make a folder for the unprivileged user");
        path = name;
    }
    ~UserFolder() { TestBed::run({"rm", "-rf", path}); }
    std::string path;
};

// The record of the last listing when something is wrong with it. Two cameras, the one listed
// first silent, so index 0 now names the other one: harmless differences keep the check, which
// refuses the index; a record that is there but can't be read or parsed refuses it too, saying
// why and how to mend it; a `list` that can't write its record says so. The other camera is
// never written.
TEST(LanwrightChoice, RecordThatCannotBeUsedRefusesAnIndex)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& c0 = bed.addCamera();
    const Camera& c1 = bed.addCamera();
    ProgramRun run = Lanwright({"list"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err); // recorded without a word
    const Listed listed = ParseList(run.out);
    ASSERT_EQ(2u, listed.rows.size()) << run.out;
    const Camera& first = listed.rows[0][3] == c0.mac ? c0 : c1;
    const Camera& second = &first == &c0 ? c1 : c0;
    const std::string record = std::string(std::getenv("XDG_CACHE_HOME")) + "/kelva/listed-cameras";
    const std::string written = Slurp(record);
    ASSERT_EQ(2, std::count(written.begin(), written.end(), '\n')) << written;
    const Registers secondBefore = Read(second);
    bed.signalSimulator(first, SIGUSR1);
    ASSERT_TRUE(AnswersBecome(first.cameraAddress, false));

    const std::vector<std::string> dhcp = {LANWRIGHT_PATH, "dhcp", "-c", "0", "on"};
    const auto secondUnchanged = [&]
    {
        const Registers after = Read(second);
        EXPECT_EQ(secondBefore.config, after.config);
        EXPECT_EQ(secondBefore.ip, after.ip);
    };

    std::string crlf;
    for (const char c : written)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string moved = "ERROR: Camera index 0 named CamSim " + first.mac +
                              " when the cameras were listed, but now names CamSim " + second.mac;
    struct Case
    {
        const char* what;
        std::string content;
        std::string error; // the start of the refusal
    };
    const std::string unusable =
        "ERROR: Camera index 0 can't be checked against the table last listed: the record " + record;
    const Case cases[] = {
        {"a trailing empty line", written + "\n", moved},
        {"blank lines", "\n" + written + " \n\n", moved},
        {"CRLF line ends", crlf, moved},
        {"a line of garbage", written + "garbage\n",
         unusable +
             " can't be parsed: line 3 is not a camera (a MAC address, then model, serial number and IP "
             "address). Nothing was written; list the cameras again, which replaces it, or select the "
             "camera by its MAC address.\n"},
        {"only garbage", "garbage", unusable + " can't be parsed: line 1 is not a camera"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteText(record, c.content);
        run = RunProgram(dhcp);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find(c.error)) << run.err;
        EXPECT_EQ("", run.out); // not even "DHCP IP enabled..."
        secondUnchanged();
    }

    // A folder at the record's path: `list` can't replace it, says so and what that means.
    ASSERT_EQ(0, unlink(record.c_str()));
    ASSERT_EQ(0, mkdir(record.c_str(), 0700));
    run = Lanwright({"list"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(1u, ParseList(run.out).rows.size()) << run.out;
    EXPECT_EQ(
        "WARNING: This table could not be recorded in " + record +
            " (Is a directory). A later -c INDEX is refused until the record is mended: it is a directory; "
            "remove it, then list the cameras again. Select the camera by its MAC address to be sure.\n",
        run.err);
    run = RunProgram(dhcp);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(unusable + " is a directory. Nothing was written; remove it, then list the cameras again, or "
                         "select the camera by its MAC address.\n",
              run.err);
    EXPECT_EQ("", run.out);
    secondUnchanged();
    ASSERT_EQ(0, rmdir(record.c_str()));

    // A record its user may not read (mode 000, and the user is not root): refused; listing the
    // cameras again replaces it, and the index is then checked against the new table. The user
    // runs a copy of the program, as the build may lie below a folder only root may enter.
    const std::optional<SystemUser> user = FindUser(unprivilegedUser);
    if (!user)
        GTEST_SKIP() << noUnprivilegedUser;
    UserFolder cache(*user);
    const std::string userRecord = cache.path + "/kelva/listed-cameras";
    ASSERT_EQ(0, mkdir((cache.path + "/kelva").c_str(), 0700));
    WriteText(userRecord, written);
    ASSERT_EQ(0, chown((cache.path + "/kelva").c_str(), user->uid, user->gid));
    ASSERT_EQ(0, chown(userRecord.c_str(), user->uid, user->gid));
    ASSERT_EQ(0, chmod(userRecord.c_str(), 0));
    const ProgramForUser lanwright(LANWRIGHT_PATH, *user);
    RunOptions asUser = lanwright.Options();
    asUser.environment.push_back({"XDG_CACHE_HOME", cache.path});
    std::vector<std::string> userDhcp = dhcp;
    userDhcp[0] = lanwright.path();
    run = RunProgram(userDhcp, asUser);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: Camera index 0 can't be checked against the table last listed: the record " +
                  userRecord +
                  " can't be read (Permission denied). Nothing was written; list the cameras again, which "
                  "replaces it (if that fails too, remove it), or select the camera by its MAC address.\n",
              run.err);
    EXPECT_EQ("", run.out);
    secondUnchanged();
    run = RunProgram({lanwright.path(), "list"}, asUser);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    ASSERT_EQ(1u, ParseList(run.out).rows.size()) << run.out;
    run = RunProgram(userDhcp, asUser);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("DHCP IP enabled...\n" + Named(second) + "Setting up DHCP IP...\n"))
        << run.out;
    EXPECT_TRUE(Read(second).config & reg::IpConfigDhcp);
}

TEST(LanwrightForceIp, MovesExactlyTheChosenCamera)
{
    requireIsolatedNamespace();
    BedOptions bedOptions;
    bedOptions.layout = Layout::Bridge;
    TestBed bed(bedOptions);
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();
    const std::string target = b.spareAddress(0);
    ASSERT_FALSE(TestBed::addressAnswers(target, std::chrono::milliseconds(300)));

    // Refused texts move nothing.
    const int indexB = IndexOf(b.mac);
    ASSERT_GE(indexB, 0);
    ProgramRun run = Lanwright({"forceip", "-c", std::to_string(indexB), "--ip", target + "x", "--subnet",
                                "255.255.255.0", "--gateway", "0.0.0.0"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Invalid IP address format\n", run.err);

    run = Lanwright({"forceip", "-c", std::to_string(indexB), "--ip", target, "--subnet", "255.255.255.0",
                     "--gateway", "0.0.0.0"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(Named(b), run.out); // and nothing else
    EXPECT_TRUE(TestBed::addressAnswers(target, std::chrono::milliseconds(3000)));
    EXPECT_TRUE(bed.cameraAnswers(a, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(TestBed::addressAnswers(b.cameraAddress, std::chrono::milliseconds(500)));

    const ProgramRun list = Lanwright({"list"});
    const Listed listed = ParseList(list.out);
    for (const auto& row : listed.rows)
    {
        if (row[3] == b.mac)
        {
            EXPECT_EQ(target, row[4]);
        }
        else if (row[3] == a.mac)
        {
            EXPECT_EQ(a.cameraAddress, row[4]);
        }
    }
}

// Who may open ICMP sockets in this namespace (the group range of ICMP datagram sockets), put
// back as it was when the test ends.
struct PingGroups
{
    PingGroups() : before(Slurp(file)) {}
    ~PingGroups() { Set(before); }
    void Set(const std::string& range) const
    {
        std::ofstream f(file);
        f << range;
        EXPECT_TRUE(f.good()) << range;
    }
    const char* file = "/proc/sys/net/ipv4/ping_group_range";
    std::string before;
};

// A user who may not open ICMP sockets can't have an address probed: forceip is refused before
// anything is sent, with advice that fits (root, CAP_NET_RAW, ping_group_range). Given the
// permission that way, the same user's command goes through.
TEST(LanwrightForceIp, WithoutIcmpPermissionTheAdviceFits)
{
    requireIsolatedNamespace();
    TestBed bed;
    const Camera& camera = bed.addCamera();
    const std::string target = camera.spareAddress(0);
    ASSERT_FALSE(TestBed::addressAnswers(target, std::chrono::milliseconds(300)));
    const std::optional<SystemUser> user = FindUser(unprivilegedUser);
    if (!user)
        GTEST_SKIP() << noUnprivilegedUser;
    PingGroups groups;
    groups.Set("1 0"); // no group may open ICMP datagram sockets
    const ProgramForUser lanwright(LANWRIGHT_PATH, *user);
    const RunOptions asUser = lanwright.Options();
    const std::vector<std::string> forceip = {lanwright.path(), "forceip", "-c",       camera.mac,
                                              "--ip",           target,    "--subnet", camera.subnetMask,
                                              "--gateway",      "0.0.0.0"};
    ProgramRun run = RunProgram(forceip, asUser);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(
        "ERROR: Can't tell whether " + target +
            " is free: the ICMP probe could not be sent (no ICMP socket: the datagram socket: Permission "
            "denied, the raw socket: Operation not permitted). Nothing was written; this user may not open "
            "ICMP sockets. Run the command as root (sudo), give the program the CAP_NET_RAW capability, or "
            "add one of your groups to the range of net.ipv4.ping_group_range, which allows ICMP datagram "
            "sockets.\n",
        run.err);
    EXPECT_TRUE(bed.cameraAnswers(camera, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(TestBed::addressAnswers(target, std::chrono::milliseconds(500)));

    groups.Set(std::to_string(user->gid) + " " + std::to_string(user->gid));
    run = RunProgram(forceip, asUser);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(Named(camera), run.out);
    EXPECT_TRUE(TestBed::addressAnswers(target, std::chrono::milliseconds(3000)));
}

// Forcing an address another device answers on would leave two devices on one address (one of
// the cameras then drops out of the list): refused before anything is sent to the camera.
TEST(LanwrightForceIp, AddressInUseIsRefused)
{
    requireIsolatedNamespace();
    BedOptions bedOptions;
    bedOptions.layout = Layout::Bridge;
    TestBed bed(bedOptions);
    const Camera& a = bed.addCamera();
    const Camera& b = bed.addCamera();
    const int indexB = IndexOf(b.mac);
    ASSERT_GE(indexB, 0);
    struct Case
    {
        std::string address, error;
    };
    const Case cases[] = {
        {a.cameraAddress, "ERROR: The address " + a.cameraAddress + " is in use by the camera " + a.mac +
                              ": choose a free address.\n"},
        {b.hostAddress,
         "ERROR: The address " + b.hostAddress +
             " answers on the network (ICMP echo): another host uses it, choose a free address.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const ProgramRun run = Lanwright({"forceip", "-c", std::to_string(indexB), "--ip", c.address,
                                          "--subnet", "255.255.255.0", "--gateway", "0.0.0.0"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.error, run.err);
        EXPECT_TRUE(bed.cameraAnswers(a, std::chrono::milliseconds(3000)));
        EXPECT_TRUE(bed.cameraAnswers(b, std::chrono::milliseconds(3000)));
    }
    const Listed listed = ParseList(Lanwright({"list"}).out);
    EXPECT_EQ(2u, listed.rows.size());
    // A camera keeps its own address (here with another mask).
    const ProgramRun same = Lanwright({"forceip", "-c", std::to_string(indexB), "--ip", b.cameraAddress,
                                       "--subnet", "255.255.255.128", "--gateway", "0.0.0.0"});
    EXPECT_EQ(0, same.status) << same.err;
    EXPECT_TRUE(TestBed::addressAnswers(b.cameraAddress, std::chrono::milliseconds(3000)));
}

} // namespace
