// Calls on a device or the system while another thread ends it: each call either runs whole
// before the end goes on or is refused with the end's own text (DisposedException); none reads
// freed memory, waits for ever or answers with a producer's text. A thread waiting for an image
// is told which end woke it. Each row runs in a forked child with a time limit.
//
// A call begun after Dispose returned would use a freed object, so the looping thread runs
// inside a node callback of a write on the node map the end retires: the end waits for that
// write, and the loop stops at the first refusal, which comes before.
#include "EndTestSupport.h"

#include "DeviceEventHandler.h"
#include "IDevice.h"
#include "ISystem.h"

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Kelva;
using namespace kelva::testbed;
using namespace kelva::end_tests;

constexpr int64_t kImageWaitMs = 20000;
// Calls after the end began that may still run whole (they began before it) before one must
// have been refused: far more than any end takes to begin.
constexpr int kCallsAfterTheEndBegan = 100000;

enum class End
{
    DeviceDispose,
    SystemDispose,
    Stop,
};

const char* NameOf(End end)
{
    return end == End::DeviceDispose ? "DeviceDispose" : end == End::SystemDispose ? "SystemDispose" : "Stop";
}

// What a row's call works on.
struct Context
{
    ISystem* system = nullptr;
    IDevice* device = nullptr;
    DeviceInfo info;
    InterfaceInfo iface;
    DeviceEventHandler handler;
    bool opened = false;
};

struct CallRow
{
    const char* name;
    bool onDevice; // else a call of the system
    std::function<void(Context&)> call;
    std::function<void(Context&)> setup;
    // The end begins as soon as the first call began, not once it returned.
    bool endDuringFirstCall = false;
};

// An ID no interface lists.
DeviceInfo UnknownCamera()
{
    auto* data = new DeviceInfoData();
    data->ID = "no camera has this ID";
    return DeviceInfo(data);
}

const CallRow kCalls[] = {
    {"GetNodeMap", true, [](Context& c) { c.device->GetNodeMap(); }, nullptr},
    {"GetTLDeviceNodeMap", true, [](Context& c) { c.device->GetTLDeviceNodeMap(); }, nullptr},
    {"GetDatastreamNodeMap", true, [](Context& c) { c.device->GetDatastreamNodeMap(); }, nullptr},
    {"StartAndStopAcquisition", true,
     [](Context& c)
     {
         c.device->StartAcquisition(2, 0);
         c.device->StopAcquisition();
     },
     nullptr},
    {"GetNextImage", true, [](Context& c) { c.device->GetNextImage(kImageWaitMs)->Dispose(); },
     [](Context& c) { c.device->StartAcquisition(4, 0); }},
    {"EnableAndDisableEvents", true,
     [](Context& c)
     {
         c.device->EnableEvents();
         c.device->DisableEvents();
     },
     nullptr},
    {"RegisterAndDeregisterHandler", true,
     [](Context& c)
     {
         c.device->RegisterHandler(&c.handler);
         c.device->DeregisterHandler();
     },
     nullptr},
    {"GetTimestampFrequency", true, [](Context& c) { c.device->GetTimestampFrequency(); }, nullptr},
    {"GetInfo", true, [](Context& c) { c.device->GetInfo(); }, nullptr},
    {"EnumerateDevices", false, [](Context& c) { c.system->EnumerateDevices(200); }, nullptr},
    {"EnumerateDevicesOfInterface", false, [](Context& c) { c.system->EnumerateDevices(c.iface, 200); },
     nullptr},
    {"EnumerateDevicesOfInterfaces", false,
     [](Context& c) { c.system->EnumerateDevices(std::vector<InterfaceInfo>{c.iface}, 200); }, nullptr},
    // The camera opens once, while the end begins, and goes once the loop's node call returned
    // (the dispose asked for inside it waits for that); later calls look for a camera no
    // interface lists.
    {"CreateDevice", false,
     [](Context& c)
     {
         IDevice* device = c.system->CreateDevice(c.opened ? UnknownCamera() : c.info);
         if (device)
         {
             c.opened = true;
             device->Dispose();
         }
         else if (!c.opened)
         {
             throw GENICAM_NAMESPACE::RuntimeException("the camera was not found", __FILE__, __LINE__);
         }
     },
     nullptr, true},
    {"SystemGetNodeMap", false, [](Context& c) { c.system->GetNodeMap(); }, nullptr},
    {"EnumerateInterfaces", false, [](Context& c) { c.system->EnumerateInterfaces(); }, nullptr},
    {"GetInterfaceNodeMap", false, [](Context& c) { c.system->GetInterfaceNodeMap(c.iface); }, nullptr},
};

