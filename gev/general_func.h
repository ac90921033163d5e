// Library core shared by the control and the stream path: the log sink, and everything both
// paths include (status codes, camera tables, clock and socket helpers, the public interface).
#pragma once

#include "camera_tables.h"
#include "gev_status.h"
#include "os_func.h"
#include "q7m_gev.h"

#include <cstdarg>
#include <cstdint>

// Per-camera log sink: formats (printf rules) into 1024 bytes, strips trailing white space and
// calls the camera's log callback when its mask holds every bit of `level`. Does not test whether
// the camera is open.
void set_error_string(uint8_t cam_nr, uint8_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The library's own diagnostics that belong to no camera log (they went to standard output in
// older designs): formatted like set_error_string and handed to the library log sink.
void gev_log_library(uint8_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Same as set_error_string for a camera record (uses its log number).
void log_camera(const cancam_param& param, uint8_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
