// An acquired image and its chunk nodes ended while they are in use: by a callback of one of its
// own chunk nodes (whatever fired it), or by another thread while a chunk node call is in
// progress. Each row runs in a forked child: a freed chunk node map crashes the child, not the
// test binary, and a hang ends at the child's alarm.
#include <ChildProcess.h>
#include "ISystem.h"
#include "TestBed.h"

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Kelva;
using namespace kelva::testbed;

constexpr int kChildLimitSeconds = 180;
constexpr int64_t kImageWaitMs = 20000; // generous: the machine may be loaded
const char* const kImageDisposed = "the image was disposed";
const char* const kImageEnded = "The image ended with the acquisition";

std::string InChild(const std::function<std::string()>& body)
{
    return kelva::child_process::InForkedChild(body, kChildLimitSeconds);
}

CameraOptions Small()
{
    CameraOptions options;
    options.simulatorArgs = {"--width", "320", "--height", "240"};
    return options;
}

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// What ends the image (or fires the chunk node's callback).
enum class Trigger
{
    Stop,
    DeviceDispose,
    SystemDispose,
    ImageDispose,
    InvalidateNode,
    InvalidateNodes,
    ImposeMax, // the one write a read-only chunk node takes: its limit
};

bool EndsTheAcquisition(Trigger t)
{
    return t == Trigger::Stop || t == Trigger::DeviceDispose || t == Trigger::SystemDispose;
}

IDevice* OpenCamera(ISystem* system, const std::string& mac, DeviceInfo& info)
{
    for (int attempt = 0; attempt < 10; ++attempt)
        for (const DeviceInfo& found : system->EnumerateDevices(1000))
            if (std::string(found.ID().c_str()).find(mac) != std::string::npos)
            {
                info = found;
                return system->CreateDevice(found);
            }
    return nullptr;
}

// An open camera with the frame ID chunk, an acquisition and one image of it.
struct Grabbed
{
    std::string mac;
    ISystem* system = nullptr;
    IDevice* device = nullptr;
    IImage* image = nullptr;
    GenApi::INode* chunk = nullptr;
    int64_t frameId = -1;

    explicit Grabbed(const Camera& camera) : mac(camera.mac)
    {
        system = CreateSystem();
        DeviceInfo info;
        device = OpenCamera(system, mac, info);
        if (!device)
            throw std::runtime_error("the camera did not open");
        GenApi::INodeMap* map = device->GetNodeMap();
        GenApi::CBooleanPtr(map->GetNode("ChunkModeActive"))->SetValue(true);
        GenApi::CEnumerationPtr(map->GetNode("ChunkSelector"))->FromString("FrameID");
        GenApi::CBooleanPtr(map->GetNode("ChunkEnable"))->SetValue(true);
        device->StartAcquisition(4, 0);
        image = device->GetNextImage(kImageWaitMs);
        chunk = image->GetChunkNode("ChunkFrameID");
        if (!chunk)
            throw std::runtime_error("the image has no ChunkFrameID");
        frameId = GenApi::CIntegerPtr(chunk)->GetValue();
    }

    // Carries the end or the firing call out; answers "returned" or what it raised.
    std::string Fire(Trigger trigger)
    {
        try
        {
            switch (trigger)
            {
            case Trigger::Stop:
                device->StopAcquisition();
                break;
            case Trigger::DeviceDispose:
                device->Dispose();
                device = nullptr;
                break;
            case Trigger::SystemDispose:
                system->Dispose();
                system = nullptr;
                // What is left of the device goes too; its image stays with the caller.
                device->Dispose();
                device = nullptr;
                break;
            case Trigger::ImageDispose:
                image->Dispose();
                image = nullptr;
                break;
            case Trigger::InvalidateNode:
                chunk->InvalidateNode();
                break;
            case Trigger::InvalidateNodes:
                chunk->GetNodeMap()->InvalidateNodes();
                break;
            case Trigger::ImposeMax:
                GenApi::CIntegerPtr(chunk)->ImposeMax(int64_t(1) << 40);
                break;
            }
            return "returned";
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            return std::string("raised: ") + e.GetDescription();
        }
    }

