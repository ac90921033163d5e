// What a consumer got of a camera's stream, frame by frame, and the verdict on it against what
// the receiver counted; for the stream tests of the protocol library and of the producer.
//
// The kit promises that every block the camera sent is delivered whole (with the camera's
// pixels, which a test checks as it takes each frame), delivered incomplete and counted under a
// reason, or counted lost, in block order and once. It does not promise that the host keeps up.
// Where the receiver counted that it did not (datagrams the host dropped before the receiver
// read them, blocks that found no free buffer or were pushed out for want of one), a frame may
// come incomplete or not at all so long as it is counted: the verdict says so and checks the
// counts instead of the frames. Where nothing of the kind was counted, a test that paced its
// camera for the host and gave the receiver buffers and time expects every frame whole and in
// order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace kelva::testbed
{

// What the receiver counted over an acquisition.
struct ReceiverCounts
{
    uint64_t hostDrops = 0;         // datagrams the host dropped before the receiver read them
    uint64_t withoutBuffer = 0;     // blocks that found no free buffer, or were pushed out for want of one
    uint64_t incompleteCounted = 0; // blocks delivered incomplete, each counted under a reason
    uint64_t lost = 0;              // blocks of the camera counted as never delivered
    std::string reasons;            // the incomplete blocks by reason, for the messages

    bool hostFellBehind() const { return hostDrops != 0 || withoutBuffer != 0; }

    // Those of several acquisitions together.
    ReceiverCounts& operator+=(const ReceiverCounts& other)
    {
        hostDrops += other.hostDrops;
        withoutBuffer += other.withoutBuffer;
        incompleteCounted += other.incompleteCounted;
        lost += other.lost;
        reasons += (reasons.empty() ? "" : "; ") + other.reasons;
        return *this;
    }

    std::string describe() const
    {
        return "host dropped " + std::to_string(hostDrops) + " datagrams, " + std::to_string(withoutBuffer) +
               " blocks without a free buffer, " + std::to_string(lost) + " blocks counted lost, " +
               std::to_string(incompleteCounted) + " incomplete blocks counted (" + reasons + ")";
    }
};

class FrameLedger
{
public:
    // 16-bit block ids skip 0 when they wrap; extended ones run on.
    explicit FrameLedger(bool extendedIds = false) : extended_(extendedIds) {}

    // The id of the camera's first block in the acquisition, when the test knows it: blocks
    // before the first frame delivered were lost before the receiver saw any (no block shows
    // them missing, so only the camera knows of them).
    void cameraStartsAt(uint64_t id) { first_ = id; }

    // A frame the consumer got, in the order it got them.
    void delivered(uint64_t id, bool whole)
    {
        if (!ids_.empty())
        {
            const uint64_t previous = ids_.back();
            const uint64_t steps = stepsFrom(previous, id);
            if (steps == 0)
                outOfOrder_ += " " + std::to_string(previous) + " -> " + std::to_string(id);
            else
                skipped_ += steps - 1;
        }
        else if (first_ != 0)
        {
            if (id == first_)
                leading_ = 0;
            else if (const uint64_t steps = stepsFrom(first_, id))
                leading_ = steps;
            else
                outOfOrder_ += " a first frame " + std::to_string(id) + " before the camera's first " +
                               std::to_string(first_);
        }
        ids_.push_back(id);
        if (!whole)
            incompleteIds_.push_back(id);
    }

    size_t frames() const { return ids_.size(); }
    size_t incomplete() const { return incompleteIds_.size(); }
    size_t whole() const { return ids_.size() - incompleteIds_.size(); }
    // Block ids of the camera that fell between two delivered frames.
    uint64_t skipped() const { return skipped_; }
    const std::vector<uint64_t>& ids() const { return ids_; }
    std::set<uint64_t> wholeIds() const
    {
        std::set<uint64_t> whole(ids_.begin(), ids_.end());
        for (uint64_t id : incompleteIds_)
            whole.erase(id);
        return whole;
    }

    std::string describe() const
    {
        std::string text = std::to_string(frames()) + " frames, ids";
        for (uint64_t id : ids_)
            text += " " + std::to_string(id);
        text += "; incomplete:";
        for (uint64_t id : incompleteIds_)
            text += " " + std::to_string(id);
        text += "; " + std::to_string(skipped_) + " ids skipped";
        if (leading_)
            text += ", " + std::to_string(leading_) + " before the first";
        return text;
    }

    // The contract: each frame follows the one before (a block goes out once, in block order),
    // each incomplete frame is counted under a reason and each id skipped is counted lost.
    void expectCounted(const ReceiverCounts& counts) const
    {
        EXPECT_TRUE(outOfOrder_.empty())
            << "frames out of block order or twice:" << outOfOrder_ << "; " << describe();
        EXPECT_LE(uint64_t(incomplete()), counts.incompleteCounted)
            << "an incomplete frame not counted under a reason; " << describe() << "; " << counts.describe();
        EXPECT_LE(skipped_, counts.lost)
            << "an id skipped without being counted lost; " << describe() << "; " << counts.describe();
    }

    // The contract, and unless the receiver counted that the host fell behind, every frame whole
    // but the `madeIncomplete` the test's own faults leave so, and no id missing.
    void expectWholeUnlessHostFellBehind(const ReceiverCounts& counts, size_t madeIncomplete = 0) const
    {
        expectCounted(counts);
        if (!counts.hostFellBehind())
        {
            EXPECT_EQ(incomplete(), madeIncomplete) << "the host kept up, yet frames came incomplete; "
                                                    << describe() << "; " << counts.describe();
            EXPECT_EQ(skipped_ + leading_, 0u)
                << "the host kept up, yet ids are missing; " << describe() << "; " << counts.describe();
        }
        else if (incomplete() != madeIncomplete || skipped_ + leading_ != 0)
            std::cout << "[   NOTE   ] the host fell behind (" << counts.describe()
                      << "): frames checked against the counts; " << describe() << "\n";
    }

    // Over an acquisition whose camera sent exactly `sent` blocks and stopped on its own: each was
    // delivered or counted lost. A block lost whole at the end, which no later block shows
    // missing, only the camera knows of: that needs the host to have fallen behind.
    void expectEveryBlockAccounted(uint64_t sent, const ReceiverCounts& counts) const
    {
        if (!counts.hostFellBehind())
        {
            EXPECT_EQ(frames() + counts.lost, sent) << describe() << "; " << counts.describe();
        }
        else
        {
            EXPECT_LE(frames() + counts.lost, sent) << describe() << "; " << counts.describe();
        }
    }

private:
    // How many ids on from `from` `to` is; 0 when it is not after it.
    uint64_t stepsFrom(uint64_t from, uint64_t to) const
    {
        if (extended_ || to > from)
            return to > from ? to - from : 0;
        // A 16-bit id that wrapped: 0xFFFF is followed by 1.
        if (from <= 0xFFFF && to >= 1 && from - to > 0x8000)
            return (0xFFFF - from) + to;
        return 0;
    }

    bool extended_;
    uint64_t first_ = 0;
    std::vector<uint64_t> ids_;
    std::vector<uint64_t> incompleteIds_;
    uint64_t skipped_ = 0;
    uint64_t leading_ = 0;
    std::string outOfOrder_;
};

} // namespace kelva::testbed
