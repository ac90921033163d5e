// The whole module tree over the fake transport, driven through the GenTL C functions: the walk
// from TLOpen to streaming and back, discovery publishing rules, unknown IDs, closing parents
// and the library with everything open, device events, the remote port, and start/stop cycles
// while a consumer waits.
#include "FakeBranding.h"
#include "FakeWorld.h"
#include "GenTL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FakeTL
{
namespace
{

using namespace GenTL;

// Asks a GenTL string query twice: first with a null buffer to learn the size, then with a buffer
// of that size. A failure of either call comes back as the text "<error>", so in a caller's string
// comparison it shows as a readable mismatch and not as an empty ID.
std::string ReadString(std::function<GC_ERROR(char*, size_t*)> query)
{
    size_t size = 0;
    if (query(nullptr, &size) != GC_ERR_SUCCESS)
        return "<error>";
    std::string text(size, '\0');
    if (query(&text[0], &size) != GC_ERR_SUCCESS)
        return "<error>";
    // The size GenTL reports for a string counts the terminating zero, which std::string would
    // otherwise keep as a character. Cutting at the first zero makes the result comparable: "abc"
    // is reported with size 4 and ends up with length 3.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Each test starts from a reset fake world, an initialised library and one open system. The
// helpers step down the tree from there and check with EXPECT, so a failing open does not end the
// test by itself; it returns a null handle that the test has to check where it matters.
class Walk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The world is reset before the library comes up, so nothing a former test changed in it
        // can reach this test's system module.
        FakeWorld::Get().Reset();
        // The branding object stays installed across tests. It is therefore reset in place by
        // assigning a default one to it, which keeps the installed pointer valid. The cast gives
        // null when something other than a FakeBranding is installed, and the assertion then stops
        // the test.
        branding = dynamic_cast<FakeBranding*>(GenTLCore::GetBrandingControlInst()->Installed());
        ASSERT_NE(nullptr, branding);
        *branding = FakeBranding();
        ASSERT_EQ(GC_ERR_SUCCESS, GCInitLib());
        ASSERT_EQ(GC_ERR_SUCCESS, TLOpen(&system));
    }

    // Runs after a failed assertion too, when modules may still be open, and after tests that
    // closed the system themselves. Closing the library takes whatever is left with it, so tests
    // need not unwind their handles.
    void TearDown() override { GCCloseLib(); }

    bool8_t UpdateInterfaces()
    {
        // The start value 2 is neither answer of the flag. A call that succeeds without writing it
        // would return 2 and fail the comparisons with 0 and 1.
        bool8_t changed = 2;
        EXPECT_EQ(GC_ERR_SUCCESS, TLUpdateInterfaceList(system, &changed, 100));
        return changed;
    }

    uint32_t NumInterfaces()
    {
        // 99 is a count no test expects, so an update call that leaves the output unwritten is
        // noticed.
        uint32_t count = 99;
        EXPECT_EQ(GC_ERR_SUCCESS, TLGetNumInterfaces(system, &count));
        return count;
    }

    std::string InterfaceID(uint32_t index)
    {
        return ReadString([&](char* b, size_t* s) { return TLGetInterfaceID(system, index, b, s); });
    }

    // Opens the first published interface. The update has to come first because InterfaceID reads
    // the published list, which is empty until then. As a side effect a pending list change is
    // used up here, so a later UpdateInterfaces reports only what changed after this call.
    IF_HANDLE OpenInterface()
    {
        UpdateInterfaces();
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(GC_ERR_SUCCESS, TLOpenInterface(system, InterfaceID(0).c_str(), &iface));
        return iface;
    }

    bool8_t UpdateDevices(IF_HANDLE iface)
    {
        bool8_t changed = 2;
        EXPECT_EQ(GC_ERR_SUCCESS, IFUpdateDeviceList(iface, &changed, 100));
        return changed;
    }

    uint32_t NumDevices(IF_HANDLE iface)
    {
        uint32_t count = 99;
        EXPECT_EQ(GC_ERR_SUCCESS, IFGetNumDevices(iface, &count));
        return count;
    }

    std::string DeviceID(IF_HANDLE iface, uint32_t index)
    {
        return ReadString([&](char* b, size_t* s) { return IFGetDeviceID(iface, index, b, s); });
    }

    // Publishes the device list before reading the ID, so the index counts in the list as it is
    // after the update, not in one the caller read earlier. Control access is requested; tests
    // that need exclusive access call IFOpenDevice themselves.
    DEV_HANDLE OpenDevice(IF_HANDLE iface, uint32_t index = 0)
    {
        UpdateDevices(iface);
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(GC_ERR_SUCCESS, IFOpenDevice(iface, DeviceID(iface, index).c_str(), DEVICE_ACCESS_CONTROL, &device));
        return device;
    }

    // Takes the ID of stream 0 from the device and does not assume its text, since streams are
    // opened by ID and not by index.
    DS_HANDLE OpenStream(DEV_HANDLE device)
    {
        const std::string id = ReadString([&](char* b, size_t* s) { return DevGetDataStreamID(device, 0, b, s); });
        DS_HANDLE stream = nullptr;
        EXPECT_EQ(GC_ERR_SUCCESS, DevOpenDataStream(device, id.c_str(), &stream));
        return stream;
    }

    // Lets the producer allocate the 64-byte buffers, so no test memory has to outlive the stream.
    // Each buffer is queued right after it is announced, and the handles come back in announcing
    // order for a later revoke.
    std::vector<BUFFER_HANDLE> AnnounceAndQueue(DS_HANDLE stream, size_t count)
    {
        std::vector<BUFFER_HANDLE> handles(count);
        for (BUFFER_HANDLE& handle : handles)
        {
            EXPECT_EQ(GC_ERR_SUCCESS, DSAllocAndAnnounceBuffer(stream, 64, nullptr, &handle));
            EXPECT_EQ(GC_ERR_SUCCESS, DSQueueBuffer(stream, handle));
        }
        return handles;
    }

    // The next delivered buffer, or null on time-out.
    BUFFER_HANDLE Next(EVENT_HANDLE event, uint64_t timeoutMs = 5000)
    {
        S_EVENT_NEW_BUFFER record{};
        size_t size = sizeof record;
        // Any result other than success becomes null, so a caller cannot tell an expired wait from
        // another error of the event.
        if (EventGetData(event, &record, &size, timeoutMs) != GC_ERR_SUCCESS)
            return nullptr;
        return record.BufferHandle;
    }

    uint64_t FrameOf(DS_HANDLE stream, BUFFER_HANDLE buffer)
    {
        uint64_t frame = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof frame;
        EXPECT_EQ(GC_ERR_SUCCESS, DSGetBufferInfo(stream, buffer, BUFFER_INFO_FRAMEID, &type, &frame, &size));
        return frame;
    }

    // Returns a copy made under the world's mutex, so the caller can compare or sort it without
    // holding the lock. The mutex is not recursive: calling this while already holding a guard on
    // it would block.
    std::vector<std::string> Disconnects()
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        return FakeWorld::Get().disconnects;
    }

    // Points at the installed branding object, which the fixture resets but does not own or
    // delete.
    FakeBranding* branding = nullptr;
    // Valid from SetUp until the system or the library is closed. A test that restarts the library
    // has to open the system again into this field.
    TL_HANDLE system = nullptr;
};

