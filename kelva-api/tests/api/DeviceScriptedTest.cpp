// The device over a scripted producer (the GenTL calls answered by a test double): opening with
// packet-size negotiation and its roll-back, and an acquisition start that undoes its own steps
// when a later one fails.
#include "LibraryFactory.h"
#include "EventListenerFactory.h"
#include "ServiceLocator.h"
#include "TLDevice.h"
#include "TLWrapper.h"
#include "ConversionFactory.h"
#include "DeviceEventListener.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

using namespace Kelva;

// These handles are plain numbers that the double compares or uses as map keys and never
// dereferences. They must stay distinct, because kCamera and kStream select the XML, the port name
// and the register memory that answer a call.
void* const kInterface = reinterpret_cast<void*>(0x1F);
void* const kDevice = reinterpret_cast<void*>(0xD0);
void* const kCamera = reinterpret_cast<void*>(0xC0);
void* const kStream = reinterpret_cast<void*>(0x50);

// The Port element has to carry the same name that the registers in `nodes` give as their pPort,
// otherwise the node map has no port to reach them through. CameraXml() therefore uses "Device" in
// both places and StreamXml() uses "StreamPort".
std::string Xml(const std::string& port, const std::string& nodes)
{
    return "<RegisterDescription ModelName=\"M\" VendorName=\"V\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
           "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
           "SubMinorVersion=\"0\" ProductGuid=\"P\" VersionGuid=\"V\">" +
           nodes + "<Port Name=\"" + port + "\"/></RegisterDescription>";
}

// NoCache makes each node read go to GCReadPort, so a value a test puts straight into `memory` is
// seen at once. The address is written in decimal: 0x100 becomes "256". The length of 4 matches
// the 32-bit values that GCReadPort and GCWritePort exchange.
std::string Reg(const std::string& name, int address, const std::string& access, const std::string& port)
{
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>4</Length>"
           "<AccessMode>" + access + "</AccessMode><pPort>" + port + "</pPort><Cachable>NoCache</Cachable>"
           "<Endianess>LittleEndian</Endianess></IntReg>";
}

// Answers the GenTL calls of one camera with one stream; memory per port, counters per call.
class ScriptedProducer : public TLWrapper
{
public:
    // The three flags only change the XML text, which is built anew on each request. A node map
    // already loaded keeps its old nodes, so a test sets them before Open().
    bool maximumReadOnly = false;
    bool hasAcquisitionStart = true;
    bool hasPayloadSize = true;

    // Port handle, then register address, then value. Lookups go through operator[], so a register
    // nobody wrote reads as 0 and comes into being on its first read.
    std::map<void*, std::map<uint64_t, uint32_t>> memory;
    // This is both the number of buffers the stream holds and the source of their handles: the
    // n-th announced buffer is 0x1000 + n, so the first is 0x1001.
    size_t announced = 0;
    size_t failAnnounceAt = 0; // the announcement that fails for lack of memory; 0: none
    // Counts attempts, failed ones too, while `announced` counts successes. With failAnnounceAt =
    // 3 the third call leaves announceCalls at 3 and announced at 2.
    size_t announceCalls = 0;
    size_t bufferIdQueries = 0;
    bool eventRegistered = false;
    bool started = false;
    uint64_t startCount = 0;
    // Never reset, unlike `delivered`, so that frame IDs of different acquisitions differ even
    // where the buffer handles are the same.
    uint64_t acquisitions = 0;
    size_t delivered = 0;
    std::vector<void*> queued;
    int streamCloses = 0;
    int deviceCloses = 0;

    uint32_t Reg32(void* port, uint64_t address) { return memory[port][address]; }

