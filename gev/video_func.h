// Public interface of the stream path: image buffers and rings, packet resend, the stream
// channel, acquisition start and stop, image delivery with the 72-byte header, frame rate,
// the filter driver switch and the stream tests with the packet-size search.
//
// Camera numbers are 1..50; the image-delivery and ring-buffer functions also take 51..100 for
// the same cameras' stream records (number - 50).
#pragma once

#include <cstdint>

#include "gev_status.h"
#include "image_buffer.h"

// --- Image buffers, user ring, statistics --------------------------------------------------------
GEV_STATUS GEVSetRingBuffer(uint8_t number, uint32_t reserved, uint8_t* buffer);
GEV_STATUS GEVAddRingBufferElement(uint8_t number, uint32_t size, uint8_t* buffer);
// The same, answering the index under which GEVGetImageRingBuffer will hand the buffer out.
// Indexes are unique among the pool's records and the live elements.
GEV_STATUS GEVAddRingBufferElementEx(uint8_t number, uint32_t size, uint8_t* buffer, uint16_t* index);
// Removes the element of `buffer` while it waits in the free queue or the caller holds it; one
// the engine fills or the deliver queue holds stays (0 when the free queue is empty, else 0x8002).
GEV_STATUS GEVRemoveRingBufferElement(uint8_t number, uint8_t* buffer);
GEV_STATUS GEVReleaseRingBuffer(uint8_t number);
GEV_STATUS GEVFlushRingBuffer(uint8_t number, uint16_t* indexes, uint32_t* capacity);
// Gives a record back to the free queue (deferred while no acquisition runs). Queueing one that
// is queued already changes nothing; one the engine fills or that waits for delivery answers
// 0x8007.
GEV_STATUS GEVQueueRingBuffer(uint8_t number, uint16_t index);
// A count of 0 means one-shot buffers: the acquisition keeps no records of its own, each element
// added after the start is filled once and handed over for good by GEVGetImageRingBuffer (an
// incomplete block's element is reused for the next block instead).
GEV_STATUS GEVSetBufferCount(uint8_t number, uint16_t count);
GEV_STATUS GEVGetBufferCount(uint8_t cam_nr, uint16_t* count);
GEV_STATUS GEVGetFreeBufferCount(uint8_t cam_nr, uint32_t* count);
// Blocks of the running (or last) acquisition whose leader found no free buffer and were lost.
GEV_STATUS GEVGetBlocksWithoutBuffer(uint8_t cam_nr, uint32_t* count);
// Blocks of the running (or last) acquisition the camera sent and the caller never got: lost
// whole (an id gap after the first block, or no free buffer), seen but unfinished when it ended,
// or left undelivered by the stop.
GEV_STATUS GEVGetLostBlocks(uint8_t cam_nr, uint64_t* count);
// Datagrams of the running (or last) acquisition the host dropped before the library read them:
// the packet ring was full, or the kernel dropped them at the UDP socket (a full queue, and also
// a failed UDP checksum: it counts both alike).
GEV_STATUS GEVGetHostDrops(uint8_t cam_nr, uint64_t* count);
// Blocks of the running (or last) acquisition delivered incomplete, each counted under one reason.
struct GEV_INCOMPLETE_BLOCKS
{
    uint32_t host_dropped; // the host dropped datagrams of the stream while the block was in flight
    uint32_t budget_spent; // packets lost beyond what the block's resend budget may ask for
    uint32_t pushed_out;   // left while its answers were awaited: no free record was left for new blocks
    uint32_t unanswered;   // asked for and never answered, or the camera had the packets no more
    uint32_t timed_out;    // its packet time-out ran out before the answers came (they came later)
    uint32_t not_asked;    // lost packets not asked for: resend off, or packets out of order
    uint32_t stopped;      // the acquisition stopped while the block was incomplete
    uint32_t total() const
    {
        return host_dropped + budget_spent + pushed_out + unanswered + timed_out + not_asked + stopped;
    }
};
GEV_STATUS GEVGetIncompleteBlocks(uint8_t cam_nr, GEV_INCOMPLETE_BLOCKS* counts);
GEV_STATUS GEVGetImageHeaderLegacy(uint8_t number, GEV_IMAGE_HEADER* header);