// --- the full walk in every buffer handling mode ---------------------------------------------

class ModeWalk : public Walk, public ::testing::WithParamInterface<uint32_t>
{
};

// Runs the same walk once per parameter value. The value goes into a stream register before any
// buffer is announced, and the expected frames do not depend on it.
TEST_P(ModeWalk, OpenStreamAndCloseEverything)
{
    IF_HANDLE iface = OpenInterface();
    ASSERT_NE(nullptr, iface);
    // The count checked next comes from the published list, which is still empty on a freshly
    // opened interface.
    UpdateDevices(iface);
    ASSERT_EQ(2u, NumDevices(iface));
    DEV_HANDLE device = OpenDevice(iface);
    ASSERT_NE(nullptr, device);
    uint32_t streams = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetNumDataStreams(device, &streams));
    ASSERT_EQ(1u, streams);
    DS_HANDLE stream = OpenStream(device);
    ASSERT_NE(nullptr, stream);

    const uint32_t mode = GetParam();
    size_t size = sizeof mode;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(stream, 0x10000008, &mode, &size));
    const std::vector<BUFFER_HANDLE> buffers = AnnounceAndQueue(stream, 4);
    EVENT_HANDLE event = nullptr;
    // The event is registered before the start, so the first frame already has a registered event
    // to be delivered to.
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event));
    ASSERT_EQ(GC_ERR_SUCCESS, DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));

    FakeDataStream* camera = StreamOf(stream);
    ASSERT_NE(nullptr, camera);
    // Six frames go through four buffers, so frames 5 and 6 can arrive only because each delivered
    // buffer is queued again. One frame is made and fetched at a time, which leaves no backlog
    // that a buffer handling mode could reorder or drop; frame IDs 1 to 6 are thus expected for
    // every mode value.
    for (uint64_t frame = 1; frame <= 6; ++frame)
    {
        ASSERT_EQ(1u, camera->Produce(1));
        BUFFER_HANDLE delivered = Next(event);
        ASSERT_NE(nullptr, delivered);
        EXPECT_EQ(frame, FrameOf(stream, delivered));
        ASSERT_EQ(GC_ERR_SUCCESS, DSQueueBuffer(stream, delivered));
    }

    ASSERT_EQ(GC_ERR_SUCCESS, DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT));
    // All four buffers are back in the queue after the last round. A queued buffer cannot be
    // revoked, so the discard takes them out of the queues before the revokes below.
    ASSERT_EQ(GC_ERR_SUCCESS, DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD));
    for (BUFFER_HANDLE buffer : buffers)
        EXPECT_EQ(GC_ERR_SUCCESS, DSRevokeBuffer(stream, buffer, nullptr, nullptr));
    EXPECT_EQ(GC_ERR_SUCCESS, GCUnregisterEvent(stream, EVENT_NEW_BUFFER));
    // The modules are closed from the child up, one call per level.
    // ClosingAParentClosesItsChildren covers the opposite way, where one close takes the whole
    // subtree.
    EXPECT_EQ(GC_ERR_SUCCESS, DSClose(stream));
    EXPECT_EQ(GC_ERR_SUCCESS, DevClose(device));
    EXPECT_EQ(GC_ERR_SUCCESS, IFClose(iface));
    EXPECT_EQ(GC_ERR_SUCCESS, TLClose(system));
    // Exactly one entry: closing the device disconnects the first camera once, and closing the
    // interface and the system afterwards does not repeat it.
    EXPECT_EQ(std::vector<std::string>{"00:00:5e:00:53:01"}, Disconnects());
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ModeWalk, ::testing::Values(0u, 1u, 2u));

// --- discovery publishing rules ---------------------------------------------------------------

TEST_F(Walk, InterfaceListChangesOnlyAtUpdates)
{
    // The fake world already holds an interface, but nothing is published before the first update.
    EXPECT_EQ(0u, NumInterfaces());
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(GC_ERR_INVALID_INDEX, TLGetInterfaceID(system, 0, id, &size));
    // Opening an unpublished interface runs discovery without publishing.
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, TLOpenInterface(system, "FK_ITF_fk0", &iface));
    EXPECT_EQ(0u, NumInterfaces());
    // The open above already discovered the interface, yet the flag is 1 here because it compares
    // with the published list, which was empty until this call. The repeated update below finds no
    // difference and answers 0.
    EXPECT_EQ(1, UpdateInterfaces());
    EXPECT_EQ(1u, NumInterfaces());
    EXPECT_EQ("FK_ITF_fk0", InterfaceID(0));
    EXPECT_EQ(0, UpdateInterfaces());

    {
        // The guard lives in its own block so that the mutex is free again before the next call
        // into the library or a helper. This holds for all the world edits in these tests.
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces.push_back(FakeInterface{"fk1", "Fake adapter 1", {}});
    }
    EXPECT_EQ(1u, NumInterfaces());
    EXPECT_EQ(1, UpdateInterfaces());
    EXPECT_EQ(2u, NumInterfaces());
    EXPECT_EQ("FK_ITF_fk1", InterfaceID(1));

    // A failing transport returns its code and leaves the flag and the list alone.
    FakeWorld::Get().list_interfaces_result = GC_ERR_IO;
    // 7 stands for "not written": the failed update has to leave it as it is, while a successful
    // one would store 0 or 1.
    bool8_t changed = 7;
    EXPECT_EQ(GC_ERR_IO, TLUpdateInterfaceList(system, &changed, 100));
    EXPECT_EQ(7, changed);
    EXPECT_EQ(2u, NumInterfaces());
}

TEST_F(Walk, DeviceListChangesOnlyAtUpdates)
{
    IF_HANDLE iface = OpenInterface();
    EXPECT_EQ(0u, NumDevices(iface));
    EXPECT_EQ(1, UpdateDevices(iface));
    ASSERT_EQ(2u, NumDevices(iface));
    const std::string first = DeviceID(iface, 0);
    const std::string second = DeviceID(iface, 1);
    EXPECT_EQ(0, UpdateDevices(iface));

    {
        // One camera is added and another removed, so the list goes from [1, 2] to [2, 3] and its
        // length stays 2. The changed flag must still be 1, which a comparison of counts alone
        // would miss.
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeCamera third;
        third.mac = "00:00:5e:00:53:03";
        FakeWorld::Get().interfaces[0].cameras.push_back(third);
        FakeWorld::Get().interfaces[0].cameras.erase(FakeWorld::Get().interfaces[0].cameras.begin());
    }
    EXPECT_EQ(2u, NumDevices(iface));
    // The first camera is already gone from the world, but its ID stays readable at index 0 until
    // the next update.
    EXPECT_EQ(first, DeviceID(iface, 0));
    EXPECT_EQ(1, UpdateDevices(iface));
    ASSERT_EQ(2u, NumDevices(iface));
    EXPECT_EQ(second, DeviceID(iface, 0)); // survivors keep their order, new ones follow
    EXPECT_NE(std::string::npos, DeviceID(iface, 1).find("00:00:5e:00:53:03"));

    // The selector registers clamp to the published list.
    const uint32_t seven = 7;
    size_t size = sizeof seven;
    // With two devices published the highest index is 1, so the written 7 selects device 1: the ID
    // register gives that device's ID and the selector reads back as 1, not 7.
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(iface, 0x10000008, &seven, &size));
    char selected[128] = {};
    size = sizeof selected;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, 0x10000010, selected, &size));
    EXPECT_EQ(DeviceID(iface, 1), std::string(selected));
    uint32_t selector = 0;
    size = sizeof selector;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, 0x10000008, &selector, &size));
    EXPECT_EQ(1u, selector);
}