    // The limits 576, 9000 and 4 of GevSCPSPacketSize are the values the opening is expected to
    // copy into the stream's registers. Executing a command writes its CommandValue 1 into the
    // register behind it, which is how a test sees that AcquisitionStart ran: address 0x108 then
    // reads 1.
    std::string CameraXml() const
    {
        std::string nodes = Reg("TLParamsLocked", 0x100, "RW", "Device") + Reg("AcquisitionStopReg", 0x10C, "WO", "Device") +
                            "<Integer Name=\"GevSCPSPacketSize\"><pValue>PacketReg</pValue><Min>576</Min><Max>9000</Max>"
                            "<Inc>4</Inc></Integer>" + Reg("PacketReg", 0x110, "RW", "Device") +
                            "<Command Name=\"AcquisitionStop\"><pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue></Command>";
        if (hasPayloadSize)
            nodes += Reg("PayloadSize", 0x104, "RO", "Device");
        if (hasAcquisitionStart)
            nodes += Reg("AcquisitionStartReg", 0x108, "WO", "Device") +
                     "<Command Name=\"AcquisitionStart\"><pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue></Command>";
        return Xml("Device", nodes);
    }
    // With maximumReadOnly the register at 0x8 becomes "RO" while the minimum at 0x4 stays
    // writable. A negotiation can thus succeed in its first writes and fail at the maximum, which
    // leaves something to restore.
    std::string StreamXml() const
    {
        return Xml("StreamPort",
                   "<Boolean Name=\"qvPacketResendEnabled\"><pValue>ResendReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>" +
                       Reg("ResendReg", 0x0, "RW", "StreamPort") + Reg("qvPacketSizeMinimun", 0x4, "RW", "StreamPort") +
                       Reg("qvPacketSizeMaximum", 0x8, maximumReadOnly ? "RO" : "RW", "StreamPort") +
                       Reg("qvPacketSizeIncrement", 0xC, "RW", "StreamPort") + Reg("FindReg", 0x10, "WO", "StreamPort") +
                       "<Command Name=\"qvFindMaxPacketSize\"><pValue>FindReg</pValue><CommandValue>1</CommandValue></Command>");
    }
    // Any handle other than the camera's and the stream's gets a description without nodes. The
    // port names used here have to agree with those GCGetPortInfo answers for the same handles.
    std::string XmlOf(void* port) const
    {
        if (port == kCamera)
            return CameraXml();
        if (port == kStream)
            return StreamXml();
        return Xml("DevicePort", "");
    }

    // The bytes are copied into the result, so callers may pass the address of a local variable.
    // `size` must not exceed what `data` points to.
    static InfoResult Answer(int32_t type, const void* data, size_t size)
    {
        InfoResult r;
        r.type = type;
        r.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return r;
    }
    // The size includes the terminating zero, as GenTL strings do: "cam" is answered as 4 bytes.
    static InfoResult Text(const std::string& text) { return Answer(GenTL::INFO_DATATYPE_STRING, text.c_str(), text.size() + 1); }

    InfoResult IFGetDeviceInfo(void*, const std::string&, int32_t command) const override { return DevInfo(command); }
    InfoResult DevGetInfo(void*, int32_t command) const override { return DevInfo(command); }
    // Commands other than the access status and the serial number all answer "cam", the ID under
    // which Open() creates the transport.
    InfoResult DevInfo(int32_t command) const
    {
        if (command == GenTL::DEVICE_INFO_ACCESS_STATUS)
        {
            int32_t status = 1;
            return Answer(GenTL::INFO_DATATYPE_INT32, &status, 4);
        }
        return Text(command == GenTL::DEVICE_INFO_SERIAL_NUMBER ? "SN7" : "cam");
    }
    void* IFOpenDevice(void*, const std::string&, int) const override { return kDevice; }
    void* DevGetPort(void*) const override { return kCamera; }
    uint32_t DevGetNumDataStreams(void*) const override { return 1; }
    std::string DevGetDataStreamID(void*, uint32_t) const override { return "S0"; }
    void* DevOpenDataStream(void*, const std::string&) const override { return kStream; }
    // The overrides are const because the base class declares them so, yet they have to record
    // what happened. Casting the const away is defined here because the fixture's producer is not
    // a const object.
    void DevClose(void*) const override { ++const_cast<ScriptedProducer*>(this)->deviceCloses; }
    void DSClose(void*) const override { ++const_cast<ScriptedProducer*>(this)->streamCloses; }

