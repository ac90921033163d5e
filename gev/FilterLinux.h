// The q7m GigE Vision filter driver: device nodes "/dev/q7mgevfilter<n>" (n = 0..49), one per
// camera, controlled by ioctl requests and read for image data. All system calls go through a
// small function table so that a test can stand in for the driver.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "gev_status.h"
#include "image_buffer.h"

// ioctl numbers: type 'k', read-write, size field 4, numbers 1..10.
enum : unsigned long
{
    FILTER_REQ_START = 0xC0046B01,
    FILTER_REQ_STOP = 0xC0046B02,
    FILTER_REQ_RESEND = 0xC0046B03,
    FILTER_REQ_VERSION = 0xC0046B04,
    FILTER_REQ_HEADER = 0xC0046B05,
    FILTER_REQ_STATISTICS = 0xC0046B06,
    FILTER_REQ_BUFFER_COUNT = 0xC0046B07,
    FILTER_REQ_OUT_OF_ORDER = 0xC0046B08,
    FILTER_REQ_RESEND_TEST = 0xC0046B09,
    FILTER_REQ_ATTACH = 0xC0046B0A,
};

constexpr int FILTER_DEVICE_COUNT = 50;

#pragma pack(push, 1)
// Requests 1 (start) and 2 (stop; only the filter number set).
struct FILTER_START_RECORD
{
    uint32_t width;
    uint32_t height;
    uint32_t camera_ip;
    uint16_t stream_port;
    uint16_t control_port;
    uint32_t pixel_format;
    uint32_t destination_ip;
    uint32_t payload_size;
    uint16_t bytes_per_packet;
    uint8_t resend_on;
    uint8_t pad0;
    uint32_t resend_limit;
    uint8_t filter_number;
    uint8_t pad1[3];
    uint32_t image_wait_ms;
    uint8_t extra_packet;
    uint8_t pad2[3];
};
// Requests 3 (packet resend on) and 8 (out-of-order allowance).
struct FILTER_SWITCH_RECORD
{
    uint8_t filter_number;
    uint8_t value;
};
// Request 4: the filter number goes in, major and minor come out.
struct FILTER_VERSION_RECORD
{
    uint8_t major;
    uint8_t minor;
};
// Request 5.
struct FILTER_HEADER_RECORD
{
    uint8_t filter_number;
    uint8_t pad[7];
    GEV_IMAGE_HEADER header;
};
// Request 6.
struct FILTER_STATISTICS_RECORD
{
    uint8_t filter_number;
    uint8_t pad0[3];
    uint32_t frames;
    uint32_t lost_frames;
    uint32_t packet_errors;
    uint64_t frames_counted;
    uint64_t frames_ms;
    uint32_t blocks_dropped;
    uint32_t pad1;
};
// Request 7.
struct FILTER_BUFFER_COUNT_RECORD
{
    uint8_t filter_number;
    uint8_t pad;
    uint16_t count;
};
// Request 9.
struct FILTER_RESEND_TEST_RECORD
{
    uint8_t filter_number;
    uint8_t pad;
    uint16_t first_packet;
    uint16_t packet_count;
};
// Request 10.
struct FILTER_ATTACH_RECORD
{
    uint32_t filter_number;
    uint32_t cam_nr;
};
#pragma pack(pop)

static_assert(sizeof(FILTER_START_RECORD) == 48, "start record layout");
static_assert(offsetof(FILTER_START_RECORD, filter_number) == 36, "start record layout");
static_assert(offsetof(FILTER_START_RECORD, image_wait_ms) == 40, "start record layout");
static_assert(sizeof(FILTER_HEADER_RECORD) == 80, "header record layout");
static_assert(sizeof(FILTER_STATISTICS_RECORD) == 40, "statistics record layout");
static_assert(offsetof(FILTER_STATISTICS_RECORD, frames_counted) == 16, "statistics record layout");
static_assert(offsetof(FILTER_STATISTICS_RECORD, blocks_dropped) == 32, "statistics record layout");
static_assert(sizeof(FILTER_RESEND_TEST_RECORD) == 6, "resend test record layout");
static_assert(sizeof(FILTER_ATTACH_RECORD) == 8, "attach record layout");

// The system calls the driver path makes; each returns what the system call returns and sets
// errno on failure.
struct filter_driver_ops
{
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*lock)(int fd);                                    // exclusive, non-blocking
    int (*ioctl)(int fd, unsigned long request, void* record);
    ssize_t (*read)(int fd, void* buffer, size_t size);
};
// Installs a stand-in (null restores the system calls).
void SetFilterDriverOps(const filter_driver_ops* ops);

// Opens the next free device node for the camera; the handle, or -1 when none can be had.
// The chosen number is stored through filter_number.
int OpenFilterDriver(uint8_t cam_nr, uint8_t* filter_number);
// Closes the handle and frees its number. 0, or 0xC011 when the close fails.
GEV_STATUS CloseFilterDriver(int handle, uint8_t filter_number);

// Requests: 0 or the status of the driver's errno.
GEV_STATUS FilterQuery(int handle, unsigned long request, void* record);
GEV_STATUS FilterSetup(int handle, unsigned long request, void* record);
GEV_STATUS FilterDo(int handle, unsigned long request, void* record);
// Reads one image: byte 0 of buffer carries the filter number in.
GEV_STATUS FilterRead(int handle, uint8_t filter_number, void* buffer, size_t size);