// A publishing discovery that fails after it removed dead entries (a new module cannot be made)
// still leaves the published count matching the list behind it.
TEST_F(Walk, FailedPublishingDiscoveryKeepsTheCountInStep)
{
    IF_HANDLE iface = OpenInterface();
    ASSERT_EQ(1, UpdateDevices(iface));
    ASSERT_EQ(2u, NumDevices(iface));
    // The camera that stays is at index 1 now. It must be found at index 0 once the dead entry
    // before it is removed.
    const std::string survivor = DeviceID(iface, 1);
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        std::vector<FakeCamera>& cameras = FakeWorld::Get().interfaces[0].cameras;
        cameras.erase(cameras.begin());
    }
    // The open fallback marks the vanished first device dead without publishing.
    DEV_HANDLE device = nullptr;
    // The ID is not in the published list, so the open runs a discovery of its own. That discovery
    // sees that the first camera is gone, but the published count stays 2 because an open does not
    // publish.
    EXPECT_EQ(GC_ERR_INVALID_ID, IFOpenDevice(iface, "FK_DEV_nothere", DEVICE_ACCESS_CONTROL, &device));
    EXPECT_EQ(2u, NumDevices(iface));
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeCamera third;
        third.mac = "00:00:5e:00:53:03";
        FakeWorld::Get().interfaces[0].cameras.push_back(third);
        // The third camera now needs a new module that cannot be made, so the next update fails
        // after it has started to change the list.
        FakeWorld::Get().create_fails = true;
    }

    bool8_t changed = 7;
    // The update reports the failure and leaves the flag at 7, although the list did shrink. A
    // caller that gets an error here cannot take the untouched flag as a sign that its old indexes
    // still hold.
    EXPECT_EQ(GC_ERR_OUT_OF_MEMORY, IFUpdateDeviceList(iface, &changed, 100));
    EXPECT_EQ(7, changed);
    // The count went from 2 to 1: the dead first device is out, the third camera never got in, and
    // the survivor moved up to index 0. Had the count stayed at 2, index 1 would point past the
    // end of the list.
    ASSERT_EQ(1u, NumDevices(iface));
    EXPECT_EQ(survivor, DeviceID(iface, 0));
    char id[128] = {};
    size_t size = sizeof id;
    EXPECT_EQ(GC_ERR_INVALID_INDEX, IFGetDeviceID(iface, 1, id, &size));
    const uint32_t seven = 7;
    size = sizeof seven;
    // The selector has to clamp to the shortened list as well: 7 becomes 0, the only index left.
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(iface, 0x10000008, &seven, &size));
    size = sizeof id;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, 0x10000010, id, &size));
    EXPECT_EQ(survivor, std::string(id));
    uint32_t selector = 99;
    size = sizeof selector;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, 0x10000008, &selector, &size));
    EXPECT_EQ(0u, selector);

    // The same at the system: the only published interface is gone and dead.
    ASSERT_EQ(GC_ERR_SUCCESS, IFClose(iface));
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // The interface was closed just before, since an open one would outlive its disappearance
        // from the world. Now nothing keeps the published entry alive except the list itself.
        FakeWorld::Get().interfaces.clear();
        FakeWorld::Get().create_fails = false;
    }
    IF_HANDLE other = nullptr;
    EXPECT_EQ(GC_ERR_INVALID_ID, TLOpenInterface(system, "FK_ITF_nothere", &other));
    // As with the devices, the discovery behind the refused open leaves the published count at 1.
    EXPECT_EQ(1u, NumInterfaces());
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces = {FakeInterface{"fk1", "Fake adapter 1", {}}};
        FakeWorld::Get().create_fails = true;
    }
    // The dead interface is removed before making the module for fk1 fails, so the published count
    // drops from 1 to 0 although the update returns an error.
    EXPECT_EQ(GC_ERR_OUT_OF_MEMORY, TLUpdateInterfaceList(system, &changed, 100));
    EXPECT_EQ(0u, NumInterfaces());
    size = sizeof id;
    EXPECT_EQ(GC_ERR_INVALID_INDEX, TLGetInterfaceID(system, 0, id, &size));
    // The buffer gets a non-zero first byte, so the check below passes only if the register read
    // really writes an empty string.
    id[0] = 'x';
    size = sizeof id;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(system, 0x10000010, id, &size));
    EXPECT_EQ(0, id[0]);

    // Once modules can be made again, the next update publishes what is there.
    FakeWorld::Get().create_fails = false;
    // The earlier failure leaves nothing behind that blocks a retry: fk1 is made and published,
    // and the flag reports the step from 0 to 1 interface.
    EXPECT_EQ(1, UpdateInterfaces());
    EXPECT_EQ("FK_ITF_fk1", InterfaceID(0));
}

// A child opened while another thread closes its parent either fails or is closed with the
// parent; it never stays a valid handle under a parent that is gone. Each case races one open
// against one close for a bounded number of rounds.
TEST_F(Walk, ChildOpenedWhileItsParentClosesDoesNotOutliveIt)
{
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    const std::string deviceId = DeviceID(iface, 0);
    // Says which open the second thread tries. Buffer is the odd one out: its parent is the
    // stream, so the race runs against DSClose, while the other three run against DevClose.
    enum class Child
    {
        Stream,
        RemotePort,
        Buffer,
        DeviceEvent
    };
    struct Case
    {
        const char* name;
        Child child;
    };
    const Case cases[] = {{"data stream", Child::Stream},
                          {"remote device port", Child::RemotePort},
                          {"announced buffer", Child::Buffer},
                          {"device event", Child::DeviceEvent}};
    constexpr int rounds = 2000;
    for (const Case& c : cases)
    {
        int opened = 0;
        int orphans = 0;
        // Each round opens the device afresh and races once. The loop ends at the first orphan,
        // since one is enough to fail the case.
        for (int round = 0; round < rounds && orphans == 0; ++round)
        {
            DEV_HANDLE device = nullptr;
            ASSERT_EQ(GC_ERR_SUCCESS, IFOpenDevice(iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &device));
            const std::string streamId =
                ReadString([&](char* b, size_t* s) { return DevGetDataStreamID(device, 0, b, s); });
            DS_HANDLE stream = nullptr;
            if (c.child == Child::Buffer)
            {
                ASSERT_EQ(GC_ERR_SUCCESS, DevOpenDataStream(device, streamId.c_str(), &stream));
            }

            // A start gate: each thread counts itself in and spins until both are there. Without
            // it the close would usually be over before the new thread had started, and the two
            // calls would seldom overlap.
            std::atomic<int> ready{0};
            // Announced to the stream in the odd rounds, so it has to stay in place until the
            // stream is closed and the opener has returned. Both happen before the end of the
            // round.
            uint8_t memory[64];
            void* child = nullptr;
            GC_ERROR result = GC_ERR_ERROR;
            std::thread opener(
                [&]
                {
                    ++ready;
                    while (ready.load() < 2)
                        std::this_thread::yield();
                    switch (c.child)
                    {
                    case Child::Stream:
                        result = DevOpenDataStream(device, streamId.c_str(), &child);
                        break;
                    case Child::RemotePort:
                        result = DevGetPort(device, &child);
                        break;
                    case Child::Buffer:
                        // Odd rounds announce the test's own memory and even rounds let the
                        // producer allocate it, so both ways of announcing are raced against the
                        // close.
                        result = round % 2 ? DSAnnounceBuffer(stream, memory, sizeof memory, nullptr, &child)
                                           : DSAllocAndAnnounceBuffer(stream, sizeof memory, nullptr, &child);
                        break;
                    case Child::DeviceEvent:
                        result = GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &child);
                        break;
                    }
                });
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            const GC_ERROR closed = c.child == Child::Buffer ? DSClose(stream) : DevClose(device);
            // The join comes before the assertion below, because a failed ASSERT returns from the
            // test and destroying a thread that is still joinable ends the process. It also makes
            // result and child, which the opener writes, readable here without a lock.
            opener.join();
            ASSERT_EQ(GC_ERR_SUCCESS, closed) << c.name;
            // An open that lost the race has nothing to check. For one that succeeded, the close
            // must have taken the child along, so its handle has to be invalid by now.
            if (result == GC_ERR_SUCCESS)
            {
                ++opened;
                void* parent = nullptr;
                // The call serves only as a probe for whether the handle is still known. Whatever
                // kind of child it is, any answer other than GC_ERR_INVALID_HANDLE means that it
                // outlived its parent.
                if (DSGetParentDev(child, &parent) != GC_ERR_INVALID_HANDLE)
                    ++orphans;
            }
            // In the buffer case only the stream was closed above; the device has to follow so
            // that the next round can open it again.
            if (c.child == Child::Buffer)
            {
                ASSERT_EQ(GC_ERR_SUCCESS, DevClose(device));
            }
        }
        EXPECT_EQ(0, orphans) << c.name << " stayed open after its parent closed (" << opened
                              << " opens won the race)";
    }
}