    uint32_t GCGetNumPortURLs(void*) const override { return 1; }
    // The size comes from the same XmlOf() text that GCReadPort later serves, so the two agree as
    // long as no flag changes between the calls. The address 0xF0000000 is the one GCReadPort
    // recognises as the XML and must stay clear of the register addresses.
    InfoResult GCGetPortURLInfo(void* port, uint32_t, int32_t command) const override
    {
        const uint64_t size = XmlOf(port).size();
        const uint64_t address = 0xF0000000;
        const int32_t scheme = GenTL::URL_SCHEME_LOCAL;
        switch (command)
        {
        case GenTL::URL_INFO_SCHEME: return Answer(GenTL::INFO_DATATYPE_INT32, &scheme, 4);
        case GenTL::URL_INFO_FILE_SIZE: return Answer(GenTL::INFO_DATATYPE_UINT64, &size, 8);
        case GenTL::URL_INFO_FILE_REGISTER_ADDRESS: return Answer(GenTL::INFO_DATATYPE_UINT64, &address, 8);
        default: return Text("module.xml");
        }
    }
    InfoResult GCGetPortInfo(void* port, int32_t) const override
    {
        return Text(port == kCamera ? "Device" : port == kStream ? "StreamPort" : "DevicePort");
    }
    // The XML is served only to a read that starts exactly at its address; a read a few bytes
    // further on would be answered as a register. The result starts out filled with zeros, so a
    // request longer than the text, or a register read of more than 4 bytes, ends in zeros.
    std::vector<uint8_t> GCReadPort(void* port, uint64_t address, size_t size) const override
    {
        std::vector<uint8_t> out(size, 0);
        if (address == 0xF0000000)
        {
            const std::string xml = XmlOf(port);
            std::memcpy(out.data(), xml.data(), std::min(size, xml.size()));
            return out;
        }
        auto& self = const_cast<ScriptedProducer&>(*this);
        // The camera's payload size is fixed at 4096 and ignores `memory`, so writing to 0x104
        // there has no effect on what is read. The same address on another port is an ordinary
        // register.
        uint32_t value = address == 0x104 && port == kCamera ? 4096 : self.memory[port][address];
        std::memcpy(out.data(), &value, std::min<size_t>(size, 4));
        return out;
    }
    // Access modes are not checked here: a read-only register is refused by the node map, which
    // knows the mode from the XML. Just the first 4 bytes are kept, but the full size is reported
    // as written.
    size_t GCWritePort(void* port, uint64_t address, const void* data, size_t size) const override
    {
        uint32_t value = 0;
        std::memcpy(&value, data, std::min<size_t>(size, 4));
        const_cast<ScriptedProducer&>(*this).memory[port][address] = value;
        return size;
    }

    InfoResult DSGetInfo(void*, int32_t command) const override
    {
        // Answering that the stream does not define the payload size leaves the camera's
        // PayloadSize node as the source. That is why a camera without this node cannot start.
        if (command == GenTL::STREAM_INFO_DEFINES_PAYLOADSIZE)
        {
            uint8_t no = 0;
            return Answer(GenTL::INFO_DATATYPE_BOOL8, &no, 1);
        }
        // The minimum is 1, so a start that asks for 0 buffers ends up with one. Each other
        // command answers the number of buffers held now, whatever it asked for.
        size_t value = command == GenTL::STREAM_INFO_BUF_ANNOUNCE_MIN ? 1 : announced;
        return Answer(GenTL::INFO_DATATYPE_SIZET, &value, sizeof value);
    }
    // Thrown where a loop runs far past any announced count; no exception the code under test
    // would catch and go on after.
    struct RunawayLoop
    {
    };
    // Twice the 50000 buffers that one test asks for, so an ordinary loop over that count stays
    // below it.
    static constexpr size_t kRunaway = 100000;

