/*
 * Shared helpers for the stream tests: a locked camera log, a retrying open, the library's loss
 * counters gathered in one record, and a paced sender of raw frames. The log is one global string
 * that collect_log appends to, so end_camera_log has to empty it between tests. paced_wire sends
 * on one socket while watching the queue of another, and closes neither.
 */
#include "net_test_support.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <iostream>
#include <thread>

namespace streamtest
{

std::mutex log_lock;
std::string camera_log;

void collect_log(uint8_t, const char* text, uint8_t)
{
    std::lock_guard<std::mutex> lock(log_lock);
    camera_log += text;
    camera_log += '\n';
}

void end_camera_log(bool print)
{
    std::lock_guard<std::mutex> lock(log_lock);
    if (print)
        std::cerr << "--- camera log ---\n"
                  << camera_log.substr(camera_log.size() > 20000 ? camera_log.size() - 20000 : 0);
    camera_log.clear();
}

// Searching on from at + 1 counts overlapping matches too: "aa" stands twice in "aaa".
size_t log_occurrences(const std::string& text)
{
    std::lock_guard<std::mutex> lock(log_lock);
    size_t n = 0;
    for (size_t at = camera_log.find(text); at != std::string::npos; at = camera_log.find(text, at + 1))
        ++n;
    return n;
}

// Text that does not parse gives 0, as the address stays zeroed.
uint32_t address(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

// A time-out is always worth another try, but a denied access only after an earlier time-out;
// denied at once, it is returned as the real answer. The limit is checked after each attempt, so
// at least one is made and the last may end later than 30 seconds.
GEV_STATUS open_camera(uint8_t camera, const CONNECTION& connection, GEV_LOG_CALLBACK log, uint8_t access)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timed_out = false;
    for (;;)
    {
        const GEV_STATUS status = GEVInit(camera, &connection, log, 0, access);
        timed_out = timed_out || status == STATUS_TIMEOUT;
        const bool again = status == STATUS_TIMEOUT || (timed_out && status == STATUS_ACCESS_DENIED);
        if (!again || std::chrono::steady_clock::now() >= give_up)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// A failing query marks the test as failed but does not stop it, so the counts are still returned.
kelva::testbed::ReceiverCounts receiver_counts(uint8_t camera)
{
    kelva::testbed::ReceiverCounts counts;
    GEV_INCOMPLETE_BLOCKS incomplete{};
    uint32_t without_buffer = 0;
    EXPECT_EQ(GEVGetHostDrops(camera, &counts.hostDrops), STATUS_SUCCESS);
    EXPECT_EQ(GEVGetBlocksWithoutBuffer(camera, &without_buffer), STATUS_SUCCESS);
    EXPECT_EQ(GEVGetLostBlocks(camera, &counts.lost), STATUS_SUCCESS);
    EXPECT_EQ(GEVGetIncompleteBlocks(camera, &incomplete), STATUS_SUCCESS);
    // Widened before adding, so the sum cannot wrap at 32 bits.
    counts.withoutBuffer = uint64_t(without_buffer) + incomplete.pushed_out;
    counts.incompleteCounted = incomplete.total();
    counts.reasons = "host dropped " + std::to_string(incomplete.host_dropped) + ", budget spent " +
                     std::to_string(incomplete.budget_spent) + ", pushed out " +
                     std::to_string(incomplete.pushed_out) + ", unanswered " +
                     std::to_string(incomplete.unanswered) + ", answers after the time-out " +
                     std::to_string(incomplete.timed_out) + ", not asked " +
                     std::to_string(incomplete.not_asked) + ", stopped " + std::to_string(incomplete.stopped);
    return counts;
}

namespace
{

// Bytes the socket's queue holds as the kernel charges them, and the most it may hold.
bool queue_fill(int socket, uint32_t& held, uint32_t& room)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return false;
    held = info[SK_MEMINFO_RMEM_ALLOC];
    room = info[SK_MEMINFO_RCVBUF];
    return true;
}

constexpr size_t kSlice = 32;                           // frames sent between two looks at the queue
constexpr auto kLongestWait = std::chrono::seconds(30); // a receiver that never reads: go on

} // namespace

// The first 32 frames go out without a wait; the 33rd first waits until the queue is at most half
// full (4 of 8 parts). A partial send counts as failed.
bool paced_wire::send(const std::vector<uint8_t>& frame)
{
    if (in_slice_ == kSlice)
    {
        wait_below(4);
        in_slice_ = 0;
    }
    ++in_slice_;
    return ::send(raw_, frame.data(), frame.size(), 0) == ssize_t(frame.size());
}

void paced_wire::drain() const
{
    wait_below(0);
}

// Polls each millisecond. With a room of 212992 and a share of 4 it waits until at most 106496 is
// held. It also returns when the queue cannot be read or the time is up, so callers cannot take
// the level as reached.
void paced_wire::wait_below(size_t share_of_eight) const
{
    const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
    uint32_t held = 0, room = 0;
    while (queue_fill(stream_, held, room) && held > room / 8 * share_of_eight &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace streamtest
