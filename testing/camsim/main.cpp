// camsim: serves one simulated GigE Vision camera on a network interface.
#include "Camera.h"
#include "DeviceXml.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace
{
// Both flags are the only link between the signal handlers and the rest of the program: a handler
// stores a value, and the watcher thread in main reads it on its next pass.
std::atomic<bool> stopRequested{false};
// One slot, not a queue: 0 means nothing is waiting, and a later signal overwrites an earlier one.
// SIGUSR1 followed by SIGUSR2 within one watcher pass therefore leaves just 2, and the camera goes
// on answering.
std::atomic<int> silenceRequest{0}; // 1: go silent, 2: answer again
kelva::camsim::Camera* camera = nullptr;

// Runs in signal context, where little more than a lock-free atomic store is allowed, so the
// stopping itself is left to the watcher.
void onStop(int) { stopRequested = true; }
// Installed for SIGUSR1 and SIGUSR2 alone, so anything that is not SIGUSR1 means "answer again".
void onSilence(int sig) { silenceRequest = sig == SIGUSR1 ? 1 : 2; }
} // namespace

// Parses the options, then either prints the XML or serves the camera until a signal stops it.
// Returns 0 after printing or a normal stop, 2 for a bad --drop-burst or a missing interface, and
// 1 when building or running the camera throws; parse errors return CLI11's own code.
int main(int argc, char** argv)
{
    using namespace kelva::camsim;
    // The options below are bound to these members by reference. One that is not given leaves its
    // member as SimOptions initialised it, and capture_default_str copies that value into the help
    // text, so defaults have to be in place before the options are added.
    SimOptions o;
    // Holds the raw LEN/EVERY text, since one option carries two numbers; it is split after
    // parsing.
    std::string burst;
    CLI::App app{"camsim: a simulated GigE Vision camera (GVCP on UDP 3956, GVSP stream, events).\n"
                 "Run it inside a test network namespace only. Signals: SIGTERM/SIGINT stop it, SIGUSR1 makes "
                 "it stop answering GVCP, SIGUSR2 makes it answer again."};
    bool printXml = false;
    app.add_option("-i,--interface", o.interfaceName, "Network interface the camera serves (required to serve)");
    app.add_flag("--print-xml", printXml, "Print the camera's GenICam XML on standard output and exit");
    app.add_option("--address", o.address, "Put this IPv4 address on the interface first (a.b.c.d/prefix)");
    app.add_option("--mac", o.mac, "MAC address the camera reports (default: the interface's)");
    app.add_option("--vendor", o.vendor, "Manufacturer name")->capture_default_str();
    app.add_option("--model", o.model, "Model name")->capture_default_str();
    app.add_option("--device-version", o.deviceVersion, "Device version text")->capture_default_str();
    app.add_option("--firmware-version", o.firmwareVersion,
                   "DeviceFirmwareVersion until a firmware update replaces it (at most 31 characters)")
        ->capture_default_str();
    app.add_option("--serial", o.serial, "Serial number (default: from the MAC)");
    app.add_option("--user-name", o.userName, "User-defined name (DeviceUserID)");
    app.add_option("--width", o.width, "Image width (multiple of the width increment, at least 16)")
        ->capture_default_str();
    app.add_option("--width-increment", o.widthIncrement, "Step of Width (1 to 16; 1 allows odd widths)")
        ->capture_default_str();
    app.add_option("--height", o.height, "Image height")->capture_default_str();
    app.add_option("--width-max", o.widthMax, "Sensor width (WidthMax)")->capture_default_str();
    app.add_option("--height-max", o.heightMax, "Sensor height (HeightMax)")->capture_default_str();
    // The names are joined with ", " for the help text, with no separator before the first, so the
    // help follows the supported formats without a second list to maintain.
    std::string formats;
    for (const auto& f : supportedPixelFormats())
        formats += (formats.empty() ? "" : ", ") + f.name;
    app.add_option("--pixel-format", o.pixelFormat, "Pixel format, one of: " + formats)->capture_default_str();
    app.add_option("--fps", o.fps, "Frame rate (AcquisitionFrameRate); 0 sends as fast as possible")
        ->capture_default_str();
    app.add_flag("--zip-xml", o.zippedXml, "Serve the GenICam XML zipped (first URL names camsim.zip)");
    // The path is checked during parsing, so a missing file ends the program before a camera is
    // built.
    app.add_option("--xml", o.xmlFile,
                   "Serve this GenICam XML file instead of the built one (an edit of --print-xml's, whose "
                   "registers the camera has)")
        ->check(CLI::ExistingFile);
    app.add_option("--heartbeat-timeout", o.heartbeatTimeoutMs,
                   "Heartbeat time-out in ms; the control privilege is dropped after this much silence")
        ->capture_default_str();
    app.add_option("--pending-ack", o.pendingAckMs,
                   "Once the host enables PENDING_ACK, answer register and memory commands with a PENDING_ACK "
                   "and the real answer this many ms later (0: never)")
        ->capture_default_str();
    app.add_option("--pending-timeout", o.pendingTimeoutMs, "Value of the pending time-out register in ms")
        ->capture_default_str();
    app.add_option("--packet-size", o.packetSize, "Initial stream packet size (IP and UDP headers included)")
        ->capture_default_str();
    app.add_option("--packet-size-min", o.packetSizeMin, "Smallest accepted packet size")->capture_default_str();
    app.add_option("--packet-size-max", o.packetSizeMax, "Largest accepted packet size")->capture_default_str();
    // With 65534 and 16-bit ids, the blocks on the wire are numbered 65534, 65535, 1, 2: the wrap
    // skips 0.
    app.add_option("--first-block-id", o.firstBlockId, "Block counter of the first frame (e.g. 65534 to see the "
                                                        "16-bit wrap at once)")
        ->capture_default_str();
    app.add_option("--resend-blocks", o.resendBlocks,
                   "Blocks kept for resend requests at least (more small ones, up to 64 MB); older ones answer "
                   "\"packet unavailable\"")
        ->capture_default_str();
    app.add_option("--stream-port", o.streamSourcePort, "UDP source port of the stream channel")
        ->capture_default_str();
    app.add_option("--message-port", o.messageSourcePort, "UDP source port of the message channel")
        ->capture_default_str();
    app.add_flag(
        "--hide-stream-port", o.hideStreamSourcePort,
        "Do not report the stream source port (GVSP capability without its register): a host learns it "
        "from the stream");
    app.add_option("--stream-channels", o.streamChannels,
                   "Number of stream channels the camera reports (0: a camera without streaming; its stream "
                   "channel registers do not exist)")
        ->check(CLI::Range(0u, 1u))
        ->capture_default_str();
    app.add_option("--reboot-time", o.rebootMs, "Silence in ms after qvDeviceEnterFactoryMode, and after a "
                                                 "firmware update, before the camera answers again (same MAC)")
        ->capture_default_str();
    app.add_flag("--stay-down-after-update", o.stayDownAfterUpdate,
                 "After a firmware update the camera never answers again (a restart that fails)");
    app.add_option("--link-speed", o.linkSpeedMbps,
                   "Pace the stream to a link of this many Mbit/s, as a camera's wire would (0: as fast as the "
                   "host takes it; then hosts need large socket buffers)")
        ->capture_default_str();
    app.add_flag("--gso", o.segmentationOffload,
                 "Send the stream with UDP segmentation offload: much faster, but host-side packet captures "
                 "see 64 KB runs and nftables drop rules drop whole runs");
    app.add_option("--seed", o.faults.seed, "Seed of the random faults")->capture_default_str();
    app.add_option("--drop-ratio", o.faults.dropRatio,
                   "Share of first transmissions (leaders, payload packets, trailers) dropped at random (0..1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--drop-resent", o.faults.dropResent, "Drop resent packets at the --drop-ratio too");
    app.add_option("--drop-every", o.faults.dropEvery, "Drop every n-th payload packet");
    app.add_option("--drop-burst", burst, "LEN/EVERY: drop LEN payload packets in a row every EVERY packets");
    app.add_option("--drop-leader-every", o.faults.dropLeaderEvery, "Drop the leader of every n-th block");
    app.add_option("--drop-trailer-every", o.faults.dropTrailerEvery, "Drop the trailer of every n-th block");
    app.add_option("--reorder-every", o.faults.reorderEvery, "Send every n-th payload packet after the next one");
    app.add_option("--duplicate-every", o.faults.duplicateEvery, "Send every n-th payload packet twice");
    app.add_flag("--refuse-resend", o.faults.refuseResend, "Answer every resend request with \"packet unavailable\"");
    app.add_option("--resend-delay", o.faults.resendDelayMs,
                   "Answer resend requests this many ms after they came (a slow camera, or a long way back)");
    app.add_option("--stop-mid-frame", o.faults.stopMidFrame,
                   "Stop the stream half-way through block n of each acquisition (until it is restarted)");
    app.add_option(
        "--stray-port", o.faults.strayPort,
        "A second sender on the camera's address: after each block, send the payload packets of a block "
        "ahead (see --stray-ahead), bytes inverted, from this UDP source port");
    // With 2, the packets sent after block 10 carry the payload of block 12. The lower limit of 1
    // keeps the second sender from repeating the block just sent.
    app.add_option("--stray-ahead", o.faults.strayAhead,
                   "How many blocks ahead the second sender's blocks are")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    app.add_option("--stream-port-step", o.faults.streamPortStep,
                   "Close the stream socket at the end of each acquisition and send from a new one on the port "
                   "this far above (with --hide-stream-port: a camera without the source port register whose "
                   "stream source port changes between acquisitions)")
        ->capture_default_str();
    app.add_option("--gvcp-silent-after", o.faults.gvcpSilentAfterMs,
                   "Stop answering GVCP this many ms after start (heartbeat loss)");
    app.add_flag("-v,--verbose", o.verbose, "Log acquisitions and privilege changes on standard error");
    // Fills the bound variables, so nothing may read them earlier. On a parse error, and also for
    // --help, the macro prints the message and returns from main here.
    CLI11_PARSE(app, argc, argv);
    if (!burst.empty())
    {
        unsigned len = 0, every = 0;
        // Catches anything after the second number: "3/100" converts two fields and passes,
        // "3/100x" converts three and "3" just one, so both are rejected.
        char tail;
        // LEN may equal EVERY, but "5/3" is refused because a burst cannot be longer than the
        // interval it repeats in.
        if (std::sscanf(burst.c_str(), "%u/%u%c", &len, &every, &tail) != 2 || len == 0 || every == 0 || len > every)
        {
            std::cerr << "camsim: --drop-burst wants LEN/EVERY with 0 < LEN <= EVERY" << std::endl;
            return 2;
        }
        o.faults.burstLength = len;
        o.faults.burstEvery = every;
    }

    // Handled before the interface check, so the XML can be printed without an interface and
    // without creating a camera.
    if (printXml)
    {
        // Takes the identity and limits from the same options the camera would get, so --width-max
        // or --packet-size-max given along with --print-xml shows up in the output. A file given
        // with --xml plays no part here.
        XmlIdentity xi;
        xi.vendor = o.vendor;
        xi.model = o.model;
        xi.widthMax = o.widthMax;
        xi.widthInc = o.widthIncrement;
        xi.heightMax = o.heightMax;
        xi.packetSizeMin = o.packetSizeMin;
        xi.packetSizeMax = o.packetSizeMax;
        std::cout << buildDeviceXml(xi);
        return 0;
    }
    // Checked by hand, because marking the option as required in the parser would also refuse a
    // plain --print-xml.
    if (o.interfaceName.empty())
    {
        std::cerr << "camsim: --interface is required (see --help)" << std::endl;
        return 2;
    }
    // Zero-initialised, so no flags are set and no extra signals are blocked. sigaction copies the
    // struct, which lets the same one be reused with the second handler. The handlers are in place
    // before the camera is built, so a stop signal during construction is remembered and seen on
    // the watcher's first check.
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = onSilence;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    try
    {
        // Built inside the outer try, so a constructor that throws is reported and gives exit code
        // 1. It is declared before the watcher, which uses it by reference and must be joined
        // before it is destroyed.
        Camera cam(o);
        camera = &cam;
        std::atomic<bool> stop{false};
        // Turns the signal flags into ordinary calls from a normal thread. It captures cam and
        // stop by reference, so every way out of this block has to join it first; destroying a
        // joinable std::thread would also terminate the process.
        std::thread watcher([&] {
            while (!stopRequested.load())
            {
                // Reads and clears in one step. With a separate load and store, a signal arriving
                // between the two would be wiped out unseen.
                const int s = silenceRequest.exchange(0);
                if (s != 0)
                    cam.setSilent(s == 1);
                // Keeps the loop from spinning, at the price of up to about 10 ms before a signal
                // takes effect.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stop = true;
        });
        try
        {
            cam.serve(stop);
        }
        catch (...)
        {
            // The watcher leaves its loop only when this flag is set, so without it the join below
            // would wait for a signal. The rethrow then passes the error to the outer handler,
            // after the thread is gone.
            stopRequested = true;
            watcher.join();
            throw;
        }
        // When serve returned because of stop, the watcher has already left its loop and this join
        // is immediate.
        watcher.join();
        camera = nullptr;
    }
    catch (const std::exception& e)
    {
        std::cerr << "camsim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
