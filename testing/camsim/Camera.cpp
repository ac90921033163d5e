/*
 * Plays a network camera: it answers GVCP commands on a UDP socket and turns register writes into
 * the state of a simulated device. serve receives one datagram at a time, handle parses it and
 * calls the register and memory methods, and those start, stop and configure the stream sender and
 * the message channel. Register values come from a byte area for strings, a map of plain values,
 * or members and calculations. One peer at a time can hold control, and losing it stops the
 * stream. Restarts, and the end of a stream, are only flagged where they arise; the serve loop
 * acts on them later.
 */
#include "Camera.h"

#include "DeviceXml.h"
#include "GvspPackets.h"

#include <kostra/Sha256.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kelva::camsim
{
namespace
{

// Both the size of strings_ and the end of the readable string registers, so an aligned word read
// at the last address, 0x05FC, still lies inside the array.
constexpr uint32_t stringAreaEnd = 0x0600;
constexpr uint32_t discoveryDeviceMode = 0x80000001; // big-endian device, UTF-8 strings

// Two ranges with a gap between them: the identity strings and the URL area. Both ends are
// exclusive. strings_ is indexed with the register address itself, so whatever passes this test
// must lie below stringAreaEnd.
bool inStringArea(uint32_t a)
{
    return (a >= reg::ManufacturerName && a < reg::UserDefinedName + 16) || (a >= reg::FirstUrl && a < stringAreaEnd);
}

// Float registers travel as the bit pattern of the float in a 32-bit word: 1.0f is 0x3F800000.
// memcpy copies the bits without breaking the aliasing rules, as a pointer cast would.
uint32_t floatBits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Any pattern is accepted, including those of infinities and NaN. Code that stores the result has
// to check it first, as inRange does for the register writes.
float bitsFloat(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The bits combine to 0xF200007F. A host reads this word to learn which optional features it may
// use, so a bit belongs here only while the matching command or register works.
uint32_t gvcpCapability()
{
    return 0x80000000u     // user-defined name
           | 0x40000000u   // serial number
           | 0x20000000u   // heartbeat can be disabled
           | 0x10000000u   // link speed register
           | 0x02000000u   // test packets carry LFSR data
           | 0x7Fu;        // multi-register, WRITEMEM, PACKETRESEND, EVENT, EVENTDATA, PENDING_ACK, ACTION
}

} // namespace

// The order matters: the address is set before startupIp_ is read back, the XML is complete before
// its size goes into the URL, and plain_ is filled before any method looks up a register. Bad
// options end in an exception, so no half-configured camera exists.
Camera::Camera(const SimOptions& options)
    : options_(options), netif_(options.interfaceName), strings_(stringAreaEnd, 0),
      frameRate_(float(options.fps))
{
    mac_ = options_.mac.empty() ? netif_.mac() : parseMac(options_.mac);
    if (!options_.address.empty())
    {
        const auto slash = options_.address.find('/');
        // Without a slash the prefix is 24, and substr(0, npos) below then takes the whole text as
        // the address.
        const int prefix = slash == std::string::npos ? 24 : std::stoi(options_.address.substr(slash + 1));
        if (prefix < 1 || prefix > 30)
            throw std::invalid_argument("bad prefix length in --address");
        Ipv4Config c;
        c.address = parseIpv4(options_.address.substr(0, slash));
        // The shift is done in 64 bits and cut to 32: prefix 24 shifts by 8, giving 0xFFFFFFFF00,
        // which is cut to the mask 0xFFFFFF00.
        c.mask = uint32_t(0xFFFFFFFFull << (32 - prefix));
        netif_.setIpv4(c);
    }
    // Read back from the interface, so an address it already had serves when the option is empty.
    // It is also what restartIpConfig falls back to.
    startupIp_ = netif_.ipv4();
    if (startupIp_.address == 0)
        throw std::runtime_error("interface " + netif_.name() + " has no IPv4 address (give --address)");
    currentIp_ = startupIp_;

    auto f = pixelFormatByName(options_.pixelFormat);
    if (!f)
        throw std::invalid_argument("unknown pixel format '" + options_.pixelFormat + "'");
    format_ = *f;
    // This check has to come first, because the next one takes the width modulo the increment and
    // an increment of 0 would divide by zero.
    if (options_.widthIncrement < 1 || options_.widthIncrement > 16)
        throw std::invalid_argument("width increment must be 1 to 16");
    if (options_.width < 16 || options_.width % options_.widthIncrement != 0 || options_.width > options_.widthMax ||
        options_.height < 1 || options_.height > options_.heightMax)
        throw std::invalid_argument("width must be a multiple of the width increment from 16 to the maximum, "
                                    "height 1 to the maximum");

    XmlIdentity xi;
    xi.vendor = options_.vendor;
    xi.model = options_.model;
    xi.widthMax = options_.widthMax;
    xi.widthInc = options_.widthIncrement;
    xi.heightMax = options_.heightMax;
    xi.packetSizeMin = options_.packetSizeMin;
    xi.packetSizeMax = options_.packetSizeMax;
    xml_ = buildDeviceXml(xi);
    // A file replaces the built description whole. Its contents are not compared with the options,
    // which still decide the limits that the registers enforce.
    if (!options_.xmlFile.empty())
    {
        std::ifstream file(options_.xmlFile, std::ios::binary);
        if (!file.is_open())
            throw std::invalid_argument("can't read the XML file " + options_.xmlFile);
        std::ostringstream text;
        text << file.rdbuf();
        xml_ = text.str();
    }
    std::string fileName = "camsim.xml";
    if (options_.zippedXml)
    {
        xmlBytes_ = makeZip(fileName, xml_);
        fileName = "camsim.zip";
    }
    else
        xmlBytes_.assign(xml_.begin(), xml_.end());
    // The URL holds the file name, the address and the length, both in hexadecimal: 300 bytes end
    // in ";12C". The length is that of the bytes served, so it is taken after zipping and does not
    // count the padding that readMemory adds.
    char url[128];
    std::snprintf(url, sizeof url, "Local:%s;%X;%zX", fileName.c_str(), reg::XmlBase, xmlBytes_.size());

    // Derived from the last three bytes of the MAC, so cameras with different endings get
    // different serials: an address ending in 0A:0B:0C gives KV0A0B0C. This has to precede the
    // setString call for the serial.
    if (options_.serial.empty())
    {
        char s[16];
        std::snprintf(s, sizeof s, "KV%02X%02X%02X", mac_[3], mac_[4], mac_[5]);
        options_.serial = s;
    }
    // The field sizes here have to match those in identity, which reads the same strings back for
    // the discovery answer.
    setString(reg::ManufacturerName, 32, options_.vendor);
    setString(reg::ModelName, 32, options_.model);
    setString(reg::DeviceVersion, 32, options_.deviceVersion);
    setString(reg::ManufacturerInfo, 48, options_.manufacturerInfo);
    setString(reg::SerialNumber, 16, options_.serial);
    setString(reg::UserDefinedName, 16, options_.userName);
    setString(reg::FirstUrl, 512, url);
    // At most 31 bytes are copied into the 32-byte field, which leaves the last one for the
    // closing zero.
    std::copy_n(options_.firmwareVersion.begin(), std::min<size_t>(options_.firmwareVersion.size(), 31),
                firmwareVersion_.begin());

    // An address in this map is readable and writable unless one of the register methods handles
    // it earlier. The methods look up registers with at(), which throws for a missing key, so a
    // register used that way has to get its starting value here or in the loops below.
    plain_ = {
        {reg::CurrentIpConfig, reg::IpConfigPersistent | reg::IpConfigLla},
        {reg::PersistentIp, startupIp_.address},
        {reg::PersistentMask, startupIp_.mask},
        {reg::PersistentGateway, 0},
        {reg::HeartbeatTimeout, options_.heartbeatTimeoutMs},
        {reg::GvcpConfig, 0},
        {reg::GvspConfig, 0},
        {reg::ActionGroupKey, 0},
        {reg::ActionGroupMask, 0},
        {reg::Mcp, 0},
        {reg::Mcda, 0},
        {reg::Mctt, 300},
        {reg::Mcrc, 2},
        {reg::Scp, 0},
        {reg::Scps, options_.packetSize},
        {reg::Scpd, 0},
        {reg::Scda, 0},
        {reg::Sccfg, 0},
        {reg::Width, options_.width},
        {reg::Height, options_.height},
        {reg::PixelFormat, format_.code},
        {reg::AcquisitionMode, 0},
        {reg::TLParamsLocked, 0},
        {reg::OffsetX, 0},
        {reg::OffsetY, 0},
        {reg::AcquisitionFrameCount, 1},
        {reg::ChunkModeActive, 0},
        {reg::ChunkSelector, 0},
        {reg::EventSelector, 0},
    };
    for (unsigned i = 0; i < reg::ChunkCount; ++i)
        plain_[reg::ChunkEnableBase + 4 * i] = 0;
    for (unsigned i = 0; i < reg::EventCount; ++i)
        plain_[reg::EventNotificationBase + 4 * i] = 0;
    // Kept in the map so that the action command can compare it; readRegister refuses this address
    // before it gets to the map.
    plain_[reg::ActionDeviceKey] = 0; // write-only

    stream_ = std::make_unique<StreamSender>(options_.streamSourcePort, options_.faults, options_.resendBlocks, clock_);
    stream_->setPacketSize(options_.packetSize, false);
    stream_->setSegmentation(options_.segmentationOffload);
    stream_->setLinkSpeed(uint64_t(options_.linkSpeedMbps) * 1000000);
    // A first block id of 0 in the options is replaced by 1.
    stream_->setNextBlockCounter(options_.firstBlockId == 0 ? 1 : options_.firstBlockId);
    messages_ = std::make_unique<MessageChannel>(options_.messageSourcePort);
    started_ = std::chrono::steady_clock::now();
}

// The sender is stopped before the members go away, because its callbacks use this object and post
// through messages_.
Camera::~Camera()
{
    stream_->stop();
}

// The field is cleared first so that a shorter text leaves no end of the old one behind. At most
// field - 1 bytes are copied, so a 16-byte field takes 15 characters and keeps a closing zero.
void Camera::setString(uint32_t address, size_t field, const std::string& text)
{
    std::fill_n(strings_.begin() + address, field, 0);
    std::copy_n(text.begin(), std::min(text.size(), field - 1), strings_.begin() + address);
}

void Camera::log(const std::string& text) const
{
    std::cerr << "camsim[" << netif_.name() << "]: " << text << std::endl;
}

// Built from the current state at each call, so a changed address or user-defined name shows in
// the next discovery answer.
DeviceIdentity Camera::identity() const
{
    DeviceIdentity id;
    id.versionMajor = 2;
    id.versionMinor = 0;
    id.deviceMode = discoveryDeviceMode;
    id.mac = mac_;
    id.ipConfigOptions = reg::IpConfigPersistent | reg::IpConfigDhcp | reg::IpConfigLla;
    id.ipConfigCurrent = plain_.at(reg::CurrentIpConfig);
    id.ip = currentIp_.address;
    id.mask = currentIp_.mask;
    id.gateway = currentIp_.gateway;
    auto text = [&](uint32_t a, size_t n) {
        // strnlen stops at the end of the field. A host may fill all 16 bytes of the user-defined
        // name, and then no zero marks its end.
        return std::string(reinterpret_cast<const char*>(&strings_[a]), strnlen(reinterpret_cast<const char*>(&strings_[a]), n));
    };
    id.manufacturer = text(reg::ManufacturerName, 32);
    id.model = text(reg::ModelName, 32);
    id.deviceVersion = text(reg::DeviceVersion, 32);
    id.manufacturerInfo = text(reg::ManufacturerInfo, 48);
    id.serial = text(reg::SerialNumber, 16);
    id.userName = text(reg::UserDefinedName, 16);
    return id;
}

// Any command with a valid header from the controlling peer counts as a sign of life, not just a
// read of the control register. Other peers cannot keep the privilege alive.
void Camera::noteContact(const Peer& p)
{
    if (isPrimary(p))
        lastContact_ = running_.now();
}

// Nothing can time out while no one holds control or while the controller has switched the
// heartbeat off. The gap has to exceed the time-out: with 3000 ms, a gap of exactly 3000 ms still
// keeps the privilege. Both times come from running_, as in noteContact and writeCcp, so they can
// be compared.
void Camera::checkHeartbeat()
{
    if (ccp_ == 0 || (plain_.at(reg::GvcpConfig) & reg::GvcpConfigHeartbeatDisable))
        return;
    const auto timeout = std::chrono::milliseconds(plain_.at(reg::HeartbeatTimeout));
    if (running_.now() - lastContact_ > timeout)
        dropPrivilege("heartbeat time-out");
}

// Returns the camera to the state without a controller: acquisition ends, and both channel ports
// go to 0 in the registers and in the objects that use them. The message is written first because
// it needs primary_, which is cleared next.
void Camera::dropPrivilege(const char* why)
{
    log(std::string("control privilege of ") + formatIpv4(primary_.ip) + ":" + std::to_string(primary_.port) +
        " dropped: " + why);
    ccp_ = 0;
    primary_ = {};
    stopAcquisition();
    plain_[reg::Scp] = 0;
    plain_[reg::Mcp] = 0;
    stream_->setDestination(plain_.at(reg::Scda), 0);
    updateMessageChannel();
}

uint16_t Camera::writeCcp(uint32_t value, const Peer& peer)
{
    // While one peer holds control, another is refused whatever it writes, even a release. The
    // holder itself may write again to change between exclusive and plain control.
    if (ccp_ != 0 && !isPrimary(peer))
        return gvcp::AccessDenied;
    // A value with neither privilege bit set is a release. If no one holds control it changes
    // nothing and still succeeds.
    if ((value & (reg::CcpExclusive | reg::CcpControl)) == 0)
    {
        if (ccp_ != 0)
            dropPrivilege("released");
        return gvcp::Success;
    }
    ccp_ = value & (reg::CcpExclusive | reg::CcpControl);
    primary_ = peer;
    // The heartbeat period starts now. Otherwise a new controller would be measured from the last
    // contact of the previous one and could be dropped at once.
    lastContact_ = running_.now();
    return gvcp::Success;
}

// Guards the registers that shape a frame, such as size, offset, format and chunks. A host that
// has sized its buffers from PayloadSize can then rely on that value while the lock or the
// acquisition lasts.
bool Camera::payloadLocked() const { return acquiring_ || plain_.at(reg::TLParamsLocked) != 0; }

// Passes the complete set of message settings each time, read from plain_. A changed register
// therefore has to be stored before this is called.
void Camera::updateMessageChannel()
{
    messages_->configure(plain_.at(reg::Mcda), uint16_t(plain_.at(reg::Mcp)), plain_.at(reg::Mctt),
                         plain_.at(reg::Mcrc), (plain_.at(reg::GvspConfig) & reg::GvspConfigExtendedIds) != 0);
}

// Posts without looking at the notification switches; the callers decide that beforehand. Frame
// events are posted from the sender's callbacks and the test event from a register write.
void Camera::postEvent(unsigned selector, uint16_t eventId, uint64_t blockId, uint64_t timestamp,
                       std::vector<uint8_t> data)
{
    (void)selector;
    EventMessage e;
    e.eventId = eventId;
    e.streamChannel = 0;
    e.blockId = blockId;
    e.timestamp = timestamp;
    e.data = std::move(data);
    messages_->post(e);
}

// Takes a snapshot of the registers for the whole run; a frame rate written during acquisition
// takes effect at the next start. Starting while already acquiring does nothing.
void Camera::startAcquisition()
{
    if (acquiring_)
        return;
    StreamConfig c;
    c.format = format_;
    c.width = plain_.at(reg::Width);
    c.height = plain_.at(reg::Height);
    c.offsetX = plain_.at(reg::OffsetX);
    c.offsetY = plain_.at(reg::OffsetY);
    c.chunkMode = plain_.at(reg::ChunkModeActive) != 0;
    // The first chunk switch is the timestamp and the second the frame id. The PayloadSize
    // register reads them in the same order, and the two places have to agree or the announced
    // size would not match the blocks sent.
    c.chunkTimestamp = plain_.at(reg::ChunkEnableBase) != 0;
    c.chunkFrameId = plain_.at(reg::ChunkEnableBase + 4) != 0;
    c.extendedIds = (plain_.at(reg::GvspConfig) & reg::GvspConfigExtendedIds) != 0;
    c.fps = frameRate_;
    const uint32_t mode = plain_.at(reg::AcquisitionMode);
    // Mode 1 limits the run to one frame, mode 2 to the frame count register, and mode 0 passes 0.
    c.frameLimit = mode == 1 ? 1 : mode == 2 ? plain_.at(reg::AcquisitionFrameCount) : 0;
    // The notification switches are copied: the sender's thread never touches the registers.
    const bool notifyStart = plain_.at(reg::EventNotificationBase) != 0;
    const bool notifyEnd = plain_.at(reg::EventNotificationBase + 4) != 0;
    StreamCallbacks cb;
    if (notifyStart)
        cb.frameStart = [this](uint64_t id, uint64_t ts) { postEvent(0, reg::EventIdFrameStart, id, ts); };
    if (notifyEnd)
        cb.frameEnd = [this](uint64_t id, uint64_t ts) {
            std::vector<uint8_t> data(8);
            putU64(data.data(), id);
            postEvent(1, reg::EventIdFrameEnd, id, ts, std::move(data));
        };
    // The callback only raises a flag, and the serve loop then calls stopAcquisition on its own
    // thread. The sender therefore does not have to stop itself, and acquiring_ is left to the
    // control side.
    cb.finished = [this] { finishedPending_ = true; };
    // Cleared before the start: a leftover flag from the previous run would stop the new one, and
    // clearing it after the start could lose the end of a very short run.
    finishedPending_ = false;
    stream_->start(c, cb);
    acquiring_ = true;
    if (options_.verbose)
        log("acquisition started: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format.name);
}

// May be called at any time, also when idle. The sender is stopped even if acquiring_ is false,
// and only the log line depends on it.
void Camera::stopAcquisition()
{
    stream_->stop();
    if (acquiring_ && options_.verbose)
        log("acquisition stopped after " + std::to_string(stream_->blocksSent()) + " blocks in total");
    acquiring_ = false;
}

// currentIp_ changes only after the interface has accepted the address, so a refused one leaves
// the reported address as it was. Errors are logged and not passed on, and the control loop keeps
// running.
void Camera::applyIpConfig(const Ipv4Config& c)
{
    try
    {
        netif_.setIpv4(c);
        currentIp_ = c;
        // The stream socket is connected and keeps its source address: connect it afresh so
        // that the stream leaves from the new one.
        stream_->setDestination(plain_.at(reg::Scda), uint16_t(plain_.at(reg::Scp)));
        log("address now " + formatIpv4(c.address) + " mask " + formatIpv4(c.mask));
    }
    catch (const std::exception& e)
    {
        log(std::string("cannot set address: ") + e.what());
    }
}

// The persistent address is used when its option bit is set and it is not 0; otherwise the address
// from the start is used. Both begin equal, so the result differs only after a host has written
// the persistent registers.
void Camera::restartIpConfig()
{
    Ipv4Config c = startupIp_;
    if ((plain_.at(reg::CurrentIpConfig) & reg::IpConfigPersistent) && plain_.at(reg::PersistentIp) != 0)
        c = {plain_.at(reg::PersistentIp), plain_.at(reg::PersistentMask), plain_.at(reg::PersistentGateway)};
    applyIpConfig(c);
}

void Camera::enterFactoryMode()
{
    log("entering factory mode");
    if (ccp_ != 0)
        dropPrivilege("restart into factory mode");
    // dropPrivilege has already stopped the stream if there was a controller; this call covers the
    // case without one.
    stopAcquisition();
    factoryMode_ = true;
    // Forgets everything from an earlier transfer, including its status and the record of written
    // words, so an old image cannot complete a new one.
    update_ = {};
    // Until this time the serve loop reads datagrams and drops them, which looks to a host like a
    // camera that is booting.
    silentUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.rebootMs);
}

void Camera::restartAfterUpdate()
{
    log("firmware " + std::string(reinterpret_cast<const char*>(firmwareVersion_.data())) +
        " installed: restarting in normal mode");
    if (ccp_ != 0)
        dropPrivilege("restart after the firmware update");
    stopAcquisition();
    factoryMode_ = false;
    // Only the bulky parts are released. The status, length, digest, version and model stay, so a
    // host can still read after the restart that the update succeeded.
    update_.image.clear();
    update_.wordWritten.clear();
    // The largest time point is never reached, so with stayDownAfterUpdate the camera remains
    // silent for good.
    silentUntil_ = options_.stayDownAfterUpdate
                       ? std::chrono::steady_clock::time_point::max()
                       : std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.rebootMs);
}

// The update registers answer writes only in factory mode: a camera in normal operation
// cannot be reflashed by a stray host.
uint16_t Camera::writeFirmwareUpdate(uint32_t a, uint32_t v)
{
    if (!factoryMode_)
        return gvcp::AccessDenied;
    if (a >= reg::FirmwareUpdateWindow)
    {
        const size_t offset = a - reg::FirmwareUpdateWindow;
        // The image grows to the highest address written. A first write at offset 8 makes it 12
        // bytes with three word flags, of which only the third is set. The gap holds zeros but
        // stays marked as unwritten, which the commit detects. The caller has already limited the
        // offset to the window.
        if (update_.image.size() < offset + 4)
        {
            update_.image.resize(offset + 4, 0);
            update_.wordWritten.resize((offset + 4) / 4, false);
        }
        putU32(&update_.image[offset], v);
        update_.wordWritten[offset / 4] = true;
        return gvcp::Success;
    }
    for (const auto& [base, field] : {std::pair{reg::FirmwareUpdateDigest, &update_.digest},
                                      std::pair{reg::FirmwareUpdateVersion, &update_.version},
                                      std::pair{reg::FirmwareUpdateModel, &update_.model}})
        if (a >= base && a < base + 32)
        {
            putU32(&(*field)[a - base], v);
            return gvcp::Success;
        }
    switch (a)
    {
    case reg::FirmwareUpdateLength:
        // Only the window size is checked here. The length is compared with the received data at
        // the commit, so a host may write it before or after the image.
        if (v > reg::FirmwareUpdateWindowSize)
            return gvcp::InvalidParameter;
        update_.length = v;
        return gvcp::Success;
    case reg::FirmwareUpdateCommit:
        // The write itself succeeds even when the image is refused; the host learns the outcome
        // from the status register.
        if (v != 0)
            commitFirmwareUpdate();
        return gvcp::Success;
    case reg::FirmwareUpdateStatus:
        return gvcp::WriteProtect;
    default:
        return gvcp::InvalidAddress;
    }
}

// Installs the image only when it is whole, meant for this model and matches its digest;
// anything else leaves the old firmware and the camera in factory mode.
void Camera::commitFirmwareUpdate()
{
    FirmwareUpdate& u = update_;
    const auto text = [](const std::array<uint8_t, 32>& f) {
        return std::string(reinterpret_cast<const char*>(f.data()), strnlen(reinterpret_cast<const char*>(f.data()), 32));
    };
    // The length is rounded up to whole words: 10 bytes need (10 + 3) / 4 = 3 of them. Comparing
    // with the image size first keeps the index inside wordWritten, which has one flag for each 4
    // bytes of the image.
    bool whole = u.length != 0 && u.length <= u.image.size();
    for (size_t w = 0; whole && w < (size_t(u.length) + 3) / 4; ++w)
        whole = u.wordWritten[w];
    if (!whole)
        u.status = reg::UpdateBadLength;
    else if (text(u.model) != options_.model)
        u.status = reg::UpdateWrongModel;
    else if (kostra::Sha256::of(u.image.data(), u.length) != u.digest)
        u.status = reg::UpdateBadDigest;
    else if (text(u.version).empty() || text(u.version).size() > 31)
        u.status = reg::UpdateBadLength;
    else
    {
        // Cleared before copying so that a shorter version does not keep the end of the old one.
        // The length check above leaves room for the closing zero.
        firmwareVersion_ = {};
        const std::string version = text(u.version);
        std::copy(version.begin(), version.end(), firmwareVersion_.begin());
        u.status = reg::UpdateSuccess;
        restartPending_ = true; // after the acknowledge has gone out
        return;
    }
    log("firmware update refused with status " + std::to_string(u.status));
}

// Alignment and permission come first, then the string, file and firmware areas, then the
// registers with computed values, and plain_ last. An address found in an earlier step hides an
// entry for it in the map.
uint16_t Camera::readRegister(uint32_t a, uint32_t& v, const Peer& peer)
{
    if (a % 4 != 0)
        return gvcp::BadAlignment;
    if (!mayRead(peer))
        return gvcp::AccessDenied;
    if (isMissingStreamChannel(a))
        return gvcp::InvalidAddress;
    if (inStringArea(a))
    {
        v = getU32(&strings_[a]);
        return gvcp::Success;
    }
    if (files_.readRegister(a, v))
        return gvcp::Success;
    for (const auto& [base, field] : {std::pair{reg::DeviceFirmwareVersion, &firmwareVersion_},
                                      std::pair{reg::FirmwareUpdateDigest, &update_.digest},
                                      std::pair{reg::FirmwareUpdateVersion, &update_.version},
                                      std::pair{reg::FirmwareUpdateModel, &update_.model}})
        if (a >= base && a < base + 32)
        {
            v = getU32(&(*field)[a - base]);
            return gvcp::Success;
        }
    if (a >= reg::FirmwareUpdateWindow && a - reg::FirmwareUpdateWindow < reg::FirmwareUpdateWindowSize)
    {
        const size_t offset = a - reg::FirmwareUpdateWindow;
        // The part of the window not yet written reads as zero instead of failing, so a host can
        // read the window at any fill level.
        v = offset + 4 <= update_.image.size() ? getU32(&update_.image[offset]) : 0;
        return gvcp::Success;
    }
    const Ipv4Config ip = currentIp_;
    switch (a)
    {
    case reg::Version: v = 0x00020000; return gvcp::Success;
    case reg::DeviceMode: v = discoveryDeviceMode; return gvcp::Success;
    // The six bytes of the address are split over two registers, the first two here and the other
    // four in MacLow: for 02:00:00:0A:0B:0C this word is 0x0200.
    case reg::MacHigh: v = uint32_t((mac_[0] << 8) | mac_[1]); return gvcp::Success;
    case reg::MacLow: v = getU32(&mac_[2]); return gvcp::Success;
    case reg::SupportedIpConfig: v = reg::IpConfigPersistent | reg::IpConfigDhcp | reg::IpConfigLla; return gvcp::Success;
    case reg::CurrentIp: v = ip.address; return gvcp::Success;
    case reg::CurrentMask: v = ip.mask; return gvcp::Success;
    case reg::CurrentGateway: v = ip.gateway; return gvcp::Success;
    case reg::NetworkInterfaces: v = 1; return gvcp::Success;
    case reg::LinkSpeed: v = 1000; return gvcp::Success;
    case reg::MessageChannels: v = 1; return gvcp::Success;
    case reg::StreamChannels: v = options_.streamChannels; return gvcp::Success;
    case reg::ActionSignals: v = 1; return gvcp::Success;
    case reg::ActiveLinks: v = 1; return gvcp::Success;
    case reg::GvspCapability: // source port register (unless hidden), 16-bit ids too
        v = options_.hideStreamSourcePort ? 0x40000000 : 0xC0000000;
        return gvcp::Success;
    case reg::MessageCapability: v = 0x80000000; return gvcp::Success;
    case reg::GvcpCapability: v = gvcpCapability(); return gvcp::Success;
    case reg::TimestampFrequencyHigh: v = uint32_t(Clock::ticksPerSecond >> 32); return gvcp::Success;
    case reg::TimestampFrequencyLow: v = uint32_t(Clock::ticksPerSecond); return gvcp::Success;
    // Both halves come from the latched value and not from the running clock. A host reads them in
    // two steps, and a live value could carry from the low half into the high one in between.
    case reg::TimestampValueHigh: v = uint32_t(latchedTimestamp_ >> 32); return gvcp::Success;
    case reg::TimestampValueLow: v = uint32_t(latchedTimestamp_); return gvcp::Success;
    case reg::PendingTimeout: v = options_.pendingTimeoutMs; return gvcp::Success;
    case reg::Ccp: v = ccp_; return gvcp::Success;
    case reg::PrimaryPort: v = primary_.port; return gvcp::Success;
    case reg::PrimaryAddress: v = primary_.ip; return gvcp::Success;
    case reg::Mcsp: v = messages_->sourcePort(); return gvcp::Success;
    case reg::Scsp: v = stream_->sourcePort(); return gvcp::Success;
    case reg::Scc: v = 0; return gvcp::Success;
    case reg::ActionDeviceKey: return gvcp::AccessDenied; // write-only by design: a key is not readable
    case reg::PayloadSize:
    {
        // Calculated at each read from the current registers, with the fields that
        // startAcquisition gives the sender. A new setting that changes the size of a block has to
        // be added in both places.
        StreamConfig c;
        c.format = format_;
        c.width = plain_.at(reg::Width);
        c.height = plain_.at(reg::Height);
        c.chunkMode = plain_.at(reg::ChunkModeActive) != 0;
        c.chunkTimestamp = plain_.at(reg::ChunkEnableBase) != 0;
        c.chunkFrameId = plain_.at(reg::ChunkEnableBase + 4) != 0;
        v = uint32_t(blockPayloadSize(c));
        return gvcp::Success;
    }
    // Command registers keep no value: writing triggers the action and reading gives 0.
    case reg::AcquisitionStart:
    case reg::AcquisitionStop:
    case reg::TestEventGenerate:
    case reg::EnterFactoryMode:
    case reg::TimestampControl: v = 0; return gvcp::Success;
    case reg::AcquisitionFrameRate: v = floatBits(frameRate_); return gvcp::Success;
    case reg::ExposureTime: v = floatBits(exposure_); return gvcp::Success;
    case reg::Gain: v = floatBits(gain_); return gvcp::Success;
    case reg::WidthMax: v = options_.widthMax; return gvcp::Success;
    case reg::HeightMax: v = options_.heightMax; return gvcp::Success;
    // The room left beside the image: a maximum width of 2448 with a width of 2048 leaves offsets
    // up to 400.
    case reg::OffsetXMax: v = options_.widthMax - plain_.at(reg::Width); return gvcp::Success;
    case reg::OffsetYMax: v = options_.heightMax - plain_.at(reg::Height); return gvcp::Success;
    case reg::ActionCount: v = actionCount_; return gvcp::Success;
    case reg::FactoryMode: v = factoryMode_ ? 1 : 0; return gvcp::Success;
    case reg::FramesSent: v = uint32_t(stream_->blocksSent()); return gvcp::Success;
    case reg::PacketsResent: v = uint32_t(stream_->packetsResent()); return gvcp::Success;
    case reg::PacketsRequested: v = uint32_t(stream_->packetsRequested()); return gvcp::Success;
    case reg::StreamBehindSchedule:
        // Capped because the register has 32 bits: the largest value stands for about 71 minutes
        // in microseconds, and a longer delay would otherwise wrap to a small one.
        v = uint32_t(std::min<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(stream_->behindSchedule()).count(),
            UINT32_MAX));
        return gvcp::Success;
    case reg::FirmwareUpdateLength: v = update_.length; return gvcp::Success;
    case reg::FirmwareUpdateCommit: v = 0; return gvcp::Success;
    case reg::FirmwareUpdateStatus: v = update_.status; return gvcp::Success;
    default: break;
    }
    const auto it = plain_.find(a);
    if (it == plain_.end())
        return gvcp::InvalidAddress;
    v = it->second;
    return gvcp::Success;
}

