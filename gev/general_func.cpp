/*
 * Turns printf-style messages into text and routes them to one of two places: a camera's own
 * callback, filtered by its mask, or a process-wide sink. The variadic entry points only collect
 * their arguments; formatting and trimming are shared. Masks, callbacks and the sink are read
 * atomically at each message, so a change takes effect from the next one on. The rest are public
 * setters and getters for the log mask and for secure transfer, which keeps no state here.
 */
#include "general_func.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{
constexpr size_t kLogBufferSize = 1024;

void DefaultLibrarySink(uint8_t, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

// Starts with the stderr sink, so messages logged before a sink is set are not lost.
std::atomic<GEV_LIBRARY_LOG_SINK> library_sink{&DefaultLibrarySink};

// Formats into `buffer` and strips trailing white space (the final newline included).
void FormatLogText(char (&buffer)[kLogBufferSize], const char* format, va_list args)
{
    int n = std::vsnprintf(buffer, kLogBufferSize, format, args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the whole text would have had: a 1500-character message gives n
    // = 1500, but len becomes 1023, the last index of the buffer.
    size_t len = static_cast<size_t>(n) < kLogBufferSize ? static_cast<size_t>(n) : kLogBufferSize - 1;
    while (len > 0 && std::isspace(static_cast<unsigned char>(buffer[len - 1])))
        --len;
    buffer[len] = '\0';
}

void DeliverCameraLog(uint8_t cam_nr, uint8_t level, const char* format, va_list args)
{
    // Camera numbers count from 1 while the table counts from 0; number 0 would index before its
    // start.
    if (cam_nr < 1 || cam_nr > GEV_MAX_CAMERAS)
        return;
    const cancam_param& param = cam_param[cam_nr - 1];
    const uint8_t mask = param.log_mask.load();
    // Loaded once, so the pointer tested for null is the one called even if it is changed
    // meanwhile.
    const GEV_LOG_CALLBACK callback = param.log_callback.load();
    // All bits of the level must be in the mask: level 6 passes mask 7 but not mask 4. Filtered
    // messages return before any formatting.
    if ((mask & level) != level || callback == nullptr)
        return;
    char buffer[kLogBufferSize];
    FormatLogText(buffer, format, args);
    callback(cam_nr, buffer, level);
}
} // namespace

void set_error_string(uint8_t cam_nr, uint8_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DeliverCameraLog(cam_nr, level, format, args);
    va_end(args);
}

void log_camera(const cancam_param& param, uint8_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A log number of 0 means none is set, and the record's index is used: index 0 logs as camera
    // 1.
    DeliverCameraLog(static_cast<uint8_t>(param.log_cam_nr ? param.log_cam_nr : param.index + 1u), level, format, args);
    va_end(args);
}

void gev_log_library(uint8_t level, const char* format, ...)
{
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    FormatLogText(buffer, format, args);
    va_end(args);
    const GEV_LIBRARY_LOG_SINK sink = library_sink.load();
    if (sink)
        sink(level, buffer);
}

void GEVSetLibraryLogSink(GEV_LIBRARY_LOG_SINK sink)
{
    // Null restores the stderr sink; it does not silence the log.
    library_sink = sink ? sink : &DefaultLibrarySink;
}

GEV_STATUS GEVSetDetailedLog(uint8_t cam_nr, uint8_t mask)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        p.log_mask = mask;
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVGetDetailedLog(uint8_t cam_nr, uint8_t* mask)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) {
        if (mask)
            *mask = p.log_mask.load();
        return STATUS_SUCCESS;
    });
}

GEV_STATUS GEVSetSecureTransfer(uint8_t, uint8_t on)
{
    // Nothing is stored: a request to switch on gets its own status, and the getter below goes on
    // reporting 0.
    return on ? STATUS_SECURE_TRANSFER_REQUESTED : STATUS_SUCCESS;
}

GEV_STATUS GEVGetSecureTransfer(uint8_t, uint8_t* on)
{
    if (on)
        *on = 0;
    return STATUS_SUCCESS;
}
