// Status translation of the GigE Vision protocol library: every 16-bit status to a GenTL code,
// a symbolic name and a message; the default connection settings of a camera; and a log sink
// with the library's log-callback signature.
#pragma once

#include "Logger.h"

#include <cstdint>
#include <ostream>
#include <string>

// One producer log line, built only when the threshold lets it through.
#define KELVA_GEV_LOG(channel, level, expr)                                                          \
    do                                                                                               \
    {                                                                                                \
        if (GenTLCore::TLLogEnabled(level))                                                          \
            GenTLCore::TLLogMessage(channel, level) << expr << std::endl;                            \
    } while (0)

namespace GenTLCore
{
namespace Kelva
{

class GevErrorHelper
{
public:
    static int GevToGenTlError(unsigned short status);
    static std::string GevErrorToString(unsigned short status);
    static std::string GevErrorMessage(unsigned short status);
    // Records the translation as the calling thread's last error and returns the GenTL code.
    static int Report(unsigned short status);
};

// The producer log's level for a protocol-library line of the given level bits.
uint64_t ProducerLogLevel(uint8_t gev_level);
// The per-camera log mask that lets through what the producer log's threshold shows, so that
// lines nobody reads are not even formatted.
uint8_t CameraLogMask();
// Writes one of a camera's library log lines into the producer log (channel "LowLevel").
void CameraLogToProducer(uint8_t camera, const char* text, uint8_t level);

struct GevDeviceConfig
{
    GevDeviceConfig() = default;

    bool out_of_order_packets = false;
    uint32_t multicast_address = 0;
    bool find_packet_size_at_connect = true;
    bool filter_driver = false;
    bool packet_resend = true;
    bool automatic_ports = true;
    bool deliver_incomplete_images = true;
    uint32_t packet_size_minimum = 560;
    uint32_t packet_size_maximum = 8240;
    uint32_t packet_size_increment = 8;
    uint32_t pending_timeout_ms = 1000;
    // The camera's library log goes into the producer log, as far as its threshold asks.
    void (*log_callback)(uint8_t, const char*, uint8_t) = &CameraLogToProducer;
};

} // namespace Kelva
} // namespace GenTLCore