uint16_t Camera::writeRegister(uint32_t a, uint32_t v, const Peer& peer)
{
    if (a % 4 != 0)
        return gvcp::BadAlignment;
    // Handled before the write permission is checked, since a peer without control has to write
    // this register to obtain it. writeCcp does its own check.
    if (a == reg::Ccp)
        return writeCcp(v, peer);
    if (!mayWrite(peer))
        return gvcp::AccessDenied;
    if (isMissingStreamChannel(a))
        return gvcp::InvalidAddress;
    if (inStringArea(a))
    {
        // Of all the strings, only the 16 bytes of the user-defined name can be changed; the
        // others answer as write-protected.
        if (a < reg::UserDefinedName || a >= reg::UserDefinedName + 16)
            return gvcp::WriteProtect;
        putU32(&strings_[a], v);
        return gvcp::Success;
    }
    return writeDeviceRegister(a, v);
}

// Works in two steps. The first switch checks the value; its cases either do all the work and
// return, or break to have v, possibly adjusted, stored in plain_. The second switch then passes
// the stored value on to the sender or the message channel. A new register with a side effect has
// to fit one of these two ways.
uint16_t Camera::writeDeviceRegister(uint32_t a, uint32_t v)
{
    // Both bounds are included. isfinite turns away NaN and infinities, which a host can send
    // because any 32-bit pattern is possible.
    auto inRange = [](float f, float lo, float hi) { return std::isfinite(f) && f >= lo && f <= hi; };
    if (uint16_t status; files_.writeRegister(a, v, status))
        return status;
    if (a >= reg::DeviceFirmwareVersion && a < reg::DeviceFirmwareVersion + 32)
        return gvcp::WriteProtect;
    if ((a >= reg::FirmwareUpdateLength && a < reg::FirmwareUpdateModel + 32) ||
        (a >= reg::FirmwareUpdateWindow && a - reg::FirmwareUpdateWindow < reg::FirmwareUpdateWindowSize))
        return writeFirmwareUpdate(a, v);
    switch (a)
    {
    case reg::Width:
        if (payloadLocked())
            return gvcp::WriteProtect;
        if (v < 16 || v % options_.widthIncrement != 0 || v + plain_.at(reg::OffsetX) > options_.widthMax)
            return gvcp::InvalidParameter;
        break;
    case reg::Height:
        if (payloadLocked())
            return gvcp::WriteProtect;
        if (v < 1 || v + plain_.at(reg::OffsetY) > options_.heightMax)
            return gvcp::InvalidParameter;
        break;
    case reg::OffsetX:
        if (payloadLocked())
            return gvcp::WriteProtect;
        if (v % 4 != 0 || v + plain_.at(reg::Width) > options_.widthMax)
            return gvcp::InvalidParameter;
        break;
    case reg::OffsetY:
        if (payloadLocked())
            return gvcp::WriteProtect;
        if (v + plain_.at(reg::Height) > options_.heightMax)
            return gvcp::InvalidParameter;
        break;
    case reg::PixelFormat:
    {
        if (payloadLocked())
            return gvcp::WriteProtect;
        const auto f = pixelFormatByCode(v);
        if (!f)
            return gvcp::InvalidParameter;
        // format_ holds the full description and plain_ the code. Both are updated in the same
        // write, so the register and the stream agree.
        format_ = *f;
        break;
    }
    case reg::ChunkModeActive:
    case reg::ChunkEnableBase:
    case reg::ChunkEnableBase + 4:
    case reg::GvspConfig:
        if (payloadLocked())
            return gvcp::WriteProtect;
        // Unknown bits of the stream configuration are dropped silently, while the chunk switches
        // refuse anything but 0 and 1.
        if (a == reg::GvspConfig)
            v &= reg::GvspConfigExtendedIds;
        else if (v > 1)
            return gvcp::InvalidParameter;
        break;
    case reg::AcquisitionMode:
        if (v > 2)
            return gvcp::InvalidParameter;
        break;
    case reg::AcquisitionFrameCount:
        if (v < 1 || v > 65535)
            return gvcp::InvalidParameter;
        break;
    case reg::ChunkSelector:
        if (v >= reg::ChunkCount)
            return gvcp::InvalidParameter;
        break;
    case reg::EventSelector:
        if (v >= reg::EventCount)
            return gvcp::InvalidParameter;
        break;
    case reg::EventNotificationBase:
    case reg::EventNotificationBase + 4:
    case reg::EventNotificationBase + 8:
    case reg::TLParamsLocked:
        if (v > 1)
            return gvcp::InvalidParameter;
        break;
    case reg::AcquisitionStart:
        if (v != 0)
            startAcquisition();
        return gvcp::Success;
    case reg::AcquisitionStop:
        if (v != 0)
            stopAcquisition();
        return gvcp::Success;
    case reg::TestEventGenerate:
        // The event goes out only when its notification switch is on, but the write succeeds
        // either way. The counter rises with each event sent, which lets a host tell repeated
        // events apart.
        if (v != 0 && plain_.at(reg::EventNotificationBase + 8) != 0)
        {
            std::vector<uint8_t> data(4);
            putU32(data.data(), ++testEventCounter_);
            postEvent(2, reg::EventIdTest, 0, clock_.ticks(), std::move(data));
        }
        return gvcp::Success;
    case reg::EnterFactoryMode:
        if (v != 0)
            rebootPending_ = true; // after the acknowledge has gone out
        return gvcp::Success;
    case reg::TimestampControl:
        // Bit 0 resets the clock and bit 1 latches it. Writing 3 does both in this order, so the
        // latched value is the time just after the reset.
        if (v & 1)
            clock_.reset();
        if (v & 2)
            latchedTimestamp_ = clock_.ticks();
        return gvcp::Success;
    case reg::AcquisitionFrameRate:
        if (!inRange(bitsFloat(v), 0, 10000))
            return gvcp::InvalidParameter;
        frameRate_ = bitsFloat(v);
        return gvcp::Success;
    case reg::ExposureTime:
        if (!inRange(bitsFloat(v), 10, 1e6f))
            return gvcp::InvalidParameter;
        exposure_ = bitsFloat(v);
        return gvcp::Success;
    case reg::Gain:
        if (!inRange(bitsFloat(v), 0, 24))
            return gvcp::InvalidParameter;
        gain_ = bitsFloat(v);
        return gvcp::Success;
    case reg::HeartbeatTimeout:
        // A short time-out is raised and not refused: writing 100 stores 500, and a host sees the
        // real value when it reads the register back.
        v = std::max<uint32_t>(v, 500);
        break;
    case reg::CurrentIpConfig:
        // The LLA bit is always on and unknown bits are dropped: writing 0 leaves LLA alone set,
        // and restartIpConfig then uses the start address.
        v = (v & (reg::IpConfigPersistent | reg::IpConfigDhcp)) | reg::IpConfigLla;
        break;
    case reg::Scps:
    {
        // The low 16 bits are the packet size and the upper ones hold flags. The fire bit is a
        // one-time request, so it is not stored. The new size is set before the test packet is
        // fired, so that the packet tests the size just written.
        const uint32_t size = v & 0xFFFF;
        if (size < options_.packetSizeMin || size > options_.packetSizeMax)
            return gvcp::InvalidParameter;
        plain_[a] = v & ~reg::ScpsFireTestPacket;
        stream_->setPacketSize(size, (v & reg::ScpsDoNotFragment) != 0);
        if (v & reg::ScpsFireTestPacket)
            stream_->fireTestPacket();
        return gvcp::Success;
    }
    case reg::Scp:
    case reg::Mcp:
        // Ports have 16 bits, and anything above them is discarded.
        v &= 0xFFFF;
        break;
    case reg::Mctt:
        if (v > MessageChannel::maxTimeoutMs)
            return gvcp::InvalidParameter;
        break;
    case reg::Mcrc:
        if (v > MessageChannel::maxRetries)
            return gvcp::InvalidParameter;
        break;
    default:
        break;
    }
    const auto it = plain_.find(a);
    if (it == plain_.end())
    {
        uint32_t ignored;
        // A known read-only register is write-protected; anything else does not exist.
        return readRegister(a, ignored, primary_) == gvcp::InvalidAddress ? gvcp::InvalidAddress : gvcp::WriteProtect;
    }
    // Stored before the second switch runs, because setDestination and updateMessageChannel are
    // given values read from plain_.
    it->second = v;
    switch (a)
    {
    case reg::Scp:
    case reg::Scda:
        stream_->setDestination(plain_.at(reg::Scda), uint16_t(plain_.at(reg::Scp)));
        break;
    case reg::Scpd:
        stream_->setPacketDelay(v);
        break;
    case reg::Mcp:
    case reg::Mcda:
    case reg::Mctt:
    case reg::Mcrc:
    case reg::GvspConfig:
        updateMessageChannel();
        break;
    default:
        break;
    }
    return gvcp::Success;
}

