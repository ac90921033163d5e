// Disposing of a device or system from inside a node callback, whatever fired it, and from
// another thread while node calls or event deliveries run, or with node calls made at the pause
// point of the dispose. Each case runs in a forked child: a freed node map crashes the child, not
// the test binary, and a hang ends at the child's alarm.
#include "EndTestSupport.h"

#include "DeviceEventHandler.h"
#include "ISystem.h"
#include "TestBed.h"

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Kelva;
using namespace kelva::testbed;
using namespace kelva::end_tests;

void FireTestEvents(GenApi::INodeMap* map, int count)
{
    GenApi::CEnumerationPtr(map->GetNode("EventSelector"))->FromString("Test");
    GenApi::CEnumerationPtr(map->GetNode("EventNotification"))->FromString("On");
    GenApi::CCommandPtr generate(map->GetNode("TestEventGenerate"));
    for (int i = 0; i < count; ++i)
        generate->Execute();
}

// What the callback saw, kept outside the callback object, which goes with its node map.
struct Outcome
{
    std::mutex mutex;
    int calls = 0;
    std::string disposeResult;
    bool mapAliveAfterDispose = false;
    bool done = false;
    std::thread::id thread;
};

// Registers on the node a callback whose first call disposes (via dispose) and notes whether the
// node map was still there when the dispose returned. The returned token expires when the
// callback object (so its node map) is freed.
std::weak_ptr<int> DisposingCallback(GenApi::INode* node, Outcome& outcome, std::function<void()> dispose)
{
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    auto shared = std::make_shared<std::weak_ptr<int>>(alive);
    GenApi::Register(
        node,
        [&outcome, dispose, token, shared](GenApi::INode*)
        {
            {
                std::lock_guard<std::mutex> lock(outcome.mutex);
                if (++outcome.calls > 1)
                    return;
            }
            // Copied out before the dispose: this object may be gone once it returned.
            const std::shared_ptr<std::weak_ptr<int>> aliveCopy = shared;
            Outcome* seen = &outcome;
            std::string result = "returned";
            try
            {
                dispose();
            }
            catch (const std::exception& e)
            {
                result = std::string("raised: ") + e.what();
            }
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->disposeResult = result;
            seen->mapAliveAfterDispose = !aliveCopy->expired();
            seen->thread = std::this_thread::get_id();
            seen->done = true;
        },
        GenApi::cbPostOutsideLock);
    return alive;
}

enum class Target
{
    Device,
    System
};

// Fires the callback on the node named by the row through the device's (or system's) node map.
struct Trigger
{
    const char* name;
    const char* node; // where the callback is registered
    std::function<void(IDevice*, GenApi::INodeMap*, GenApi::INode*)> fire;
};

struct DisposeRow
{
    Trigger trigger;
    Target target;
};

std::string RowName(const ::testing::TestParamInfo<DisposeRow>& info)
{
    return std::string(info.param.trigger.name) +
           (info.param.target == Target::Device ? "_Device" : "_System");
}

// Two settings, so that the load goes on after the write that fired the callback.
void LoadSettings(GenApi::INodeMap* map, const char* first, const char* second)
{
    GenApi::CFeatureBag bag;
    bag.Add(first, GenApi::CValuePtr(map->GetNode(first))->ToString());
    bag.Add(second, GenApi::CValuePtr(map->GetNode(second))->ToString());
    bag.LoadFromBag(map, false);
}

// A handler that writes Width on the event thread after the delivery, once.
class WritingHandler : public DeviceEventHandler
{
public:
    explicit WritingHandler(GenApi::INodeMap* map) : m_map(map) {}
    void OnDeviceEvent(uint64_t) override
    {
        if (m_calls++ > 0)
            return;
        GenApi::CIntegerPtr width(m_map->GetNode("Width"));
        width->SetValue(304);
        // The device was disposed at the end of the write; nothing of it is touched here.
        returned = true;
    }
    std::atomic<bool> returned{false};

private:
    GenApi::INodeMap* m_map;
    int m_calls = 0;
};

