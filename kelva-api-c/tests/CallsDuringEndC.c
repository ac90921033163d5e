/* C functions of a device or of the system while another thread ends it (DEV_Dispose, SYS_Dispose,
 * DEV_StopAcquisition): each call either runs whole or fails with the end's status and text;
 * nothing reads freed memory or waits for ever. A device handle is invalid once its dispose
 * returned, so a loop of device calls runs inside a node callback of a write on the node map the
 * end retires: the end waits for that write, and the loop stops at its first failure, which comes
 * before. The SYS_ functions hold the process's system themselves: their loop runs on a thread of
 * its own. */
#define _DEFAULT_SOURCE

#include "CCheck.h"
#include "CameraC.h"

#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const int64_t kWaitMs = 20000; /* generous: the machine may be loaded */
/* Calls after the end began that may still run whole (they began before it) before one must have
 * failed: far more than any end takes to begin. */
static const int kCallsAfterTheEndBegan = 100000;

struct Loop
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    KelvaC_DeviceInfo info;
    KelvaC_InterfaceInfo iface;
    int call;
    NodeHandle host;
    int fired, calls, ending;
    int status;        /* of the call that ended the loop */
    char message[256]; /* its text */
    long thread;       /* the waiter's */
};

/* The failure text begins with the end's own text (the library adds where it was raised). */
static int says(const char* message, const char* text)
{
    return strncmp(message, text, strlen(text)) == 0;
}

static int get_flag(struct Loop* loop, const int* flag)
{
    int value;
    pthread_mutex_lock(&loop->mutex);
    value = *flag;
    pthread_mutex_unlock(&loop->mutex);
    return value;
}

static void set_flag(struct Loop* loop, int* flag, int value)
{
    pthread_mutex_lock(&loop->mutex);
    *flag = value;
    pthread_mutex_unlock(&loop->mutex);
}

static void on_event_nothing(DeviceHandle device, uint64_t eventId, void* context)
{
    (void)device;
    (void)eventId;
    (void)context;
}

/* The calls of the table, in the launcher's row order; each answers its status. */
static int call_of(struct Loop* c)
{
    NodeMapHandle map;
    ImageHandle image;
    uint64_t frequency;
    KelvaC_DeviceInfo info;
    DeviceHandle device = NULL;
    int status;
    switch (c->call)
    {
    case 0:
        return DEV_GetNodeMap(c->device, &map);
    case 1:
        return DEV_GetTLDeviceNodeMap(c->device, &map);
    case 2:
        return DEV_GetDatastreamNodeMap(c->device, &map);
    case 3:
        status = DEV_StartAcquisitionEx(c->device, 2, 0);
        return status != 0 ? status : DEV_StopAcquisition(c->device);
    case 4:
        status = DEV_StartAcquisition(c->device);
        return status != 0 ? status : DEV_StopAcquisition(c->device);
    case 5:
        status = DEV_GetNextImage(c->device, kWaitMs, &image);
        return status != 0 ? status : IMG_Dispose(image);
    case 6:
        status = DEV_EnableEvents(c->device);
        return status != 0 ? status : DEV_DisableEvents(c->device);
    case 7:
        status = DEV_RegisterEventCallback(c->device, on_event_nothing, NULL);
        return status != 0 ? status : DEV_DeregisterEventCallback(c->device);
    case 8:
        return DEV_GetTimestampFrequency(c->device, &frequency);
    case 9:
        return DEV_GetInfo(c->device, &info);
    case 10:
        return SYS_EnumerateInterfaces();
    case 11:
        return SYS_GetInterfaceNodemap(c->iface, &map);
    case 12:
        return SYS_EnumerateDevices(200);
    case 13:
        return SYS_EnumerateDevicesByInterface(c->iface, 200);
    case 14:
        return SYS_EnumerateDevicesByInterfaces(&c->iface, 1, 200);
    case 15:
        status = SYS_CreateDevice(c->info, &device);
        if (status != 0)
            return status;
        return device != NULL ? DEV_Dispose(device) : KELVAC_STATUS_OTHER;
    default:
        return SYS_GetNodeMap(&map);
    }
}