// --- Packet resend -------------------------------------------------------------------------------
GEV_STATUS GEVPacketResend(uint8_t cam_nr, uint32_t reserved, uint64_t block_id, uint32_t first, uint32_t last);
GEV_STATUS GEVSetPacketResend(uint8_t cam_nr, uint8_t on);
GEV_STATUS GEVGetPacketResend(uint8_t cam_nr, uint8_t* on);
GEV_STATUS GEVSetPacketsOutOfOrder(uint8_t cam_nr, uint8_t allowance);
GEV_STATUS GEVGetPacketsOutOfOrder(uint8_t cam_nr, uint8_t* allowance);

// --- Stream channel, acquisition, delivery ------------------------------------------------------
// adapter_ip network order (0 keeps the stored one), port host order (0 = any), multicast group
// host order (0 = unicast).
GEV_STATUS GEVOpenStreamChannel(uint8_t cam_nr, uint32_t adapter_ip, uint16_t port, uint32_t multicast_group);
GEV_STATUS GEVCloseStreamChannel(uint8_t cam_nr);
GEV_STATUS GEVAcquisitionStartEx(uint8_t cam_nr, uint32_t frames, uint32_t payload_size, uint32_t width,
                                 uint32_t height, uint32_t pixel_format);
GEV_STATUS GEVAcquisitionStart(uint8_t cam_nr, uint32_t frames);
GEV_STATUS GEVAcquisitionStopEx(uint8_t cam_nr, uint32_t reserved);
GEV_STATUS GEVAcquisitionStop(uint8_t cam_nr);
// Copies the next block into `buffer` (at least the payload size); header may be null.
GEV_STATUS GEVGetImageBuffer(uint8_t cam_nr, GEV_IMAGE_HEADER* header, void* buffer);
GEV_STATUS GEVGetImage(uint8_t cam_nr, GEV_IMAGE_HEADER* header);
GEV_STATUS GEVGrabImageLegacy(uint8_t cam_nr, uint32_t offset, uint32_t* size);
GEV_STATUS GEVGetImageRingBuffer(uint8_t number, GEV_IMAGE_HEADER* header, uint16_t* index);
GEV_STATUS GEVGetImageFPS(uint8_t number, double* fps);
GEV_STATUS GEVCountErrorImages(uint8_t cam_nr, uint8_t on);
GEV_STATUS GEVInitFilterDriver(uint8_t cam_nr);
GEV_STATUS GEVCloseFilterDriver(uint8_t cam_nr);
GEV_STATUS GEVGetFilterDriverVersion(uint8_t cam_nr, uint8_t* major, uint8_t* minor);

// --- Stream tests and packet-size search ---------------------------------------------------------
GEV_STATUS GEVTestPacket(uint8_t cam_nr, uint32_t* size);
GEV_STATUS GEVTestFindMaxPacketSize(uint8_t cam_nr, uint16_t* size, uint16_t minimum, uint16_t maximum,
                                    uint16_t step);
GEV_STATUS GEVTestFindMaxPacketSize_old(uint8_t cam_nr, uint16_t* size);
GEV_STATUS GEVTestPacketResend(uint8_t cam_nr, uint8_t on, uint16_t first, uint16_t count);

// --- Called by the connection set-up (camera index = number - 1) --------------------------------
// A freshly opened camera: queues, statistics, default stream settings (4 buffers, resend off,
// limit 10, no test window, count-error-images on).
void StreamSetup(uint8_t cam_index);
// Payload bytes per packet measured at open (SCPS minus the packet overhead).
void StreamSetPacketPayload(uint8_t cam_index, uint32_t bytes);
uint32_t StreamGetPacketPayload(uint8_t cam_index);
void StreamSetResendLimit(uint8_t cam_index, uint32_t limit);
uint32_t StreamGetResendLimit(uint8_t cam_index);
// Stops a running acquisition and closes the stream socket (camera close).
void StreamStop(uint8_t cam_index);
// Releases the stream set-up: filter driver, pool, queues (open rollback and close).
void StreamClose(uint8_t cam_index);
// Frees the camera's user ring table (camera close).
void StreamReleaseRing(uint8_t cam_index);
void InitImageQueue(uint8_t cam_index);
void CloseImageQueue(uint8_t cam_index);
void InitTimeStats(uint8_t cam_index);
void CloseTimeStats(uint8_t cam_index);
// The camera's buffer pool (0, or 12 when memory runs out); acquisition start and stop use it.
int InitImageBuffer(uint8_t cam_index, uint32_t payload_size, uint32_t packet_payload, uint8_t queue_now);
void CloseImageBuffer(uint8_t cam_index);
// Frames per second of the last full one-second window (or the running one).
double GetFpsFromTimeStats(uint8_t cam_index);
void GetTimeStats(uint8_t cam_index, uint32_t* frames, uint32_t* ms);
