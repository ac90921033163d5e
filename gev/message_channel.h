// The one message-channel thread of the process: receives EVENT and EVENTDATA commands of all
// open cameras on the shared message socket, acknowledges them, keeps each camera's firewall
// path open and hands each event to the camera's callback.
#pragma once

#include <cstdint>

// Starts the thread when it does not run (caller holds message_channel_setup_mutex).
bool StartMessageChannelThread();
// Stops and joins the thread, closes the shared socket and forgets its port (caller holds
// message_channel_setup_mutex).
void StopMessageChannel();
// Returns once the thread is not working for any camera (no callback or log of a camera whose
// routing was just cleared can still run). Does not wait when called on the thread itself.
// Event callbacks must therefore not wait for a thread that closes a camera.
void WaitForMessageChannelWork();
// One line per event as the library logs it; exposed for tests.
void FormatEventLine(char* out, unsigned size, int cam_nr, const char* marker, uint16_t event_id, uint16_t request_id);