/* Device calls are the table's first ten rows. */
static int on_device(int call)
{
    return call < 10;
}

static void loop_until_refused(NodeHandle node, void* context)
{
    struct Loop* c = (struct Loop*)context;
    int after = 0, status;
    (void)node;
    if (get_flag(c, &c->fired))
        return;
    set_flag(c, &c->fired, 1);
    for (;;)
    {
        status = call_of(c);
        if (status != 0)
            break;
        set_flag(c, &c->calls, c->calls + 1);
        if (get_flag(c, &c->ending) && ++after > kCallsAfterTheEndBegan)
            break;
    }
    pthread_mutex_lock(&c->mutex);
    c->status = status;
    if (status != 0)
    {
        size_t size = sizeof c->message;
        ERR_GetLastErrorMessage(c->message, &size);
    }
    else
    {
        snprintf(c->message, sizeof c->message, "%s", "never refused");
    }
    pthread_mutex_unlock(&c->mutex);
}

static void* loop_on_thread(void* context)
{
    loop_until_refused(NULL, context);
    return NULL;
}

static void* write_own_value(void* context)
{
    struct Loop* c = (struct Loop*)context;
    int64_t value = 0;
    if (NODE_IntegerGetValue(c->host, &value) == 0)
        NODE_IntegerSetValue(c->host, value);
    return NULL;
}

/* A node of the map the end retires (the device's for its dispose, else the system's) whose write
 * fires the callback. */
static NodeHandle host_node(struct Loop* c, int systemEnd)
{
    NodeMapHandle map = NULL;
    NodeHandle node = NULL;
    if (systemEnd ? SYS_GetNodeMap(&map) : DEV_GetNodeMap(c->device, &map))
        return NULL;
    if (NODEMAP_GetNode(map, systemEnd ? "InterfaceSelector" : "GevHeartbeatTimeout", &node) != 0)
        return NULL;
    return node;
}

static int wait_flag(struct Loop* c, const int* flag)
{
    int i;
    for (i = 0; i < 6000 && !get_flag(c, flag); ++i)
        pause_ms(10);
    return get_flag(c, flag);
}

static int open_loop(struct Loop* c, const char* mac, int withDevice)
{
    memset(c, 0, sizeof *c);
    pthread_mutex_init(&c->mutex, NULL);
    if (SYS_Initialize() != 0 || !find_camera(mac, &c->info))
        return 0;
    c->iface = c->info.ParentInterface;
    return !withDevice || (SYS_CreateDevice(c->info, &c->device) == 0 && c->device != NULL);
}

int kc_call_during_end(const char* mac, int call, int systemEnd, char* why, size_t n)
{
    struct Loop c;
    NodeCallbackHandle registration = 0;
    pthread_t writer;
    DeviceHandle again = NULL;
    KC_CHECK(open_loop(&c, mac, on_device(call)));
    c.call = call;
    if (call == 5)
        KC_OK(DEV_StartAcquisitionEx(c.device, 4, 0));
    if (on_device(call))
    {
        c.host = host_node(&c, systemEnd);
        KC_CHECK(c.host != NULL);
        KC_OK(NODE_RegisterCallback(c.host, loop_until_refused, &c, &registration));
        KC_CHECK(pthread_create(&writer, NULL, write_own_value, &c) == 0);
    }
    else
    {
        KC_CHECK(pthread_create(&writer, NULL, loop_on_thread, &c) == 0);
    }
    KC_CHECK(wait_flag(&c, &c.calls));
    set_flag(&c, &c.ending, 1);
    KC_OK(systemEnd ? SYS_Dispose() : DEV_Dispose(c.device));
    pthread_join(writer, NULL);
    if (!systemEnd)
    {
        KC_CHECK(c.status == KELVAC_STATUS_ACCESS && says(c.message, "the device was disposed"));
        /* given up: the camera opens again at once */
        KC_OK(SYS_CreateDevice(c.info, &again));
        KC_CHECK(again != NULL);
        KC_OK(DEV_Dispose(again));
        KC_OK(SYS_Dispose());
    }
    else if (on_device(call))
    {
        KC_CHECK(c.status == KELVAC_STATUS_ACCESS && says(c.message, "the system was disposed"));
        KC_OK(DEV_Dispose(c.device));
    }
    else
    {
        /* the C face holds no system any more */
        KC_CHECK(c.status == KELVAC_STATUS_RUNTIME &&
                 says(c.message, "No system: call SYS_Initialize first"));
    }
    pthread_mutex_destroy(&c.mutex);
    return 0;
}

