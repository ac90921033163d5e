// Stream tests: single GVSP test packets fired by the camera, the search for the largest packet
// size that reaches the host unfragmented, and the resend test window.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FilterLinux.h"
#include "general_func.h"
#include "gvsp_packets.h"
#include "stream_camera.h"
#include "video_func.h"

namespace
{

// Both flags sit above bit 15 of the word at 0x0D04, whose low 16 bits hold the packet size, so
// they can be ORed onto a size without changing it.
constexpr uint32_t kFireTestPacket = 0x80000000u;
constexpr uint32_t kDoNotFragment = 0x40000000u;
// Tested in the word read from 0x0934. When the bit is clear, GEVTestPacket accepts a packet
// without comparing its bytes.
constexpr uint32_t kTestDataCapability = 1u << 25;

GEV_STATUS read_reg(uint8_t cam_nr, uint32_t address, uint32_t* value)
{
    return GEVReadRegister(cam_nr, address, 1, value);
}

GEV_STATUS write_reg(uint8_t cam_nr, uint32_t address, uint32_t value)
{
    return GEVWriteRegister(cam_nr, address, 1, &value);
}

// Reads one datagram from the camera within the time-out; foreign senders are skipped.
long receive_from_camera(int fd, uint8_t* buffer, size_t capacity, uint32_t camera_ip, uint32_t timeout_ms)
{
    // The deadline is fixed on entry, so datagrams from other senders use up the time-out instead
    // of restarting it: with 200 ms allowed and a foreign datagram after 150 ms, the next wait
    // gets 50 ms. The result is the datagram's length (0 for an empty one), -2 when nothing came
    // in time and -1 when the read failed; callers depend on that difference.
    const uint32_t start = GetTickCount();
    for (;;)
    {
        const uint64_t elapsed = OsTickDelta(GetTickCount(), start);
        if (elapsed >= timeout_ms)
            return -2;
        if (WaitReadable(fd, uint32_t(timeout_ms - elapsed)) <= 0)
            return -2;
        uint32_t ip = 0;
        uint16_t port = 0;
        const long n = ReceiveDatagram(fd, buffer, capacity, ip, port);
        if (n < 0)
            return -1;
        if (ip == camera_ip)
            return n;
    }
}

// Rounds to a multiple of `step`, which must be above 0. C++ gives the remainder the sign of
// `value`, so a negative one is shifted into 0..step-1 first; that makes "down" mean towards minus
// infinity. Example: -10 with step 4 has rest -2, corrected to 2, and gives -12 down or -8 up.
int64_t round_to_step(int64_t value, int64_t step, bool up)
{
    int64_t rest = value % step;
    if (rest < 0)
        rest += step;
    if (rest == 0)
        return value;
    return up ? value - rest + step : value - rest;
}

// MTU of the camera's adapter: 0 on success, 1 when no socket can be made, 3 when unreadable.
int adapter_mtu(const cancam_param& p, int* mtu)
{
    // The socket is just a handle for the ioctl; nothing is sent through it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    ifreq request{};
    // The precision stops reading the adapter name after IFNAMSIZ - 1 characters, which leaves
    // room for the terminator in the request.
    snprintf(request.ifr_name, IFNAMSIZ, "%.*s", int(IFNAMSIZ - 1), p.adapter_name);
    const int rc = ioctl(fd, SIOCGIFMTU, &request);
    close(fd);
    if (rc != 0)
        return 3;
    *mtu = request.ifr_mtu;
    return 0;
}

// Both packet-size searches: the camera must be open, the answer starts at 0 and the adapter's
// MTU bounds every candidate; `search(record, mtu)` does the rest.
template <typename Search>
GEV_STATUS run_size_search(uint8_t cam_nr, uint16_t* size, Search&& search)
{
    // The search runs inside this callback and calls GEVTestPacket, which enters
    // WithOpenStreamCamera for the same camera, so the two helpers must tolerate being nested.
    return WithOpenCamera(cam_nr, [&](cancam_param& p) -> GEV_STATUS {
        if (size)
            *size = 0;
        int mtu = 0;
        // The codes 1 and 3 from adapter_mtu reach the caller unchanged as the status.
        if (int rc = adapter_mtu(p, &mtu))
            return GEV_STATUS(rc);
        return search(p, mtu);
    });
}

} // namespace