    // The camera goes on: a later image (of a new acquisition after a stop) reads its chunk, and
    // a camera whose device or system was disposed opens again.
    std::string GoesOn(bool stopped)
    {
        try
        {
            if (!system)
                system = CreateSystem();
            if (!device)
            {
                DeviceInfo info;
                device = OpenCamera(system, mac, info);
                return device ? "" : "the camera did not open again";
            }
            if (stopped)
                device->StartAcquisition(4, 0);
            IImage* next = device->GetNextImage(kImageWaitMs);
            GenApi::CIntegerPtr later(next->GetChunkNode("ChunkFrameID"));
            const int64_t value = later->GetValue();
            next->Dispose();
            device->StopAcquisition();
            if (value < 0)
                return "a later image's chunk read " + std::to_string(value);
        }
        catch (const GENICAM_NAMESPACE::GenericException& e)
        {
            return std::string("the camera did not go on: ") + e.GetDescription();
        }
        return "";
    }

    ~Grabbed()
    {
        if (image)
            image->Dispose();
        if (device)
            device->Dispose();
        if (system)
            system->Dispose();
    }
};

// ---- A chunk node's callback disposes of its own image -------------------------------------

// What the callback saw, kept outside the callback object, which goes with the chunk node map.
struct SelfDispose
{
    std::mutex mutex;
    int calls = 0;
    std::string dispose;
    std::string readAfter;
    bool mapAliveAfterDispose = false;
    bool done = false;
};

std::string CallbackDisposesItsImage(Trigger trigger, const Camera& camera)
{
    Grabbed grabbed(camera);
    SelfDispose seen;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = token;
    IImage* image = grabbed.image;
    GenApi::INode* chunk = grabbed.chunk;
    GenApi::Register(
        chunk,
        [&seen, image, chunk, token](GenApi::INode*)
        {
            {
                std::lock_guard<std::mutex> lock(seen.mutex);
                if (++seen.calls > 1)
                    return;
            }
            // Copied out first: this object goes with the node map.
            const std::weak_ptr<int> mine = token;
            SelfDispose* outcome = &seen;
            std::string dispose = "returned";
            try
            {
                image->Dispose();
            }
            catch (const std::exception& e)
            {
                dispose = std::string("raised: ") + e.what();
            }
            // The node map still answers: the image goes once the outermost node call returned.
            std::string readAfter = "answered";
            try
            {
                chunk->GetAccessMode();
            }
            catch (const std::exception& e)
            {
                readAfter = std::string("raised: ") + e.what();
            }
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->dispose = dispose;
            outcome->readAfter = readAfter;
            outcome->mapAliveAfterDispose = !mine.expired();
            outcome->done = true;
        },
        GenApi::cbPostInsideLock);
    token.reset();

    const std::string fired = grabbed.Fire(trigger);
    grabbed.image = nullptr; // disposed by the callback
    {
        // Not held while the camera goes on: an end tells the images under a lock of its own.
        std::lock_guard<std::mutex> lock(seen.mutex);
        if (!seen.done)
            return "the callback did not run (the call " + fired + ")";
        if (seen.dispose != "returned")
            return "the dispose " + seen.dispose;
        if (!seen.mapAliveAfterDispose || seen.readAfter != "answered")
            return "the chunk node map went while its callback ran (" + seen.readAfter + ")";
        if (fired != "returned")
            return "the call that fired the callback " + fired;
    }
    if (!alive.expired())
        return "the image was not disposed once the call returned";
    return grabbed.GoesOn(trigger == Trigger::Stop);
}

// ---- Another thread ends the image while a chunk node call is in progress ------------------

// One call of the image or of its chunk nodes; answers "returned" or the text it was refused with.
struct Call
{
    const char* name;
    bool chunkNode;
    std::function<void(IImage*, GenApi::INode*)> run;
};