    void* DSAllocAndAnnounceBuffer(void*, size_t, void*) const override
    {
        auto& self = const_cast<ScriptedProducer&>(*this);
        // The attempt is counted before the checks, so the first call has number 1 and the default
        // failAnnounceAt of 0 matches no call. A failing call throws before `announced` changes
        // and hands out no handle.
        if (++self.announceCalls > kRunaway)
            throw RunawayLoop{};
        if (self.announceCalls == failAnnounceAt)
            throw RUNTIME_EXCEPTION("AnnounceBuffer: out of memory");
        return reinterpret_cast<void*>(0x1000 + ++self.announced);
    }
    void DSQueueBuffer(void*, void* buffer) const override
    {
        // Handles are only appended: delivering, flushing or stopping removes none. A test that
        // wants to know what a certain step queued has to clear the list before it.
        const_cast<ScriptedProducer*>(this)->queued.push_back(buffer);
    }
    void DSFlushQueue(void*, int) const override {}
    // Delivers the announced buffers in turn; each acquisition announces the same handles again,
    // as a producer that places new buffers where the last ones were.
    void* EventGetNewBuffer(void*, uint64_t) const override
    {
        auto& self = const_cast<ScriptedProducer&>(*this);
        // Once each announced buffer was delivered, the time-out comes at once without waiting.
        // Queueing a buffer again does not bring it back, so an acquisition with 2 buffers yields
        // 2 images at most.
        if (self.delivered >= announced)
            throw TIMEOUT_EXCEPTION("no buffer");
        return reinterpret_cast<void*>(0x1000 + ++self.delivered);
    }
    // Frame ID: the acquisition's number times 100 plus the buffer's number.
    void DSGetBufferInfoValue(void*, void* buffer, int32_t command, int32_t, const char*, void* out,
                              size_t size) const override
    {
        uint64_t value = 0;
        // Buffer 0x1001 reads 1 * 100 + 1 = 101 in the first acquisition and 201 in the second,
        // which shows whose frame an image really answered from. Other commands read as zero.
        if (command == GenTL::BUFFER_INFO_FRAMEID)
            value = acquisitions * 100 + (reinterpret_cast<uintptr_t>(buffer) - 0x1000);
        std::memset(out, 0, size);
        std::memcpy(out, &value, std::min(size, sizeof value));
    }
    // The index is ignored and the last handle is answered, so a loop of query and revoke counts
    // down: with two buffers it gets 0x1002, then 0x1001, then the exception that says the stream
    // is empty.
    void* DSGetBufferID(void*, uint32_t) const override
    {
        if (++const_cast<ScriptedProducer*>(this)->bufferIdQueries > kRunaway)
            throw RunawayLoop{};
        if (!announced)
            throw INVALID_ARGUMENT_EXCEPTION("no buffer");
        return reinterpret_cast<void*>(0x1000 + announced);
    }
    // Whichever handle is passed, the count drops by one. One revocation too many would wrap the
    // unsigned count to a huge value, so the tests' comparison with 0 would catch that as well as
    // one too few.
    std::pair<void*, void*> DSRevokeBuffer(void*, void*) const override
    {
        --const_cast<ScriptedProducer*>(this)->announced;
        return {nullptr, nullptr};
    }
    // One flag stands for event registrations of every handle and type; it tells whether the last
    // such call registered or unregistered.
    void* GCRegisterEvent(void*, int32_t) const override
    {
        const_cast<ScriptedProducer*>(this)->eventRegistered = true;
        return reinterpret_cast<void*>(0xE0);
    }
    void GCUnregisterEvent(void*, int32_t) const override { const_cast<ScriptedProducer*>(this)->eventRegistered = false; }
    void DSStartAcquisition(void*, int, uint64_t count) const override
    {
        auto& self = const_cast<ScriptedProducer&>(*this);
        self.started = true;
        self.startCount = count;
        ++self.acquisitions;
        // Starting delivery over makes the next acquisition hand out 0x1001 first again, the very
        // handle an image of the previous one may still hold.
        self.delivered = 0;
    }
    void DSStopAcquisition(void*, int) const override { const_cast<ScriptedProducer*>(this)->started = false; }
};

