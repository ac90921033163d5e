// The simulated camera: its registers and memory, control privilege and heartbeat, and the
// GVCP server loop that answers hosts on UDP port 3956.
#pragma once

#include "Clock.h"
#include "DeviceRegisters.h"
#include "FaultPlan.h"
#include "FileStore.h"
#include "GvcpPackets.h"
#include "MessageChannel.h"
#include "NetInterface.h"
#include "PixelFormats.h"
#include "RunningClock.h"
#include "StreamSender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelva::camsim
{

struct SimOptions
{
    std::string interfaceName;
    std::string mac;            // empty: the interface's own
    std::string address;        // "a.b.c.d/len"; empty: keep the interface's address
    std::string vendor = "Kelva";
    std::string model = "CamSim";
    std::string deviceVersion = "1.0.0";
    std::string firmwareVersion = "1.0.0"; // DeviceFirmwareVersion until an update replaces it
    std::string manufacturerInfo = "GigE Vision camera simulator";
    std::string serial;         // empty: from the MAC
    std::string userName;
    uint32_t width = 640, height = 480, widthMax = 4096, heightMax = 4096;
    uint32_t widthIncrement = 4; // Width's step (1 allows odd widths, e.g. packed lines ending mid-byte)
    std::string pixelFormat = "Mono8";
    double fps = 25;
    bool zippedXml = false;
    std::string xmlFile; // served instead of the built description (a test's own edit of it)
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t pendingAckMs = 0;      // with PENDING_ACK enabled by the host: delay answers this long
    uint32_t pendingTimeoutMs = 500;
    uint32_t packetSize = 1500;
    uint32_t packetSizeMin = 576, packetSizeMax = 9000;
    uint64_t firstBlockId = 1;
    size_t resendBlocks = 8;
    uint16_t streamSourcePort = 20202;
    uint16_t messageSourcePort = 20203;
    bool hideStreamSourcePort = false; // GVSP capability without the source port register bit
    uint32_t streamChannels = 1;    // 0: a camera without a stream channel (no 0x0D00.. registers)
    uint32_t rebootMs = 500;        // silence after qvDeviceEnterFactoryMode
    bool stayDownAfterUpdate = false; // silent for good after a firmware update (a failed restart)
    bool segmentationOffload = false; // stream runs of packets with UDP segmentation offload
    uint32_t linkSpeedMbps = 0;       // pace the stream to this link speed; 0: unpaced
    FaultOptions faults;
    bool verbose = false;
};

struct Peer
{
    uint32_t ip = 0; // host order
    uint16_t port = 0;
    bool operator==(const Peer& o) const { return ip == o.ip && port == o.port; }
};

class Camera
{
public:
    explicit Camera(const SimOptions& options);
    ~Camera();

    // Serves GVCP until `stop` becomes true.
    void serve(const std::atomic<bool>& stop);
    // Stops/starts answering GVCP (fault "stop answering GVCP"); while silent nothing is heard,
    // so the heartbeat runs out as with a pulled cable.
    void setSilent(bool silent) { silent_ = silent; }

    // Register and memory access as a host at `peer` sees it; the status is a GVCP status.
    uint16_t readRegister(uint32_t address, uint32_t& value, const Peer& peer);
    uint16_t writeRegister(uint32_t address, uint32_t value, const Peer& peer);
    uint16_t readMemory(uint32_t address, uint32_t count, std::vector<uint8_t>& out, const Peer& peer);
    uint16_t writeMemory(uint32_t address, const std::vector<uint8_t>& data, const Peer& peer);

    // One datagram in, zero or more answers out (to the sender unless `broadcast`).
    struct Reply
    {
        std::vector<uint8_t> bytes;
        bool broadcast = false;
        bool pendingFirst = false; // send a PENDING_ACK, wait, then this reply
    };
    std::optional<Reply> handle(const uint8_t* data, size_t size, const Peer& peer);

    const std::string& xml() const { return xml_; }

private:
    bool isMissingStreamChannel(uint32_t a) const
    {
        return options_.streamChannels == 0 && a >= reg::Scp && a < reg::Scp + 0x40;
    }
    bool isPrimary(const Peer& p) const { return ccp_ != 0 && p == primary_; }
    bool mayRead(const Peer& p) const { return !(ccp_ & reg::CcpExclusive) || isPrimary(p); }
    bool mayWrite(const Peer& p) const { return isPrimary(p); }
    void noteContact(const Peer& p);
    void checkHeartbeat();
    void dropPrivilege(const char* why);
    uint16_t writeCcp(uint32_t value, const Peer& peer);
    uint16_t writeDeviceRegister(uint32_t address, uint32_t value);
    bool payloadLocked() const;
    void startAcquisition();
    void stopAcquisition();
    void applyIpConfig(const Ipv4Config& c);
    void restartIpConfig();
    void enterFactoryMode();
    void restartAfterUpdate();
    uint16_t writeFirmwareUpdate(uint32_t address, uint32_t value);
    void commitFirmwareUpdate();
    void updateMessageChannel();
    void postEvent(unsigned selector, uint16_t eventId, uint64_t blockId, uint64_t timestamp,
                   std::vector<uint8_t> data = {});
    DeviceIdentity identity() const;
    void setString(uint32_t address, size_t field, const std::string& text);
    void log(const std::string& text) const;

    SimOptions options_;
    NetInterface netif_;
    std::array<uint8_t, 6> mac_{};
    Ipv4Config startupIp_;
    Ipv4Config currentIp_;
    Clock clock_;
    std::string xml_;
    std::vector<uint8_t> xmlBytes_; // what READMEM serves (the XML or its zip)
    std::vector<uint8_t> strings_;  // bootstrap string areas, 0x0000..0x05FF
    std::map<uint32_t, uint32_t> plain_; // plain RW registers and their values
    FileStore files_;
    PixelFormatInfo format_;
    float frameRate_, exposure_ = 10000, gain_ = 0;
    uint32_t ccp_ = 0;
    Peer primary_;
    // The heartbeat is judged on the time the GVCP loop ran (see RunningClock).
    static constexpr std::chrono::milliseconds pollInterval{20};
    RunningClock running_{pollInterval, pollInterval * 10};
    RunningClock::Duration lastContact_{};
    uint64_t latchedTimestamp_ = 0;
    uint32_t actionCount_ = 0;
    uint32_t testEventCounter_ = 0;
    bool acquiring_ = false;
    bool factoryMode_ = false;
    std::atomic<bool> silent_{false};
    std::chrono::steady_clock::time_point silentUntil_{};
    bool rebootPending_ = false;
    bool restartPending_ = false; // after a good firmware update
    // The firmware text and the update under way (factory mode only); both live as long as the
    // process, so the new version survives the camera's restart.
    std::array<uint8_t, 32> firmwareVersion_{};
    struct FirmwareUpdate
    {
        uint32_t length = 0, status = 0;
        std::array<uint8_t, 32> digest{}, version{}, model{};
        std::vector<uint8_t> image;
        std::vector<bool> wordWritten;
    } update_;
    std::unique_ptr<StreamSender> stream_;
    std::unique_ptr<MessageChannel> messages_;
    std::atomic<bool> finishedPending_{false};
    std::chrono::steady_clock::time_point started_;
};

} // namespace kelva::camsim