uint16_t Camera::readMemory(uint32_t a, uint32_t count, std::vector<uint8_t>& out, const Peer& peer)
{
    out.clear();
    if (a % 4 != 0 || count % 4 != 0)
        return gvcp::BadAlignment;
    if (count == 0 || count > gvcp::maxMemoryBlock)
        return gvcp::InvalidParameter;
    if (!mayRead(peer))
        return gvcp::AccessDenied;
    // The end is rounded up to a whole word, because hosts read in multiples of 4: a 10-byte file
    // can be read to 12 bytes, with two zeros at the end. A read beyond that is an invalid
    // address.
    const uint64_t xmlEnd = reg::XmlBase + ((xmlBytes_.size() + 3) & ~size_t(3));
    if (a >= reg::XmlBase && a < reg::XmlBase + reg::XmlMaxSize)
    {
        // Added in 64 bits so that a large address plus the count cannot wrap past 0.
        if (uint64_t(a) + count > xmlEnd)
            return gvcp::InvalidAddress;
        for (uint32_t i = 0; i < count; ++i)
        {
            const size_t off = a - reg::XmlBase + i;
            out.push_back(off < xmlBytes_.size() ? xmlBytes_[off] : 0);
        }
        return gvcp::Success;
    }
    out.assign(count, 0);
    for (uint32_t i = 0; i < count; i += 4)
    {
        uint32_t v;
        // Outside the XML a block is a series of register reads, with the same permissions and
        // side conditions. One failing word empties the whole output.
        const uint16_t s = readRegister(a + i, v, peer);
        if (s != gvcp::Success)
        {
            out.clear();
            return s;
        }
        putU32(&out[i], v);
    }
    return gvcp::Success;
}