// Members are destroyed in reverse order, so the transport goes before the producer it was built
// on. The device that Open() returns is a local of the test body and is disposed before either of
// them.
class ScriptedDevice : public ::testing::Test
{
protected:
    // The returned pointer ends the device through Dispose() instead of delete. The transport is
    // stored in the fixture before the device is created, so a test can still ask it whether it is
    // open after CreateDevice threw. Calling Open() again replaces that transport.
    std::unique_ptr<IDevice, void (*)(IDevice*)> Open()
    {
        transport = std::make_shared<TLDeviceGEV>(producer, kInterface, "cam");
        IImageFactory& images = FreeServiceLocator::Get().Resolve<IImageFactory>();
        return {LibraryFactory(images, listeners).CreateDevice(transport, std::weak_ptr<TLInterface>()),
                [](IDevice* d) { d->Dispose(); }};
    }

    ScriptedProducer producer;
    EventListenerFactory listeners;
    std::shared_ptr<TLDevice> transport;
};

TEST_F(ScriptedDevice, OpeningNegotiatesThePacketSize)
{
    producer.memory[kStream][0x4] = 11; // values before the opening
    auto device = Open();
    EXPECT_EQ(1u, producer.Reg32(kStream, 0x0));    // resend on
    EXPECT_EQ(576u, producer.Reg32(kStream, 0x4));  // minimum
    EXPECT_EQ(9000u, producer.Reg32(kStream, 0x8)); // maximum
    EXPECT_EQ(4u, producer.Reg32(kStream, 0xC));    // increment
    EXPECT_EQ(1u, producer.Reg32(kStream, 0x10));   // negotiation command
    EXPECT_EQ(0, producer.deviceCloses);
}

TEST_F(ScriptedDevice, AReadOnlyMaximumRestoresWhatWasWrittenAndCloses)
{
    producer.maximumReadOnly = true;
    producer.memory[kStream][0x0] = 0;
    // A value other than 0 tells a real restore from a mere reset: the register has to go back to
    // 11, not to 0 and not stay at the negotiated 576.
    producer.memory[kStream][0x4] = 11;
    try
    {
        Open();
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::RuntimeException& e)
    {
        EXPECT_STREQ("Unable to write maximum packet size for negotiation.", e.GetDescription());
    }
    EXPECT_EQ(0u, producer.Reg32(kStream, 0x0));
    EXPECT_EQ(11u, producer.Reg32(kStream, 0x4));
    // The maximum itself was never written, so it still has the zero of an untouched register.
    EXPECT_EQ(0u, producer.Reg32(kStream, 0x8));
    EXPECT_EQ(1, producer.streamCloses);
    EXPECT_EQ(1, producer.deviceCloses);
    EXPECT_FALSE(transport->IsOpen());
}

TEST_F(ScriptedDevice, StartAndStop)
{
    auto device = Open();
    device->StartAcquisition(0, 5);
    EXPECT_EQ(1u, producer.announced); // the producer's minimum
    EXPECT_EQ(5u, producer.startCount);
    EXPECT_EQ(1u, producer.Reg32(kCamera, 0x100));
    EXPECT_EQ(1u, producer.Reg32(kCamera, 0x108));
    device->StopAcquisition();
    EXPECT_EQ(0u, producer.announced);
    EXPECT_FALSE(producer.started);
    EXPECT_FALSE(producer.eventRegistered);
    EXPECT_EQ(0u, producer.Reg32(kCamera, 0x100));

    // Without arguments the start announces 16 buffers and runs without a frame limit. Running it
    // on the same device also shows that the stop left nothing behind that blocks another start.
    device->StartAcquisition();
    EXPECT_EQ(16u, producer.announced);
    EXPECT_EQ(GENTL_INFINITE, producer.startCount);
    device->StopAcquisition();
}

