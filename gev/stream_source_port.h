// Which UDP source port may feed a camera's stream. Datagrams from the camera's address but from
// another port (a second sender on the camera, or forged ones) never reach the packet engine.
//
// A camera that reports its stream channel source port is held to it. One that does not has its
// port chosen at each acquisition start, so that a camera opening a new stream socket per
// acquisition streams in every one, and a sender that forged its way into one acquisition does
// not keep the next:
// - With no port learned earlier, a port is chosen by its second packet of one block when one of
//   the two is a payload packet (a leader and a payload packet, or two payload packets, in
//   either order); the first is held back and handed on before the second. Floods of leaders,
//   of leaders and trailers, or of single payload packets never choose a port, and the camera's
//   first block loses nothing to the wait. (Whoever sends a block's leader and payload from the
//   camera's address before the camera does takes that acquisition.)
// - A port learned earlier on the channel feeds the stream from the start and keeps it once it
//   delivers. Until it does, a port that meets the rule above is held back whole (bounded) and
//   the camera is asked to resend one of its packets: only the camera's stream channel answers a
//   request it was sent, so the port the answer comes from takes the stream (the held datagrams
//   first), whichever it is. Without an answer within the wait (resend off, or a camera that
//   does not answer), the held port takes the stream if it still sends once the wait is over;
//   if it went quiet it is dropped and the next port to meet the rule is chosen.
// - The port taken is learned once it completed a block on its own (its leader, every payload
//   packet up to its trailer and the trailer, resent ones included) or answered the request;
//   the next acquisition starts with it.
// Every datagram that is not handed on is counted as refused, except the answer to the guard's
// own request (not the engine's to have).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gvsp_packets.h"

enum class source_verdict : uint8_t
{
    take,     // hand the datagram to the engine
    chosen,   // a port was taken now: hand on the released datagrams, then this one
    answered, // this datagram answered the guard's request: hand on the released datagrams only
    held,     // kept back until a port is taken (refused if its port is not)
    refused,  // not from the stream's port
};

// How the port that feeds the stream was found.
enum class source_basis : uint8_t
{
    none,     // no port yet
    reported, // the camera reports it
    learned,  // learned on this channel in an earlier acquisition
    chosen,   // two packets of one block, with no port learned earlier
    answered, // it answered the request made while the learned port sent nothing
    waited,   // it kept sending while the learned port sent nothing, and no answer came
};

// Datagrams kept back, with their parsed headers.
class held_datagrams
{
public:
    struct entry
    {
        gvsp::Header header;
        size_t offset = 0;
        size_t size = 0;
        uint64_t arrival_us = 0;
    };
    void push(const gvsp::Header& h, const uint8_t* data, size_t size, uint64_t arrival_us);
    void append(const held_datagrams& other);
    void clear();
    size_t count() const { return entries_.size(); }
    size_t bytes() const { return bytes_.size(); }
    const entry& at(size_t i) const { return entries_[i]; }
    const uint8_t* data(size_t i) const { return bytes_.data() + entries_[i].offset; }
    void swap(held_datagrams& other);

private:
    std::vector<uint8_t> bytes_;
    std::vector<entry> entries_;
};

class stream_source_guard
{
public:
    // Asks the camera to resend one packet; false when the request could not go. `sent_us`: when
    // it went (the clock of the arrival stamps).
    using probe_sender = std::function<bool(uint64_t block, uint32_t packet, bool extended, uint64_t& sent_us)>;

    // `reported`: the port the camera reports, else 0. `learned`: the port learned earlier on
    // this channel, else 0. `refused` counts what is not handed on. `probe`: asks the camera to
    // resend (empty: never asked). `wait_us`: how long an answer, or the learned port, is waited
    // for.
    stream_source_guard(uint16_t reported, uint16_t learned, std::atomic<uint64_t>& refused,
                        probe_sender probe = {}, uint64_t wait_us = 200000);