struct CallEndRow
{
    const CallRow* call;
    End end;
};

std::vector<CallEndRow> CallEndRows()
{
    std::vector<CallEndRow> rows;
    for (const CallRow& call : kCalls)
    {
        if (call.onDevice)
            rows.push_back({&call, End::DeviceDispose});
        rows.push_back({&call, End::SystemDispose});
    }
    return rows;
}

std::string CallEndRowName(const ::testing::TestParamInfo<CallEndRow>& info)
{
    return std::string(info.param.call->name) + "_" + NameOf(info.param.end);
}

// A write of its own value to a node of the map the end retires, on a thread of its own; its
// callback runs `inside`, once. The end cannot free the map (nor its owner) before the write
// returned. The device's host node stays writable while an acquisition runs.
class HostWrite
{
public:
    HostWrite(GenApi::INodeMap* map, const char* node, std::function<void()> inside)
    {
        GenApi::INode* target = map->GetNode(node);
        GenApi::Register(
            target,
            [this, inside](GenApi::INode*)
            {
                if (!m_fired.exchange(true))
                    inside();
            },
            GenApi::cbPostOutsideLock);
        const int64_t value = GenApi::CIntegerPtr(target)->GetValue();
        m_writer = std::thread(
            [target, value]
            {
                try
                {
                    GenApi::CIntegerPtr(target)->SetValue(value);
                }
                catch (const GENICAM_NAMESPACE::GenericException&)
                {
                    // what the host write answers is not what these rows are about
                }
            });
    }
    ~HostWrite() { Join(); }
    void Join()
    {
        if (m_writer.joinable())
            m_writer.join();
    }

private:
    std::atomic<bool> m_fired{false};
    std::thread m_writer;
};

void EndNow(End end, Context& c)
{
    if (end == End::DeviceDispose)
        c.device->Dispose();
    else if (end == End::SystemDispose)
        c.system->Dispose();
    else
        c.device->StopAcquisition();
}

const char* RefusalOf(End end)
{
    return end == End::DeviceDispose ? "the device was disposed" : "the system was disposed";
}