const std::vector<Call>& Calls()
{
    using GenApi::CIntegerPtr;
    static const std::vector<Call> calls = {
        {"GetWidth", false, [](IImage* i, GenApi::INode*) { i->GetWidth(); }},
        {"GetHeight", false, [](IImage* i, GenApi::INode*) { i->GetHeight(); }},
        {"GetOffsetX", false, [](IImage* i, GenApi::INode*) { i->GetOffsetX(); }},
        {"GetOffsetY", false, [](IImage* i, GenApi::INode*) { i->GetOffsetY(); }},
        {"GetPaddingX", false, [](IImage* i, GenApi::INode*) { i->GetPaddingX(); }},
        {"GetPaddingY", false, [](IImage* i, GenApi::INode*) { i->GetPaddingY(); }},
        {"GetPixelFormat", false, [](IImage* i, GenApi::INode*) { i->GetPixelFormat(); }},
        {"GetFrameID", false, [](IImage* i, GenApi::INode*) { i->GetFrameID(); }},
        {"GetTimestamp", false, [](IImage* i, GenApi::INode*) { i->GetTimestamp(); }},
        {"GetPayloadSize", false, [](IImage* i, GenApi::INode*) { i->GetPayloadSize(); }},
        {"IsIncomplete", false, [](IImage* i, GenApi::INode*) { i->IsIncomplete(); }},
        {"GetBytesFilled", false, [](IImage* i, GenApi::INode*) { i->GetBytesFilled(); }},
        {"GetData", false, [](IImage* i, GenApi::INode*) { i->GetData(); }},
        {"HasChunkData", false, [](IImage* i, GenApi::INode*) { i->HasChunkData(); }},
        {"GetChunkNode", false, [](IImage* i, GenApi::INode*) { i->GetChunkNode("ChunkFrameID"); }},
        {"Clone", false, [](IImage* i, GenApi::INode*) { i->Clone()->Dispose(); }},
        {"Convert", false, [](IImage* i, GenApi::INode*) { i->Convert(PfncFormat::Mono8)->Dispose(); }},
        {"chunk GetValue", true, [](IImage*, GenApi::INode* n) { CIntegerPtr(n)->GetValue(); }},
        {"chunk ToString", true, [](IImage*, GenApi::INode* n) { CIntegerPtr(n)->ToString(); }},
        {"chunk GetAccessMode", true, [](IImage*, GenApi::INode* n) { n->GetAccessMode(); }},
        {"chunk ImposeMax", true,
         [](IImage*, GenApi::INode* n) { CIntegerPtr(n)->ImposeMax(int64_t(1) << 41); }},
        {"chunk InvalidateNode", true, [](IImage*, GenApi::INode* n) { n->InvalidateNode(); }},
        {"chunk map InvalidateNodes", true,
         [](IImage*, GenApi::INode* n) { n->GetNodeMap()->InvalidateNodes(); }},
        {"chunk RegisterCallback", true,
         [](IImage*, GenApi::INode* n)
         {
             GenApi::Register(
                 n, [](GenApi::INode*) {}, GenApi::cbPostOutsideLock);
         }},
    };
    return calls;
}

std::string Outcome(const Call& call, IImage* image, GenApi::INode* chunk)
{
    try
    {
        call.run(image, chunk);
        return "returned";
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        return e.GetDescription();
    }
}

bool Said(const std::string& outcome, const char* text)
{
    return outcome.compare(0, std::strlen(text), text) == 0;
}

