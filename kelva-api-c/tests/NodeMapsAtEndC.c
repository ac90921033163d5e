/* Node calls on a node map while its device or the system is disposed, made on another thread at
 * the dispose's pause point: its modules are closed, the node maps it retired not freed yet. The
 * handles were taken before the dispose. Each call runs whole or fails with KELVAC_STATUS_ACCESS
 * and the dispose's text; a call that takes the lock of a map the dispose retired always fails
 * so. Nothing may read freed memory (a sanitizer build reports it, a plain one may crash). */
#define _DEFAULT_SOURCE

#include "CCheck.h"
#include "CameraC.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

/* The maps and calls in the launcher's order (NodeMapsAtEndNetTest.cpp). */
enum
{
    kCameraMap,
    kTransportDeviceMap,
    kStreamMap,
    kInterfaceMap,
    kSystemMap
};
enum
{
    kRead,
    kWrite,
    kInvalidateNode,
    kInvalidateNodes,
    kPoll,
    kGetNode,
    kRegisterCallback
};

/* A writable integer of each map's description (the write before the dispose proves it). */
static const char* const kWritable[] = {"GevHeartbeatTimeout", "qvCcTimeout", "StreamAuxiliaryBufferCount",
                                        "DeviceSelector", "InterfaceSelector"};

static const int kWaitSeconds = 60; /* a guard against a hang only */

struct AtEnd
{
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    const char* where; /* the pause point of the row's dispose */
    int pauses;        /* how often the dispose reached it */
    int called;        /* the caller made its call there */
    int which;         /* map */
    int call;
    NodeMapHandle map;
    NodeHandle node;
    int64_t value;
    int status;
    char message[256];
};

static pthread_mutex_t g_armMutex = PTHREAD_MUTEX_INITIALIZER;
static struct AtEnd* g_armed;

static struct timespec deadline(void)
{
    struct timeval now;
    struct timespec until;
    gettimeofday(&now, NULL);
    until.tv_sec = now.tv_sec + kWaitSeconds;
    until.tv_nsec = (long)now.tv_usec * 1000L;
    return until;
}

static void arm(struct AtEnd* a)
{
    pthread_mutex_lock(&g_armMutex);
    g_armed = a;
    pthread_mutex_unlock(&g_armMutex);
}

/* Called by the library inside a dispose, once its modules are closed and before it frees the node
 * maps it retired: the row's caller makes its call now, and the dispose waits until it did. */
void kelva_test_pause_point(const char* where)
{
    struct AtEnd* a;
    struct timespec until = deadline();
    pthread_mutex_lock(&g_armMutex);
    a = g_armed;
    pthread_mutex_unlock(&g_armMutex);
    if (a == NULL || strcmp(where, a->where) != 0)
        return;
    pthread_mutex_lock(&a->mutex);
    ++a->pauses;
    pthread_cond_broadcast(&a->changed);
    while (!a->called && pthread_cond_timedwait(&a->changed, &a->mutex, &until) == 0)
    {
    }
    pthread_mutex_unlock(&a->mutex);
}

static void on_change_nothing(NodeHandle node, void* context)
{
    (void)node;
    (void)context;
}

static int call_of(struct AtEnd* a)
{
    int64_t value = 0;
    NodeHandle found = NULL;
    NodeCallbackHandle registration = 0;
    switch (a->call)
    {
    case kRead:
        return NODE_IntegerGetValue(a->node, &value);
    case kWrite:
        return NODE_IntegerSetValue(a->node, a->value);
    case kInvalidateNode:
        return NODE_InvalidateNode(a->node);
    case kInvalidateNodes:
        return NODEMAP_InvalidateNodes(a->map);
    case kPoll:
        return NODEMAP_Poll(a->map, 1000);
    case kGetNode:
        return NODEMAP_GetNode(a->map, kWritable[a->which], &found);
    default:
        return NODE_RegisterCallback(a->node, on_change_nothing, NULL, &registration);
    }
}

