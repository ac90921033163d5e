// Per-camera state of the stream path, indexed by camera index (number - 1), next to the
// shared camera records of camera_tables.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "FilterLinux.h"
#include "camera_tables.h"
#include "grab_func.h"
#include "image_buffer.h"
#include "packet_ring.h"

struct stream_camera
{
    grab_record grab;
    queue_record queues;
    fps_record fps;
    uint32_t packet_payload = 0;    // SCPS minus overhead, measured at open
    uint8_t resend_on = 0;          // packet resend setting for the next acquisition
    uint32_t resend_limit = 10;
    packet_ring receive_ring;                // open while an acquisition receives through it
    std::atomic<uint64_t> host_drops{0};     // datagrams the host dropped before the receive thread
    // A camera that does not report its stream source port: the port its stream showed to be
    // its own (a whole block from it), kept while the stream channel is open; 0 while unknown.
    std::atomic<uint16_t> learned_source_port{0};
};

extern stream_camera (&stream_cameras)[GEV_MAX_CAMERAS]; // never destroyed

// Index of an open camera for numbers 1..50 and, when `stream_numbers`, 51..100.
// Returns -1 with *status set (0xC001 not open, 0x8002 out of range).
int StreamCameraIndex(uint8_t number, bool stream_numbers, GEV_STATUS* status);

// Runs `action(record, stream)` for an open camera (1..50); STATUS_CAMERA_NOT_INIT otherwise.
template <typename Action>
GEV_STATUS WithOpenStreamCamera(uint8_t cam_nr, Action&& action)
{
    return WithOpenCamera(cam_nr, [&](cancam_param& p) { return action(p, stream_cameras[p.index]); });
}

// The same for the numbers 1..100 of the delivery and ring functions, with StreamCameraIndex's
// statuses.
template <typename Action>
GEV_STATUS WithStreamNumber(uint8_t number, Action&& action)
{
    GEV_STATUS status;
    const int index = StreamCameraIndex(number, true, &status);
    return index < 0 ? status : action(cam_param[index], stream_cameras[index]);
}

// Hands a changed stream setting to the filter driver when it receives the stream; the socket
// path reads the stream records directly.
template <typename Record>
GEV_STATUS ForwardToFilterDriver(const cancam_param& p, unsigned long request, Record record)
{
    return p.filter_in_use.load() ? FilterSetup(p.filter_handle, request, &record) : GEV_STATUS{STATUS_SUCCESS};
}

// Result of handing out a delivered record: 0 when no packet is missing, whatever the state.
GEV_STATUS BlockResult(const image_record* r);

// PACKETRESEND through the camera's control socket (the engine's resend hook).
int stream_send_resend(void* context, uint64_t block_id, uint32_t first, uint32_t last, int mode);

// Sizes the stream socket's receive buffer for a payload: at least 1 MiB, eight payloads when
// the system allows it (SO_RCVBUFFORCE as a fallback with privileges). Returns the size asked.
int SizeStreamReceiveBuffer(int socket, uint32_t payload_size);
// Reads and drops whatever the stream socket holds; returns the bytes dropped.
long FlushStreamSocket(int socket, uint32_t buffer_size);
