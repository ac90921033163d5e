// Public interface of the GigE Vision protocol library: numbered cameras 1..50, status codes,
// adapter and device lists, connection set-up, register and memory access, heartbeat, events
// and action commands. IPv4 addresses are in network byte order unless a comment says otherwise;
// register values are in host byte order.
#pragma once

#include "gev_status.h"

#include <cstddef>
#include <cstdint>

constexpr int GEV_MAX_CAMERAS = 50;
constexpr int GEV_MAX_ADAPTERS = 50;
constexpr int GEV_MAX_DEVICES = 255;
constexpr int GEV_NAME_SIZE = 260;

// Log levels: bits of the per-camera log mask and of every message.
enum : uint8_t
{
    GEV_LOG_INFO = 1,
    GEV_LOG_WARNING = 2,
    GEV_LOG_ERROR = 4,
    GEV_LOG_REGISTER_DUMP = 8,
    GEV_LOG_THREAD_TRACE = 16,
    GEV_LOG_PROTOCOL_TRACE = 32,
};

// Per-camera log callback: camera number, text (valid only during the call), level.
typedef void (*GEV_LOG_CALLBACK)(uint8_t cam_nr, const char* text, uint8_t level);
// Process-wide sink for the library's diagnostics that belong to no open camera (discovery
// errors, event lines, subnet mismatch ...). Default: standard error.
typedef void (*GEV_LIBRARY_LOG_SINK)(uint8_t level, const char* text);
// Progress of a memory transfer in percent.
typedef void (*GEV_MEMORY_PROGRESS_CALLBACK)(uint8_t cam_nr, uint32_t percent);

#pragma pack(push, 1)
struct ADAPTER_PARAM
{
    uint32_t ip;                 // network byte order
    uint32_t mask;               // network byte order, 0 when unknown
    char name[GEV_NAME_SIZE];    // zero-terminated
};

struct ADAPTER_LIST
{
    uint8_t count;
    uint8_t padding[3];
    ADAPTER_PARAM adapter[GEV_MAX_ADAPTERS];
};

// Texts are copied with the limit of their field and are not zero-terminated when full.
struct DEVICE_PARAM
{
    uint32_t ip;
    char manufacturer[32];
    char model[32];
    char version[32];
    uint32_t adapter_ip;
    uint32_t adapter_mask;
    uint16_t mac_high;           // wire order
    uint32_t mac_low;            // wire order
    uint8_t padding1[2];
    uint32_t subnet_mask;
    uint32_t gateway;
    char adapter_name[GEV_NAME_SIZE];
    char serial_number[16];
    char user_name[16];
    uint8_t availability;
    uint8_t padding2[3];
};

struct DEVICE_LIST
{
    uint8_t count;
    uint8_t padding[3];
    DEVICE_PARAM device[GEV_MAX_DEVICES];
};
#pragma pack(pop)

static_assert(sizeof(ADAPTER_PARAM) == 268, "ADAPTER_PARAM layout");
static_assert(offsetof(ADAPTER_LIST, adapter) == 4, "ADAPTER_LIST layout");
static_assert(sizeof(DEVICE_PARAM) == 420, "DEVICE_PARAM layout");
static_assert(offsetof(DEVICE_PARAM, adapter_ip) == 100 && offsetof(DEVICE_PARAM, mac_high) == 108 &&
                  offsetof(DEVICE_PARAM, mac_low) == 110 && offsetof(DEVICE_PARAM, subnet_mask) == 116 &&
                  offsetof(DEVICE_PARAM, adapter_name) == 124 && offsetof(DEVICE_PARAM, serial_number) == 384 &&
                  offsetof(DEVICE_PARAM, user_name) == 400 && offsetof(DEVICE_PARAM, availability) == 416,
              "DEVICE_PARAM layout");
static_assert(offsetof(DEVICE_LIST, device) == 4, "DEVICE_LIST layout");

// Availability of a discovered camera.
enum : uint8_t
{
    GEV_AVAILABLE = 0,
    GEV_AVAILABLE_EXCLUSIVE_HELD = 1,
    GEV_AVAILABLE_OTHER_SUBNET = 2,
    GEV_AVAILABLE_CONTROL_HELD = 3,
    GEV_AVAILABLE_NO_ANSWER = 4,
    GEV_AVAILABLE_NOT_PROBED = 5,
};