TEST_F(Walk, UnpublishedDeviceOpensThroughTheFallbackDiscovery)
{
    IF_HANDLE iface = OpenInterface();
    // Learn the ID on another interface handle's view: update, read, close, reopen.
    UpdateDevices(iface);
    const std::string id = DeviceID(iface, 1);
    // Closing drops the interface's device list, but the ID text was copied into a string and
    // stays usable for the open below.
    ASSERT_EQ(GC_ERR_SUCCESS, IFClose(iface));
    ASSERT_EQ(GC_ERR_SUCCESS, TLOpenInterface(system, "FK_ITF_fk0", &iface));
    EXPECT_EQ(0u, NumDevices(iface)); // closing forgot the devices
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device));
    // The device is open and still not published: the count follows updates only, not opens.
    EXPECT_EQ(0u, NumDevices(iface));
    int32_t status = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof status;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size));
    // A device opened with exclusive access reports itself as open for reading and writing.
    EXPECT_EQ(DEVICE_ACCESS_STATUS_OPEN_READWRITE, status);
}

// A null ID is answered as a wrong parameter, while a well-formed ID that nothing matches is
// answered as an invalid ID. Both answers are checked for interfaces and for streams.
TEST_F(Walk, UnknownIDsAreRefusedAtEveryLevel)
{
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(GC_ERR_INVALID_ID, TLOpenInterface(system, "FK_ITF_nothere", &iface));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, TLOpenInterface(system, nullptr, &iface));
    iface = OpenInterface();
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(GC_ERR_INVALID_ID, IFOpenDevice(iface, "FK_DEV_nothere", DEVICE_ACCESS_CONTROL, &device));
    device = OpenDevice(iface);
    DS_HANDLE stream = nullptr;
    EXPECT_EQ(GC_ERR_INVALID_ID, DevOpenDataStream(device, "nothere", &stream));
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, DevOpenDataStream(device, nullptr, &stream));
}

TEST_F(Walk, DeviceThatVanishesWhileOpenStaysUsableUntilClosed)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface, 0);
    const std::string id = DeviceID(iface, 0);
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces[0].cameras.erase(FakeWorld::Get().interfaces[0].cameras.begin());
    }
    // The open device leaves the published list like any other vanished one, and the update
    // reports the change.
    EXPECT_EQ(1, UpdateDevices(iface));
    EXPECT_EQ(1u, NumDevices(iface));
    char name[64];
    size_t size = sizeof name;
    INFO_DATATYPE type = 0;
    // The information query by ID looks only at published devices, so the ID is already unknown to
    // it although the module still exists.
    EXPECT_EQ(GC_ERR_INVALID_ID, IFGetDeviceInfo(iface, id.c_str(), DEVICE_INFO_ID, &type, name, &size));
    DEV_HANDLE again = nullptr;
    // The open also finds modules that are no longer published. This one is still open, so the
    // answer is "access denied" and not "invalid ID".
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &again));
    size = sizeof name;
    EXPECT_EQ(GC_ERR_SUCCESS, DevGetInfo(device, DEVICE_INFO_ID, &type, name, &size));
    EXPECT_EQ(id, std::string(name));
    ASSERT_EQ(GC_ERR_SUCCESS, DevClose(device));
    UpdateDevices(iface);
    // After the close and one more update the module is gone for good, and the same open now
    // answers that the ID is unknown.
    EXPECT_EQ(GC_ERR_INVALID_ID, IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &again));
}

// --- closing --------------------------------------------------------------------------------------

TEST_F(Walk, ClosingAParentClosesItsChildren)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    DS_HANDLE stream = OpenStream(device);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetPort(device, &remote));
    AnnounceAndQueue(stream, 2);
    // Acquisition is left running with a frame delivered and unread, so closing the interface has
    // to deal with a busy stream two levels further down.
    ASSERT_EQ(GC_ERR_SUCCESS, DSStartAcquisition(stream, 0, GENTL_INFINITE));
    StreamOf(stream)->Produce(1);

    ASSERT_EQ(GC_ERR_SUCCESS, IFClose(iface));
    uint32_t count = 0;
    // One handle each of the device, the stream and the remote port is tried. All must be refused
    // as invalid and not reach a closed module.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, DevGetNumDataStreams(device, &count));
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, DSStopAcquisition(stream, 0));
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, GCGetNumPortURLs(remote, &count));
    EXPECT_EQ(std::vector<std::string>{"00:00:5e:00:53:01"}, Disconnects());
    // The tree opens again from the system.
    iface = OpenInterface();
    EXPECT_NE(nullptr, OpenDevice(iface));
}

