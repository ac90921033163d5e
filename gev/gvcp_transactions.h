// Waiting for the acknowledge of one GVCP command: shared by the register and memory
// transactions and the action command.
#pragma once

#include "camera_tables.h"
#include "gvcp_packets.h"
#include "os_func.h"

#include <cstddef>
#include <cstdint>

namespace gvcp
{
// Bounds that keep a camera (or a host using its address) from holding a transaction for ever.
constexpr uint32_t kMaxStaleRestarts = 16;        // answers with another id that restart the wait
constexpr uint32_t kMaxPendingBudgetMs = 120000;  // total time PENDING_ACKs may add to one call

enum class WaitEvent
{
    Timeout,        // the current wait ran out
    SocketError,    // waiting failed
    ReceiveError,   // receiving failed
    Stale,          // an answer of another transaction (the wait restarted while the bound allows)
    Pending,        // PENDING_ACK (the wait extended while the budget allows)
    Final,          // the transaction's answer: ack().kind is DeviceStatus, Expected or UnexpectedCommand
};

// Receives on `sock` into `answer` until something that matters to the transaction happens.
// Datagrams from other senders and ones too short for a header are dropped (logged under
// `camera` when given). A wait for a camera that is being given up (see GivenUp) ends early.
// The PENDING_ACK budget is the waiter's own, or `pending_used_ms` when the commands of one
// call (the pieces of a memory transfer) share it.
// The wait is a budget spent from its start on the monotonic clock, in slices: the time spent
// waiting for datagrams and the time spent throwing away those that do not answer, so that no
// flood of them stretches it. Time in which the host did not run (the process was stopped, or
// the machine stalled) is not held against the camera, whose answer could not have been taken
// then (see SpentOnWake and SpentOnDiscard).
class AckWaiter
{
public:
    // Microseconds of a monotonic clock.
    using NowUs = uint64_t (*)();
    AckWaiter(int sock, uint8_t* answer, size_t capacity, uint32_t camera_ip, uint16_t request_id,
              uint16_t expected_ack, uint64_t wait_us, const cancam_param* camera,
              uint64_t* pending_used_ms = nullptr, NowUs now_us = MonotonicUs);
    // Starts a fresh wait of the normal length (after each send).
    void Restart();
    WaitEvent Next();
    const AckResult& ack() const { return ack_; }
    size_t size() const { return size_; }
    // What the last PENDING_ACK added to the wait (0 once the budget is spent).
    uint32_t granted_ms() const { return granted_ms_; }

private:
    static constexpr uint64_t kSliceUs = 20000;
    // Microseconds since the last look at the clock (the first: since the wait began).
    uint64_t Elapsed();
    void Spend(uint64_t us);
    int sock_;
    uint8_t* answer_;
    size_t capacity_;
    uint32_t camera_ip_;
    uint16_t request_id_;
    uint16_t expected_ack_;
    uint64_t wait_us_;
    const cancam_param* camera_;            // for log lines and the close's give-up; may be null
    NowUs now_us_;
    uint64_t mark_us_;                      // the clock at the last look
    uint64_t left_us_;                      // of the current wait
    bool spent_ = false;                    // the current wait ran out
    uint32_t stale_restarts_ = 0;
    uint64_t own_pending_used_ms_ = 0;
    uint64_t* pending_used_ms_;
    uint32_t granted_ms_ = 0;
    AckResult ack_;
    size_t size_ = 0;
};

// What one slice of a wait spends of its budget: the time it took, unless the wake-up came far
// later than the slice asked for. Then the host did not run meanwhile (stopped, or the whole
// machine stalled) and could not have taken an answer: only the slice is spent.
uint64_t SpentOnWake(uint64_t slice_us, uint64_t elapsed_us);
constexpr uint64_t kStallUs = 100000;   // a wake-up this much later than its slice is a stall
// What throwing one datagram away spends: the time it took, at most kStallUs (longer, the host
// stood still meanwhile).
uint64_t SpentOnDiscard(uint64_t elapsed_us);

// The camera's acknowledge wait in microseconds.
uint64_t AckWaitUs(const cancam_param& p);
} // namespace gvcp

// Read-modify-write of a register: sets `bits`. Answers the first failing transaction's status.
GEV_STATUS SetRegisterBits(uint8_t cam_nr, uint32_t address, uint32_t bits);