const Trigger kDeviceTriggers[] = {
    {"SetValue", "Width",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CIntegerPtr(n)->SetValue(304); }},
    {"FromString", "Width",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CValuePtr(n)->FromString("288"); }},
    {"Execute", "TestEventGenerate",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CCommandPtr(n)->Execute(); }},
    {"InvalidateNode", "Width", [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { n->InvalidateNode(); }},
    {"InvalidateNodes", "Width", [](IDevice*, GenApi::INodeMap* m, GenApi::INode*) { m->InvalidateNodes(); }},
    {"SettingsLoad", "Width",
     [](IDevice*, GenApi::INodeMap* m, GenApi::INode*) { LoadSettings(m, "Width", "Height"); }},
    {"StartAcquisition", "TLParamsLocked",
     [](IDevice* d, GenApi::INodeMap*, GenApi::INode*) { d->StartAcquisition(); }},
    {"StopAcquisition", "TLParamsLocked",
     [](IDevice* d, GenApi::INodeMap*, GenApi::INode*) { d->StopAcquisition(); }},
    {"HandlerWrite", "Width", nullptr},
};

const Trigger kSystemTriggers[] = {
    {"SetValue", "InterfaceSelector",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CIntegerPtr(n)->SetValue(0); }},
    {"FromString", "InterfaceSelector",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CValuePtr(n)->FromString("0"); }},
    {"Execute", "InterfaceUpdateList",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { GenApi::CCommandPtr(n)->Execute(); }},
    {"InvalidateNode", "InterfaceSelector",
     [](IDevice*, GenApi::INodeMap*, GenApi::INode* n) { n->InvalidateNode(); }},
    {"InvalidateNodes", "InterfaceSelector",
     [](IDevice*, GenApi::INodeMap* m, GenApi::INode*) { m->InvalidateNodes(); }},
    {"SettingsLoad", "InterfaceSelector",
     [](IDevice*, GenApi::INodeMap* m, GenApi::INode*)
     { LoadSettings(m, "InterfaceSelector", "InterfaceSelector"); }},
};

std::vector<DisposeRow> Rows()
{
    std::vector<DisposeRow> rows;
    for (const Trigger& t : kDeviceTriggers)
        rows.push_back({t, Target::Device});
    for (const Trigger& t : kSystemTriggers)
        rows.push_back({t, Target::System});
    return rows;
}

// The camera's Width feature is written in steps of 16 from 320; the system's selector to 0.
std::string RunRow(const DisposeRow& row, const Camera& camera)
{
    ISystem* system = CreateSystem();
    const DeviceInfo info = FindCamera(system, camera);
    IDevice* device = nullptr;
    GenApi::INodeMap* map = nullptr;
    if (row.target == Target::Device)
    {
        device = system->CreateDevice(info);
        if (!device)
            return "the camera did not open";
        map = device->GetNodeMap();
        if (std::string(row.trigger.name) == "StopAcquisition")
            device->StartAcquisition();
    }
    else
    {
        map = &system->GetNodeMap();
        GenApi::CIntegerPtr(map->GetNode("InterfaceSelector"))->SetValue(0);
    }
    GenApi::INode* node = map->GetNode(row.trigger.node);
    if (!node)
        return std::string("no node ") + row.trigger.node;
    Outcome outcome;
    std::function<void()> dispose;
    if (row.target == Target::Device)
        dispose = [device] { device->Dispose(); };
    else
        dispose = [system] { system->Dispose(); };
    const std::weak_ptr<int> alive = DisposingCallback(node, outcome, dispose);

    std::string fired = "returned";
    if (row.trigger.fire)
    {
        try
        {
            row.trigger.fire(device, map, node);
        }
        catch (const std::exception& e)
        {
            fired = std::string("raised: ") + e.what();
        }
    }
    else
    {
        // The handler writes on the event thread after the delivery of a test event.
        WritingHandler handler(map);
        device->RegisterHandler(&handler);
        device->EnableEvents();
        FireTestEvents(map, 1);
        for (int i = 0; i < 6000 && !(handler.returned && alive.expired()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!handler.returned)
            return "the handler's write did not return";
    }
    std::lock_guard<std::mutex> lock(outcome.mutex);
    if (!outcome.done)
        return "the callback did not run (" + fired + ")";
    if (outcome.disposeResult != "returned")
        return "the dispose " + outcome.disposeResult;
    if (!outcome.mapAliveAfterDispose)
        return "the node map went while its callback ran";
    if (fired != "returned")
        return "the call that fired the callback " + fired;
    if (!alive.expired())
        return "the deferred dispose did not run once the call returned";
    if (row.target == Target::Device)
    {
        // Given up: the camera opens again at once.
        IDevice* again = system->CreateDevice(info);
        if (!again)
            return "the camera did not open again";
        again->Dispose();
        system->Dispose();
    }
    return "";
}

class DisposeFromNodeCallback : public ::testing::TestWithParam<DisposeRow>
{
};

// Whatever fires a node callback (a write, a text, a command, an invalidation, a settings load,
// a start or stop, the event handler's write on the event thread), a dispose of the device or of
// the system from inside it returns at once and runs once the outermost node call returned.
TEST_P(DisposeFromNodeCallback, RunsOnceTheOutermostNodeCallReturned)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const DisposeRow row = GetParam();
    EXPECT_EQ("", InChild([&] { return RunRow(row, camera); }));
}