// A second start is refused before anything is touched: the camera's parameters stay locked,
// no buffer is added to the running acquisition, its event stays registered and it stops as usual.
// The producer hands the kept image's buffer handle to the next acquisition: the image of the
// ended acquisition answers nothing from it and its dispose queues nothing into it.
TEST_F(ScriptedDevice, AnImageKeptAcrossARestartNeverReachesTheNewAcquisitionsBuffer)
{
    auto device = Open();
    device->StartAcquisition(2, 0);
    // This image holds handle 0x1001. The fresh image taken below gets the same handle, so only
    // the acquisition an image belongs to can tell the two apart.
    IImage* old = device->GetNextImage(100);
    EXPECT_EQ(101u, old->GetFrameID());
    device->StopAcquisition();
    device->StartAcquisition(2, 0);
    IImage* fresh = device->GetNextImage(100);
    EXPECT_EQ(201u, fresh->GetFrameID()); // the handle the old image holds
    // Emptied here so that whatever the list holds later was queued by the two disposes below. The
    // old image must add nothing, the fresh one exactly its own handle.
    producer.queued.clear();
    try
    {
        // If the old image still asked the producer through its handle, it would answer 201, the
        // new acquisition's frame, without any error.
        old->GetFrameID();
        ADD_FAILURE() << "the old image answered from the new acquisition's buffer";
    }
    catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.GetDescription()).find("The image ended with the acquisition"))
            << e.GetDescription();
    }
    old->Dispose();
    EXPECT_TRUE(producer.queued.empty()) << "the old image's dispose queued a buffer a live image holds";
    fresh->Dispose();
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(1u, producer.queued.size());
    EXPECT_EQ(reinterpret_cast<void*>(0x1001), producer.queued[0]);
    device->StopAcquisition();
}

TEST_F(ScriptedDevice, ASecondStartLeavesTheRunningAcquisitionAlone)
{
    auto device = Open();
    device->StartAcquisition(4, 0);
    // The value 0 selects the start without arguments, 7 the one with 2 buffers and a frame limit.
    // A start that got through would show as 4 + 16 or 4 + 2 buffers, and in the second case also
    // as a start count of 7 instead of the endless one.
    for (uint64_t frames : {0u, 7u})
    {
        try
        {
            frames ? device->StartAcquisition(2, frames) : device->StartAcquisition();
            ADD_FAILURE() << "a second start was accepted";
        }
        catch (const GENICAM_NAMESPACE::AccessException& e)
        {
            EXPECT_STREQ("Acquisition already started; stop it before starting again.", e.GetDescription());
        }
        EXPECT_EQ(4u, producer.announced);
        EXPECT_EQ(GENTL_INFINITE, producer.startCount);
        EXPECT_TRUE(producer.started);
        EXPECT_TRUE(producer.eventRegistered);
        EXPECT_EQ(1u, producer.Reg32(kCamera, 0x100)); // TLParamsLocked still 1
    }
    device->StopAcquisition();
    EXPECT_EQ(0u, producer.announced);
    EXPECT_FALSE(producer.started);
    device->StartAcquisition(3, 0); // a start after the stop is a fresh one
    EXPECT_EQ(3u, producer.announced);
    device->StopAcquisition();
}

TEST_F(ScriptedDevice, AGrabWithoutARunningAcquisitionSaysSo)
{
    auto device = Open();
    // The second round's grab comes after the first round's start and stop, so it must meet the
    // same refusal as a device that was never started.
    for (int round = 0; round < 2; ++round) // before any start, then after a stop
    {
        try
        {
            device->GetNextImage(0);
            ADD_FAILURE() << "a grab without acquisition answered";
        }
        catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
        {
            EXPECT_STREQ("acquisition not started", e.GetDescription());
        }
        device->StartAcquisition(1, 0);
        device->StopAcquisition();
    }
}

