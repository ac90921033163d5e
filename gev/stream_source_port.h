// Which UDP source port may feed a camera's stream. Datagrams from the camera's address but from
// another port (a second sender on the camera, or forged ones) never reach the packet engine.
//
// A camera that reports its stream channel source port is held to it. One that does not has its
// port learned from its stream, and what was learned holds while the stream channel is open:
// - Until then, a port is chosen by its second packet of one block when one of the two is a
//   payload packet (a leader and a payload packet, or two payload packets, in either order);
//   the first is held back and handed on before the second. Floods of leaders, of leaders and
//   trailers, or of single payload packets never choose a port, and the camera's first block
//   loses nothing to the wait.
//   (Whoever sends a block's leader and payload from the camera's address before the camera
//   does takes that acquisition, but is not learned unless it sends whole blocks.)
// - The chosen port is learned once it completed a block on its own: its leader, every payload
//   packet up to its trailer and the trailer, resent ones included (a resent packet answers a
//   request only the camera's stream channel knows of). A port chosen but never confirmed is
//   forgotten at the end of the acquisition.
// Every datagram that is not handed on is counted as refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class source_verdict : uint8_t
{
    take,    // hand the datagram to the engine
    chosen,  // the port was chosen now: hand on the held datagram, then this one
    held,    // kept back until a port is chosen (refused if its port is not)
    refused, // not from the stream's port
};

class stream_source_guard
{
public:
    // `known`: the reported port, else the one learned earlier on this channel, else 0.
    // `refused` counts what is not handed on.
    stream_source_guard(uint16_t known, std::atomic<uint64_t>& refused);

    source_verdict admit(const uint8_t* data, size_t size, uint16_t port, uint64_t arrival_us);

    // After `chosen`: the port's packet held back, to be handed on first.
    const uint8_t* held_data() const { return held_.data(); }
    size_t held_size() const { return held_.size(); }
    uint64_t held_arrival_us() const { return held_arrival_; }

    // The port that feeds the stream (known, or chosen), 0 while none.
    uint16_t port() const { return port_; }
    // True once the port is reported, learned earlier or confirmed by a whole block.
    bool confirmed() const { return confirmed_; }
    // True exactly once: at the datagram that confirmed a chosen port.
    bool take_confirmation();

    // The acquisition ends: what is still held back is refused.
    void finish();

    static constexpr size_t kCandidates = 16;            // ports watched before one is chosen
    static constexpr uint32_t kMaxWatchedIds = 1u << 20; // larger blocks never confirm a port

private:
    struct candidate
    {
        uint16_t port = 0; // 0: free
        bool extended = false;
        uint64_t block = 0;
        uint32_t packet = 0;
        bool payload = false; // the held packet is a payload packet
        uint64_t last_use = 0;
        uint64_t arrival = 0;
        std::vector<uint8_t> first; // the held datagram
    };
    void drop(candidate& c);

    // The latest block of the chosen port (resent packets of others leave it alone).
    struct block_watch
    {
        bool active = false;
        bool extended = false;
        uint64_t block = 0;
        bool leader = false;
        uint32_t trailer_id = 0; // 0: no trailer yet
        uint32_t payloads = 0;   // distinct payload ids below the trailer's
        std::vector<bool> seen;
    };

    source_verdict choose(const uint8_t* data, size_t size, uint16_t port, uint64_t arrival_us);
    void watch(const uint8_t* data, size_t size);

    std::atomic<uint64_t>& refused_;
    uint16_t port_ = 0;
    bool confirmed_ = false;
    bool confirmed_now_ = false;
    candidate candidates_[kCandidates];
    uint64_t uses_ = 0;
    std::vector<uint8_t> held_;
    uint64_t held_arrival_ = 0;
    block_watch watch_;
};