// Has the camera fire one packet at its current packet size and reports the size that arrived.
// Success with `*size` at 0 means that nothing came through; both size searches read that as "too
// large", so it must stay distinct from an error status, which aborts them.
GEV_STATUS GEVTestPacket(uint8_t cam_nr, uint32_t* size)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, const stream_camera& sc) -> GEV_STATUS {
        if (size)
            *size = 0;
        // Firing a test packet takes register writes; without control access none arrives.
        if (p.access_mode == GEV_ACCESS_NONE)
        {
            log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Skipping GEVTestPacket : open access enabled\n");
            return STATUS_SUCCESS;
        }
        GEV_STATUS status;
        int fd = -1;
        bool own_socket = false;

        // An open stream channel is borrowed, because the camera already sends to its port.
        // Otherwise a temporary socket is made and the camera's stream destination is pointed at
        // it.
        if (p.stream_socket > 0 && p.stream_port)
        {
            fd = p.stream_socket;
            std::vector<uint8_t> scratch(sc.packet_payload + 48 + 100);
            // What the socket holds now, without waiting for more: a packet-size search makes many
            // tests, and each write of the packet size fires a test packet of its own.
            long flushed = 0;
            // A datagram left in the queue would be taken for the answer to the packet fired
            // below. The loop ends at the first negative result, normally an empty queue; a
            // zero-length datagram does not stop it.
            for (ssize_t n; (n = recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT)) >= 0;)
                flushed += n;
            if (flushed)
                log_camera(p, GEV_LOG_INFO, "[INFO] -Flush stream channel socket [%d].\n", int(flushed));
        }
        else
        {
            fd = CreateSocket(p.adapter_ip, 0, false, false, true);
            if (fd < 0)
                return STATUS_CANNOT_CREATE_SOCKET;
            own_socket = true;
            auto fail = [&](GEV_STATUS s) {
                CloseSocket(fd);
                return s;
            };
            // Order matters here: the port is set to 0 first and gets its new value after the
            // destination address is in place, so the camera has no active destination made of a
            // new port and a missing address.
            if ((status = write_reg(cam_nr, 0x0D00, 0)) != STATUS_SUCCESS)
                return fail(status);
            uint32_t scda = 0;
            if ((status = read_reg(cam_nr, 0x0D18, &scda)) != STATUS_SUCCESS)
                return fail(status);
            // A destination address that is already set is kept. The adapter's address is stored
            // in network byte order, while the register value is passed in host order.
            if (scda == 0 && (status = write_reg(cam_nr, 0x0D18, ntohl(p.adapter_ip))) != STATUS_SUCCESS)
                return fail(status);
            const uint16_t port = SocketLocalPort(fd);
            if (port == 0)
                return fail(STATUS_CANNOT_SET_SOCKET_OPT);
            log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Set new stream channel port %d for GEVTestPacket\n", int(port));
            if ((status = write_reg(cam_nr, 0x0D00, port)) != STATUS_SUCCESS)
                return fail(status);
            uint32_t caps = 0, source = 0;
            // If the camera reports a stream source port, one datagram goes out to it from the new
            // socket, so that a stateful firewall on the host lets the camera's packets back in on
            // the same port pair. This step is optional: a failed read skips it and a failed send
            // is just logged.
            if (read_reg(cam_nr, 0x092C, &caps) == STATUS_SUCCESS && (caps & 0x80000000u) &&
                read_reg(cam_nr, 0x0D1C, &source) == STATUS_SUCCESS && uint16_t(source))
            {
                const uint32_t word = 0x12345678;
                if (SendDatagram(fd, &word, sizeof word, p.camera_ip, uint16_t(source)) != long(sizeof word))
                    log_camera(p, GEV_LOG_ERROR, "[ERROR] -Send to stream channel source port. (%d)\n", errno);
            }
        }
        // Every exit from here on goes through this, so that a temporary socket is closed and a
        // borrowed stream socket stays open.
        auto finish = [&](GEV_STATUS s) {
            if (own_socket)
                CloseSocket(fd);
            return s;
        };

        uint32_t scps = 0;
        if ((status = read_reg(cam_nr, 0x0D04, &scps)) != STATUS_SUCCESS)
            return finish(status);
        // The word just read is written back with the flags added, so the packet size under test
        // is the one the camera already holds.
        if ((status = write_reg(cam_nr, 0x0D04, scps | kFireTestPacket | kDoNotFragment)) != STATUS_SUCCESS)
            return finish(status);

        // The packet size includes 28 bytes of IP and UDP headers that recv does not deliver, so
        // this has room to spare: size 1500 gives a 1516-byte buffer for a 1472-byte datagram.
        std::vector<uint8_t> buffer((scps & 0xFFFF) + 16);
        const long n = receive_from_camera(fd, buffer.data(), buffer.size(), p.camera_ip, p.ack_timeout_ms.load());
        if (n == -2)
            return finish(STATUS_SUCCESS); // nothing arrived: out size stays 0
        if (n < 0)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -GEVTestPacket: No data received.\n");
            return finish(STATUS_TEST_PACKET_DATA_ERROR);
        }
        // Adds the 20-byte IP and 8-byte UDP headers, so the result compares directly with a
        // packet size: 1472 received bytes give 1500. An empty datagram gives 36, which keeps it
        // apart from "nothing arrived". The size is set before the content is checked, so it is
        // also filled in when a data error is returned.
        if (size)
            *size = n ? uint32_t(n) + 28 : 36;
        gvsp::Header header;
        const bool parsed = gvsp::parseHeader(buffer.data(), size_t(n), header);
        // A wrong block id is logged but does not fail the test.
        if (parsed && header.blockId != 0)
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -GEVTestPacket: BlockID != 0.\n");

        uint32_t caps = 0;
        if ((status = read_reg(cam_nr, 0x0934, &caps)) != STATUS_SUCCESS)
            return finish(status);
        if (!(caps & kTestDataCapability))
        {
            log_camera(p, GEV_LOG_INFO, "[INFO] -GEVTestPacket: LFSR generator not supported.\n");
            return finish(STATUS_SUCCESS);
        }
        log_camera(p, GEV_LOG_INFO, "[INFO] -GEVTestPacket: LFSR generator supported.\n");
        gvsp::TestSequence expected;
        int errors = 0;
        // The expected sequence starts afresh for each packet at the first byte after the header,
        // and next() must be called exactly once per byte to stay in step. All mismatches are
        // counted, but just the first ten are logged, with positions starting at 1.
        for (long i = long(gvsp::kHeaderSize16); i < n; ++i)
        {
            const uint8_t want = expected.next();
            if (buffer[size_t(i)] != want)
            {
                if (errors < 10)
                    log_camera(p, GEV_LOG_ERROR, "[ERROR] -GEVTestPacket: pos->%d expected->%02X current->%02X\n",
                               int(i - long(gvsp::kHeaderSize16) + 1), want, buffer[size_t(i)]);
                ++errors;
            }
        }
        if (errors)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -GEVTestPacket: %d data errors.\n", errors);
            return finish(STATUS_TEST_PACKET_DATA_ERROR);
        }
        log_camera(p, GEV_LOG_INFO, "[INFO] -GEVTestPacket: data ok.\n");
        return finish(STATUS_SUCCESS);
    });
}