std::string RunCallDuringEnd(const CallRow& row, End end, const Camera& camera)
{
    Context c;
    c.system = CreateSystem();
    c.info = FindCamera(c.system, camera);
    c.iface = c.info.ParentInterfaceInfo();
    if (row.onDevice)
    {
        c.device = c.system->CreateDevice(c.info);
        if (!c.device)
            return "the camera did not open";
    }
    if (row.setup)
        row.setup(c);
    std::mutex mutex;
    std::string outcome;
    std::atomic<int> calls{0};
    std::atomic<bool> began{false};
    std::atomic<bool> ending{false};
    auto loop = [&]
    {
        std::string seen;
        for (int after = 0;; ++calls)
        {
            began = true;
            try
            {
                row.call(c);
            }
            catch (const GENICAM_NAMESPACE::DisposedException& e)
            {
                seen = e.GetDescription();
                break;
            }
            catch (const GENICAM_NAMESPACE::GenericException& e)
            {
                seen = std::string("failed with: ") + e.GetDescription();
                break;
            }
            if (ending && ++after > kCallsAfterTheEndBegan)
            {
                seen = "never refused";
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        outcome = seen;
    };
    GenApi::INodeMap* hostMap = end == End::DeviceDispose ? c.device->GetNodeMap() : &c.system->GetNodeMap();
    HostWrite host(hostMap, end == End::DeviceDispose ? "GevHeartbeatTimeout" : "InterfaceSelector", loop);
    if (!WaitFor([&] { return row.endDuringFirstCall ? began.load() : calls > 0; }))
    {
        host.Join();
        std::lock_guard<std::mutex> lock(mutex);
        return "no call ran before the end (" + outcome + ")";
    }
    ending = true;
    EndNow(end, c);
    host.Join();
    std::string result;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (outcome != RefusalOf(end))
            result = "the loop ended with: " + outcome;
    }
    if (end == End::DeviceDispose)
    {
        // Given up: the camera opens again at once.
        IDevice* again = c.system->CreateDevice(c.info);
        if (!again)
            result += "; the camera did not open again";
        else
            again->Dispose();
        c.system->Dispose();
    }
    else if (c.device)
    {
        c.device->Dispose();
    }
    return result;
}

class CallDuringEnd : public ::testing::TestWithParam<CallEndRow>
{
};

// Every call of a device (under its own dispose and the system's) and of the system (under its
// dispose) loops on a thread while the main thread ends its object.
TEST_P(CallDuringEnd, RunsWholeOrIsRefusedWithTheEndsText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const CallEndRow row = GetParam();
    EXPECT_EQ("", InChild([&] { return RunCallDuringEnd(*row.call, row.end, camera); }));
}

INSTANTIATE_TEST_SUITE_P(Table, CallDuringEnd, ::testing::ValuesIn(CallEndRows()), CallEndRowName);

// A thread waits for an image that does not come (the acquisition's buffers are all held) while
// the main thread ends: the wait returns with that end's text. For a stop: the wait began before
// it (the waiter sleeps in it first).
std::string RunWaitDuringEnd(End end, const Camera& camera)
{
    Context c;
    c.system = CreateSystem();
    c.info = FindCamera(c.system, camera);
    c.device = c.system->CreateDevice(c.info);
    if (!c.device)
        return "the camera did not open";
    c.device->StartAcquisition(2, 0);
    std::vector<IImage*> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(c.device->GetNextImage(kImageWaitMs));
    std::atomic<long> waiter{0};
    std::string outcome = "no answer";
    auto wait = [&]
    {
        waiter = ThreadId();
        try
        {
            IImage* image = c.device->GetNextImage(-1);
            image->Dispose();
            outcome = "an image came";
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            const bool disposed = dynamic_cast<const GENICAM_NAMESPACE::DisposedException*>(&e) != nullptr;
            const bool invalid =
                dynamic_cast<const GENICAM_NAMESPACE::InvalidArgumentException*>(&e) != nullptr;
            outcome = std::string(disposed  ? "DisposedException: "
                                  : invalid ? "InvalidArgumentException: "
                                            : "other: ") +
                      e.GetDescription();
        }
    };
    std::unique_ptr<HostWrite> host;
    std::thread plain;
    // The device's dispose frees it: the waiter runs inside the host write, which that dispose
    // waits for.
    if (end == End::DeviceDispose)
        host.reset(new HostWrite(c.device->GetNodeMap(), "GevHeartbeatTimeout", wait));
    else
        plain = std::thread(wait);
    if (!WaitFor([&] { return waiter != 0 && Sleeps(waiter); }))
        return "the waiter did not begin to wait";
    EndNow(end, c);
    if (host)
        host->Join();
    if (plain.joinable())
        plain.join();
    for (IImage* image : held)
        image->Dispose();
    const std::string expected = end == End::DeviceDispose ? "DisposedException: the device was disposed"
                                 : end == End::SystemDispose
                                     ? "DisposedException: the system was disposed"
                                     : "InvalidArgumentException: the acquisition was "
                                       "stopped while this thread waited for its next image";
    std::string result = outcome == expected ? "" : "the waiter was told: " + outcome;
    if (end != End::DeviceDispose)
        c.device->Dispose();
    if (end != End::SystemDispose)
        c.system->Dispose();
    return result;
}

class WaitDuringEnd : public ::testing::TestWithParam<End>
{
};

TEST_P(WaitDuringEnd, IsToldTheEndThatWokeIt)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const End end = GetParam();
    EXPECT_EQ("", InChild([&] { return RunWaitDuringEnd(end, camera); }));
}

INSTANTIATE_TEST_SUITE_P(Table, WaitDuringEnd,
                         ::testing::Values(End::SystemDispose, End::DeviceDispose, End::Stop),
                         [](const ::testing::TestParamInfo<End>& info)
                         { return std::string(NameOf(info.param)); });

// A handler disposes its own device while another thread is inside DisableEvents, which waits
// for that handler to return: the dispose returns at once, so does DisableEvents, and the device
// goes with the last call on it (the camera opens again right after).
class DisposingHandler : public DeviceEventHandler
{
public:
    explicit DisposingHandler(IDevice* device) : m_device(device) {}
    void OnDeviceEvent(uint64_t) override
    {
        if (inHandler.exchange(true))
            return;
        // Until the other thread sleeps inside its DisableEvents (bounded).
        WaitFor([&] { return disabler != 0 && Sleeps(disabler); });
        m_device->Dispose();
        disposed = true;
    }
    std::atomic<bool> inHandler{false};
    std::atomic<bool> disposed{false};
    std::atomic<long> disabler{0};

private:
    IDevice* m_device;
};