// A handler waits for the application, which deregisters the handler before it lets the handler
// go on: deregistering must not wait for that call, and no call starts after it returned.
TEST_F(ScriptedDevice, DeregisteringDoesNotWaitForTheHandlerCallInProgress)
{
    transport = std::make_shared<TLDeviceGEV>(producer, kInterface, "cam");
    DeviceEventListener listener(*transport);
    struct Handler : DeviceEventHandler
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false; // the application let the handler go on
        bool wentOn = false;   // the handler saw that, not its time-out
        int calls = 0;
        // The wait gives up the mutex while it sleeps, which lets the test thread take it to set
        // `released`. The predicate's value is what wait_for returns, so a time-out leaves wentOn
        // false.
        void OnDeviceEvent(uint64_t) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            entered = true;
            changed.notify_all();
            // Generous: only a deregistration that waits for this call keeps the application away.
            wentOn = changed.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
        }
    } handler;

    listener.RegisterHandler(&handler);
    std::thread eventThread([&] { listener.ExecuteHandler(1); });
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        // Deregistering must not begin before the call is inside the handler, or the test would
        // prove nothing. The predicate also covers the case where the handler notified before this
        // thread began to wait.
        handler.changed.wait(lock, [&] { return handler.entered; });
    }
    // If this call waited for the handler, `released` would be set only after the handler's 120
    // seconds ran out, and wentOn would be false. The mutex is not held here.
    listener.DeregisterHandler(); // the handler runs and waits for the application
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        handler.released = true;
    }
    handler.changed.notify_all();
    // The join must come before wentOn and calls are read, since both are read without the mutex.
    eventThread.join();
    EXPECT_TRUE(handler.wentOn) << "deregistering waited for the handler call in progress";
    // With the handler deregistered this event must reach nobody, so the count stays at 1. Were
    // the handler called after all, `released` is already true and it would return at once instead
    // of hanging the test.
    listener.ExecuteHandler(2);
    EXPECT_EQ(1, handler.calls);
}

TEST_F(ScriptedDevice, AFailedStartUndoesItsSteps)
{
    // The camera lacks the AcquisitionStart command, so the start cannot complete. The checks
    // after it cover what a successful start leaves set: a running stream, a registered event,
    // announced buffers and locked parameters.
    producer.hasAcquisitionStart = false;
    auto device = Open();
    try
    {
        device->StartAcquisition(4, 0);
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::RuntimeException& e)
    {
        EXPECT_STREQ("AcquisitionStart feature is not available. Can't start acquisition.", e.GetDescription());
    }
    EXPECT_FALSE(producer.started);
    EXPECT_FALSE(producer.eventRegistered);
    EXPECT_EQ(0u, producer.announced);
    EXPECT_EQ(0u, producer.Reg32(kCamera, 0x100)); // TLParamsLocked back to 0
}

// A buffer count no machine could hold is refused before anything is announced.
TEST_F(ScriptedDevice, AnAbsurdBufferCountIsRefusedBeforeAnyAnnouncement)
{
    auto device = Open();
    // With 4096 bytes per buffer the three counts meet different limits of a 64-bit size: the
    // first product overflows; the second, (2^52 - 1) * 4096, just fits but overflows once a
    // per-buffer cost is added; the third is 2^52 bytes, which fits but is 4 PiB.
    for (uint64_t count : {UINT64_MAX, UINT64_MAX / 4096, uint64_t(1) << 40})
    {
        SCOPED_TRACE(count);
        const auto begin = std::chrono::steady_clock::now();
        try
        {
            device->StartAcquisition(count, 0);
            ADD_FAILURE() << "started";
        }
        catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
        {
            EXPECT_NE(nullptr, std::strstr(e.GetDescription(), "need more than the")) << e.GetDescription();
        }
        // Reported, not asserted: the bound is that the call returns at all.
        RecordProperty("refusal_us_" + std::to_string(count),
                       std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - begin)
                                          .count()));
        EXPECT_EQ(0u, producer.announceCalls);
        EXPECT_EQ(0u, producer.announced);
        EXPECT_FALSE(producer.started);
        EXPECT_FALSE(producer.eventRegistered);
    }
    device->StartAcquisition(4, 0); // the device is unharmed
    EXPECT_EQ(4u, producer.announced);
    device->StopAcquisition();
}

