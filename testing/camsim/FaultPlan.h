// Deterministic stream and control faults, chosen by command-line options and a seed.
#pragma once

#include <cstdint>
#include <random>

namespace kelva::camsim
{

struct FaultOptions
{
    uint64_t seed = 1;
    double dropRatio = 0;          // share (0..1) of first transmissions dropped at random
    bool dropResent = false;       // resent packets are dropped at the same ratio
    uint32_t dropEvery = 0;        // drop every n-th payload packet
    uint32_t burstLength = 0;      // drop `burstLength` payload packets in a row ...
    uint32_t burstEvery = 0;       // ... every `burstEvery` payload packets
    uint32_t dropLeaderEvery = 0;  // drop the leader of every n-th block
    uint32_t dropTrailerEvery = 0; // drop the trailer of every n-th block
    uint32_t reorderEvery = 0;     // swap every n-th payload packet with the one after it
    uint32_t duplicateEvery = 0;   // send every n-th payload packet twice
    bool refuseResend = false;     // answer every resend request with "packet unavailable"
    uint32_t resendDelayMs = 0;    // answer resend requests this long after they came
    uint32_t stopMidFrame = 0;     // stop the stream half-way through block n of an acquisition
    int64_t gvcpSilentAfterMs = -1; // stop answering GVCP this long after start (-1: never)
    uint16_t strayPort = 0;         // a second sender on the camera's address, from this source port ...
    uint32_t strayAhead = 2;        // ... sends the payload of the block this many ahead, bytes inverted
    uint16_t streamPortStep = 0;    // at each acquisition's end the stream moves to the port this far above
};

// What happens to one first transmission of a stream packet.
enum class PacketFate
{
    Send,
    Drop,
    Duplicate,
    SwapWithNext, // hold back and send after the following packet
};

class FaultPlan
{
public:
    explicit FaultPlan(const FaultOptions& o) : o_(o), rng_(o.seed), otherRng_(o.seed ^ 0x9E3779B97F4A7C15ull),
          resentRng_(o.seed ^ 0xC2B2AE3D27D4EB4Full)
    {
    }
    const FaultOptions& options() const { return o_; }

    // Payload packets are counted over the whole run, so the pattern does not restart per block.
    PacketFate payloadPacket();
    // Leaders and trailers (the stream's thread) and resent packets (the resend thread, with
    // --drop-resent): only the random drop applies to them, each from a generator of its own.
    PacketFate otherPacket() { return draw(otherRng_); }
    PacketFate resentPacket() { return o_.dropResent ? draw(resentRng_) : PacketFate::Send; }
    bool dropLeader(uint64_t blockCounter) const { return hits(o_.dropLeaderEvery, blockCounter); }
    bool dropTrailer(uint64_t blockCounter) const { return hits(o_.dropTrailerEvery, blockCounter); }
    // Block counter is 1-based within the acquisition.
    bool stopInBlock(uint64_t blockCounter) const { return o_.stopMidFrame != 0 && blockCounter == o_.stopMidFrame; }

private:
    static bool hits(uint32_t every, uint64_t n) { return every != 0 && n % every == 0; }
    FaultOptions o_;
    std::mt19937_64 rng_;
    std::mt19937_64 otherRng_;
    std::mt19937_64 resentRng_;
    PacketFate draw(std::mt19937_64& rng) const;
    uint64_t payloadCount_ = 0;
};

} // namespace kelva::camsim
