// Register and memory transactions on an open camera's control channel: one command, then the
// acknowledge with time-out, retries and PENDING_ACK. Answers count only when they come from the
// camera's address and GVCP port and carry the transaction's id.
#include "general_func.h"
#include "gvcp_packets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace gvcp;

namespace
{
using Clock = std::chrono::steady_clock;

uint64_t AckWaitUs(const cancam_param& p)
{
    return uint64_t{p.ack_timeout_s.load()} * 1000000u + p.ack_timeout_us.load();
}

uint64_t RemainingUs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

void LogDropped(const cancam_param& p, long size, uint32_t ip, uint16_t port, const char* why)
{
    log_camera(p, GEV_LOG_PROTOCOL_TRACE, "Dropped %ld-byte answer from %08X:%u (%s)\n", size,
               static_cast<unsigned>(ntohl(ip)), static_cast<unsigned>(ntohs(port)), why);
}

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

// The READREG / WRITEREG attempt loop. Caller holds the control mutex.
ExchangeResult RegisterExchange(cancam_param& p, RegisterOp op, uint32_t address, const uint8_t* command,
                                size_t command_size, uint16_t request_id, uint8_t* answer, size_t answer_capacity)
{
    const bool read = op == RegisterOp::Read;
    const uint16_t expected = read ? READREG_ACK : WRITEREG_ACK;
    const uint8_t retries = p.retry_count.load();
    ExchangeResult result;
    for (uint8_t attempt = 1; attempt <= retries; ++attempt)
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
        auto deadline = Clock::now() + std::chrono::microseconds(AckWaitUs(p));
        for (;;)
        {
            const int ready = WaitReadableUs(p.ctrl_socket, RemainingUs(deadline));
            if (ready == 0)
            {
                result.status = STATUS_TIMEOUT;
                break;                      // next attempt
            }
            if (ready < 0)
            {
                result.status = STATUS_SOCKET_ERROR;
                return result;
            }
            uint32_t ip = 0;
            uint16_t port = 0;
            const long n = ReceiveDatagram(p.ctrl_socket, answer, answer_capacity, ip, port);
            if (n < 0)
            {
                result.status = read ? STATUS_RECEIVE_ERROR : STATUS_SEND_ERROR;
                return result;
            }
            const AckResult ack = ClassifyAck(answer, static_cast<size_t>(n), ip, port, p.camera_ip, request_id, expected);
            switch (ack.kind)
            {
            case AckKind::Foreign:
                LogDropped(p, n, ip, port, "foreign sender");
                continue;                   // same deadline
            case AckKind::Short:
                LogDropped(p, n, ip, port, "short");
                continue;
            case AckKind::StaleId:
                deadline = Clock::now() + std::chrono::microseconds(AckWaitUs(p));
                continue;
            case AckKind::Pending:
                result.ack_seen = true;
                if (read)
                {
                    p.pending_ack = 1;
                    log_camera(p, GEV_LOG_INFO, "[INFO] -ReadRegister[0x%08X]: Pending acknowledge. Wait %d msec\n",
                               address, ack.pending_ms);
                }
                else if (p.log_mask.load() & GEV_LOG_INFO)
                {
                    log_camera(p, GEV_LOG_INFO, "[INFO] -WriteRegister[0x%08X]: Pending acknowledge. Wait %d msec\n",
                               address, ack.pending_ms);
                }
                deadline = Clock::now() + std::chrono::milliseconds(ack.pending_ms);
                continue;
            case AckKind::DeviceStatus:
                result.ack_seen = true;
                result.status = ack.header.status;
                return result;
            case AckKind::Expected:
                result.ack_seen = true;
                result.status = STATUS_SUCCESS;
                result.size = static_cast<size_t>(n);
                return result;
            case AckKind::UnexpectedCommand:
                result.ack_seen = true;
                result.status = STATUS_INVALID_ACK;
                return result;
            }
        }
    }
    return result;
}