// Soft RLIMIT_AS of the test process at what it maps now plus `headroom`, restored on scope exit.
class AddressSpaceLimit
{
public:
    // The old limit is read first because the destructor puts it back. The first number in statm
    // is the mapped size in pages, so the new limit is pages times page size plus the headroom. It
    // holds for the whole process, all its threads included.
    explicit AddressSpaceLimit(size_t headroom)
    {
        getrlimit(RLIMIT_AS, &m_old);
        std::ifstream statm("/proc/self/statm");
        unsigned long long pages = 0;
        statm >> pages;
        // Copying the old structure keeps the hard limit as it is. Lowering only the soft one lets
        // the process raise it again without privileges.
        rlimit limited = m_old;
        limited.rlim_cur = static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom);
        // A page count of 0 means that statm could not be read; the limit would then be the bare
        // headroom, perhaps less than is mapped already, so none is set and Set() reports false.
        m_set = pages > 0 && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_old); }
    // A copy would restore the limit at its own end, while the original is still meant to hold it
    // down.
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

// Buffers the machine could hold but this process may not map (its RLIMIT_AS) are refused
// before anything is announced, and the next start, under the same limit, runs.
TEST_F(ScriptedDevice, ABufferCountBeyondTheAddressSpaceLimitIsRefusedAndTheNextStartRuns)
{
    // Opened before the limit is taken, so what the device maps counts as already used and does
    // not eat into the 512 MiB of headroom.
    auto device = Open();
    AddressSpaceLimit limit(size_t(512) << 20);
    ASSERT_TRUE(limit.Set());
    // 2^30 / 8192 gives 131072 buffers. Their payload alone is 512 MiB, as much as the whole
    // headroom, and with the further 4096 bytes each it is 1 GiB. The 4 buffers of the later start
    // need 32 KiB by the same sum.
    const uint64_t count = (uint64_t(1) << 30) / (4096 + 4096); // 1 GiB with the per-buffer cost
    try
    {
        device->StartAcquisition(count, 0);
        ADD_FAILURE() << "started";
    }
    catch (const GENICAM_NAMESPACE::InvalidArgumentException& e)
    {
        EXPECT_NE(nullptr, std::strstr(e.GetDescription(), "RLIMIT_AS")) << e.GetDescription();
    }
    catch (...)
    {
        // Reached, for instance, by RunawayLoop: 131072 announcements would pass kRunaway if the
        // count were not refused beforehand.
        ADD_FAILURE() << "not refused by the check";
    }
    EXPECT_EQ(0u, producer.announceCalls);
    EXPECT_FALSE(producer.started);
    device->StartAcquisition(4, 0);
    EXPECT_EQ(4u, producer.announced);
    EXPECT_TRUE(producer.started);
    device->StopAcquisition();
}

// Announcing fails part-way: what was announced is revoked, and the clean-up looks at what the
// stream holds, not at the count that was asked for.
TEST_F(ScriptedDevice, AnAnnouncementThatFailsRevokesWhatWasAnnounced)
{
    // Two buffers, 0x1001 and 0x1002, are announced before the third attempt throws, so the
    // clean-up has exactly two to revoke out of the 50000 asked for.
    producer.failAnnounceAt = 3;
    auto device = Open();
    try
    {
        device->StartAcquisition(50000, 0);
        ADD_FAILURE() << "started";
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        EXPECT_STREQ("AnnounceBuffer: out of memory", e.GetDescription());
    }
    EXPECT_EQ(3u, producer.announceCalls);
    EXPECT_EQ(0u, producer.announced);
    // One query for each buffer held is the most allowed. A clean-up that ran over the requested
    // count could make thousands, which would still stay below kRunaway and so has to be caught
    // here.
    EXPECT_LE(producer.bufferIdQueries, 2u);
    EXPECT_FALSE(producer.started);
    EXPECT_FALSE(producer.eventRegistered);
}

TEST_F(ScriptedDevice, NoPayloadSizeIsTheNodeMapsNullPointerError)
{
    producer.hasPayloadSize = false;
    auto device = Open();
    try
    {
        device->StartAcquisition();
        FAIL();
    }
    catch (const GENICAM_NAMESPACE::LogicalErrorException& e)
    {
        // The text is GenApi's own for using a node pointer that refers to no node, so the error
        // reaches the caller unchanged.
        EXPECT_STREQ("NULL pointer dereferenced", e.GetDescription());
    }
    EXPECT_EQ(0u, producer.announced);
}

} // namespace
