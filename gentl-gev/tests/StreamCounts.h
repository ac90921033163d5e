// What the producer's data stream counted of its acquisition, as FrameLedger.h weighs it.
#pragma once

#include "Cti.h"
#include "FrameLedger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelva_test
{

// Incomplete blocks the stream counted so far, by reason (stream info 5492..5498: host
// dropped, budget spent, pushed out, unanswered, answers after the time-out, not asked for,
// stopped).
inline std::vector<uint64_t> IncompleteCounts(Cti& tl, void* stream)
{
    std::vector<uint64_t> counts;
    for (int32_t cmd = 5492; cmd <= 5498; ++cmd)
    {
        uint64_t value = 0;
        GenTL::INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(tl.DSGetInfo(stream, cmd, &type, &value, &size), GenTL::GC_ERR_SUCCESS) << tl.LastError();
        EXPECT_EQ(type, GenTL::INFO_DATATYPE_UINT64);
        counts.push_back(value);
    }
    return counts;
}

// The counts by reason, named.
inline std::string IncompleteReasons(const std::vector<uint64_t>& counts)
{
    static const char* const names[] = {
        "host dropped", "budget spent", "pushed out", "unanswered", "answers after the time-out",
        "not asked",    "stopped"};
    std::string text;
    for (size_t i = 0; i < counts.size() && i < 7; ++i)
        text += std::string(i ? ", " : "") + names[i] + " " + std::to_string(counts[i]);
    return text;
}

inline std::string DescribeIncomplete(const std::vector<uint64_t>& counts)
{
    return "incomplete blocks counted: " + IncompleteReasons(counts);
}

// What the stream counted of its acquisition so far, read before the stop: a stop counts the
// blocks the camera sent on after the consumer's last grab as lost. Blocks the consumer never
// got go to STREAM_INFO_NUM_UNDERRUN (the standard's frames lost for want of a queued buffer;
// here blocks lost whole as well); a block pushed out for want of a free record (5494) shows
// that the consumer fell behind too.
inline kelva::testbed::ReceiverCounts StreamCounts(Cti& tl, void* stream)
{
    kelva::testbed::ReceiverCounts c;
    GenTL::INFO_DATATYPE type = 0;
    size_t size = sizeof c.hostDrops;
    EXPECT_EQ(tl.DSGetInfo(stream, 5491, &type, &c.hostDrops, &size), GenTL::GC_ERR_SUCCESS)
        << tl.LastError();
    size = sizeof c.lost;
    EXPECT_EQ(tl.DSGetInfo(stream, GenTL::STREAM_INFO_NUM_UNDERRUN, &type, &c.lost, &size),
              GenTL::GC_ERR_SUCCESS)
        << tl.LastError();
    const std::vector<uint64_t> reasons = IncompleteCounts(tl, stream);
    for (uint64_t n : reasons)
        c.incompleteCounted += n;
    c.withoutBuffer = c.lost + reasons[2];
    c.reasons = IncompleteReasons(reasons);
    return c;
}

} // namespace kelva_test