// Discovery progress: percent and the device just found (or none).
typedef void (*GEV_DISCOVERY_CALLBACK)(uint32_t percent, DEVICE_PARAM* device);

struct CONNECTION
{
    uint32_t IP_CANCam;          // camera address
    uint16_t PortData;           // stream channel local port, 0 = any
    uint16_t PortCtrl;           // control channel local port, 0 = any
    uint32_t AdapterIP;
    uint32_t AdapterMask;
    char AdapterName[GEV_NAME_SIZE];
    uint16_t PortMessage;        // message channel local port, 0 = any
};

struct GEV_CHANNEL_PARAM
{
    uint32_t heartbeat_period_ms;
    uint32_t ack_timeout_ms;
    uint8_t retry_count;
    uint32_t receive_timeout_ms;
    uint32_t resend_limit;
    uint32_t image_wait_ms;
};

// Access modes written to the control channel privilege register at open.
enum : uint8_t
{
    GEV_ACCESS_NONE = 0,
    GEV_ACCESS_EXCLUSIVE = 1,
    GEV_ACCESS_CONTROL = 2,
};

// Connection status.
enum : uint8_t
{
    GEV_CONNECTED = 0,
    GEV_CONNECTION_LOST = 1,
    GEV_CONNECTION_FAILED = 2,
};

// Event handed to the message-channel callback (by value; data valid only during the call).
struct GEV_EVENT
{
    uint16_t event_id;           // host order
    uint16_t stream_channel;     // as received (network byte order)
    uint64_t block_id;           // host order
    uint64_t timestamp;          // host order
    const uint8_t* data;         // EVENTDATA only, else null
    uint16_t data_length;        // EVENTDATA only, else 0
    uint8_t extended_ids;        // 1 when the camera sent the event with extended ids (64-bit block id)
};
typedef void (*GEV_EVENT_CALLBACK)(uint8_t cam_nr, GEV_EVENT event);

// --- Library core -------------------------------------------------------------------------------
GEV_STATUS GEVSetDetailedLog(uint8_t cam_nr, uint8_t mask);
GEV_STATUS GEVGetDetailedLog(uint8_t cam_nr, uint8_t* mask);
GEV_STATUS GEVSetSecureTransfer(uint8_t cam_nr, uint8_t on);
GEV_STATUS GEVGetSecureTransfer(uint8_t cam_nr, uint8_t* on);
void GEVSetLibraryLogSink(GEV_LIBRARY_LOG_SINK sink);   // null restores the default

// --- Register and memory transactions -----------------------------------------------------------
// Writes `count` consecutive registers; a run longer than one GVCP command holds (67) goes out as
// several commands, and the first failing one ends the run with its status.
GEV_STATUS GEVWriteRegister(uint8_t cam_nr, uint32_t address, uint32_t count, const uint32_t* values);
// Reads `count` consecutive registers, split the same way (135 per command); an acknowledge
// holding fewer values than asked is an error (0xC00A), never a partial success.
GEV_STATUS GEVReadRegister(uint8_t cam_nr, uint32_t address, uint32_t count, uint32_t* values);
GEV_STATUS GEVReadMemory(uint8_t cam_nr, uint32_t address, uint32_t size, void* buffer);
GEV_STATUS GEVWriteMemory(uint8_t cam_nr, uint32_t address, uint32_t size, const void* buffer);
GEV_STATUS GEVSetReadWriteParameter(uint8_t cam_nr, uint32_t ack_timeout_ms, uint8_t retry_count);
GEV_STATUS GEVGetReadWriteParameter(uint8_t cam_nr, uint32_t* ack_timeout_ms, uint8_t* retry_count);
GEV_STATUS GEVSetReadWriteMemoryCallback(uint8_t cam_nr, GEV_MEMORY_PROGRESS_CALLBACK callback);

// --- Adapters, discovery, force-IP, IP configuration -------------------------------------------
GEV_STATUS GEVEnumerateAdapters(ADAPTER_LIST* list);
GEV_STATUS GEVDiscoveryAdapter(DEVICE_LIST* list, const ADAPTER_PARAM* adapter, GEV_DISCOVERY_CALLBACK callback,
                               uint32_t timeout_ms, uint8_t broadcast_ack, uint16_t local_port);