// A block is a series of register writes in rising address order, each with its own checks and
// effects. Words before a failing one keep their new values; nothing is rolled back.
uint16_t Camera::writeMemory(uint32_t a, const std::vector<uint8_t>& data, const Peer& peer)
{
    if (a % 4 != 0 || data.size() % 4 != 0)
        return gvcp::BadAlignment;
    if (data.empty() || data.size() > gvcp::maxMemoryBlock)
        return gvcp::InvalidParameter;
    for (size_t i = 0; i < data.size(); i += 4)
    {
        const uint16_t s = writeRegister(a + uint32_t(i), getU32(&data[i]), peer);
        if (s != gvcp::Success)
            return s;
    }
    return gvcp::Success;
}

// An empty result means that nothing is sent. Otherwise the reply holds the finished acknowledge
// and tells serve whether to broadcast it and whether a pending acknowledge goes first. Commands
// are carried out even when no acknowledge was asked for.
std::optional<Camera::Reply> Camera::handle(const uint8_t* data, size_t size, const Peer& peer)
{
    const WireReader r(data, size);
    const auto h = parseCommandHeader(r);
    if (!h)
        return std::nullopt; // keep-alives and foreign datagrams
    // Done before the body is parsed, so a command from the controller counts as contact even if
    // its content turns out to be malformed.
    noteContact(peer);
    const bool wantsAck = (h->flags & gvcp::flagAckRequired) != 0;
    // Needs both the simulator's option and the host's consent in the configuration register,
    // since a host that has not enabled pending acknowledges may not understand one.
    const bool pending = options_.pendingAckMs != 0 && (plain_.at(reg::GvcpConfig) & reg::GvcpConfigPendingAck);
    Reply reply;
    try
    {
        switch (h->command)
        {
        case gvcp::Discovery:
            reply.bytes = buildDiscoveryAck(h->requestId, identity());
            reply.broadcast = (h->flags & gvcp::flagBroadcastAck) != 0;
            return reply;
        case gvcp::ForceIp:
        {
            const ForceIpCommand c = parseForceIp(r);
            // A camera without a usable address can only be reached by broadcast, so each camera
            // on the network sees the command and the MAC tells which one is meant.
            if (c.mac != mac_)
                return std::nullopt;
            // Address 0 is not an address to set but a request to start the IP configuration
            // again.
            if (c.ip == 0)
                restartIpConfig();
            else
                applyIpConfig({c.ip, c.mask, c.gateway});
            if (!wantsAck)
                return std::nullopt;
            reply.bytes = buildAck(gvcp::Success, gvcp::ForceIpAck, h->requestId);
            return reply;
        }
        case gvcp::ReadReg:
        {
            const auto addresses = parseReadReg(r, *h);
            // Too many addresses fail as a whole: the loop is skipped, no register is read and the
            // payload stays empty.
            uint16_t status = addresses.size() > gvcp::maxReadRegCount ? gvcp::InvalidParameter : gvcp::Success;
            std::vector<uint8_t> payload(status == gvcp::Success ? addresses.size() * 4 : 0);
            // Counts the values read so far. If the second of three registers fails, good is 1 and
            // the payload shrinks to 4 bytes.
            size_t good = 0;
            for (; status == gvcp::Success && good < addresses.size(); ++good)
            {
                uint32_t v = 0;
                status = readRegister(addresses[good], v, peer);
                if (status != gvcp::Success)
                    break;
                putU32(&payload[good * 4], v);
            }
            payload.resize(good * 4); // the values read before a failing register
            reply.bytes = buildAck(status, gvcp::ReadRegAck, h->requestId, payload);
            reply.pendingFirst = pending;
            break;
        }
        case gvcp::WriteReg:
        {
            const auto pairs = parseWriteReg(r, *h);
            uint16_t status = gvcp::Success;
            // Counts the writes done before the first failure, which is also the index of the
            // failing pair: with three pairs and a failure in the third, the answer carries 2.
            // Earlier writes stay in force.
            uint16_t written = 0;
            for (const auto& [address, value] : pairs)
            {
                status = writeRegister(address, value, peer);
                if (status != gvcp::Success)
                    break;
                ++written;
            }
            std::vector<uint8_t> payload(4, 0);
            putU16(&payload[2], written);
            reply.bytes = buildAck(status, gvcp::WriteRegAck, h->requestId, payload);
            reply.pendingFirst = pending;
            break;
        }
        case gvcp::ReadMem:
        {
            const ReadMemCommand c = parseReadMem(r, *h);
            std::vector<uint8_t> bytes;
            const uint16_t status = readMemory(c.address, c.count, bytes, peer);
            // The address comes first, then the data. After a failed read bytes is empty, and the
            // payload is the address alone.
            std::vector<uint8_t> payload(4 + bytes.size());
            putU32(payload.data(), c.address);
            std::copy(bytes.begin(), bytes.end(), payload.begin() + 4);
            reply.bytes = buildAck(status, gvcp::ReadMemAck, h->requestId, payload);
            reply.pendingFirst = pending;
            break;
        }
        case gvcp::WriteMem:
        {
            const WriteMemCommand c = parseWriteMem(r, *h);
            const uint16_t status = writeMemory(c.address, c.data, peer);
            std::vector<uint8_t> payload(4, 0);
            putU16(&payload[2], uint16_t(status == gvcp::Success ? c.data.size() : 0));
            reply.bytes = buildAck(status, gvcp::WriteMemAck, h->requestId, payload);
            reply.pendingFirst = pending;
            break;
        }
        case gvcp::PacketResend:
        {
            const PacketResendCommand c = parsePacketResend(r, *h);
            // Channel 0 is the one stream this camera sends; requests for another are ignored.
            if (c.streamChannel == 0)
                stream_->resend(c);
            return std::nullopt; // never acknowledged
        }
        case gvcp::Action:
        {
            const ActionCommand c = parseAction(r, *h);
            // Only a matching command is executed and answered; the key is the device's secret.
            const bool match = c.deviceKey == plain_.at(reg::ActionDeviceKey) &&
                               c.groupKey == plain_.at(reg::ActionGroupKey) &&
                               (c.groupMask & plain_.at(reg::ActionGroupMask)) != 0;
            if (!match)
                return std::nullopt;
            ++actionCount_;
            if (!wantsAck)
                return std::nullopt;
            reply.bytes = buildAck(gvcp::Success, gvcp::ActionAck, h->requestId);
            return reply;
        }
        default:
            if (!wantsAck)
                return std::nullopt;
            // In GVCP the acknowledge code is the command code plus one, so an unknown command can
            // be answered without knowing it.
            reply.bytes = buildAck(gvcp::NotImplemented, uint16_t(h->command + 1), h->requestId);
            return reply;
        }
    }
    catch (const MalformedPacket& e)
    {
        // In each case the body is parsed before anything is changed, so a malformed command
        // leaves the registers as they were.
        log(std::string("malformed command from ") + formatIpv4(peer.ip) + ": " + e.what());
        if (!wantsAck)
            return std::nullopt;
        reply.bytes = buildAck(gvcp::BadHeader, uint16_t(h->command + 1), h->requestId);
        return reply;
    }
    if (!wantsAck)
        return std::nullopt;
    return reply;
}