static int sleeps(long thread)
{
    char path[64], text[512];
    const char* paren;
    FILE* stat;
    size_t got;
    snprintf(path, sizeof path, "/proc/self/task/%ld/stat", thread);
    stat = fopen(path, "r");
    if (!stat)
        return 0;
    got = fread(text, 1, sizeof text - 1, stat);
    fclose(stat);
    text[got] = '\0';
    paren = strrchr(text, ')');
    return paren != NULL && strncmp(paren + 1, " S ", 3) == 0;
}

static void wait_for_image(struct Loop* c)
{
    ImageHandle image = NULL;
    int status;
    pthread_mutex_lock(&c->mutex);
    c->thread = (long)syscall(SYS_gettid);
    pthread_mutex_unlock(&c->mutex);
    status = DEV_GetNextImage(c->device, -1, &image);
    pthread_mutex_lock(&c->mutex);
    c->status = status;
    if (status != 0)
    {
        size_t size = sizeof c->message;
        ERR_GetLastErrorMessage(c->message, &size);
    }
    pthread_mutex_unlock(&c->mutex);
    if (status == 0)
        IMG_Dispose(image);
}

static void wait_in_callback(NodeHandle node, void* context)
{
    struct Loop* c = (struct Loop*)context;
    (void)node;
    if (get_flag(c, &c->fired))
        return;
    set_flag(c, &c->fired, 1);
    wait_for_image(c);
}

static void* wait_on_thread(void* context)
{
    wait_for_image((struct Loop*)context);
    return NULL;
}

/* `end`: 0 SYS_Dispose, 1 DEV_Dispose, 2 DEV_StopAcquisition. A thread waits for an image that
 * does not come (the acquisition's buffers are all held) while the main thread ends: it is told
 * which end woke it. For a stop: the wait began before it (the waiter sleeps in it first). */
int kc_wait_during_end(const char* mac, int end, char* why, size_t n)
{
    struct Loop c;
    NodeCallbackHandle registration = 0;
    ImageHandle held[2];
    pthread_t thread;
    long waiter = 0;
    int i, asleep = 0;
    KC_CHECK(open_loop(&c, mac, 1));
    KC_OK(DEV_StartAcquisitionEx(c.device, 2, 0));
    for (i = 0; i < 2; ++i)
        KC_OK(DEV_GetNextImage(c.device, kWaitMs, &held[i]));
    if (end == 1)
    {
        /* the device's dispose frees it: the waiter runs inside a write that dispose waits for */
        c.host = host_node(&c, 0);
        KC_CHECK(c.host != NULL);
        KC_OK(NODE_RegisterCallback(c.host, wait_in_callback, &c, &registration));
        KC_CHECK(pthread_create(&thread, NULL, write_own_value, &c) == 0);
    }
    else
    {
        KC_CHECK(pthread_create(&thread, NULL, wait_on_thread, &c) == 0);
    }
    for (i = 0; i < 6000 && !asleep; ++i)
    {
        pthread_mutex_lock(&c.mutex);
        waiter = c.thread;
        pthread_mutex_unlock(&c.mutex);
        asleep = waiter != 0 && sleeps(waiter);
        if (!asleep)
            pause_ms(10);
    }
    KC_CHECK(asleep);
    KC_OK(end == 0 ? SYS_Dispose() : end == 1 ? DEV_Dispose(c.device) : DEV_StopAcquisition(c.device));
    pthread_join(thread, NULL);
    for (i = 0; i < 2; ++i)
        KC_OK(IMG_Dispose(held[i]));
    if (end == 2)
    {
        KC_CHECK(c.status == KELVAC_STATUS_INVALID_ARGUMENT &&
                 says(c.message, "the acquisition was stopped while this thread waited for its next image"));
    }
    else
    {
        KC_CHECK(c.status == KELVAC_STATUS_ACCESS &&
                 says(c.message, end == 0 ? "the system was disposed" : "the device was disposed"));
    }
    if (end != 1)
        KC_OK(DEV_Dispose(c.device));
    if (end != 0)
        KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&c.mutex);
    return 0;
}