TEST_F(Walk, CloseLibWithEverythingStillOpen)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE first = OpenDevice(iface, 0);
    DEV_HANDLE second = OpenDevice(iface, 1);
    ASSERT_NE(nullptr, second);
    DS_HANDLE stream = OpenStream(first);
    AnnounceAndQueue(stream, 3);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event));
    EVENT_HANDLE deviceEvent = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(first, EVENT_REMOTE_DEVICE, &deviceEvent));
    ASSERT_EQ(GC_ERR_SUCCESS, DSStartAcquisition(stream, 0, GENTL_INFINITE));
    StreamOf(stream)->Produce(2);

    // Both devices, a running stream with two frames produced, and two registered events are open
    // at this point. The close has to succeed without any of them being released first.
    ASSERT_EQ(GC_ERR_SUCCESS, GCCloseLib());
    std::vector<std::string> closed = Disconnects();
    // The order in which the two devices are closed is not part of the expectation, so the records
    // are sorted before the comparison.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ((std::vector<std::string>{"00:00:5e:00:53:01", "00:00:5e:00:53:02"}), closed);
    EXPECT_EQ(0, FakeWorld::Get().event_engines_running);
    // And the library starts over.
    ASSERT_EQ(GC_ERR_SUCCESS, GCInitLib());
    // The old system handle died with the library, so the fixture's field gets a new one. TearDown
    // then closes this second run of the library.
    ASSERT_EQ(GC_ERR_SUCCESS, TLOpen(&system));
    iface = OpenInterface();
    EXPECT_NE(nullptr, OpenDevice(iface));
}

// --- devices ------------------------------------------------------------------------------------

TEST_F(Walk, DeviceEventRegistration)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    // The fake counts its running event engines. The count should be 1 while an event is
    // registered on this device and 0 otherwise, and the test follows it through each step.
    EXPECT_EQ(1, FakeWorld::Get().event_engines_running);
    // A second registration is refused and leaves the running engine alone.
    EVENT_HANDLE twice = nullptr;
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &twice));
    EXPECT_EQ(1, FakeWorld::Get().event_engines_running);
    ASSERT_EQ(GC_ERR_SUCCESS, GCUnregisterEvent(device, EVENT_REMOTE_DEVICE));
    EXPECT_EQ(0, FakeWorld::Get().event_engines_running);

    // An engine that cannot start fails the registration.
    FakeWorld::Get().event_engine_result = GC_ERR_IO;
    EXPECT_EQ(GC_ERR_IO, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    // The registration below succeeds only if the failed one left nothing registered; a leftover
    // event would be answered with GC_ERR_RESOURCE_IN_USE.
    FakeWorld::Get().event_engine_result = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    EXPECT_EQ(1, FakeWorld::Get().event_engines_running);
    ASSERT_EQ(GC_ERR_SUCCESS, DevClose(device));
    // Closing the device stops the engine even though the event was never unregistered.
    EXPECT_EQ(0, FakeWorld::Get().event_engines_running);
}

// Two events in one GigE Vision EVENT command with extended IDs: 8-byte header, 24-byte records.
std::vector<uint8_t> TwoEventPacket()
{
    // Bytes 4 and 5 hold the payload length in big-endian order: 48 for two records of 24 bytes,
    // without the 8-byte header. The whole packet has 56 bytes, and a change to the number or size
    // of the records has to be matched here.
    std::vector<uint8_t> packet = {0x42, 0x10, 0x00, 0xC0, 0x00, 48, 0x00, 0x01};
    for (uint8_t id : {0x11, 0x22})
    {
        std::vector<uint8_t> record(24, 0);
        // Bytes 0 and 1 of a record hold its own size, 24, in big-endian order, which is what
        // leads from one record to the next.
        record[1] = 24;
        record[3] = id; // event ID, big-endian at record bytes 2..3
        packet.insert(packet.end(), record.begin(), record.end());
    }
    return packet;
}

// Gets from the opaque handle to the C++ device so that tests can deliver events directly. The
// handle is a void pointer, so it is first cast to the common handle base and only then, with a
// check, to the device; a handle of another kind gives null.
GenTLCore::GenTLLocalDevice* DeviceOf(DEV_HANDLE device)
{
    return dynamic_cast<GenTLCore::GenTLLocalDevice*>(static_cast<GenTLCore::GenTLHandle*>(device));
}

TEST_F(Walk, DeviceEventsAreSplitQueuedAndFlushedAtUnregistration)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    const std::vector<uint8_t> packet = TwoEventPacket();
    EXPECT_TRUE(DeviceOf(device)->DeliverRemoteDeviceEvent(packet.data(), packet.size()));
    // A malformed packet is dropped, and the delivery still answers true.
    EXPECT_TRUE(DeviceOf(device)->DeliverRemoteDeviceEvent(packet.data(), 9));

    std::vector<uint8_t> data(600);
    for (uint8_t expected : {0x11, 0x22})
    {
        size_t size = data.size();
        ASSERT_EQ(GC_ERR_SUCCESS, EventGetData(event, data.data(), &size, 1000));
        // Each event arrives as a packet of its own: the 8-byte header plus one 24-byte record
        // makes 32 bytes. The low byte of the event ID, byte 3 of the record, is therefore found
        // at 8 + 3 = 11.
        ASSERT_EQ(32u, size);
        EXPECT_EQ(expected, data[11]);
    }
    // The size was overwritten by the reads above and has to be set again. The time-out shows that
    // the packet cut to 9 bytes, a header and one byte of a record, queued nothing.
    size_t size = data.size();
    EXPECT_EQ(GC_ERR_TIMEOUT, EventGetData(event, data.data(), &size, 10));

    // Two events are left unread on purpose. The new registration must start with an empty queue
    // and not hand out events from the one before.
    DeviceOf(device)->DeliverRemoteDeviceEvent(packet.data(), packet.size());
    ASSERT_EQ(GC_ERR_SUCCESS, GCUnregisterEvent(device, EVENT_REMOTE_DEVICE));
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    size = data.size();
    EXPECT_EQ(GC_ERR_TIMEOUT, EventGetData(event, data.data(), &size, 10));
}

// A consumer that stops reading: the queue stops at its bound and the drops are counted, through
// the custom event information command, while the standard answers count only queued events.
TEST_F(Walk, UnreadDeviceEventsStopAtTheQueueBound)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
    const std::vector<uint8_t> packet = TwoEventPacket();
    const size_t bound = GenTLCore::GenTLRemoteDeviceEvent::max_queued_events;
    // Each packet holds two events, so this delivers bound + 20 events and exactly 20 find no
    // room. The sum works out only while the bound is even; with an odd one the division would
    // round down and 19 would be dropped.
    for (size_t i = 0; i < bound / 2 + 10; ++i)
        ASSERT_TRUE(DeviceOf(device)->DeliverRemoteDeviceEvent(packet.data(), packet.size()));
    INFO_DATATYPE type = 0;
    size_t queued = 0, size = sizeof queued;
    ASSERT_EQ(GC_ERR_SUCCESS, EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &queued, &size));
    EXPECT_EQ(bound, queued);
    uint64_t fired = 0;
    size = sizeof fired;
    ASSERT_EQ(GC_ERR_SUCCESS, EventGetInfo(event, EVENT_NUM_FIRED, &type, &fired, &size));
    // Dropped events do not count as fired: the number stops at the bound although 20 more were
    // delivered.
    EXPECT_EQ(bound, fired);
    const int32_t droppedInfo = GenTLCore::GenTLRemoteDeviceEvent::EVENT_INFO_NUM_DROPPED;
    uint64_t dropped = 0;
    size = sizeof dropped;
    ASSERT_EQ(GC_ERR_SUCCESS, EventGetInfo(event, droppedInfo, &type, &dropped, &size));
    EXPECT_EQ(INFO_DATATYPE_UINT64, type);
    EXPECT_EQ(20u, dropped);
}

