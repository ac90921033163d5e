// The camera's message channel: sends EVENT/EVENTDATA to the host's message port and waits
// for each acknowledge, retrying as the channel's time-out and retry registers say.
#pragma once

#include "GvcpPackets.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kelva::camsim
{

class MessageChannel
{
public:
    // Most resends of one event (the retry count register takes no more): a lost host costs the
    // channel at most (maxRetries + 1) acknowledge time-outs per event.
    static constexpr uint32_t maxRetries = 100;
    // Longest acknowledge time-out the channel takes, in ms.
    static constexpr uint32_t maxTimeoutMs = 60000;

    explicit MessageChannel(uint16_t sourcePort);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    uint16_t sourcePort() const { return sourcePort_; }
    void configure(uint32_t ip, uint16_t port, uint32_t timeoutMs, uint32_t retries, bool extendedIds);
    // Queues the event; dropped when the channel has no destination.
    void post(const EventMessage& event);

    uint64_t eventsAcknowledged() const { return acknowledged_.load(); }
    uint64_t eventsUnacknowledged() const { return unacknowledged_.load(); }

private:
    void run();
    bool deliver(const EventMessage& e);

    int fd_ = -1;
    uint16_t sourcePort_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<EventMessage> queue_;
    bool stop_ = false;
    uint32_t ip_ = 0, timeoutMs_ = 300, retries_ = 2;
    uint16_t port_ = 0;
    bool extendedIds_ = false;
    uint16_t requestId_ = 0;
    std::atomic<uint64_t> acknowledged_{0}, unacknowledged_{0};
    std::thread thread_;
};

} // namespace kelva::camsim