// A thread invalidates the chunk node; its callback (inside the chunk node map's lock) holds the
// call in progress while another thread ends the image. Inside, once the end began, it makes
// every call of the image and of its chunk nodes anew. The end waits for the call in progress,
// which returns without fault; every image call begun after the end began is refused with the
// end's text, and so is every chunk node call begun after the image's dispose began; the end of
// the acquisition instead waits for the chunk node map before it takes the buffer back, so chunk
// node calls of the call in progress still run whole.
std::string EndDuringChunkNodeCall(Trigger end, const Camera& camera)
{
    Grabbed grabbed(camera);
    IImage* image = grabbed.image;
    GenApi::INode* chunk = grabbed.chunk;
    std::atomic<bool> inside{false};
    std::atomic<bool> endReturned{false};
    bool endWaited = false;
    std::string endText;
    std::vector<std::string> outcomes;
    GenApi::Register(
        chunk,
        [&](GenApi::INode*)
        {
            if (inside.exchange(true))
                return;
            // Until the end has begun (bounded): an end of the acquisition refuses new calls of
            // the image from its start; the image's dispose last retires its chunk node map.
            for (int i = 0; i < 6000 && endText.empty(); ++i)
            {
                try
                {
                    if (end == Trigger::ImageDispose)
                        chunk->GetAccessMode();
                    else
                        image->GetFrameID();
                    Pause();
                }
                catch (const GENICAM_NAMESPACE::GenericException& e)
                {
                    endText = e.GetDescription();
                }
            }
            for (const Call& call : Calls())
                outcomes.push_back(Outcome(call, image, chunk));
            endWaited = !endReturned;
        },
        GenApi::cbPostInsideLock);
    std::string inProgress;
    std::thread caller([&] { inProgress = grabbed.Fire(Trigger::InvalidateNode); });
    for (int i = 0; i < 6000 && !inside; ++i)
        Pause();
    if (!inside)
    {
        caller.join();
        return "the chunk node's callback did not run";
    }
    std::string ended;
    std::thread ender(
        [&]
        {
            ended = grabbed.Fire(end);
            endReturned = true;
        });
    caller.join();
    ender.join();

    const char* expected = end == Trigger::ImageDispose ? kImageDisposed : kImageEnded;
    if (!Said(endText, expected))
        return "an image call begun after the end began said: " + endText;
    if (!endWaited)
        return "the end returned while a chunk node call was in progress";
    if (ended != "returned")
        return "the end " + ended;
    if (inProgress != "returned")
        return "the chunk node call in progress ended with: " + inProgress;
    std::string failures;
    for (size_t i = 0; i < Calls().size(); ++i)
    {
        const Call& call = Calls()[i];
        const std::string& outcome = outcomes[i];
        // Chunk node calls run whole before the end of the acquisition reaches the chunk node
        // map this thread holds; an image's dispose retires that map at once.
        const bool ok =
            call.chunkNode && EndsTheAcquisition(end) ? outcome == "returned" : Said(outcome, expected);
        if (!ok)
            failures += std::string(" ") + call.name + ": " + outcome + ";";
    }
    if (!failures.empty())
        return "calls begun after the end began:" + failures;
    if (EndsTheAcquisition(end))
    {
        // The image lives on, ended: every call of it and of its chunk nodes is refused.
        for (const Call& call : Calls())
        {
            const std::string outcome = Outcome(call, image, chunk);
            // Invalidations and limits touch no memory of the acquisition: they still run.
            const bool touchesTheBuffer = !call.chunkNode || std::string(call.name) == "chunk GetValue" ||
                                          std::string(call.name) == "chunk ToString";
            if (touchesTheBuffer && !Said(outcome, kImageEnded))
                failures += std::string(" ") + call.name + ": " + outcome + ";";
        }
        if (!failures.empty())
            return "calls after the end:" + failures;
    }
    return grabbed.GoesOn(end == Trigger::Stop);
}

struct Row
{
    const char* name;
    bool callbackDisposes; // true: the chunk node's callback disposes of its image, fired by the trigger
    Trigger trigger;
};

const Row kRows[] = {
    {"Callback_Stop", true, Trigger::Stop},
    {"Callback_DeviceDispose", true, Trigger::DeviceDispose},
    {"Callback_SystemDispose", true, Trigger::SystemDispose},
    {"Callback_InvalidateNode", true, Trigger::InvalidateNode},
    {"Callback_InvalidateNodes", true, Trigger::InvalidateNodes},
    {"Callback_ImposeMax", true, Trigger::ImposeMax},
    {"DuringCall_ImageDispose", false, Trigger::ImageDispose},
    {"DuringCall_Stop", false, Trigger::Stop},
    {"DuringCall_DeviceDispose", false, Trigger::DeviceDispose},
    {"DuringCall_SystemDispose", false, Trigger::SystemDispose},
};

class ImageEnds : public ::testing::TestWithParam<Row>
{
};

// Whatever ends an acquired image while it is in use, nothing reads freed memory and nothing
// waits for ever: a chunk node's callback may dispose of its image whatever fired it (the stop,
// the device's or the system's dispose, an invalidation, a write of its limit), and an end on
// another thread waits for the chunk node call in progress and refuses later calls with its text.
TEST_P(ImageEnds, NoFreedMemoryNoHangTheEndsOwnText)
{
    TestBed bed;
    const Camera& camera = bed.addCamera(Small());
    const Row row = GetParam();
    EXPECT_EQ("", InChild(
                      [&]
                      {
                          return row.callbackDisposes ? CallbackDisposesItsImage(row.trigger, camera)
                                                      : EndDuringChunkNodeCall(row.trigger, camera);
                      }));
}

INSTANTIATE_TEST_SUITE_P(Table, ImageEnds, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info)
                         { return std::string(info.param.name); });

} // namespace