// The control loop, which runs on the caller's thread until stop is set. Commands, heartbeat
// checks and restarts happen here one after another, so register access needs no lock among them.
void Camera::serve(const std::atomic<bool>& stop)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "GVCP socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Only this interface: broadcasts arriving elsewhere in the namespace are not ours.
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, netif_.name().c_str(), socklen_t(netif_.name().size()));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(gvcp::port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
    {
        // Saved first, because close may change errno before the exception is built.
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "bind GVCP port 3956");
    }
    log("serving " + formatMac(mac_) + " at " + formatIpv4(currentIp_.address) + " (" + format_.name + ")");

    auto send = [&](const std::vector<uint8_t>& bytes, const Peer& to, bool broadcast) {
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(to.port);
        dst.sin_addr.s_addr = broadcast ? htonl(INADDR_BROADCAST) : htonl(to.ip);
        if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0 &&
            !broadcast)
        {
            // After a force-IP into another subnet the host is not routable: answer by broadcast.
            dst.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        }
    };

    // Larger than any UDP payload, so a datagram is never cut short.
    std::vector<uint8_t> buf(65536);
    while (!stop.load())
    {
        const auto now = std::chrono::steady_clock::now();
        if (options_.faults.gvcpSilentAfterMs >= 0 &&
            now - started_ >= std::chrono::milliseconds(options_.faults.gvcpSilentAfterMs))
        {
            // Set to -1 so that the fault fires once; the time counts from the constructor and not
            // from the start of this loop.
            options_.faults.gvcpSilentAfterMs = -1;
            log("fault: control channel goes silent");
            silent_ = true;
        }
        // exchange reads and clears the flag in one step, so a signal raised by the sender in
        // between is not lost.
        if (finishedPending_.exchange(false))
            stopAcquisition();
        // Datagrams already queued are read before the heartbeat is judged: a simulator held up
        // by a busy machine must not drop a controller whose heartbeat is waiting in the socket.
        // Every turn reads the running clock, so that a stall shows as one long gap.
        running_.now();
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready <= 0)
        {
            checkHeartbeat();
            // With nothing queued the loop waits here, so the poll interval bounds how long a set
            // stop flag or an expired heartbeat can go unnoticed.
            ready = ::poll(&p, 1, int(pollInterval.count()));
        }
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        // The datagram has already been taken from the socket and is dropped. Requests sent during
        // the silence are therefore not answered late, and they do not count as contact from the
        // controller.
        if (silent_.load() || std::chrono::steady_clock::now() < silentUntil_)
            continue;
        const Peer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        const auto reply = handle(buf.data(), size_t(n), peer);
        if (reply)
        {
            if (reply->pendingFirst)
            {
                // Bytes 6 and 7 of the finished reply hold the request id, which the pending
                // acknowledge has to repeat. It announces 100 ms more than the wait, so the real
                // answer arrives within the promised time. The command itself has already been
                // carried out.
                send(buildPendingAck(getU16(&reply->bytes[6]), uint16_t(options_.pendingAckMs + 100)), peer, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(options_.pendingAckMs));
            }
            send(reply->bytes, peer, reply->broadcast);
        }
        // Checked after the reply has been sent, since both restarts make the camera silent and
        // the host would otherwise miss the answer to the write that caused them.
        if (rebootPending_)
        {
            rebootPending_ = false;
            enterFactoryMode();
        }
        if (restartPending_)
        {
            restartPending_ = false;
            restartAfterUpdate();
        }
    }
    stopAcquisition();
    ::close(fd);
}

} // namespace kelva::camsim
