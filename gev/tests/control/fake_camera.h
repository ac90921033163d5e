// A scripted GVCP camera on a loopback address for tests of the transaction rules: registers,
// memory, PENDING_ACK, stale and foreign answers, dropped answers, events. It runs its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake
{
// What the camera does with the next command it receives.
enum class Script
{
    Answer,          // normal acknowledge
    Drop,            // no answer at all
    PendingFirst,    // PENDING_ACK (pending_ms), then the acknowledge after that time
    StaleFirst,      // an acknowledge with another id first, then the real one
    ForeignFirst,    // the acknowledge from another port first (must be ignored), then the real one
    Status,          // acknowledge with status `status`
    StaleFlood,      // 200 acknowledges with another id, `pending_ms` apart, and no real answer
    ShortRead,       // a READREG acknowledge with status 0 and one value fewer than asked
    PendingQuick,    // PENDING_ACK (pending_ms), then the acknowledge at once
    Hold,            // the acknowledge only once release() is called (or after 30 s)
};

struct Step
{
    Script script = Script::Answer;
    uint16_t pending_ms = 0;
    uint16_t status = 0;
};

struct Received
{
    uint8_t flags;
    uint16_t command;
    uint16_t request_id;
    std::vector<uint8_t> payload;
};

// Loopback address 127.A.B.host with A.B taken from the process id, so that test programs
// running side by side never share a camera address.
std::string LoopbackAddress(int host);

class Camera
{
public:
    // Binds <address>:3956 and a second socket on <address> for foreign answers; throws when the
    // address is taken.
    explicit Camera(const std::string& address = LoopbackAddress(2));
    ~Camera();

    uint32_t address() const { return address_; }   // network order
    void setRegister(uint32_t address, uint32_t value);
    uint32_t getRegister(uint32_t address);
    void setMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> getMemory(uint32_t address, size_t size);
    void script(const std::vector<Step>& steps);      // applied to the next commands in order
    // Applied in order to the next commands of kind `command` only, leaving out the heartbeat's
    // reads of the control register; other commands follow script().
    void scriptFor(uint16_t command, const std::vector<Step>& steps);
    size_t holding();                                 // answers held back now (Script::Hold)
    void release();                                   // lets the held answer go
    void setSilent(bool silent) { silent_ = silent; } // answer nothing while set
    std::vector<Received> received();
    void clearReceived();
    size_t count(uint16_t command);
    // Sends an event to the host's message channel (MCDA:MCP) from the camera's GVCP socket.
    void sendEvent(const std::vector<uint8_t>& datagram);
    // Last acknowledge the host sent to an event (empty when none).
    std::vector<std::vector<uint8_t>> eventAcks();
    // Returns once the camera has finished with the commands it received so far.
    void waitIdle();
    // Stale answers sent by the running or last StaleFlood step.
    static constexpr int kStaleFloodLength = 200;
    int floodSent() const { return flood_sent_.load(); }

private:
    void run();
    void handle(const uint8_t* data, size_t size, uint32_t from_ip, uint16_t from_port);
    std::vector<uint8_t> answerFor(const Received& r, uint16_t& status);

    uint32_t address_ = 0;
    int socket_ = -1;
    int foreign_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> flood_sent_{0};
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> registers_;
    std::map<uint32_t, uint8_t> memory_;
    std::deque<Step> steps_;
    uint16_t steps_for_command_ = 0;
    std::deque<Step> steps_for_;
    std::condition_variable released_cond_;
    size_t holding_ = 0;
    bool released_ = false;
    std::vector<Received> received_;
    std::vector<std::vector<uint8_t>> event_acks_;
    std::thread thread_;
};
} // namespace fake