GEV_STATUS GEVDiscovery(DEVICE_LIST* list, GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                        uint8_t broadcast_ack, uint16_t local_port);
GEV_STATUS GEVCheckDeviceStatus(uint32_t adapter_ip, uint32_t adapter_mask, uint32_t camera_ip,
                                uint8_t* availability, uint32_t timeout_ms, uint16_t local_port);
GEV_STATUS GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6], uint32_t adapter_ip);
GEV_STATUS GEVSetNetConfig(uint8_t cam_nr, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway);
GEV_STATUS GEVGetNetConfig(uint8_t cam_nr, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway);

// --- Connection ----------------------------------------------------------------------------------
GEV_STATUS GEVInit(uint8_t cam_nr, const CONNECTION* connection, GEV_LOG_CALLBACK log_callback, uint8_t reserved,
                   uint8_t access_mode);
GEV_STATUS GEVClose(uint8_t cam_nr);
GEV_STATUS GEVGetChannelParameter(uint8_t cam_nr, GEV_CHANNEL_PARAM* param);
GEV_STATUS GEVSetChannelParameter(uint8_t cam_nr, GEV_CHANNEL_PARAM param);
GEV_STATUS GEVGetConnectionStatus(uint8_t cam_nr, uint8_t* status, uint8_t* setup);
GEV_STATUS GEVGetTimeOneTick(uint8_t cam_nr, double* ns_per_tick);
GEV_STATUS GEVSetMemorySize(uint8_t cam_nr, uint32_t size);
GEV_STATUS GEVGetMemorySize(uint8_t cam_nr, uint32_t* size);
GEV_STATUS GEVGetPixelPtr(uint8_t cam_nr, uint32_t offset, uint8_t** pointer);
GEV_STATUS debug_info(uint8_t cam_nr);

// --- Heartbeat -----------------------------------------------------------------------------------
GEV_STATUS GEVSetHeartbeatRate(uint8_t cam_nr, uint32_t ms);
GEV_STATUS GEVGetHeartbeatRate(uint8_t cam_nr, uint32_t* ms);
GEV_STATUS GEVDisableHeartbeat(uint8_t cam_nr);
// Called on the heartbeat thread when it declares the connection failed (status 2): after the
// fifth failed read in a row, or when the camera no longer grants us control. Each open starts
// without one; null removes it.
typedef void (*GEV_CONNECTION_CALLBACK)(uint8_t cam_nr, uint8_t status);
GEV_STATUS GEVSetConnectionCallback(uint8_t cam_nr, GEV_CONNECTION_CALLBACK callback);
GEV_STATUS GEVSetTraversingFirewallsInterval(uint8_t cam_nr, uint32_t seconds);

// --- Message channel -----------------------------------------------------------------------------
// Callbacks run on the one message-channel thread. Changing a camera's callback and GEVClose
// return only once no callback of that camera runs any more, so a callback must not wait for a
// thread that is closing a camera (it may close cameras itself).
GEV_STATUS GEVSetMessageChannelCallback(uint8_t cam_nr, GEV_EVENT_CALLBACK callback);

// --- Action commands (keys and mask in host order; time 0 = immediate) ---------------------------
GEV_STATUS GEVSetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                               uint64_t time);
GEV_STATUS GEVSetActionCommandEx(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                 uint64_t time, uint8_t broadcast);
GEV_STATUS GEVSetActionCommandExAbsolute(uint8_t cam_nr, uint32_t device_key, uint32_t group_key,
                                         uint32_t group_mask, uint64_t time, uint8_t broadcast);
GEV_STATUS GEVSetActionCommandIp(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                 uint32_t group_key, uint32_t group_mask, uint64_t time, uint8_t broadcast);
GEV_STATUS GEVSetActionCommandIpAbsolute(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                         uint32_t group_key, uint32_t group_mask, uint64_t time, uint8_t broadcast);

// The stream path (image buffers, stream channel, acquisition, stream tests) declares its own
// functions; they are part of this interface when built.
#if __has_include("video_func.h")
#include "video_func.h"
#endif