// Registration takes the device's one lock; port accesses, list updates of the parent (interface
// lock, then device lock) and the message thread's deliveries (no module lock) run beside it.
// A lock-order fault here hangs the test.
TEST_F(Walk, EventRegistrationRunsBesidePortAccessUpdatesAndDeliveries)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    const std::vector<uint8_t> packet = TwoEventPacket();
    // Only the registrar sets this, after its 200 rounds, so the other three threads keep the
    // pressure up for as long as registrations are going on.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread registrar(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                EVENT_HANDLE event = nullptr;
                // A failed registration skips the unregistration and counts as one failure. Each
                // round must leave the event unregistered, otherwise the next one would be refused
                // as already in use.
                if (GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event) != GC_ERR_SUCCESS ||
                    GCUnregisterEvent(device, EVENT_REMOTE_DEVICE) != GC_ERR_SUCCESS)
                    ++failures;
            }
            done = true;
        });
    std::thread reader(
        [&]
        {
            while (!done)
            {
                // Starts at 1 while the register is expected to read 0, so a read that succeeds
                // without delivering a value is counted as a failure as well.
                uint32_t zero = 1;
                size_t size = sizeof zero;
                if (GCReadPort(device, 0x0F000000, &zero, &size) != GC_ERR_SUCCESS || zero != 0)
                    ++failures;
            }
        });
    std::thread updater(
        [&]
        {
            // The changed flag is optional, so null is passed, and the time-out of 0 keeps the
            // updates coming without a pause.
            while (!done)
                if (IFUpdateDeviceList(iface, nullptr, 0) != GC_ERR_SUCCESS)
                    ++failures;
        });
    std::thread messages(
        [&]
        {
            // The result is ignored because the event is registered only part of the time. What
            // matters is that a delivery may overlap with a registration starting or ending.
            while (!done)
                DeviceOf(device)->DeliverRemoteDeviceEvent(packet.data(), packet.size());
        });
    registrar.join();
    reader.join();
    updater.join();
    messages.join();
    EXPECT_EQ(0, failures.load());
    // 200 starts were matched by 200 stops, so no engine is left running.
    EXPECT_EQ(0, FakeWorld::Get().event_engines_running);
    EXPECT_EQ(GC_ERR_SUCCESS, DevClose(device));
}

TEST_F(Walk, InterfaceThatVanishesWhileOpenStaysUsableUntilClosed)
{
    IF_HANDLE iface = OpenInterface();
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces.clear();
    }
    EXPECT_EQ(1, UpdateInterfaces());
    EXPECT_EQ(0u, NumInterfaces());
    char text[64];
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(GC_ERR_INVALID_ID, TLGetInterfaceInfo(system, "FK_ITF_fk0", INTERFACE_INFO_ID, &type, text, &size));
    IF_HANDLE again = nullptr;
    // As with a vanished device, the open still finds the unpublished module and refuses it
    // because it is open. Only after the close and the next update below does the ID become
    // unknown.
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, TLOpenInterface(system, "FK_ITF_fk0", &again));
    size = sizeof text;
    EXPECT_EQ(GC_ERR_SUCCESS, IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size));
    // The interface can still run its own discovery although the world no longer lists it.
    EXPECT_EQ(GC_ERR_SUCCESS, IFUpdateDeviceList(iface, nullptr, 10));
    ASSERT_EQ(GC_ERR_SUCCESS, IFClose(iface));
    UpdateInterfaces();
    EXPECT_EQ(GC_ERR_INVALID_ID, TLOpenInterface(system, "FK_ITF_fk0", &again));

    // Back again: a new module with the same ID, published at the next update.
    FakeWorld::Get().Reset();
    // The reset brought back the default world, which has an interface with the same ID. The flag
    // is 1 because the published list was empty after the removal.
    EXPECT_EQ(1, UpdateInterfaces());
    ASSERT_EQ(GC_ERR_SUCCESS, TLOpenInterface(system, "FK_ITF_fk0", &again));
}

TEST_F(Walk, InterfaceRegistersWithNothingPublished)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // The cameras go before the interface is opened, so its registers are read with an empty
        // device list behind them.
        FakeWorld::Get().interfaces[0].cameras.clear();
    }
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    EXPECT_EQ(0u, NumDevices(iface));
    struct Case
    {
        uint64_t address;
        uint32_t expected;
    };
    for (const Case& c : {Case{0x10000004, 0}, Case{0x10000008, 0}, Case{0x1000000C, 0}, Case{0x0F000000, 0}})
    {
        // All bits are set beforehand, so a zero can only come from the register. With no device
        // to select, the reads still succeed and give 0 instead of an error.
        uint32_t value = 0xFFFFFFFF;
        size_t size = sizeof value;
        ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, c.address, &value, &size)) << std::hex << c.address;
        EXPECT_EQ(c.expected, value) << std::hex << c.address;
    }
    char id[128] = {'x'};
    size_t size = sizeof id;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(iface, 0x10000010, id, &size));
    // The ID register answers with an empty string when there is nothing to select; the buffer
    // started with 'x', so the zero was written by the read.
    EXPECT_EQ(0, id[0]);
}

// Reads one 32-bit register. A failed read is reported with its address in hex, and the pattern
// returned then matches no expected value, so the caller's comparison fails too.
uint32_t ReadU32(void* port, uint64_t address)
{
    uint32_t value = 0xDEADBEEF;
    size_t size = sizeof value;
    EXPECT_EQ(GC_ERR_SUCCESS, GCReadPort(port, address, &value, &size)) << std::hex << address;
    return value;
}

TEST_F(Walk, SelectorAndStatusRegisters)
{
    // System: selector clamp and the selected interface's ID.
    EXPECT_EQ(0u, ReadU32(system, 0x10000008));
    // No update has run yet, so the system has no interface to name and the ID register must write
    // an empty string over the 'x'.
    char id[128] = {'x'};
    size_t size = sizeof id;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(system, 0x10000010, id, &size));
    EXPECT_EQ(0, id[0]);
    IF_HANDLE iface = OpenInterface();
    const uint32_t seven = 7;
    size = sizeof seven;
    // OpenInterface published one interface, so 7 is clamped to index 0.
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0x10000008, &seven, &size));
    EXPECT_EQ(0u, ReadU32(system, 0x10000008));
    EXPECT_EQ(1u, ReadU32(system, 0x10000004));

    // Local device: access status by open flags, nothing configured for the event thread.
    UpdateDevices(iface);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, IFOpenDevice(iface, DeviceID(iface, 0).c_str(), DEVICE_ACCESS_EXCLUSIVE, &device));
    // Opened with exclusive access, the device shows 5, the same value the interface reports for
    // it further down.
    EXPECT_EQ(5u, ReadU32(device, 0x00000280));
    EXPECT_EQ(1u, ReadU32(device, 0x10000000));
    EXPECT_EQ(0u, ReadU32(device, 0x20000000)); // the branding offers no event engine control
    EXPECT_EQ(0x7FFFFFFFu, ReadU32(device, 0x20000008));
    // The interface reports the selected (open) device as open read/write.
    EXPECT_EQ(5u, ReadU32(iface, 0x1000000C));
    ASSERT_EQ(GC_ERR_SUCCESS, DevClose(device));
    // Closing the device changes the answer from 5 to 1, which means that it is available for
    // reading and writing again. The interface reflects the module's current state without another
    // device update.
    EXPECT_EQ(1u, ReadU32(iface, 0x1000000C));
}

