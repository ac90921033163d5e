// The calls the connection set-up, close and heartbeat make into the stream path. They are
// compiled in when the stream channel is part of the build (KELVA_GEV_WITH_STREAM_CHANNEL);
// without it, a camera opens and closes with its control and message channels only.
#pragma once

#include <cstdint>

#include "camera_tables.h"

#if KELVA_GEV_WITH_STREAM_CHANNEL
#include "stream_camera.h"
#include "video_func.h"
#endif

namespace stream_seam
{
inline void Setup(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamSetup(index);   // queues, statistics, default stream settings
#else
    (void)index;
#endif
}

// Points the camera's grab and queue table entries at the stream path's records.
inline void FillPointerTables(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    grab_parameter[index] = &stream_cameras[index].grab;
    queue_parameter[index] = &stream_cameras[index].queues;
#else
    grab_parameter[index] = nullptr;
    queue_parameter[index] = nullptr;
#endif
}

inline void SetPacketPayload(uint8_t index, uint32_t bytes)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamSetPacketPayload(index, bytes);
#else
    (void)index;
    (void)bytes;
#endif
}

inline void SetResendLimit(uint8_t index, uint32_t limit)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamSetResendLimit(index, limit);
#else
    (void)index;
    (void)limit;
#endif
}

inline uint32_t GetResendLimit(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    return StreamGetResendLimit(index);
#else
    (void)index;
    return 10;
#endif
}

// Stops a running acquisition and closes the stream socket.
inline void Stop(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamStop(index);
#else
    (void)index;
#endif
}

// Releases the stream set-up (filter driver, pool, queues, statistics).
inline void Close(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamClose(index);
#else
    (void)index;
#endif
}

// Frees the user ring table (the last step of a camera close).
inline void ReleaseRing(uint8_t index)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    StreamReleaseRing(index);
#else
    (void)index;
#endif
}
// The heartbeat stops a running acquisition when the connection is lost.
inline void StopAcquisition(uint8_t cam_nr)
{
#if KELVA_GEV_WITH_STREAM_CHANNEL
    GEVAcquisitionStopEx(cam_nr, 0);
#else
    (void)cam_nr;
#endif
}
} // namespace stream_seam
