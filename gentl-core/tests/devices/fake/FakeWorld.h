// What the fake transport "sees": interfaces with cameras on them, plus failure switches. The
// system, interface and device classes read it at every discovery and open, so a test changes
// the world and then calls the update functions.
#pragma once

#include "FakeStream.h"
#include "GenTLSystem.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace FakeTL
{

struct FakeCamera
{
    std::string mac;
    std::string user_id = "cam";
    int state = 0; // 0 ready, 2 misconfigured, 1 busy (discovery states of the camera)
    bool has_events = true;
    bool has_streams = true;
    int stream_count = 1;
    bool duplicate_stream_ids = false;
    bool no_remote_port = false;
    int32_t connect_result = 0;
};

struct FakeInterface
{
    std::string name;
    std::string description;
    std::vector<FakeCamera> cameras;
};

class FakeWorld
{
public:
    static FakeWorld& Get();

    FakeWorld() { Reset(); }

    // One interface "fk0" with the cameras "00:00:5e:00:53:01" and "00:00:5e:00:53:02".
    void Reset();

    std::mutex mutex;
    std::vector<FakeInterface> interfaces;
    int32_t list_interfaces_result = 0;
    int32_t list_devices_result = 0;
    int32_t event_engine_result = 0;
    bool create_fails = false; // new interface and device modules come out empty (out of memory)
    FakeStreamSettings stream_settings;
    std::vector<std::string> disconnects; // "<mac>" or "<mac>:null"
    int event_engines_running = 0;

    FakeCamera* FindCamera(const std::string& mac); // caller holds the mutex
};

// The transport modules, for tests that build the tree without the C functions.
GenTLCore::SharedPointer<GenTLCore::GenTLSystem> CreateFakeSystem();

// The stream object behind a data stream handle (handles are object addresses).
FakeDataStream* StreamOf(void* hDataStream);

} // namespace FakeTL