struct Disabling
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    int inCallback, disposed, disposeStatus;
    long disabler;
};

static void dispose_while_disabled(DeviceHandle device, uint64_t eventId, void* context)
{
    struct Disabling* d = (struct Disabling*)context;
    int i, first, asleep = 0, status;
    (void)eventId;
    pthread_mutex_lock(&d->mutex);
    first = !d->inCallback;
    d->inCallback = 1;
    pthread_mutex_unlock(&d->mutex);
    if (!first)
        return;
    /* until the main thread sleeps inside its DEV_DisableEvents (bounded) */
    for (i = 0; i < 6000 && !asleep; ++i)
    {
        long disabler;
        pthread_mutex_lock(&d->mutex);
        disabler = d->disabler;
        pthread_mutex_unlock(&d->mutex);
        asleep = disabler != 0 && sleeps(disabler);
        if (!asleep)
            pause_ms(10);
    }
    status = DEV_Dispose(device);
    pthread_mutex_lock(&d->mutex);
    d->disposeStatus = status;
    d->disposed = 1;
    pthread_mutex_unlock(&d->mutex);
}

/* A device event callback disposes of its own device while the main thread is inside
 * DEV_DisableEvents, which waits for that callback: both return, and the device goes with the
 * last call on it (the camera opens again right after). */
int kc_dispose_in_callback_while_disabling(const char* mac, char* why, size_t n)
{
    struct Disabling d;
    struct Loop c;
    NodeMapHandle map = NULL;
    NodeHandle node = NULL;
    DeviceHandle again = NULL;
    int i, inside = 0, done = 0;
    memset(&d, 0, sizeof d);
    pthread_mutex_init(&d.mutex, NULL);
    KC_CHECK(open_loop(&c, mac, 1));
    d.device = c.device;
    KC_OK(DEV_RegisterEventCallback(d.device, dispose_while_disabled, &d));
    KC_OK(DEV_EnableEvents(d.device));
    KC_OK(DEV_GetNodeMap(d.device, &map));
    KC_OK(NODEMAP_GetNode(map, "EventSelector", &node));
    KC_OK(NODE_FromString(node, "Test"));
    KC_OK(NODEMAP_GetNode(map, "EventNotification", &node));
    KC_OK(NODE_FromString(node, "On"));
    KC_OK(NODEMAP_GetNode(map, "TestEventGenerate", &node));
    KC_OK(NODE_CommandExecute(node));
    for (i = 0; i < 6000 && !inside; ++i)
    {
        pthread_mutex_lock(&d.mutex);
        inside = d.inCallback;
        pthread_mutex_unlock(&d.mutex);
        if (!inside)
            pause_ms(10);
    }
    KC_CHECK(inside);
    pthread_mutex_lock(&d.mutex);
    d.disabler = (long)syscall(SYS_gettid);
    pthread_mutex_unlock(&d.mutex);
    KC_OK(DEV_DisableEvents(d.device));
    /* the device is gone now: its last call returned */
    for (i = 0; i < 6000 && !done; ++i)
    {
        pthread_mutex_lock(&d.mutex);
        done = d.disposed;
        pthread_mutex_unlock(&d.mutex);
        if (!done)
            pause_ms(10);
    }
    KC_CHECK(done && d.disposeStatus == KELVAC_STATUS_SUCCESS);
    KC_OK(SYS_CreateDevice(c.info, &again));
    KC_CHECK(again != NULL);
    KC_OK(DEV_Dispose(again));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&d.mutex);
    pthread_mutex_destroy(&c.mutex);
    return 0;
}