TEST_F(Walk, RediscoveredDeviceKeepsItsModuleAndTakesTheNewData)
{
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    const std::string id = DeviceID(iface, 0);
    // Queries the interface afresh on every call, so the same expression shows the name before and
    // after the rediscovery.
    auto userName = [&] {
        return ReadString([&](char* b, size_t* s) {
            INFO_DATATYPE type = 0;
            return IFGetDeviceInfo(iface, id.c_str(), DEVICE_INFO_USER_DEFINED_NAME, &type, b, s);
        });
    };
    EXPECT_EQ("cam", userName());
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces[0].cameras[0].user_id = "renamed";
    }
    // The flag is 0 because the set of devices is the same; new data on a known device does not
    // count as a list change. A consumer that reads again only on a set flag would miss the new
    // name.
    EXPECT_EQ(0, UpdateDevices(iface));
    EXPECT_EQ(id, DeviceID(iface, 0));
    EXPECT_EQ("renamed", userName());
}

TEST_F(Walk, CandidateWithoutIdentityNeverBecomesADevice)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // Without a MAC address the first camera has nothing to build an ID from. It is skipped
        // without failing the update, and the second camera takes index 0.
        FakeWorld::Get().interfaces[0].cameras[0].mac.clear();
    }
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    ASSERT_EQ(1u, NumDevices(iface));
    EXPECT_EQ("FK_DEV_00:00:5e:00:53:02", DeviceID(iface, 0));
}

TEST_F(Walk, DeviceInformationAnswers)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    INFO_DATATYPE type = 0;
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size));
    EXPECT_EQ(INFO_DATATYPE_UINT64, type);
    // The size is both input and output: it returns the 8 bytes written. It therefore has to be
    // set again before each call, as done below after the attempt with 4 bytes.
    EXPECT_EQ(8u, size);
    EXPECT_EQ(1000000000u, frequency);
    size = 4;
    EXPECT_EQ(GC_ERR_BUFFER_TOO_SMALL, DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size));
    size = sizeof frequency;
    // An unused number in the standard range and the first one of the custom range, 1000, are both
    // answered as not implemented.
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DevGetInfo(device, 10, &type, &frequency, &size));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, DevGetInfo(device, 1000, &type, &frequency, &size));
    const std::string display = ReadString([&](char* b, size_t* s) { return DevGetInfo(device, DEVICE_INFO_DISPLAYNAME, &type, b, s); });
    EXPECT_EQ("FakeVendor FakeCam [00:00:5e:00:53:01]", display);
    const std::string tlType = ReadString([&](char* b, size_t* s) { return IFGetInfo(iface, INTERFACE_INFO_TLTYPE, &type, b, s); });
    EXPECT_EQ("Custom", tlType);
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, IFGetInfo(iface, 3, &type, &frequency, &size));
    int32_t encoding = 0;
    size = sizeof encoding;
    ASSERT_EQ(GC_ERR_SUCCESS, TLGetInfo(system, TL_INFO_CHAR_ENCODING, &type, &encoding, &size));
    EXPECT_EQ(INFO_DATATYPE_INT32, type);
    // 1 is the GenTL value for UTF-8.
    EXPECT_EQ(1, encoding);
}

TEST_F(Walk, DeviceWithoutEventsRefusesRemoteDeviceEvents)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // Set before the interface is opened, so the device is discovered as one that has no
        // events to offer.
        FakeWorld::Get().interfaces[0].cameras[0].has_events = false;
    }
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event));
}

TEST_F(Walk, FailedOpensUndoTheConnection)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // The two cameras fail at different points: the first connects but yields no remote port,
        // and the second refuses the connection itself.
        FakeWorld::Get().interfaces[0].cameras[0].no_remote_port = true;
        FakeWorld::Get().interfaces[0].cameras[1].connect_result = GC_ERR_ACCESS_DENIED;
    }
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(GC_ERR_OUT_OF_MEMORY, IFOpenDevice(iface, DeviceID(iface, 0).c_str(), DEVICE_ACCESS_CONTROL, &device));
    // The connection had been made when the open failed, so it must be undone. The record ends in
    // ":null", unlike the one left by a normal close.
    EXPECT_EQ(std::vector<std::string>{"00:00:5e:00:53:01:null"}, Disconnects());
    EXPECT_EQ(GC_ERR_ACCESS_DENIED,
              IFOpenDevice(iface, DeviceID(iface, 1).c_str(), DEVICE_ACCESS_CONTROL, &device));
    // The refused connection leaves nothing to undo, so the count stays at the one entry of the
    // first camera.
    EXPECT_EQ(1u, Disconnects().size());
}

TEST_F(Walk, MisconfiguredDeviceCannotBeOpened)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        // State 2 shows up as no access and state 1 as busy. The tests below pin down both answers
        // before any open is tried.
        FakeWorld::Get().interfaces[0].cameras[0].state = 2;
        FakeWorld::Get().interfaces[0].cameras[1].state = 1;
    }
    IF_HANDLE iface = OpenInterface();
    UpdateDevices(iface);
    int32_t status = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof status;
    ASSERT_EQ(GC_ERR_SUCCESS,
              IFGetDeviceInfo(iface, DeviceID(iface, 0).c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size));
    EXPECT_EQ(DEVICE_ACCESS_STATUS_NOACCESS, status);
    ASSERT_EQ(GC_ERR_SUCCESS,
              IFGetDeviceInfo(iface, DeviceID(iface, 1).c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size));
    EXPECT_EQ(DEVICE_ACCESS_STATUS_BUSY, status);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(GC_ERR_ACCESS_DENIED, IFOpenDevice(iface, DeviceID(iface, 0).c_str(), DEVICE_ACCESS_CONTROL, &device));
    // The refused open leaves no disconnect behind, as there was no connection to take back.
    EXPECT_TRUE(Disconnects().empty());
}

TEST_F(Walk, DuplicateStreamIDsLeaveOneStream)
{
    {
        std::lock_guard<std::mutex> guard(FakeWorld::Get().mutex);
        FakeWorld::Get().interfaces[0].cameras[0].stream_count = 2;
        // The first camera offers two streams with the same ID, of which one remains, since
        // streams are opened by ID and a second one could not be reached. The second camera has
        // two distinct IDs and keeps both.
        FakeWorld::Get().interfaces[0].cameras[0].duplicate_stream_ids = true;
        FakeWorld::Get().interfaces[0].cameras[1].stream_count = 2;
    }
    IF_HANDLE iface = OpenInterface();
    uint32_t count = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetNumDataStreams(OpenDevice(iface, 0), &count));
    EXPECT_EQ(1u, count);
    DEV_HANDLE second = OpenDevice(iface, 1);
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetNumDataStreams(second, &count));
    EXPECT_EQ(2u, count);
    // Stream selector clamps to the last stream.
    const uint32_t seven = 7;
    size_t size = sizeof seven;
    // With two streams the last index is 1, so the written 7 reads back as 1.
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(second, 0x10000004, &seven, &size));
    uint32_t selector = 0;
    size = sizeof selector;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(second, 0x10000004, &selector, &size));
    EXPECT_EQ(1u, selector);
}

