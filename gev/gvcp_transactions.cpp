// Register and memory transactions on an open camera's control channel: one command, then the
// acknowledge with time-out, retries and PENDING_ACK. Answers count only when they come from the
// camera's address and GVCP port and carry the transaction's id.
#include "gvcp_transactions.h"

#include "control_lock.h"
#include "general_func.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>

using namespace gvcp;

namespace gvcp
{
uint64_t AckWaitUs(const cancam_param& p)
{
    return uint64_t{p.ack_timeout_s.load()} * 1000000u + p.ack_timeout_us.load();
}

uint64_t SpentOnWake(uint64_t slice_us, uint64_t elapsed_us)
{
    return elapsed_us > slice_us + kStallUs ? slice_us : elapsed_us;
}

uint64_t SpentOnDiscard(uint64_t elapsed_us)
{
    return std::min(elapsed_us, kStallUs);
}

AckWaiter::AckWaiter(int sock, uint8_t* answer, size_t capacity, uint32_t camera_ip, uint16_t request_id,
                     uint16_t expected_ack, uint64_t wait_us, const cancam_param* camera,
                     uint64_t* pending_used_ms, NowUs now_us)
    : sock_(sock), answer_(answer), capacity_(capacity), camera_ip_(camera_ip), request_id_(request_id),
      expected_ack_(expected_ack), wait_us_(wait_us), camera_(camera), now_us_(now_us), mark_us_(now_us()),
      left_us_(wait_us),
      pending_used_ms_(pending_used_ms ? pending_used_ms : &own_pending_used_ms_)
{
}

void AckWaiter::Restart()
{
    mark_us_ = now_us_();
    left_us_ = wait_us_;
    spent_ = false;
}

uint64_t AckWaiter::Elapsed()
{
    const uint64_t now = now_us_();
    const uint64_t elapsed = now > mark_us_ ? now - mark_us_ : 0;
    mark_us_ = now;
    return elapsed;
}

void AckWaiter::Spend(uint64_t us)
{
    left_us_ = us < left_us_ ? left_us_ - us : 0;
    spent_ = left_us_ == 0;
}

WaitEvent AckWaiter::Next()
{
    // A wait that ran out while datagrams kept coming takes no more of them.
    if (spent_)
        return WaitEvent::Timeout;
    for (;;)
    {
        // In slices: a camera being closed after its connection was lost is not waited for,
        // and a slice that ends long after it should have is not spent in full.
        const uint64_t slice = std::min(left_us_, kSliceUs);
        const int ready = WaitReadableUs(sock_, slice);
        Spend(SpentOnWake(slice, Elapsed()));
        if (ready == 0 && left_us_ > 0 && !(camera_ && GivenUp(*camera_)))
            continue;
        if (ready == 0)
            return WaitEvent::Timeout;
        if (ready < 0)
            return WaitEvent::SocketError;
        uint32_t ip = 0;
        uint16_t port = 0;
        const long n = ReceiveDatagram(sock_, answer_, capacity_, ip, port);
        if (n < 0)
            return WaitEvent::ReceiveError;
        ack_ = ClassifyAck(answer_, static_cast<size_t>(n), ip, port, camera_ip_, request_id_, expected_ack_);
        switch (ack_.kind)
        {
        case AckKind::Foreign:
        case AckKind::Short:
            // Dropped; throwing it away took from the wait too, so a flood cannot stretch it.
            if (camera_)
                log_camera(*camera_, GEV_LOG_PROTOCOL_TRACE, "Dropped %ld-byte answer from %08X:%u (%s)\n", n,
                           static_cast<unsigned>(ntohl(ip)), static_cast<unsigned>(ntohs(port)),
                           ack_.kind == AckKind::Foreign ? "foreign sender" : "short");
            Spend(SpentOnDiscard(Elapsed()));
            if (spent_)
                return WaitEvent::Timeout;
            continue;
        case AckKind::StaleId:
            if (stale_restarts_ < kMaxStaleRestarts)
            {
                ++stale_restarts_;
                Restart();
            }
            else
                Spend(SpentOnDiscard(Elapsed()));
            return WaitEvent::Stale;
        case AckKind::Pending:
            granted_ms_ = 0;
            if (*pending_used_ms_ < kMaxPendingBudgetMs)
            {
                const uint64_t granted = std::min<uint64_t>(ack_.pending_ms, kMaxPendingBudgetMs - *pending_used_ms_);
                *pending_used_ms_ += granted;
                granted_ms_ = static_cast<uint32_t>(granted);
                left_us_ = granted * 1000;
                spent_ = false;
            }
            return WaitEvent::Pending;
        case AckKind::DeviceStatus:
        case AckKind::Expected:
        case AckKind::UnexpectedCommand:
            size_ = static_cast<size_t>(n);
            return WaitEvent::Final;
        }
    }
}
} // namespace gvcp