struct Reading
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    NodeHandle host;
    int entered, inCallback, read, refused;
    char message[256];
};

static int reading_flag(struct Reading* r, const int* flag)
{
    int value;
    pthread_mutex_lock(&r->mutex);
    value = *flag;
    pthread_mutex_unlock(&r->mutex);
    return value;
}

static void read_host_in_event(DeviceHandle device, uint64_t eventId, void* context)
{
    struct Reading* r = (struct Reading*)context;
    int64_t value = 0;
    int i, first;
    (void)device;
    (void)eventId;
    pthread_mutex_lock(&r->mutex);
    first = !r->entered;
    r->entered = 1;
    pthread_mutex_unlock(&r->mutex);
    if (!first)
        return;
    for (i = 0; i < 6000 && !reading_flag(r, &r->inCallback); ++i)
        pause_ms(10);
    NODE_IntegerGetValue(r->host, &value);
    pthread_mutex_lock(&r->mutex);
    r->read = 1;
    pthread_mutex_unlock(&r->mutex);
}

static void disable_in_node_callback(NodeHandle node, void* context)
{
    struct Reading* r = (struct Reading*)context;
    int status;
    (void)node;
    pthread_mutex_lock(&r->mutex);
    r->inCallback = 1;
    pthread_mutex_unlock(&r->mutex);
    status = DEV_DisableEvents(r->device);
    pthread_mutex_lock(&r->mutex);
    r->refused = status;
    if (status != 0)
    {
        size_t size = sizeof r->message;
        ERR_GetLastErrorMessage(r->message, &size);
    }
    pthread_mutex_unlock(&r->mutex);
}

/* DEV_DisableEvents inside a node callback, which holds the camera's node map, while the event
 * callback waits for that map: refused at once, the events stay enabled; once the node call
 * returned the event callback finishes and DEV_DisableEvents works. */
int kc_disable_events_in_node_callback(const char* mac, char* why, size_t n)
{
    struct Reading r;
    struct Loop c;
    NodeMapHandle map = NULL;
    NodeHandle node = NULL;
    NodeCallbackHandle registration = 0;
    int64_t value = 0;
    int i;
    memset(&r, 0, sizeof r);
    pthread_mutex_init(&r.mutex, NULL);
    KC_CHECK(open_loop(&c, mac, 1));
    r.device = c.device;
    KC_OK(DEV_GetNodeMap(r.device, &map));
    KC_OK(NODEMAP_GetNode(map, "GevHeartbeatTimeout", &r.host));
    KC_OK(DEV_RegisterEventCallback(r.device, read_host_in_event, &r));
    KC_OK(DEV_EnableEvents(r.device));
    KC_OK(NODEMAP_GetNode(map, "EventSelector", &node));
    KC_OK(NODE_FromString(node, "Test"));
    KC_OK(NODEMAP_GetNode(map, "EventNotification", &node));
    KC_OK(NODE_FromString(node, "On"));
    KC_OK(NODEMAP_GetNode(map, "TestEventGenerate", &node));
    KC_OK(NODE_CommandExecute(node));
    for (i = 0; i < 6000 && !reading_flag(&r, &r.entered); ++i)
        pause_ms(10);
    KC_CHECK(reading_flag(&r, &r.entered));
    KC_OK(NODE_RegisterCallback(r.host, disable_in_node_callback, &r, &registration));
    KC_OK(NODE_IntegerGetValue(r.host, &value));
    KC_OK(NODE_IntegerSetValue(r.host, value));
    KC_CHECK(r.refused == KELVAC_STATUS_LOGICAL_ERROR &&
             says(r.message, "DisableEvents inside a node callback"));
    for (i = 0; i < 6000 && !reading_flag(&r, &r.read); ++i)
        pause_ms(10);
    KC_CHECK(reading_flag(&r, &r.read));
    KC_OK(NODE_DeregisterCallback(r.host, registration));
    KC_OK(DEV_DisableEvents(r.device));
    KC_OK(DEV_Dispose(r.device));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&r.mutex);
    pthread_mutex_destroy(&c.mutex);
    return 0;
}