INSTANTIATE_TEST_SUITE_P(Table, DisposeFromNodeCallback, ::testing::ValuesIn(Rows()), RowName);

// A node map a device or the system lends, with the dispose that retires it: a writable integer
// of it (written with value, else with its own) and another node to read.
struct MapRow
{
    const char* name;
    Target target;
    std::function<GenApi::INodeMap*(ISystem*, IDevice*, const DeviceInfo&)> map;
    const char* writeNode;
    const char* readNode;
    std::optional<int64_t> value;
};

const MapRow kMapRows[] = {
    {"DeviceMap", Target::Device, [](ISystem*, IDevice* d, const DeviceInfo&) { return d->GetNodeMap(); },
     "Width", "Height", 304},
    {"TLDeviceMap", Target::Device,
     [](ISystem*, IDevice* d, const DeviceInfo&) { return d->GetTLDeviceNodeMap(); }, "qvCcTimeout",
     "qvCcRetryCount", std::nullopt},
    {"DatastreamMap", Target::Device,
     [](ISystem*, IDevice* d, const DeviceInfo&) { return d->GetDatastreamNodeMap(); },
     "StreamAuxiliaryBufferCount", "StreamBufferHandlingMode", std::nullopt},
    {"InterfaceMap", Target::System,
     [](ISystem* s, IDevice*, const DeviceInfo& i)
     { return &s->GetInterfaceNodeMap(i.ParentInterfaceInfo()); },
     "DeviceSelector", "DeviceUpdateList", 0},
    {"SystemMap", Target::System, [](ISystem* s, IDevice*, const DeviceInfo&) { return &s->GetNodeMap(); },
     "InterfaceSelector", "InterfaceUpdateList", 0},
};

std::string MapRowName(const ::testing::TestParamInfo<MapRow>& info)
{
    return info.param.name;
}

void PrintTo(const MapRow& row, std::ostream* out)
{
    *out << row.name;
}

// The row's device opened (for a map of the device) and its map.
struct Lent
{
    ISystem* system = nullptr;
    DeviceInfo info;
    IDevice* device = nullptr;
    GenApi::INodeMap* map = nullptr;
};

Lent Lend(const Camera& camera, const MapRow& row)
{
    Lent lent;
    lent.system = CreateSystem();
    lent.info = FindCamera(lent.system, camera);
    if (row.target == Target::Device)
    {
        lent.device = lent.system->CreateDevice(lent.info);
        if (!lent.device)
            throw std::runtime_error("the camera did not open");
    }
    lent.map = row.map(lent.system, lent.device, lent.info);
    return lent;
}

const char* DisposedText(Target target)
{
    return target == Target::Device ? "the device was disposed" : "the system was disposed";
}