/* Waits for the pause point, makes the row's call and records what it answered. */
static void* call_at_pause(void* context)
{
    struct AtEnd* a = (struct AtEnd*)context;
    struct timespec until = deadline();
    int status;
    pthread_mutex_lock(&a->mutex);
    while (a->pauses == 0 && pthread_cond_timedwait(&a->changed, &a->mutex, &until) == 0)
    {
    }
    if (a->pauses == 0)
    {
        pthread_mutex_unlock(&a->mutex);
        return NULL;
    }
    pthread_mutex_unlock(&a->mutex);
    status = call_of(a);
    pthread_mutex_lock(&a->mutex);
    a->status = status;
    if (status != 0)
    {
        size_t size = sizeof a->message;
        ERR_GetLastErrorMessage(a->message, &size);
    }
    a->called = 1;
    pthread_cond_broadcast(&a->changed);
    pthread_mutex_unlock(&a->mutex);
    return NULL;
}

static int on_device(int map)
{
    return map <= kStreamMap;
}

static int map_of(int map, DeviceHandle device, KelvaC_InterfaceInfo iface, NodeMapHandle* handle)
{
    switch (map)
    {
    case kCameraMap:
        return DEV_GetNodeMap(device, handle);
    case kTransportDeviceMap:
        return DEV_GetTLDeviceNodeMap(device, handle);
    case kStreamMap:
        return DEV_GetDatastreamNodeMap(device, handle);
    case kInterfaceMap:
        return SYS_GetInterfaceNodemap(iface, handle);
    default:
        return SYS_GetNodeMap(handle);
    }
}

/* The failure text begins with the dispose's own text (the library adds where it was raised). */
static int says(const char* message, const char* text)
{
    return strncmp(message, text, strlen(text)) == 0;
}

int kc_node_map_call_at_end(const char* mac, int map, int systemEnd, int call, char* why, size_t n)
{
    struct AtEnd a;
    KelvaC_DeviceInfo info;
    DeviceHandle device = NULL;
    pthread_t caller;
    int refused;
    const char* text = systemEnd ? "the system was disposed" : "the device was disposed";
    /* The system's dispose ends a device but leaves its maps to the device's own dispose. */
    const int retired = systemEnd ? !on_device(map) : on_device(map);
    memset(&a, 0, sizeof a);
    pthread_mutex_init(&a.mutex, NULL);
    pthread_cond_init(&a.changed, NULL);
    a.where = systemEnd ? "system dispose" : "device dispose";
    a.which = map;
    a.call = call;
    KC_OK(SYS_Initialize());
    KC_CHECK(find_camera(mac, &info));
    if (on_device(map))
    {
        KC_OK(SYS_CreateDevice(info, &device));
        KC_CHECK(device != NULL);
    }
    KC_OK(map_of(map, device, info.ParentInterface, &a.map));
    KC_OK(NODEMAP_GetNode(a.map, kWritable[map], &a.node));
    KC_CHECK(a.node != NULL);
    KC_OK(NODE_IntegerGetValue(a.node, &a.value));
    KC_OK(NODE_IntegerSetValue(a.node, a.value));

    KC_CHECK(pthread_create(&caller, NULL, call_at_pause, &a) == 0);
    arm(&a);
    KC_OK(systemEnd ? SYS_Dispose() : DEV_Dispose(device));
    arm(NULL);
    pthread_join(caller, NULL);

    KC_CHECK(a.pauses == 1);
    KC_CHECK(a.called);
    refused = a.status == KELVAC_STATUS_ACCESS && says(a.message, text);
    if (!(refused || (a.status == 0 && !(retired && call != kGetNode))))
    {
        snprintf(why, n, "the call at the pause point answered %d (%s), not %s\"%s\"", a.status,
                 a.status != 0 ? a.message : "success", retired && call != kGetNode ? "" : "0 or ", text);
        return 1;
    }

    if (systemEnd && on_device(map))
        KC_OK(DEV_Dispose(device));
    if (!systemEnd)
        KC_OK(SYS_Dispose());
    pthread_cond_destroy(&a.changed);
    pthread_mutex_destroy(&a.mutex);
    return 0;
}