    // `h`: the datagram's parsed header, null when it is too short for one.
    source_verdict admit(const gvsp::Header* h, const uint8_t* data, size_t size, uint16_t port,
                         uint64_t arrival_us)
    {
        if (port == port_ && steady_)
            return source_verdict::take;
        return admit_slowly(h, data, size, port, arrival_us);
    }

    // After `chosen` or `answered`: the datagrams to hand on first, in order (valid until the
    // next admit or clear_released).
    const held_datagrams& released() const { return released_; }
    // They were handed on: their memory goes.
    void clear_released() { held_datagrams().swap(released_); }

    // The port that feeds the stream (reported, learned, or taken), 0 while none.
    uint16_t port() const { return port_; }
    source_basis basis() const { return basis_; }
    // True once the port is reported, learned earlier or confirmed in this acquisition.
    bool confirmed() const { return confirmed_; }
    // True exactly once: at the datagram that confirmed a port taken in this acquisition.
    bool take_confirmation();
    // True exactly once: at the datagram with which a port was taken in this acquisition.
    bool take_choice();
    // The port of the first datagram refused in this acquisition, 0 while none was.
    uint16_t first_refused_port() const { return first_refused_port_; }

    // The acquisition ends: what is still held back is refused.
    void finish();

    static constexpr size_t kCandidates = 16;            // ports watched before one is chosen
    static constexpr uint32_t kMaxWatchedIds = 1u << 20; // larger blocks never confirm a port
    static constexpr size_t kMaxHeldBytes = 16u << 20;   // a contending port's datagrams kept back

private:
    struct candidate
    {
        uint16_t port = 0; // 0: free
        bool payload = false; // the held packet is a payload packet
        uint64_t last_use = 0;
        held_datagrams first; // the held datagram
    };

    // The latest block of the port being confirmed (resent packets of others leave it alone).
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

    // The request made while the learned port sent nothing.
    struct probe_request
    {
        bool open = false;
        bool extended = false;
        uint64_t block = 0;
        uint32_t packet = 0;
        uint64_t sent_us = 0;
        uint64_t until_us = 0; // answers after this go to the engine as any other
    };

    source_verdict admit_slowly(const gvsp::Header* h, const uint8_t* data, size_t size, uint16_t port,
                                uint64_t arrival_us);
    source_verdict choose(const gvsp::Header& h, const uint8_t* data, size_t size, uint16_t port,
                          uint64_t arrival_us);
    source_verdict contend(const gvsp::Header& h, const uint8_t* data, size_t size, uint16_t port,
                           uint64_t arrival_us);
    bool answers_probe(const gvsp::Header& h, uint64_t arrival_us) const;
    void take(uint16_t port, source_basis basis);
    void refuse(uint16_t port, uint64_t count = 1);
    void drop(candidate& c);
    void drop_candidates();
    void drop_contender();
    void watch(const gvsp::Header& h);
    void watch_released();
    void update_steady() { steady_ = settled_ && confirmed_ && !probe_.open; }

    std::atomic<uint64_t>& refused_;
    probe_sender probe_sender_;
    const uint64_t wait_us_;
    uint16_t port_ = 0;
    source_basis basis_ = source_basis::none;
    bool settled_ = false;   // the port feeds the stream for the rest of the acquisition
    bool steady_ = false;    // settled and confirmed, no request open: every datagram of the port is taken
    bool confirmed_ = false;
    bool confirmed_now_ = false;
    bool chosen_now_ = false;
    bool contest_over_ = false; // the learned port's wait ended without an answer: choose as with none
    uint16_t first_refused_port_ = 0;
    candidate candidates_[kCandidates];
    uint64_t uses_ = 0;
    uint16_t contender_ = 0;
    uint64_t contest_start_us_ = 0;
    held_datagrams contest_;
    probe_request probe_;
    held_datagrams released_;
    block_watch watch_;
};