namespace
{
GEV_STATUS FinalStatus(const AckResult& ack)
{
    switch (ack.kind)
    {
    case AckKind::DeviceStatus:
        return ack.header.status;
    case AckKind::Expected:
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_ACK;
    }
}

// The control channel for one call. The heartbeat thread takes it before every waiting caller;
// any other caller holding it for several commands lets a waiting heartbeat through between two
// of them, so that the camera hears from the host however long the call is.
class Channel
{
public:
    explicit Channel(cancam_param& p) : lock_(p.ctrl_mutex), heartbeat_(OnHeartbeatThread())
    {
        if (heartbeat_)
            lock_.lock_heartbeat();
        else
            lock_.lock();
    }
    ~Channel() { lock_.unlock(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    void BetweenCommands()
    {
        if (!heartbeat_)
            lock_.yield();
    }

private:
    ControlLock& lock_;
    const bool heartbeat_;
};

enum class RegisterOp
{
    Read,
    Write
};

struct ExchangeResult
{
    GEV_STATUS status = STATUS_TIMEOUT;
    bool ack_seen = false;
    size_t size = 0;                     // bytes of the expected acknowledge
};

// The READREG / WRITEREG attempt loop. Caller holds the control channel.
ExchangeResult RegisterExchange(cancam_param& p, RegisterOp op, uint32_t address, const uint8_t* command,
                                size_t command_size, uint16_t request_id, uint8_t* answer, size_t answer_capacity,
                                uint64_t* pending_used_ms)
{
    const bool read = op == RegisterOp::Read;
    const uint8_t retries = p.retry_count.load();
    ExchangeResult result;
    AckWaiter waiter(p.ctrl_socket, answer, answer_capacity, p.camera_ip, request_id, read ? READREG_ACK : WRITEREG_ACK,
                     AckWaitUs(p), &p, pending_used_ms);
    for (uint8_t attempt = 1; attempt <= retries && !GivenUp(p); ++attempt)
    {
        const long sent = SendDatagram(p.ctrl_socket, command, command_size, p.camera_ip, kPort);
        if (sent != static_cast<long>(command_size))
        {
            log_camera(p, GEV_LOG_WARNING,
                       read ? "[WARNING] -Failed to send %d bytes read request (%d only), error %d\n"
                            : "[WARNING] -Failed to send %d bytes write request (%d only), error %d\n",
                       static_cast<int>(command_size), static_cast<int>(sent), errno);
            result.status = STATUS_SEND_ERROR;
            OsSleepMs(20);
            continue;
        }
        log_camera(p, GEV_LOG_PROTOCOL_TRACE,
                   read ? "ReadRegister[0x%08X] command sent, wait for ACK (%d.%06ds, %d/%d)\n"
                        : "WriteRegister[0x%08X] command sent, wait for ACK(%d.%06ds, %d/%d)\n",
                   address, static_cast<int>(p.ack_timeout_s.load()), static_cast<int>(p.ack_timeout_us.load()),
                   attempt, retries);
        waiter.Restart();
        for (bool waiting = true; waiting;)
        {
            switch (waiter.Next())
            {
            case WaitEvent::Timeout:
                result.status = STATUS_TIMEOUT;
                waiting = false;            // next attempt
                break;
            case WaitEvent::SocketError:
                result.status = STATUS_SOCKET_ERROR;
                return result;
            case WaitEvent::ReceiveError:
                result.status = read ? STATUS_RECEIVE_ERROR : STATUS_SEND_ERROR;
                return result;
            case WaitEvent::Stale:
                break;                      // not an attempt
            case WaitEvent::Pending:
                result.ack_seen = true;
                if (read)
                {
                    p.pending_ack = 1;
                    log_camera(p, GEV_LOG_INFO, "[INFO] -ReadRegister[0x%08X]: Pending acknowledge. Wait %d msec\n",
                               address, waiter.granted_ms());
                }
                else if (p.log_mask.load() & GEV_LOG_INFO)
                {
                    log_camera(p, GEV_LOG_INFO, "[INFO] -WriteRegister[0x%08X]: Pending acknowledge. Wait %d msec\n",
                               address, waiter.granted_ms());
                }
                break;
            case WaitEvent::Final:
                result.ack_seen = true;
                result.status = FinalStatus(waiter.ack());
                result.size = waiter.size();
                return result;
            }
        }
    }
    return result;
}

// Builds one READREG or WRITEREG command for `count` registers from `address` and runs its
// exchange. The commands of one call share one PENDING_ACK budget. Caller holds the control channel.
ExchangeResult RegisterCommand(cancam_param& p, RegisterOp op, uint32_t address, uint32_t count, const uint32_t* values,
                               uint8_t* answer, size_t answer_capacity, uint64_t* pending_used_ms)
{
    const bool read = op == RegisterOp::Read;
    const uint16_t request_id = NextRequestId(p);
    uint8_t command[kMaxDatagram];
    const size_t size = read ? BuildReadRegister(command, sizeof command, request_id, address, count)
                             : BuildWriteRegister(command, sizeof command, request_id, address, count, values);
    ExchangeResult result;
    if (size == 0)
    {
        result.status = STATUS_INVALID_PARAMETER;
        return result;
    }
    // With no attempt allowed the transaction cannot happen: a failure, not a success.
    if (p.retry_count.load() == 0)
        result.status = STATUS_INVALID_PARAMETER;
    else
        result = RegisterExchange(p, op, address, command, size, request_id, answer, answer_capacity, pending_used_ms);
    if (read)
        p.pending_ack = 0;
    if (!result.ack_seen)
        log_camera(p, GEV_LOG_INFO,
                   read ? "[INFO] -Read Register: No acknowledge header available\n"
                        : "[INFO] -Write Register: No acknowledge header available\n");
    return result;
}

// With bit 3 of the log mask, one line per register of a transaction.
void DumpRegisters(const cancam_param& p, RegisterOp op, uint32_t address, uint32_t count, const uint32_t* values)
{
    if (!(p.log_mask.load() & GEV_LOG_REGISTER_DUMP))
        return;
    for (uint32_t i = 0; i < count; ++i)
        log_camera(p, GEV_LOG_INFO,
                   op == RegisterOp::Read ? "[INFO] -Read Register: Address 0x%08X, Data: 0x%08X\n"
                                          : "[INFO] -Write Register: Address 0x%08X, Data: 0x%08X\n",
                   address + 4 * i, values[i]);
}

// Refusals that every register transaction makes before anything is sent.
GEV_STATUS CheckRegisterAccess(uint8_t cam_nr, int& index)
{
    index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    if (cam_param[index].connection_status.load() == GEV_CONNECTION_FAILED || GivenUp(cam_param[index]))
        return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}
} // namespace

GEV_STATUS GEVWriteRegister(uint8_t cam_nr, uint32_t address, uint32_t count, const uint32_t* values)
{
    int index = -1;
    if (const GEV_STATUS refused = CheckRegisterAccess(cam_nr, index))
        return refused;
    cancam_param& p = cam_param[index];
    if (p.access_mode == GEV_ACCESS_NONE)
    {
        // Without control privilege the camera would refuse the write: say so instead of
        // pretending it was done.
        log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Skipping WriteRegister[0x%x] : open access enabled\n", address);
        return STATUS_ACCESS_DENIED;
    }
    if (count > 1 && !p.multi_register)
        return STATUS_INVALID_PARAMETER;
    if (count == 0 || values == nullptr)
        return STATUS_INVALID_PARAMETER;

    // Every register asked for is written: a run longer than one GVCP message holds
    // (kMaxWriteRegisters pairs) goes out as several commands, in address order, with no other
    // caller's command between them (only the heartbeat's). The first failing command ends the
    // run; the registers before it stay written.
    GEV_STATUS status = STATUS_SUCCESS;
    uint32_t failed_address = address;
    uint64_t pending_used_ms = 0;   // one PENDING_ACK budget for the whole call
    {
        Channel channel(p);
        for (uint32_t done = 0; done < count && status == STATUS_SUCCESS;)
        {
            if (done > 0)
                channel.BetweenCommands();
            const uint32_t pairs = std::min(count - done, kMaxWriteRegisters);
            failed_address = address + 4 * done;
            uint8_t answer[kMaxDatagram];
            status = RegisterCommand(p, RegisterOp::Write, failed_address, pairs, values + done, answer, sizeof answer,
                                     &pending_used_ms)
                         .status;
            done += pairs;
        }
    }
    DumpRegisters(p, RegisterOp::Write, address, count, values);
    if (status != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -WriteRegister[0x%08X] Status: %04X\n", failed_address, status);
    return status;
}

GEV_STATUS GEVReadRegister(uint8_t cam_nr, uint32_t address, uint32_t count, uint32_t* values)
{
    int index = -1;
    if (const GEV_STATUS refused = CheckRegisterAccess(cam_nr, index))
        return refused;
    cancam_param& p = cam_param[index];
    if (count > 1 && !p.multi_register)
        return STATUS_INVALID_PARAMETER;
    if (count == 0 || values == nullptr)
        return STATUS_INVALID_PARAMETER;

    // Like the writes: a run longer than one GVCP message holds (kMaxReadRegisters addresses)
    // goes out as several commands, only the heartbeat's between them; the first failing one
    // ends the run.
    GEV_STATUS status = STATUS_SUCCESS;
    uint32_t failed_address = address;
    uint64_t pending_used_ms = 0;   // one PENDING_ACK budget for the whole call
    {
        Channel channel(p);
        for (uint32_t done = 0; done < count && status == STATUS_SUCCESS;)
        {
            if (done > 0)
                channel.BetweenCommands();
            const uint32_t words = std::min(count - done, kMaxReadRegisters);
            failed_address = address + 4 * done;
            uint8_t answer[kMaxDatagram];
            const ExchangeResult r = RegisterCommand(p, RegisterOp::Read, failed_address, words, nullptr, answer,
                                                     kHeaderSize + size_t{words} * 4, &pending_used_ms);
            status = r.status;
            if (status != STATUS_SUCCESS)
                break;
            AckHeader header;
            ParseAckHeader(answer, r.size, header);
            const size_t announced = size_t{header.length} / 4;
            const size_t received = (r.size - kHeaderSize) / 4;
            // A success that leaves registers without a value would hand the caller whatever
            // its array held before.
            if (announced < words || received < words)
            {
                status = STATUS_INVALID_ACK;
                break;
            }
            for (uint32_t i = 0; i < words; ++i)
                values[done + i] = GetU32(answer + kHeaderSize + 4 * i);
            done += words;
        }
    }
    if (status == STATUS_SUCCESS)
        DumpRegisters(p, RegisterOp::Read, address, count, values);
    if (status != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -ReadRegister[0x%08X] Status: %04X\n", failed_address, status);
    return status;
}

namespace
{
enum class MemoryOp
{
    Read,
    Write
};

// One READMEM / WRITEMEM piece with its resend rules. Caller holds the control channel.
GEV_STATUS MemoryPiece(cancam_param& p, MemoryOp op, const uint8_t* command, size_t command_size,
                       uint16_t request_id, uint32_t piece_address, uint8_t* answer, size_t answer_capacity,
                       size_t& answer_size, uint64_t* pending_used_ms)
{
    const bool read = op == MemoryOp::Read;
    uint8_t retries = p.retry_count.load();
    if (retries == 0)
        retries = 1;                        // a transfer always asks at least once
    uint8_t sends = 0;
    bool answered = false;
    AckWaiter waiter(p.ctrl_socket, answer, answer_capacity, p.camera_ip, request_id, read ? READMEM_ACK : WRITEMEM_ACK,
                     AckWaitUs(p), &p, pending_used_ms);
    auto send = [&]() -> bool {
        const long sent = SendDatagram(p.ctrl_socket, command, command_size, p.camera_ip, kPort);
        ++sends;
        if (sent != static_cast<long>(command_size))
        {
            log_camera(p, GEV_LOG_WARNING,
                       read ? "[WARNING] -Failed to send %d bytes read memory request (%d only), error %d\n"
                            : "[WARNING] -Failed to send %d bytes write memory request (%d only), error %d\n",
                       static_cast<int>(command_size), static_cast<int>(sent), errno);
            return false;
        }
        waiter.Restart();
        return true;
    };
    if (!send())
        return STATUS_SEND_ERROR;
    for (;;)
    {
        switch (waiter.Next())
        {
        case WaitEvent::SocketError:
            return STATUS_SOCKET_ERROR;
        case WaitEvent::ReceiveError:
            return STATUS_RECEIVE_ERROR;
        case WaitEvent::Timeout:
            // Once the camera has answered anything for this piece, it is not asked again.
            if (!answered && sends < retries && !GivenUp(p))
            {
                if (!send())
                    return STATUS_SEND_ERROR;
                continue;
            }
            return STATUS_TIMEOUT;
        case WaitEvent::Stale:
            answered = true;
            continue;
        case WaitEvent::Pending:
            answered = true;
            if (p.log_mask.load() & GEV_LOG_INFO)
                log_camera(p, GEV_LOG_INFO,
                           read ? "[INFO] -Read Memory [0x%08X]: Pending acknowledge. Wait %d msec\n"
                                : "[INFO] -Write Memory [0x%08X]: Pending acknowledge. Wait %d msec\n",
                           piece_address, waiter.granted_ms());
            continue;
        case WaitEvent::Final:
            answer_size = waiter.size();
            return FinalStatus(waiter.ack());
        }
    }
}

// A block running past the end of the 32-bit address space would wrap round to address 0.
bool BlockInsideAddressSpace(uint32_t address, uint32_t size)
{
    return uint64_t{address} + size <= (uint64_t{1} << 32);
}

void ReportProgress(const cancam_param& p, uint32_t pieces_done, float step)
{
    const GEV_MEMORY_PROGRESS_CALLBACK callback = p.memory_progress_callback.load();
    if (callback)
        callback(static_cast<uint8_t>(p.index + 1), static_cast<uint32_t>(std::ceil(pieces_done * step)));
}
} // namespace

GEV_STATUS GEVReadMemory(uint8_t cam_nr, uint32_t address, uint32_t size, void* buffer)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    cancam_param& p = cam_param[index];
    if (size == 0)
        return STATUS_SUCCESS;
    if (buffer == nullptr || !BlockInsideAddressSpace(address, size))
        return STATUS_INVALID_PARAMETER;
    // Ask for whole words covering [address, address + size) and keep only the caller's bytes.
    const uint64_t start = address & ~uint64_t{3};
    const uint64_t end = (uint64_t{address} + size + 3) & ~uint64_t{3};
    const uint64_t total = end - start;
    const uint32_t pieces = static_cast<uint32_t>((total + kMaxMemoryPiece - 1) / kMaxMemoryPiece);
    const float step = 100.0f / static_cast<float>(pieces);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // One PENDING_ACK budget for the whole transfer. No other caller's command goes between its
    // pieces; a waiting heartbeat does.
    uint64_t pending_used_ms = 0;
    Channel channel(p);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        if (i > 0)
            channel.BetweenCommands();
        const uint64_t piece_start = start + uint64_t{i} * kMaxMemoryPiece;
        const uint32_t piece_size = static_cast<uint32_t>(std::min<uint64_t>(kMaxMemoryPiece, end - piece_start));
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[16];
        const size_t command_size = BuildReadMemory(command, sizeof command, request_id,
                                                    static_cast<uint32_t>(piece_start), static_cast<uint16_t>(piece_size));
        uint8_t answer[kMaxDatagram];
        size_t answer_size = 0;
        GEV_STATUS status = MemoryPiece(p, MemoryOp::Read, command, command_size, request_id,
                                        static_cast<uint32_t>(piece_start), answer, piece_size + 12, answer_size,
                                        &pending_used_ms);
        if (status == STATUS_SUCCESS && answer_size < 12 + size_t{piece_size})
            status = STATUS_INVALID_ACK;    // an acknowledge without all the data asked for
        if (status != STATUS_SUCCESS)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -ReadMemory[0x%08X]\n", address);
            return status;
        }
        // Copy the part of this piece that lies inside the caller's range.
        const uint64_t copy_from = std::max<uint64_t>(piece_start, address);
        const uint64_t copy_to = std::min<uint64_t>(piece_start + piece_size, uint64_t{address} + size);
        if (copy_to > copy_from)
            std::memcpy(out + (copy_from - address), answer + 12 + (copy_from - piece_start), copy_to - copy_from);
        ReportProgress(p, i, step);
    }
    return STATUS_SUCCESS;
}

GEV_STATUS GEVWriteMemory(uint8_t cam_nr, uint32_t address, uint32_t size, const void* buffer)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    cancam_param& p = cam_param[index];
    if (p.access_mode == GEV_ACCESS_NONE)
        return STATUS_ACCESS_DENIED;        // the write could not happen: do not report success
    uint32_t caps = 0;
    const GEV_STATUS cap_status = GEVReadRegister(cam_nr, REG_GVCP_CAPABILITY, 1, &caps);
    if (cap_status != STATUS_SUCCESS)
        return cap_status;
    if (!(caps & CAP_WRITEMEM))
        return STATUS_NOT_SUPPORTED;
    if (size == 0)
        return STATUS_SUCCESS;
    if (buffer == nullptr || !BlockInsideAddressSpace(address, size))
        return STATUS_INVALID_PARAMETER;
    // Rounding the address down would put the caller's bytes at the wrong place.
    if (address & 3)
        return STATUS_BAD_ALIGNMENT;
    const uint64_t total = (uint64_t{size} + 3) & ~uint64_t{3};   // 2^32 fits only here
    const uint32_t pieces = static_cast<uint32_t>((total + kMaxMemoryPiece - 1) / kMaxMemoryPiece);
    const float step = 100.0f / static_cast<float>(pieces);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // One PENDING_ACK budget for the whole transfer. No other caller's command goes between its
    // pieces; a waiting heartbeat does.
    uint64_t pending_used_ms = 0;
    Channel channel(p);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        if (i > 0)
            channel.BetweenCommands();
        const uint32_t offset = i * kMaxMemoryPiece;
        const uint32_t padded = static_cast<uint32_t>(std::min<uint64_t>(kMaxMemoryPiece, total - offset));
        const uint32_t data = std::min(padded, size - offset);
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[kMaxDatagram];
        const size_t command_size =
            BuildWriteMemory(command, sizeof command, request_id, address + offset, in + offset, data, padded);
        uint8_t answer[kMaxDatagram];
        size_t answer_size = 0;
        const GEV_STATUS status = MemoryPiece(p, MemoryOp::Write, command, command_size, request_id, address + offset,
                                              answer, 12, answer_size, &pending_used_ms);
        if (status != STATUS_SUCCESS)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -WriteMemory[0x%08X]\n", address);
            return status;
        }
        ReportProgress(p, i, step);
    }
    return STATUS_SUCCESS;
}

GEV_STATUS SetRegisterBits(uint8_t cam_nr, uint32_t address, uint32_t bits)
{
    uint32_t value = 0;
    GEV_STATUS status = GEVReadRegister(cam_nr, address, 1, &value);
    if (status == STATUS_SUCCESS)
    {
        value |= bits;
        status = GEVWriteRegister(cam_nr, address, 1, &value);
    }
    return status;
}

GEV_STATUS GEVSetReadWriteParameter(uint8_t cam_nr, uint32_t ack_timeout_ms, uint8_t retry_count)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        SetAckTimeout(p, ack_timeout_ms);
        p.retry_count = retry_count;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetReadWriteParameter(uint8_t cam_nr, uint32_t* ack_timeout_ms, uint8_t* retry_count)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        if (ack_timeout_ms)
            *ack_timeout_ms = p.ack_timeout_ms.load();
        if (retry_count)
            *retry_count = p.retry_count.load();
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetReadWriteMemoryCallback(uint8_t cam_nr, GEV_MEMORY_PROGRESS_CALLBACK callback)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        p.memory_progress_callback = callback;
        return STATUS_SUCCESS;
    });
}