TEST_F(Walk, RemotePortServesTheCameraAndIsHandedOutOnce)
{
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetPort(device, &remote));
    PORT_HANDLE again = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, DevGetPort(device, &again));
    // Asking again gives the same handle and not a second port onto the same camera.
    EXPECT_EQ(remote, again);
    uint32_t urls = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, GCGetNumPortURLs(remote, &urls));
    EXPECT_EQ(1u, urls);
    char xml[64] = {};
    // 20 is the length of "<RegisterDescription" without a terminator. The zeroed buffer supplies
    // the end of the string.
    size_t size = 20;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(remote, 0x10000, xml, &size));
    EXPECT_EQ("<RegisterDescription", std::string(xml));
    // Eight bytes from 0x1FFFC reach to 0x20004. The read has to fail as a whole and not succeed
    // with the part before 0x20000.
    size = 8;
    EXPECT_NE(GC_ERR_SUCCESS, GCReadPort(remote, 0x1FFFC, xml, &size));

    const std::string module = ReadString([&](char* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return GCGetPortInfo(remote, PORT_INFO_MODULE, &type, b, s);
    });
    EXPECT_EQ("Device", module);
    const std::string portId = ReadString([&](char* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return GCGetPortInfo(remote, PORT_INFO_ID, &type, b, s);
    });
    const std::string deviceId = ReadString([&](char* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return DevGetInfo(device, DEVICE_INFO_ID, &type, b, s);
    });
    // The remote port goes by the ID of the device it belongs to.
    EXPECT_EQ(deviceId, portId);
    uint8_t big = 0;
    INFO_DATATYPE type = 0;
    size = 1;
    ASSERT_EQ(GC_ERR_SUCCESS, GCGetPortInfo(remote, PORT_INFO_BIG_ENDIAN, &type, &big, &size));
    EXPECT_EQ(1, big);
    size = 1;
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, GCGetPortInfo(remote, 13, &type, &big, &size));
}

TEST_F(Walk, SystemInformationAndTestRegisters)
{
    const std::string core = ReadString([&](char* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return TLGetInfo(system, 3300, &type, b, s);
    });
    EXPECT_EQ("gentl_core", core);
    uint32_t minor = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof minor;
    ASSERT_EQ(GC_ERR_SUCCESS, TLGetInfo(system, TL_INFO_GENTL_VER_MINOR, &type, &minor, &size));
    EXPECT_EQ(5u, minor);
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, TLGetInfo(system, 999, &type, &minor, &size));
    EXPECT_EQ(GC_ERR_NOT_IMPLEMENTED, TLGetInfo(system, 1000, &type, &minor, &size));

    const uint32_t word = 0x1234;
    size = sizeof word;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0xE0000004, &word, &size));
    uint32_t back = 0;
    size = sizeof back;
    // The value is written at one address and read back from another, so this checks a loop-back
    // between two registers and not a plain memory cell.
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(system, 0xE000000C, &back, &size));
    EXPECT_EQ(0x1234u, back);

    // The module event of register 1027 carries the written value.
    EVENT_HANDLE event = nullptr;
    // Registered before the write, so the event that the write triggers has a queue to go to.
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(system, EVENT_MODULE, &event));
    const uint32_t any_value = 1;
    const uint32_t five = 5;
    size = sizeof five;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0xE0000080, &five, &size));
    size_t queued = 0;
    size = sizeof queued;
    ASSERT_EQ(GC_ERR_SUCCESS, EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &queued, &size));
    EXPECT_EQ(1u, queued);

    // The error-event and text loop-back test registers.
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(system, EVENT_ERROR, &errors));
    size = sizeof any_value;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0xE0000000, &any_value, &size));
    size = sizeof queued;
    ASSERT_EQ(GC_ERR_SUCCESS, EventGetInfo(errors, EVENT_NUM_IN_QUEUE, &type, &queued, &size));
    // The write succeeds itself and only raises an error event, which is counted in the queue of
    // EVENT_ERROR and not in that of the module event above.
    EXPECT_EQ(1u, queued);
    char text[32] = "hello";
    size = sizeof text;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0xE0000020, text, &size));
    char echoed[32] = {};
    size = sizeof echoed;
    ASSERT_EQ(GC_ERR_SUCCESS, GCReadPort(system, 0xE0000060, echoed, &size));
    EXPECT_EQ("hello", std::string(echoed));

    // The update register never fails, even when discovery does.
    FakeWorld::Get().list_interfaces_result = GC_ERR_IO;
    const uint32_t any = 1;
    size = sizeof any;
    EXPECT_EQ(GC_ERR_SUCCESS, GCWritePort(system, 0x10000000, &any, &size));
    // Nothing was published earlier in this test, and the failed discovery adds nothing. The
    // failure shows only in the count, as the write reported success.
    EXPECT_EQ(0u, NumInterfaces());
}

// --- many start/stop cycles while a consumer waits ------------------------------------------

TEST_F(Walk, StartStopCyclesWithAWaitingConsumer)
{
    // Set before the stream is opened. The stream then makes frames by itself, with no calls to
    // Produce from the test.
    FakeWorld::Get().stream_settings.free_run = true;
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    DS_HANDLE stream = OpenStream(device);
    AnnounceAndQueue(stream, 3);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> received{0};
    std::thread consumer([&] {
        while (!done)
        {
            // The short wait of 5 ms lets the thread look at the done flag often, also while
            // acquisition is stopped and no frame comes.
            BUFFER_HANDLE buffer = Next(event, 5);
            if (buffer == nullptr)
                continue;
            ++received;
            // The result is ignored because a stop or flush on the main thread may come between
            // the delivery and this call.
            DSQueueBuffer(stream, buffer);
        }
    });
    // Fifty cycles, and more until a frame reached the consumer: a busy machine may not run the
    // stream or the consumer within the first ones (the later cycles give them longer).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The first 50 cycles always run. Further ones run only while no frame has arrived, and no new
    // one starts after 60 seconds, so a stream that never delivers fails the check below instead
    // of looping forever.
    for (int cycle = 0; cycle < 50 || (received.load() == 0 && std::chrono::steady_clock::now() < giveUp);
         ++cycle)
    {
        ASSERT_EQ(GC_ERR_SUCCESS, DSStartAcquisition(stream, 0, GENTL_INFINITE)) << cycle;
        // The first 50 cycles last half a millisecond each, about 25 ms of streaming in all, to
        // get stops close behind starts. The extra ones last 20 ms to give a slow machine time for
        // a frame.
        std::this_thread::sleep_for(std::chrono::microseconds(cycle < 50 ? 500 : 20000));
        ASSERT_EQ(GC_ERR_SUCCESS, DSStopAcquisition(stream, 0)) << cycle;
        // Puts all buffers back into the input pool, including those delivered but not yet
        // fetched. Otherwise later cycles could start with fewer and fewer free buffers.
        ASSERT_EQ(GC_ERR_SUCCESS, DSFlushQueue(stream, ACQ_QUEUE_ALL_TO_INPUT)) << cycle;
    }
    done = true;
    // The consumer uses the event and the stream, so it has to be finished before the device, and
    // the stream with it, is closed.
    consumer.join();
    EXPECT_GT(received.load(), 0u);
    EXPECT_EQ(GC_ERR_SUCCESS, DevClose(device));
}

} // namespace
} // namespace FakeTL
