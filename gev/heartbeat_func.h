// Heartbeat thread of a camera opened with control privilege: keeps the privilege, and ends the
// connection when the camera stops answering or no longer grants control.
#pragma once

#include "camera_tables.h"

#include <atomic>

using HeartbeatThreadFunction = void (*)(cancam_param* param);

// Starts the thread (the default one when `function` is null) and waits up to 200 ms for it to
// report that it runs. Returns false when the thread could not be created.
bool LaunchHeartbeat(cancam_param& param, HeartbeatThreadFunction function = nullptr);
// Stops and joins the thread; clears heartbeat-running.
void StopHeartbeat(cancam_param& param);
// Heartbeat period for a camera time-out: a third of it, never 0.
uint32_t HeartbeatPeriodFor(uint32_t camera_timeout_ms);
// Period used when the caller asks for `wanted` and the camera drops the privilege after
// `camera_timeout_ms`: never longer than the time-out allows and never below the floor.
uint32_t ClampHeartbeatPeriod(uint32_t wanted, uint32_t camera_timeout_ms);

// True when `interval_s` whole seconds have passed since `last_tick`; `last_tick` then becomes now.
bool KeepAliveDue(std::atomic<uint32_t>& last_tick, uint32_t interval_s);
// Sends the 4-byte firewall keep-alive word from `socket` to the camera's `port` (host order).
bool SendKeepAlive(int socket, uint32_t camera_ip, uint16_t port);