// Bisects over offsets from `minimum` that are multiples of the step, and ends when two rounds in
// a row tested the same size. Calls that end in an error or a time-out leave `*size` at 0.
GEV_STATUS GEVTestFindMaxPacketSize(uint8_t cam_nr, uint16_t* size, uint16_t minimum, uint16_t maximum,
                                    uint16_t step)
{
    return run_size_search(cam_nr, size, [&](cancam_param&, int mtu) -> GEV_STATUS {
        // A maximum of 0 means 20000, and steps below 4 are raised to 4. The adapter's MTU caps
        // the range as well.
        const int64_t max_size = maximum ? maximum : 20000;
        const int64_t stride = step < 4 ? 4 : step;
        const int64_t min_size = minimum;
        const int64_t limit = std::min<int64_t>(mtu, max_size);
        int64_t low = min_size;
        int64_t high = limit - min_size;
        int64_t offset = round_to_step((high - min_size) / 2, stride, false);
        const uint32_t start = GetTickCount();
        int64_t previous = -1;
        GEV_STATUS status;

        for (;;)
        {
            const int64_t candidate = offset + min_size;
            int64_t tested = candidate;
            bool success = false;
            status = write_reg(cam_nr, 0x0D04, uint32_t(candidate & 0xFFFF) | kFireTestPacket | kDoNotFragment);
            if (status == STATUS_SUCCESS)
            {
                uint32_t scps = 0;
                if ((status = read_reg(cam_nr, 0x0D04, &scps)) != STATUS_SUCCESS)
                    return status;
                // The camera may store another size than the one written, so the value read back
                // is the one that is tested, compared and reported. A size above the MTU counts as
                // a failure without a test, as does a write refused with STATUS_INVALID_PARAMETER.
                tested = scps & 0xFFFF;
                if (tested <= mtu)
                {
                    uint32_t received = 0;
                    if ((status = GEVTestPacket(cam_nr, &received)) != STATUS_SUCCESS)
                        return status;
                    success = received != 0;
                }
            }
            else if (status != STATUS_INVALID_PARAMETER)
                return status;

            if (success)
                low = offset + stride;
            else
            {
                const int64_t lower = offset - stride;
                // When the range has shrunk to one offset and that offset fails, the lower bound
                // moves down too, so that the next round tries one step less.
                if (low == high)
                    low = lower;
                high = lower;
            }
            if (tested == previous)
            {
                if (success && size)
                    *size = uint16_t(tested);
                return STATUS_SUCCESS;
            }
            // Rounding down after a success and up after a failure makes the search settle. With
            // low = high = 100 and stride 4, a success sets low to 104; the middle is 102, rounded
            // down to 100, and the repeated size ends the loop.
            offset = round_to_step(low + (high - low) / 2, stride, !success);
            if (OsTickDelta(GetTickCount(), start) > 5000)
                return STATUS_TIMEOUT;
            sched_yield();
            previous = tested;
        }
    });
}