// A callback on another thread holds the node map (a write in progress) while this thread
// disposes: the dispose waits for it; a node call the callback begins after the dispose began
// fails with the dispose's own text; the write itself finishes without fault, and once it
// returned the dispose finishes.
std::string DisposeWhileAnotherThreadIsInside(const Camera& camera, const MapRow& row)
{
    Lent lent = Lend(camera, row);
    ISystem* system = lent.system;
    IDevice* device = lent.device;
    GenApi::INodeMap* map = lent.map;
    const std::string expected = DisposedText(row.target);
    GenApi::CIntegerPtr written(map->GetNode(row.writeNode));
    GenApi::INode* read = map->GetNode(row.readNode);
    if (!written || !read)
        return std::string("no node ") + row.writeNode + " or " + row.readNode;
    const int64_t value = row.value ? *row.value : written->GetValue();
    GenApi::CLock& lock = map->GetLock();
    std::atomic<bool> inside{false};
    std::atomic<bool> disposeReturned{false};
    std::string later;
    bool disposeSeenFromInside = false;
    bool disposeWaited = false;
    GenApi::Register(
        written->GetNode(),
        [&](GenApi::INode*)
        {
            if (inside.exchange(true))
                return;
            // Until the dispose has begun (the lock refuses new entries), bounded.
            for (int i = 0; i < 6000; ++i)
            {
                try
                {
                    if (lock.TryLock())
                        lock.Unlock();
                }
                catch (const GENICAM_NAMESPACE::AccessException&)
                {
                    disposeSeenFromInside = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            disposeWaited = !disposeReturned.load();
            try
            {
                read->GetAccessMode();
                GenApi::CValuePtr(read)->ToString();
                later = "a call begun after the dispose succeeded";
            }
            catch (const GENICAM_NAMESPACE::DisposedException& e)
            {
                later = e.GetDescription();
            }
            catch (const GENICAM_NAMESPACE::GenericException& e)
            {
                later = std::string("not a DisposedException: ") + e.GetDescription();
            }
        },
        GenApi::cbPostInsideLock);
    std::string writeResult = "returned";
    std::thread writer(
        [&]
        {
            try
            {
                written->SetValue(value);
            }
            catch (const GENICAM_NAMESPACE::GenericException& e)
            {
                writeResult = e.GetDescription();
            }
        });
    for (int i = 0; i < 6000 && !inside; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!inside)
    {
        writer.join();
        return "the callback did not run";
    }
    if (row.target == Target::Device)
        device->Dispose();
    else
        system->Dispose();
    disposeReturned = true;
    writer.join();
    if (!disposeSeenFromInside)
        return "the dispose did not refuse new entries while a call was in progress";
    if (!disposeWaited)
        return "the dispose returned while a callback still ran in its node map";
    if (later != expected)
        return "a call begun after the dispose said: " + later;
    // The write was in progress when the dispose began: it finishes, its steps after the
    // callback (the callbacks outside the lock, the error check) included.
    if (writeResult != "returned")
        return "the write in progress ended with: " + writeResult;
    if (row.target == Target::Device)
    {
        IDevice* again = system->CreateDevice(lent.info);
        if (!again)
            return "the camera did not open again";
        again->Dispose();
        system->Dispose();
    }
    return "";
}

// Kept for a row of NodeCallsAtDisposePausePoint while its dispose runs.
std::mutex g_pauseMutex;
std::function<void(const char*)> g_pause;

void ArmPausePoint(std::function<void(const char*)> pause)
{
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_pause = std::move(pause);
}

// What a call at the pause point works on.
struct CallTarget
{
    GenApi::INodeMap* map;
    GenApi::INode* node; // the row's writable integer
    const char* name;    // its name
    int64_t value;       // a value it takes
};

void RegisterNothing(GenApi::INode* node)
{
    using Callback = GenApi::Function_NodeCallback<std::function<void(GenApi::INode*)>>;
    auto* callback = new Callback(
        node, [](GenApi::INode*) {}, GenApi::cbPostInsideLock);
    try
    {
        node->RegisterCallback(callback);
    }
    catch (...)
    {
        callback->Destroy();
        throw;
    }
}

struct NodeCall
{
    const char* name;
    std::function<void(const CallTarget&)> call;
    bool takesTheLock; // then a retired map always refuses it
};

const NodeCall kNodeCalls[] = {
    {"GetValue", [](const CallTarget& t) { GenApi::CIntegerPtr(t.node)->GetValue(); }, true},
    {"SetValue", [](const CallTarget& t) { GenApi::CIntegerPtr(t.node)->SetValue(t.value); }, true},
    {"InvalidateNode", [](const CallTarget& t) { t.node->InvalidateNode(); }, true},
    {"InvalidateNodes", [](const CallTarget& t) { t.map->InvalidateNodes(); }, true},
    {"Poll", [](const CallTarget& t) { t.map->Poll(1000); }, true},
    {"RegisterCallback", [](const CallTarget& t) { RegisterNothing(t.node); }, true},
    {"GetNode", [](const CallTarget& t) { t.map->GetNode(t.name); }, false},
};

std::string OutcomeOf(const NodeCall& call, const CallTarget& target)
{
    try
    {
        call.call(target);
        return "returned";
    }
    catch (const GENICAM_NAMESPACE::DisposedException& e)
    {
        return std::string("DisposedException: ") + e.GetDescription();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// At the pause point of the dispose (its modules closed, the maps it retired not freed yet)
// another thread calls into the map through what it took before: each call that takes the
// map's lock fails with DisposedException and the dispose's text, and none meets freed memory
// (the sanitizer build reports it, a plain one may crash).
std::string NodeCallsAtThePausePoint(const Camera& camera, const MapRow& row)
{
    constexpr auto kGuard = std::chrono::seconds(60); // against a hang only
    Lent lent = Lend(camera, row);
    GenApi::INode* node = lent.map->GetNode(row.writeNode);
    if (!node)
        return std::string("no node ") + row.writeNode;
    const CallTarget target{lent.map, node, row.writeNode,
                            row.value ? *row.value : GenApi::CIntegerPtr(node)->GetValue()};
    const std::string where = row.target == Target::Device ? "device dispose" : "system dispose";
    std::mutex mutex;
    std::condition_variable changed;
    int pauses = 0;
    bool called = false;
    std::vector<std::string> outcomes;
    std::thread caller(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, kGuard, [&] { return pauses > 0; }))
                return;
            lock.unlock();
            std::vector<std::string> seen;
            for (const NodeCall& call : kNodeCalls)
                seen.push_back(OutcomeOf(call, target));
            lock.lock();
            outcomes = std::move(seen);
            called = true;
            changed.notify_all();
        });
    ArmPausePoint(
        [&](const char* at)
        {
            if (where != at)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            ++pauses;
            changed.notify_all();
            changed.wait_for(lock, kGuard, [&] { return called; });
        });
    if (row.target == Target::Device)
        lent.device->Dispose();
    else
        lent.system->Dispose();
    ArmPausePoint(nullptr);
    caller.join();
    if (pauses != 1)
        return "the dispose reached its pause point " + std::to_string(pauses) + " times";
    if (!called)
        return "the calls at the pause point were not made";
    const std::string refused = std::string("DisposedException: ") + DisposedText(row.target);
    std::string faults;
    for (size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i] != refused && (kNodeCalls[i].takesTheLock || outcomes[i] != "returned"))
            faults += std::string(kNodeCalls[i].name) + ": " + outcomes[i] + "; ";
    if (!faults.empty())
        return faults;
    if (row.target == Target::Device)
        lent.system->Dispose();
    return "";
}