std::string RunDisposeInHandlerWhileDisabling(const Camera& camera)
{
    ISystem* system = CreateSystem();
    const DeviceInfo info = FindCamera(system, camera);
    IDevice* device = system->CreateDevice(info);
    if (!device)
        return "the camera did not open";
    DisposingHandler handler(device);
    device->RegisterHandler(&handler);
    device->EnableEvents();
    GenApi::INodeMap* map = device->GetNodeMap();
    GenApi::CEnumerationPtr(map->GetNode("EventSelector"))->FromString("Test");
    GenApi::CEnumerationPtr(map->GetNode("EventNotification"))->FromString("On");
    GenApi::CCommandPtr(map->GetNode("TestEventGenerate"))->Execute();
    if (!WaitFor([&] { return handler.inHandler.load(); }))
        return "the handler was not called";
    std::string result;
    handler.disabler = ThreadId();
    try
    {
        device->DisableEvents();
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        result = std::string("DisableEvents failed: ") + e.GetDescription();
    }
    // The device is gone now: its last call returned.
    if (!WaitFor([&] { return handler.disposed.load(); }))
        return result + "; the handler's dispose did not return";
    IDevice* again = system->CreateDevice(info);
    if (!again)
        result += "; the camera did not open again";
    else
        again->Dispose();
    system->Dispose();
    return result;
}

TEST(DisposeInHandler, WhileAnotherThreadDisablesTheEventsReturnsAtOnce)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&] { return RunDisposeInHandlerWhileDisabling(camera); }));
}

// DisableEvents inside a node callback that holds the camera's node map while the handler waits
// for that map: refused at once, the events stay enabled; once the node call returned the
// handler finishes and DisableEvents works.
class NodeReadingHandler : public DeviceEventHandler
{
public:
    explicit NodeReadingHandler(GenApi::INode* node) : m_node(node) {}
    void OnDeviceEvent(uint64_t) override
    {
        if (entered.exchange(true))
            return;
        WaitFor([&] { return inCallback.load(); });
        GenApi::CIntegerPtr(m_node)->GetValue();
        read = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> read{false};

private:
    GenApi::INode* m_node;
};

std::string RunDisableEventsInNodeCallback(const Camera& camera)
{
    ISystem* system = CreateSystem();
    IDevice* device = system->CreateDevice(FindCamera(system, camera));
    if (!device)
        return "the camera did not open";
    GenApi::INodeMap* map = device->GetNodeMap();
    GenApi::INode* host = map->GetNode("GevHeartbeatTimeout");
    NodeReadingHandler handler(host);
    device->RegisterHandler(&handler);
    device->EnableEvents();
    GenApi::CEnumerationPtr(map->GetNode("EventSelector"))->FromString("Test");
    GenApi::CEnumerationPtr(map->GetNode("EventNotification"))->FromString("On");
    GenApi::CCommandPtr(map->GetNode("TestEventGenerate"))->Execute();
    if (!WaitFor([&] { return handler.entered.load(); }))
        return "the handler was not called";
    std::string result = "DisableEvents was not refused";
    GenApi::Register(
        host,
        [&](GenApi::INode*)
        {
            handler.inCallback = true;
            try
            {
                device->DisableEvents();
            }
            catch (const GENICAM_NAMESPACE::LogicalErrorException& e)
            {
                if (std::string(e.GetDescription()).find("DisableEvents inside a node callback") == 0)
                    result.clear();
                else
                    result = std::string("refused with: ") + e.GetDescription();
            }
        },
        GenApi::cbPostInsideLock);
    GenApi::CIntegerPtr(host)->SetValue(GenApi::CIntegerPtr(host)->GetValue());
    if (!WaitFor([&] { return handler.read.load(); }))
        result += "; the handler's read did not return";
    device->DisableEvents();
    device->Dispose();
    system->Dispose();
    return result;
}

TEST(DisableEventsInNodeCallback, WhileTheHandlerWaitsForThatNodeMapIsRefused)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&] { return RunDisableEventsInNodeCallback(camera); }));
}

} // namespace