GEV_STATUS GEVTestFindMaxPacketSize_old(uint8_t cam_nr, uint16_t* size)
{
    return run_size_search(cam_nr, size, [&](cancam_param& p, int mtu) -> GEV_STATUS {
        int64_t best = 0, upper = 20000, candidate = 10000, previous = -1;
        const uint32_t start = GetTickCount();
        GEV_STATUS status;
        for (;;)
        {
            int64_t rounded = candidate;
            if (rounded < 36)
                rounded = 36;
            // Rounds up to the ladder 36, 292, 548 and so on in steps of 256: the first candidate,
            // 10000, becomes 10020. The clamp to 36 before it keeps the difference from going
            // negative.
            rounded = 36 + ((rounded - 36 + 255) / 256) * 256;
            log_camera(p, GEV_LOG_INFO, "[INFO] - candidate: %d.", int(rounded));
            uint32_t scps = 0;
            if ((status = read_reg(cam_nr, 0x0D04, &scps)) != STATUS_SUCCESS)
                return status;
            // The mask clears the fire and do-not-fragment bits, so this write just sets the size;
            // the packet is fired by GEVTestPacket.
            status = write_reg(cam_nr, 0x0D04, (scps & 0x3FFF0000u) | uint32_t((rounded + 36) & 0xFFFF));
            if (status == STATUS_SUCCESS && rounded <= mtu)
            {
                uint32_t received = 0;
                if ((status = GEVTestPacket(cam_nr, &received)) != STATUS_SUCCESS)
                    return status;
                if (received)
                    best = rounded;
                else
                    upper = rounded;
            }
            else if (status == STATUS_SUCCESS || status == STATUS_INVALID_PARAMETER)
                upper = rounded;
            else
                return status;
            if (rounded == previous)
            {
                if (size)
                    *size = uint16_t(previous);
                log_camera(p, GEV_LOG_INFO, "[INFO] - Find maximum packet size: %d.", int(previous));
                return STATUS_SUCCESS;
            }
            previous = rounded;
            candidate = ((best + (upper - best) / 2) / 4) * 4;
            // The limit of 60 seconds is checked between rounds, so a round in progress is
            // finished first.
            if (OsTickDelta(GetTickCount(), start) > 60000)
                return STATUS_TIMEOUT;
        }
    });
}

// Stores the test window in the host's grab record and then passes it to the filter driver. With
// `on` at 0, `first` becomes 0 in both places while `count` goes through as given. The record is
// already changed when forwarding fails; the returned status is that of the forwarding.
GEV_STATUS GEVTestPacketResend(uint8_t cam_nr, uint8_t on, uint16_t first, uint16_t count)
{
    return WithOpenStreamCamera(cam_nr, [&](cancam_param& p, stream_camera& sc) -> GEV_STATUS {
        grab_record& g = sc.grab;
        g.test_count = count;
        g.test_first = on ? first : 0;
        return ForwardToFilterDriver(p, FILTER_REQ_RESEND_TEST,
                                     FILTER_RESEND_TEST_RECORD{p.filter_number, 0, uint16_t(on ? first : 0), count});
    });
}