// Disposed from another thread while an event delivery runs a node callback on the event
// thread: the dispose ends the event thread before the node map goes, so the callback never
// sees its map freed.
std::string DisposeWhileAnEventIsDelivered(const Camera& camera)
{
    ISystem* system = CreateSystem();
    const DeviceInfo info = FindCamera(system, camera);
    IDevice* device = system->CreateDevice(info);
    if (!device)
        return "the camera did not open";
    GenApi::INodeMap* map = device->GetNodeMap();
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = token;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> disposing{false};
    std::atomic<bool> freedWhileInside{false};
    std::atomic<bool> callbackReturned{false};
    GenApi::Register(
        map->GetNode("EventTestData"),
        [&, token](GenApi::INode*)
        {
            if (inCallback.exchange(true))
                return;
            for (int i = 0; i < 6000 && !disposing; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A fixed watch: this object holds the token, so it expires only if a dispose frees
            // the node map (and this callback) while the delivery is still inside it.
            for (int i = 0; i < 200 && !freedWhileInside; ++i)
            {
                if (alive.expired())
                    freedWhileInside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            callbackReturned = true;
        },
        GenApi::cbPostInsideLock);
    token.reset();
    device->EnableEvents();
    FireTestEvents(map, 1);
    for (int i = 0; i < 6000 && !inCallback; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!inCallback)
        return "the event callback did not run";
    std::thread disposer(
        [&]
        {
            disposing = true;
            device->Dispose();
        });
    disposer.join();
    if (freedWhileInside)
        return "the node map went while an event delivery ran in it";
    if (!callbackReturned)
        return "the dispose returned before the event thread ended";
    if (!alive.expired())
        return "the node map outlived the dispose";
    IDevice* again = system->CreateDevice(info);
    if (!again)
        return "the camera did not open again";
    again->Dispose();
    system->Dispose();
    return "";
}

// A node callback on another thread has disposed of the device and still runs, so the dispose
// waits for the end of that thread's write: opening the camera again, or disposing of the
// system, waits for the dispose instead of meeting a camera still open or closing the transport
// under it.
enum class AfterDeferredDispose
{
    Reopen,
    SystemDispose
};

std::string ActWhileADisposeIsDeferred(const Camera& camera, AfterDeferredDispose act)
{
    ISystem* system = CreateSystem();
    const DeviceInfo info = FindCamera(system, camera);
    IDevice* device = system->CreateDevice(info);
    if (!device)
        return "the camera did not open";
    GenApi::INodeMap* map = device->GetNodeMap();
    GenApi::INode* width = map->GetNode("Width");
    std::atomic<bool> started{false};
    std::atomic<bool> disposed{false};
    std::atomic<bool> callbackReturned{false};
    // Held by the callback: it expires when the device's node map is freed.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = token;
    GenApi::Register(
        width,
        [&, token](GenApi::INode*)
        {
            if (started.exchange(true))
                return;
            device->Dispose();
            disposed = true;
            // Still inside the write while the other thread acts.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            callbackReturned = true;
        },
        GenApi::cbPostOutsideLock);
    token.reset();
    std::thread writer(
        [width]
        {
            try
            {
                GenApi::CIntegerPtr(width)->SetValue(304);
            }
            catch (const GENICAM_NAMESPACE::GenericException&)
            {
                // what the write answers is not what this case is about
            }
        });
    for (int i = 0; i < 6000 && !disposed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string result;
    if (!disposed)
        result = "the callback did not dispose";
    else if (act == AfterDeferredDispose::Reopen)
    {
        IDevice* again = nullptr;
        try
        {
            again = system->CreateDevice(info);
            if (!again)
                result = "the camera did not open again";
            else if (!callbackReturned || !alive.expired())
                result = "the camera opened again before the deferred dispose ran";
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            result = std::string("opening the camera again failed: ") + e.GetDescription();
        }
        if (again)
            again->Dispose();
    }
    else if (act == AfterDeferredDispose::SystemDispose)
    {
        // Asked for while the callback still runs (it sleeps after the flag).
        system->Dispose();
        system = nullptr;
        if (!callbackReturned || !alive.expired())
            result = "the system's dispose returned before the deferred dispose ran";
    }
    writer.join();
    if (system)
        system->Dispose();
    return result;
}

TEST(DeferredDisposeOnAnotherThread, IsWaitedForByWhatNeedsTheDeviceGone)
{
    for (AfterDeferredDispose act : {AfterDeferredDispose::Reopen, AfterDeferredDispose::SystemDispose})
    {
        SCOPED_TRACE(act == AfterDeferredDispose::Reopen ? "opening the camera again"
                                                         : "the system's dispose");
        TestBed bed;
        const Camera& camera = bed.addCamera(Small());
        EXPECT_EQ("", InChild([&] { return ActWhileADisposeIsDeferred(camera, act); }));
    }
}

class DisposeDuringNodeCallOnMap : public ::testing::TestWithParam<MapRow>
{
};

// Each node map a device or the system lends, under the dispose that retires it.
TEST_P(DisposeDuringNodeCallOnMap, LetsItFinishAndRefusesLaterCalls)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const MapRow row = GetParam();
    EXPECT_EQ("", InChild([&] { return DisposeWhileAnotherThreadIsInside(camera, row); }));
}

INSTANTIATE_TEST_SUITE_P(Table, DisposeDuringNodeCallOnMap, ::testing::ValuesIn(kMapRows), MapRowName);

class NodeCallsAtDisposePausePoint : public ::testing::TestWithParam<MapRow>
{
};

TEST_P(NodeCallsAtDisposePausePoint, FailWithTheDisposesText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const MapRow row = GetParam();
    EXPECT_EQ("", InChild([&] { return NodeCallsAtThePausePoint(camera, row); }));
}

INSTANTIATE_TEST_SUITE_P(Table, NodeCallsAtDisposePausePoint, ::testing::ValuesIn(kMapRows), MapRowName);

TEST(DisposeDuringNodeCall, EventThreadEndsFirst)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    EXPECT_EQ("", InChild([&] { return DisposeWhileAnEventIsDelivered(camera); }));
}

} // namespace

// Called by the library inside a dispose, once its modules are closed and before it frees the
// node maps it retired; exported by this program (see the CMake entry) so that the library finds it.
extern "C" void kelva_test_pause_point(const char* where)
{
    std::function<void(const char*)> pause;
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        pause = g_pause;
    }
    if (pause)
        pause(where);
}