// Refusals that every register transaction makes before anything is sent.
GEV_STATUS CheckRegisterAccess(uint8_t cam_nr, int& index)
{
    index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    if (cam_param[index].connection_status.load() == GEV_CONNECTION_FAILED)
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
    if (p.multi_register)
    {
        if (count > kMaxWriteRegisters)
            count = kMaxWriteRegisters;
    }
    else if (count > 1)
        return STATUS_INVALID_PARAMETER;
    if (count == 0 || values == nullptr)
        return STATUS_INVALID_PARAMETER;

    GEV_STATUS status;
    {
        std::lock_guard<std::mutex> lock(p.ctrl_mutex);
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[kHeaderSize + kMaxWriteRegisters * 8];
        const size_t size = BuildWriteRegister(command, sizeof command, request_id, address, count, values);
        if (size == 0)
            status = STATUS_INVALID_PARAMETER;
        else if (p.retry_count.load() == 0)
        {
            // No attempt may be made, so the write cannot happen: a failure, not a success.
            log_camera(p, GEV_LOG_INFO, "[INFO] -Write Register: No acknowledge header available\n");
            status = STATUS_INVALID_PARAMETER;
        }
        else
        {
            uint8_t answer[kMaxDatagram];
            const ExchangeResult r =
                RegisterExchange(p, RegisterOp::Write, address, command, size, request_id, answer, sizeof answer);
            status = r.status;
            if (!r.ack_seen)
                log_camera(p, GEV_LOG_INFO, "[INFO] -Write Register: No acknowledge header available\n");
        }
    }
    if (p.log_mask.load() & GEV_LOG_REGISTER_DUMP)
    {
        for (uint32_t i = 0; i < count; ++i)
            log_camera(p, GEV_LOG_INFO, "[INFO] -Write Register: Address 0x%08X, Data: 0x%08X\n", address + 4 * i,
                       values[i]);
    }
    if (status != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -WriteRegister[0x%08X] Status: %04X\n", address, status);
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
    // The acknowledge of more registers would not fit one GVCP datagram.
    if (count == 0 || count > kMaxReadRegisters || values == nullptr)
        return STATUS_INVALID_PARAMETER;

    GEV_STATUS status;
    {
        std::lock_guard<std::mutex> lock(p.ctrl_mutex);
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[kMaxDatagram];
        const size_t size = BuildReadRegister(command, sizeof command, request_id, address, count);
        if (size == 0)
            status = STATUS_INVALID_PARAMETER;
        else if (p.retry_count.load() == 0)
        {
            log_camera(p, GEV_LOG_INFO, "[INFO] -Read Register: No acknowledge header available\n");
            status = STATUS_INVALID_PARAMETER;
        }
        else
        {
            uint8_t answer[kMaxDatagram];
            const size_t capacity = kHeaderSize + size_t{count} * 4;
            const ExchangeResult r =
                RegisterExchange(p, RegisterOp::Read, address, command, size, request_id, answer, capacity);
            p.pending_ack = 0;
            status = r.status;
            if (!r.ack_seen)
                log_camera(p, GEV_LOG_INFO, "[INFO] -Read Register: No acknowledge header available\n");
            if (status == STATUS_SUCCESS)
            {
                AckHeader header;
                ParseAckHeader(answer, r.size, header);
                values[0] = 0;
                size_t words = (size_t{header.length} + 3) / 4;
                const size_t received = (r.size - kHeaderSize) / 4;
                if (words > count)
                    words = count;
                if (words > received)
                    words = received;
                for (size_t i = 0; i < words; ++i)
                    values[i] = GetU32(answer + kHeaderSize + 4 * i);
            }
        }
    }
    if (status == STATUS_SUCCESS && (p.log_mask.load() & GEV_LOG_REGISTER_DUMP))
    {
        for (uint32_t i = 0; i < count; ++i)
            log_camera(p, GEV_LOG_INFO, "[INFO] -Read Register: Address 0x%08X, Data: 0x%08X\n", address + 4 * i,
                       values[i]);
    }
    if (status != STATUS_SUCCESS)
        log_camera(p, GEV_LOG_ERROR, "[ERROR] -ReadRegister[0x%08X] Status: %04X\n", address, status);
    return status;
}

namespace
{
enum class MemoryOp
{
    Read,
    Write
};

// One READMEM / WRITEMEM piece with its resend rules. Caller holds the control mutex.
GEV_STATUS MemoryPiece(cancam_param& p, MemoryOp op, const uint8_t* command, size_t command_size,
                       uint16_t request_id, uint32_t piece_address, uint8_t* answer, size_t answer_capacity,
                       size_t& answer_size)
{
    const bool read = op == MemoryOp::Read;
    const uint16_t expected = read ? READMEM_ACK : WRITEMEM_ACK;
    uint8_t retries = p.retry_count.load();
    if (retries == 0)
        retries = 1;                        // a transfer always asks at least once
    uint8_t sends = 0;
    bool answered = false;
    Clock::time_point deadline;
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
        deadline = Clock::now() + std::chrono::microseconds(AckWaitUs(p));
        return true;
    };
    if (!send())
        return STATUS_SEND_ERROR;
    for (;;)
    {
        const int ready = WaitReadableUs(p.ctrl_socket, RemainingUs(deadline));
        if (ready < 0)
            return STATUS_SOCKET_ERROR;
        if (ready == 0)
        {
            if (!answered && sends < retries)
            {
                if (!send())
                    return STATUS_SEND_ERROR;
                continue;
            }
            return STATUS_TIMEOUT;
        }
        uint32_t ip = 0;
        uint16_t port = 0;
        const long n = ReceiveDatagram(p.ctrl_socket, answer, answer_capacity, ip, port);
        if (n < 0)
            return STATUS_RECEIVE_ERROR;
        const AckResult ack = ClassifyAck(answer, static_cast<size_t>(n), ip, port, p.camera_ip, request_id, expected);
        switch (ack.kind)
        {
        case AckKind::Foreign:
            LogDropped(p, n, ip, port, "foreign sender");
            continue;
        case AckKind::Short:
            LogDropped(p, n, ip, port, "short");
            continue;
        case AckKind::StaleId:
            answered = true;
            deadline = Clock::now() + std::chrono::microseconds(AckWaitUs(p));
            continue;
        case AckKind::Pending:
            answered = true;
            if (p.log_mask.load() & GEV_LOG_INFO)
                log_camera(p, GEV_LOG_INFO,
                           read ? "[INFO] -Read Memory [0x%08X]: Pending acknowledge. Wait %d msec\n"
                                : "[INFO] -Write Memory [0x%08X]: Pending acknowledge. Wait %d msec\n",
                           piece_address, ack.pending_ms);
            deadline = Clock::now() + std::chrono::milliseconds(ack.pending_ms);
            continue;
        case AckKind::DeviceStatus:
            return ack.header.status;
        case AckKind::UnexpectedCommand:
            return STATUS_INVALID_ACK;
        case AckKind::Expected:
            answer_size = static_cast<size_t>(n);
            return STATUS_SUCCESS;
        }
    }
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
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Ask for whole words covering [address, address + size) and keep only the caller's bytes.
    const uint64_t start = address & ~uint64_t{3};
    const uint64_t end = (uint64_t{address} + size + 3) & ~uint64_t{3};
    const uint64_t total = end - start;
    const uint32_t pieces = static_cast<uint32_t>((total + kMaxMemoryPiece - 1) / kMaxMemoryPiece);
    const float step = 100.0f / static_cast<float>(pieces);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::lock_guard<std::mutex> lock(p.ctrl_mutex);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        const uint64_t piece_start = start + uint64_t{i} * kMaxMemoryPiece;
        const uint32_t piece_size = static_cast<uint32_t>(std::min<uint64_t>(kMaxMemoryPiece, end - piece_start));
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[16];
        const size_t command_size = BuildReadMemory(command, sizeof command, request_id,
                                                    static_cast<uint32_t>(piece_start), static_cast<uint16_t>(piece_size));
        uint8_t answer[kMaxDatagram];
        size_t answer_size = 0;
        GEV_STATUS status = MemoryPiece(p, MemoryOp::Read, command, command_size, request_id,
                                        static_cast<uint32_t>(piece_start), answer, piece_size + 12, answer_size);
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
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Rounding the address down would put the caller's bytes at the wrong place.
    if (address & 3)
        return STATUS_BAD_ALIGNMENT;
    const uint32_t total = static_cast<uint32_t>((uint64_t{size} + 3) & ~uint64_t{3});
    const uint32_t pieces = (total + kMaxMemoryPiece - 1) / kMaxMemoryPiece;
    const float step = 100.0f / static_cast<float>(pieces);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    std::lock_guard<std::mutex> lock(p.ctrl_mutex);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        const uint32_t offset = i * kMaxMemoryPiece;
        const uint32_t padded = std::min(kMaxMemoryPiece, total - offset);
        const uint32_t data = std::min(padded, size - offset);
        const uint16_t request_id = NextRequestId(p);
        uint8_t command[kMaxDatagram];
        const size_t command_size =
            BuildWriteMemory(command, sizeof command, request_id, address + offset, in + offset, data, padded);
        uint8_t answer[kMaxDatagram];
        size_t answer_size = 0;
        const GEV_STATUS status = MemoryPiece(p, MemoryOp::Write, command, command_size, request_id, address + offset,
                                              answer, 12, answer_size);
        if (status != STATUS_SUCCESS)
        {
            log_camera(p, GEV_LOG_ERROR, "[ERROR] -WriteMemory[0x%08X]\n", address);
            return status;
        }
        ReportProgress(p, i, step);
    }
    return STATUS_SUCCESS;
}

GEV_STATUS GEVSetReadWriteParameter(uint8_t cam_nr, uint32_t ack_timeout_ms, uint8_t retry_count)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    cancam_param& p = cam_param[index];
    p.ack_timeout_ms = ack_timeout_ms;
    p.retry_count = retry_count;
    p.ack_timeout_s = ack_timeout_ms / 1000;
    p.ack_timeout_us = (ack_timeout_ms % 1000) * 1000;
    return STATUS_SUCCESS;
}

GEV_STATUS GEVGetReadWriteParameter(uint8_t cam_nr, uint32_t* ack_timeout_ms, uint8_t* retry_count)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    if (ack_timeout_ms)
        *ack_timeout_ms = cam_param[index].ack_timeout_ms.load();
    if (retry_count)
        *retry_count = cam_param[index].retry_count.load();
    return STATUS_SUCCESS;
}

GEV_STATUS GEVSetReadWriteMemoryCallback(uint8_t cam_nr, GEV_MEMORY_PROGRESS_CALLBACK callback)
{
    const int index = OpenCameraIndex(cam_nr);
    if (index < 0)
        return STATUS_CAMERA_NOT_INIT;
    cam_param[index].memory_progress_callback = callback;
    return STATUS_SUCCESS;
}
