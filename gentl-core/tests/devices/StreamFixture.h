// A data stream over the fake transport, opened the way the service layer opens it, with the
// consumer's side of announce, queue and the new-buffer event at hand.
#pragma once

#include "FakeBranding.h"
#include "FakeStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace FakeTL
{

using namespace GenTLCore;
using namespace GenTL;

// Waits for a condition the delivery thread brings about; false when it never comes.
inline bool WaitUntil(const std::function<bool()>& condition)
{
    // The steady clock is not moved by changes of the system time. The condition is tested before
    // the deadline, so one that already holds returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tests call OpenStream first, since the other helpers go through the stream or event it sets,
// then Announce, QueueAll and Next. The acquisition itself is started by the test.
class StreamFixture : public ::testing::Test
{
protected:
    void SetUp() override { branding = &InstallFakeBranding(); }

    // The event is closed before the stream it came from. Both checks are needed because a test
    // may end without a successful OpenStream.
    void TearDown() override
    {
        if (event)
            event->Close();
        if (stream)
            stream->Close();
    }

    void OpenStream(const FakeStreamSettings& settings = FakeStreamSettings())
    {
        stream = MakeSharedPointer<FakeDataStream>(SharedPointer<StreamTag>(new FakeStreamTag("cam1", "S0")),
                                                   settings);
        stream->PostConstruct();
        ASSERT_EQ(0, stream->Open());
        SharedPointer<GenTLEvent> registered;
        ASSERT_EQ(0, stream->GetEventToRegister(EVENT_NEW_BUFFER, registered));
        ASSERT_EQ(0, registered->Open());
        // Stored only once it is open, so after an earlier failure the member stays null and
        // TearDown skips it. A failed ASSERT leaves just this helper, not the calling test.
        event = registered;
    }

    std::vector<void*> Announce(size_t count, size_t size = 64)
    {
        std::vector<void*> handles;
        for (size_t i = 0; i < count; ++i)
        {
            SharedPointer<GenTLBuffer> buffer;
            // The user pointer is a distinct marker for each buffer of a call, not real memory:
            // the third buffer gets 0x1002.
            EXPECT_EQ(0, stream->AllocAndAnnounceBufferToOpen(size, reinterpret_cast<void*>(0x1000 + i), buffer));
            // Holding a reference keeps the object behind the raw handle alive until the fixture
            // is destroyed.
            buffers.push_back(buffer);
            // The cast to the base class comes before the conversion to void*, because a void* has
            // lost its type and must be turned back into the same pointer type it was made from.
            handles.push_back(static_cast<GenTLHandle*>(buffer.Get()));
        }
        return handles;
    }

    void QueueAll(const std::vector<void*>& handles)
    {
        for (void* handle : handles)
            ASSERT_EQ(0, stream->QueueBuffer(handle));
    }

    // The next buffer of the output queue, or null when none comes in time.
    void* Next(uint64_t timeoutMs = 5000)
    {
        S_EVENT_NEW_BUFFER record{};
        size_t size = sizeof record;
        // A timeout and any other failure both end up as null, so a test cannot tell them apart
        // here.
        if (event->GetData(&record, &size, timeoutMs) != 0)
            return nullptr;
        return record.BufferHandle;
    }

    // Checks the frame number reported for the buffer against the first eight bytes of its image,
    // so the buffer and the frame must each be at least eight bytes long.
    uint64_t FrameOf(void* handle)
    {
        uint64_t frame = 0;
        int32_t type = 0;
        size_t size = sizeof frame;
        EXPECT_EQ(0, stream->GetBufferInfo(handle, BUFFER_INFO_FRAMEID, &type, &frame, &size));
        // The camera wrote the number into the image too.
        void* base = nullptr;
        size = sizeof base;
        EXPECT_EQ(0, stream->GetBufferInfo(handle, BUFFER_INFO_BASE, &type, &base, &size));
        uint64_t written = 0;
        std::memcpy(&written, base, sizeof written);
        EXPECT_EQ(frame, written);
        return frame;
    }

    uint64_t InfoU64(int32_t cmd)
    {
        uint64_t value = 0;
        int32_t type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(0, stream->GetStreamInfo(cmd, &type, &value, &size));
        return value;
    }

    bool InfoBool(int32_t cmd)
    {
        uint8_t value = 0;
        int32_t type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(0, stream->GetStreamInfo(cmd, &type, &value, &size));
        return value != 0;
    }

    bool BufferFlag(void* handle, int32_t cmd)
    {
        uint8_t value = 0;
        int32_t type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(0, stream->GetBufferInfo(handle, cmd, &type, &value, &size));
        return value != 0;
    }

    // Hands the status back instead of expecting success, so tests can also check writes that are
    // refused.
    int32_t WriteReg(uint64_t address, uint32_t value)
    {
        uint64_t size = sizeof value;
        return stream->WritePort(address, &value, &size);
    }

    uint32_t ReadReg(uint64_t address)
    {
        // A conspicuous start value keeps a read that succeeds without writing from passing as
        // zero.
        uint32_t value = 0xDEADBEEF;
        uint64_t size = sizeof value;
        EXPECT_EQ(0, stream->ReadPort(address, &value, &size));
        return value;
    }

    // Not owned. SetUp installs a new branding for each test, so switches flipped in one test do
    // not carry over.
    FakeBranding* branding = nullptr;
    SharedPointer<FakeDataStream> stream;
    SharedPointer<GenTLEvent> event;
    std::vector<SharedPointer<GenTLBuffer>> buffers;
};

constexpr uint64_t reg_buffer_handling_mode = 0x10000008;
constexpr uint64_t reg_acquisition_active = 0x1000000C;
constexpr uint64_t reg_aux_buffer_count = 0x20000010;

} // namespace FakeTL
