/* The C API against the camera simulator, compiled as C through the header: enumeration, open,
 * nodes of the camera, acquisition with chunks, device events reaching C callbacks, persistence,
 * disposal. Each function starts and ends the process's system itself; the launcher disposes it
 * again when a check failed half-way. */
#define _POSIX_C_SOURCE 200809L

#include "CCheck.h"
#include "CameraC.h"

#include <pthread.h>
#include <stdlib.h>
#include <time.h>

static const int64_t kImageWaitMs = 20000; /* generous: the machine may be loaded */

void pause_ms(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* Enumerates until the camera with this hardware address is listed (answers may be slow). */
int find_camera(const char* mac, KelvaC_DeviceInfo* found)
{
    int attempt;
    for (attempt = 0; attempt < 10; ++attempt)
    {
        size_t count = 0, i;
        if (SYS_EnumerateDevices(1000) != 0 || SYS_GetDeviceCount(&count) != 0)
            continue;
        for (i = 0; i < count; ++i)
        {
            char text[32];
            size_t size = sizeof text;
            if (SYS_GetDeviceByIndex(i, found) == 0 && STR_MacAddressToString(found->MacAddress, text, &size) == 0 &&
                strcmp(text, mac) == 0)
                return 1;
        }
    }
    return 0;
}

DeviceHandle open_camera(const char* mac)
{
    KelvaC_DeviceInfo info;
    DeviceHandle device = NULL;
    if (!find_camera(mac, &info) || SYS_CreateDevice(info, &device) != 0)
        return NULL;
    return device;
}

NodeHandle node_of(NodeMapHandle map, const char* name)
{
    NodeHandle node = NULL;
    if (NODEMAP_GetNode(map, name, &node) != 0)
        return NULL;
    return node;
}

static int terminated(const char* field, size_t size) { return memchr(field, '\0', size) != NULL; }

int kc_camera_enumerate_open(const char* mac, uint32_t cameraAddress, char* why, size_t n)
{
    KelvaC_DeviceInfo info, own, unknown;
    KelvaC_InterfaceInfo parent, listed;
    DeviceHandle device = NULL, none = (DeviceHandle)&n;
    NodeMapHandle map = NULL;
    size_t count = 0, i, before;
    uint64_t frequency = 0;
    char text[64], message[1024];
    size_t size;
    int seen = 0;

    KC_OK(SYS_Initialize());
    KC_STATUS(KELVAC_STATUS_ACCESS, SYS_Initialize()); /* one system per process; the first stays */
    KC_CHECK(find_camera(mac, &info));
    KC_CHECK(info.IpAddress == cameraAddress);
    KC_CHECK(info.AccessStatus == KELVAC_ACCESS_READ_WRITE);
    KC_CHECK(terminated(info.ID, sizeof info.ID) && terminated(info.Vendor, sizeof info.Vendor));
    KC_CHECK(strcmp(info.Vendor, "Kelva") == 0);
    KC_CHECK(info.ID[sizeof info.ID - 1] == '\0'); /* NUL-filled to the end */
    size = sizeof text;
    KC_OK(STR_AddressToString(info.IpAddress, text, &size));
    parent = info.ParentInterface;

    KC_OK(SYS_EnumerateInterfaces());
    KC_OK(SYS_GetInterfaceCount(&count));
    KC_CHECK(count > 0);
    for (i = 0; i < count; ++i)
    {
        KC_OK(SYS_GetInterfaceByIndex(i, &listed));
        seen = seen || strcmp(listed.ID, parent.ID) == 0;
    }
    KC_CHECK(seen);
    KC_OK(SYS_GetInterfaceNodemap(parent, &map));
    KC_CHECK(node_of(map, "Root") != NULL);
    KC_OK(SYS_GetNodeMap(&map));
    KC_CHECK(map != NULL);

    /* per-interface enumerations find the camera too */
    KC_OK(SYS_EnumerateDevicesByInterface(parent, 1000));
    KC_OK(SYS_EnumerateDevicesByInterfaces(&parent, 1, 1000));
    KC_OK(SYS_GetDeviceCount(&before));

    /* an ID no camera has: success and no device */
    unknown = info;
    strcpy(unknown.ID, "no such camera");
    device = none;
    KC_OK(SYS_CreateDevice(unknown, &device));
    KC_CHECK(device == NULL);
    memset(unknown.ID, 'x', sizeof unknown.ID); /* a full field without NUL: read as 1024 bytes */
    device = none;
    KC_OK(SYS_CreateDevice(unknown, &device));
    KC_CHECK(device == NULL);

    KC_OK(SYS_CreateDevice(info, &device));
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetInfo(device, &own));
    KC_CHECK(strcmp(own.ID, info.ID) == 0 && own.IpAddress == cameraAddress);
    KC_CHECK(strcmp(own.ParentInterface.ID, parent.ID) == 0);
    KC_OK(DEV_GetTimestampFrequency(device, &frequency));
    KC_CHECK(frequency > 0);
    KC_OK(DEV_GetNodeMap(device, &map));
    KC_CHECK(node_of(map, "Width") != NULL);
    KC_OK(DEV_GetTLDeviceNodeMap(device, &map));
    KC_CHECK(node_of(map, "Root") != NULL);
    KC_OK(DEV_GetDatastreamNodeMap(device, &map));
    KC_CHECK(map != NULL);
    KC_OK(DEV_DeregisterEventCallback(device)); /* nothing registered: fine */

    /* a device still open after the system's dispose is refused with the dispose's text */
    KC_OK(SYS_Dispose());
    KC_STATUS(KELVAC_STATUS_ACCESS, DEV_GetTimestampFrequency(device, &frequency));
    size = sizeof message;
    ERR_GetLastErrorMessage(message, &size);
    KC_CHECK(strstr(message, "the system was disposed") != NULL);
    KC_OK(DEV_Dispose(device));

    /* the lists outlive the system */
    KC_OK(SYS_GetDeviceCount(&count));
    KC_CHECK(count == before && count > 0);
    KC_OK(SYS_GetDeviceByIndex(0, &own));
    KC_OK(SYS_Dispose());
    KC_STATUS(KELVAC_STATUS_RUNTIME, SYS_EnumerateDevices(0));
    return 0;
}

struct Fired
{
    pthread_mutex_t mutex;
    int count;
    NodeHandle node;
};

static void on_node(NodeHandle node, void* context)
{
    struct Fired* fired = (struct Fired*)context;
    pthread_mutex_lock(&fired->mutex);
    ++fired->count;
    fired->node = node;
    pthread_mutex_unlock(&fired->mutex);
}

int kc_camera_nodes(const char* mac, char* why, size_t n)
{
    DeviceHandle device;
    NodeMapHandle map = NULL, stream = NULL;
    NodeHandle width, gain, pixelFormat, userId, chunkSelector, chunkMode, generate, fileBuffer, entry, feature;
    NodeHandle eventSelector, resend;
    int64_t i64 = 0;
    double d = 0;
    bool b = false;
    size_t count = 0;
    char text[64];
    size_t size;
    NodeCallbackHandle registration = 0;
    struct Fired fired;
    int firedCount;

    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetNodeMap(device, &map));
    width = node_of(map, "Width");
    gain = node_of(map, "Gain");
    pixelFormat = node_of(map, "PixelFormat");
    userId = node_of(map, "DeviceUserID");
    chunkSelector = node_of(map, "ChunkSelector");
    chunkMode = node_of(map, "ChunkModeActive");
    generate = node_of(map, "TestEventGenerate");
    fileBuffer = node_of(map, "FileAccessBuffer");
    eventSelector = node_of(map, "EventSelector");
    KC_CHECK(width && gain && pixelFormat && userId && chunkSelector && chunkMode && generate && fileBuffer);
    KC_CHECK(eventSelector != NULL);

    /* integer, with a callback on change */
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 320);
    pthread_mutex_init(&fired.mutex, NULL);
    fired.count = 0;
    fired.node = NULL;
    KC_OK(NODE_RegisterCallback(width, on_node, &fired, &registration));
    KC_OK(NODE_IntegerSetValue(width, 160));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 160);
    pthread_mutex_lock(&fired.mutex);
    firedCount = fired.count;
    pthread_mutex_unlock(&fired.mutex);
    KC_CHECK(firedCount >= 1 && fired.node == width);
    KC_OK(NODE_DeregisterCallback(width, registration));
    KC_OK(NODE_IntegerSetValue(width, 320));
    KC_CHECK(fired.count == firedCount);
    pthread_mutex_destroy(&fired.mutex);

    /* float, string, register, boolean */
    KC_OK(NODE_FloatSetValue(gain, 7.0));
    KC_OK(NODE_FloatGetValue(gain, &d));
    KC_CHECK(d == 7.0);
    KC_OK(NODE_StringSetValue(userId, "c-api"));
    size = sizeof text;
    KC_OK(NODE_StringGetValue(userId, text, &size));
    KC_CHECK(strcmp(text, "c-api") == 0 && size == 6);
    KC_OK(NODE_RegisterGetLength(fileBuffer, &i64));
    KC_CHECK(i64 > 0);
    KC_OK(NODE_BooleanSetValue(chunkMode, true));
    KC_OK(NODE_BooleanGetValue(chunkMode, &b));
    KC_CHECK(b);
    KC_OK(NODE_BooleanSetValue(chunkMode, false));

    /* enumerations and selectors */
    KC_OK(NODE_EnumerationGetSymbolicsNum(pixelFormat, &count));
    KC_CHECK(count >= 1);
    KC_OK(NODE_EnumerationGetCurrentEntry(pixelFormat, &entry));
    size = sizeof text;
    KC_OK(NODE_EnumEntryGetSymbolic(entry, text, &size));
    KC_CHECK(strcmp(text, "Mono8") == 0);
    KC_OK(NODE_EnumerationGetEntryByName(pixelFormat, "Mono8", &feature));
    KC_CHECK(feature == entry);
    KC_OK(NODE_SelectorIsSelector(chunkSelector, &b));
    KC_CHECK(b);
    KC_OK(NODE_SelectorGetSelectedFeaturesNum(chunkSelector, &count));
    KC_CHECK(count >= 1);
    KC_OK(NODE_SelectorGetSelectedFeatureByIndex(chunkSelector, 0, &feature));
    KC_CHECK(feature != NULL);
    KC_OK(NODE_FromString(eventSelector, "Test"));
    size = sizeof text;
    KC_OK(NODE_ToString(eventSelector, text, &size));
    KC_CHECK(strcmp(text, "Test") == 0);

    /* a command, and typed functions on the wrong kind */
    KC_OK(NODE_CommandExecute(generate));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_CommandExecute(width));
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, NODE_IntegerGetValue(gain, &i64));

    /* the data stream's node map */
    KC_OK(DEV_GetDatastreamNodeMap(device, &stream));
    resend = node_of(stream, "qvPacketResendEnabled");
    KC_CHECK(resend != NULL);
    b = false;
    KC_OK(NODE_BooleanGetValue(resend, &b));
    KC_CHECK(b);

    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    return 0;
}

int kc_camera_grab_and_chunks(const char* mac, char* why, size_t n)
{
    DeviceHandle device;
    NodeMapHandle map = NULL;
    ImageHandle held[4], clone = NULL, next = NULL, sentinel = (ImageHandle)&n, none;
    int64_t previous = -1, payload = 0, chunkValue = 0;
    uint64_t frame = 0, cloneFrame = 0;
    size_t value = 0, payloadSize = 0, i;
    bool flag = false;
    uint8_t *data = NULL, *cloneData = NULL, *copy;
    NodeHandle chunk = NULL;

    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetNodeMap(device, &map));
    KC_OK(NODE_BooleanSetValue(node_of(map, "ChunkModeActive"), true));
    KC_OK(NODE_FromString(node_of(map, "ChunkSelector"), "FrameID"));
    KC_OK(NODE_BooleanSetValue(node_of(map, "ChunkEnable"), true));
    KC_OK(NODE_IntegerGetValue(node_of(map, "PayloadSize"), &payload));

    KC_OK(DEV_StartAcquisitionEx(device, 4, 0));
    for (i = 0; i < 4; ++i)
    {
        KC_OK(DEV_GetNextImage(device, kImageWaitMs, &held[i]));
        KC_OK(IMG_GetWidth(held[i], &value));
        KC_CHECK(value == 320);
        KC_OK(IMG_GetHeight(held[i], &value));
        KC_CHECK(value == 240);
        KC_OK(IMG_GetPayloadSize(held[i], &payloadSize));
        KC_CHECK((int64_t)payloadSize <= payload && payloadSize >= 320 * 240);
        KC_OK(IMG_IsIncomplete(held[i], &flag));
        KC_CHECK(!flag);
        KC_OK(IMG_GetFrameID(held[i], &frame));
        KC_OK(IMG_HasChunkData(held[i], &flag));
        KC_CHECK(flag);
        KC_OK(IMG_GetChunkNode(held[i], "ChunkFrameID", &chunk));
        KC_CHECK(chunk != NULL);
        KC_OK(NODE_IntegerGetValue(chunk, &chunkValue));
        KC_CHECK(chunkValue > previous); /* each image reads its own chunk data */
        previous = chunkValue;
    }
    /* every buffer is held: nothing arrives until one goes back; the handle stays as it was */
    none = sentinel;
    KC_STATUS(KELVAC_STATUS_TIMEOUT, DEV_GetNextImage(device, 300, &none));
    KC_CHECK(none == sentinel);

    KC_OK(IMG_Clone(held[0], &clone));
    KC_OK(IMG_GetFrameID(held[0], &cloneFrame));
    KC_OK(IMG_GetData(held[0], &data));
    KC_OK(IMG_GetPayloadSize(held[0], &payloadSize));
    copy = (uint8_t*)malloc(payloadSize);
    KC_CHECK(copy != NULL);
    memcpy(copy, data, payloadSize);
    KC_OK(IMG_Dispose(held[0]));
    KC_OK(DEV_GetNextImage(device, kImageWaitMs, &next));
    KC_OK(IMG_GetFrameID(next, &frame));
    KC_OK(IMG_Dispose(next));
    for (i = 1; i < 4; ++i)
        KC_OK(IMG_Dispose(held[i]));
    KC_OK(DEV_StopAcquisition(device));

    /* the clone owns its pixels and outlives the acquisition */
    KC_OK(IMG_GetFrameID(clone, &frame));
    KC_CHECK(frame == cloneFrame);
    KC_OK(IMG_GetData(clone, &cloneData));
    KC_CHECK(memcmp(cloneData, copy, payloadSize) == 0);
    free(copy);
    KC_OK(IMG_HasChunkData(clone, &flag));
    KC_CHECK(!flag);
    chunk = (NodeHandle)&n;
    KC_OK(IMG_GetChunkNode(clone, "ChunkFrameID", &chunk));
    KC_CHECK(chunk == NULL);
    KC_OK(IMG_Dispose(clone));

    /* plain start again: 16 buffers, no frame limit */
    KC_OK(NODE_BooleanSetValue(node_of(map, "ChunkModeActive"), false));
    KC_OK(DEV_StartAcquisition(device));
    KC_OK(DEV_GetNextImage(device, kImageWaitMs, &next));
    KC_OK(IMG_HasChunkData(next, &flag));
    KC_CHECK(!flag);
    chunk = (NodeHandle)&n;
    KC_STATUS(KELVAC_STATUS_ACCESS, IMG_GetChunkNode(next, "ChunkFrameID", &chunk));
    KC_CHECK(chunk == (NodeHandle)&n);
    KC_OK(IMG_Dispose(next));
    KC_OK(DEV_StopAcquisition(device));

    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    return 0;
}

struct Events
{
    pthread_mutex_t mutex;
    int count;
    int inside;     /* a delivery is running */
    long holdMs;    /* how long each delivery takes */
    uint64_t lastId;
    DeviceHandle lastDevice;
    pthread_t thread;
};

static void on_event(DeviceHandle device, uint64_t eventId, void* context)
{
    struct Events* events = (struct Events*)context;
    pthread_mutex_lock(&events->mutex);
    events->inside = 1;
    pthread_mutex_unlock(&events->mutex);
    if (events->holdMs > 0)
        pause_ms(events->holdMs);
    pthread_mutex_lock(&events->mutex);
    ++events->count;
    events->lastId = eventId;
    events->lastDevice = device;
    events->thread = pthread_self();
    events->inside = 0;
    pthread_mutex_unlock(&events->mutex);
}

static int read_count(struct Events* events, int* inside)
{
    int count;
    pthread_mutex_lock(&events->mutex);
    count = events->count;
    if (inside)
        *inside = events->inside;
    pthread_mutex_unlock(&events->mutex);
    return count;
}

/* Waits up to a minute for the count; no assertion on how long it took. */
static int wait_count(struct Events* events, int count)
{
    int i;
    for (i = 0; i < 6000; ++i)
    {
        if (read_count(events, NULL) >= count)
            return 1;
        pause_ms(10);
    }
    return 0;
}

static int wait_inside(struct Events* events)
{
    int i, inside = 0;
    for (i = 0; i < 6000; ++i)
    {
        read_count(events, &inside);
        if (inside)
            return 1;
        pause_ms(5);
    }
    return 0;
}

static void events_init(struct Events* events)
{
    memset(events, 0, sizeof *events);
    pthread_mutex_init(&events->mutex, NULL);
}

int kc_camera_events(const char* mac, char* why, size_t n)
{
    DeviceHandle device;
    NodeMapHandle map = NULL;
    NodeHandle generate;
    struct Events first, second;
    int i, inside = 1, firstCount;

    events_init(&first);
    events_init(&second);
    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetNodeMap(device, &map));
    generate = node_of(map, "TestEventGenerate");
    KC_CHECK(generate != NULL);
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, DEV_RegisterEventCallback(device, NULL, &first));

    KC_OK(DEV_RegisterEventCallback(device, on_event, &first));
    KC_OK(DEV_EnableEvents(device));
    KC_CHECK(DEV_EnableEvents(device) != 0); /* twice: refused, the process lives on */
    KC_OK(NODE_FromString(node_of(map, "EventSelector"), "Test"));
    KC_OK(NODE_FromString(node_of(map, "EventNotification"), "On"));
    for (i = 0; i < 3; ++i)
        KC_OK(NODE_CommandExecute(generate));
    KC_CHECK(wait_count(&first, 3));
    KC_CHECK(first.lastId == 0x9003 && first.lastDevice == device);
    KC_CHECK(!pthread_equal(first.thread, pthread_self())); /* on the device's event thread */

    /* replacing the callback while it runs waits for that delivery to end */
    firstCount = read_count(&first, NULL);
    first.holdMs = 300;
    KC_OK(NODE_CommandExecute(generate));
    KC_CHECK(wait_inside(&first));
    KC_OK(DEV_RegisterEventCallback(device, on_event, &second));
    firstCount = read_count(&first, &inside);
    KC_CHECK(inside == 0);
    KC_OK(NODE_CommandExecute(generate));
    KC_CHECK(wait_count(&second, 1));
    KC_CHECK(read_count(&first, NULL) == firstCount); /* only the newest callback is called */
    KC_CHECK(second.lastId == 0x9003);

    /* removing it while it runs waits as well */
    second.holdMs = 300;
    KC_OK(NODE_CommandExecute(generate));
    KC_CHECK(wait_inside(&second));
    KC_OK(DEV_DeregisterEventCallback(device));
    read_count(&second, &inside);
    KC_CHECK(inside == 0);
    KC_OK(DEV_DeregisterEventCallback(device));

    /* disposing with a callback registered and events on drops the registration with the device */
    KC_OK(DEV_RegisterEventCallback(device, on_event, &second));
    KC_OK(DEV_Dispose(device));
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_CHECK(DEV_DisableEvents(device) != 0); /* never enabled: refused, no crash */
    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&first.mutex);
    pthread_mutex_destroy(&second.mutex);
    return 0;
}

/* The Test event's counter read through its data feature on the event thread. */
struct EventData
{
    pthread_mutex_t mutex;
    NodeHandle data;
    int count;
    int64_t values[4];
};

static void on_event_data(DeviceHandle device, uint64_t eventId, void* context)
{
    struct EventData* events = (struct EventData*)context;
    int64_t value = -1;
    (void)device;
    if (eventId != 0x9003 || NODE_IntegerGetValue(events->data, &value) != 0)
        return;
    pthread_mutex_lock(&events->mutex);
    if (events->count < 4)
        events->values[events->count] = value;
    ++events->count;
    pthread_mutex_unlock(&events->mutex);
}

static int wait_data(struct EventData* events, int count)
{
    int i, got = 0;
    for (i = 0; i < 6000 && got < count; ++i)
    {
        pthread_mutex_lock(&events->mutex);
        got = events->count;
        pthread_mutex_unlock(&events->mutex);
        if (got < count)
            pause_ms(10);
    }
    return got >= count;
}

/* The camera's counter as it sent it, with 16-bit and then extended block ids. */
int kc_camera_event_data(const char* mac, char* why, size_t n)
{
    DeviceHandle device;
    NodeMapHandle map = NULL;
    NodeHandle generate, extended;
    struct EventData events;
    int mode, i;

    memset(&events, 0, sizeof events);
    pthread_mutex_init(&events.mutex, NULL);
    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetNodeMap(device, &map));
    generate = node_of(map, "TestEventGenerate");
    extended = node_of(map, "GevGVSPExtendedIDMode");
    events.data = node_of(map, "EventTestData");
    KC_CHECK(generate != NULL && extended != NULL && events.data != NULL);
    KC_OK(DEV_RegisterEventCallback(device, on_event_data, &events));
    KC_OK(DEV_EnableEvents(device));
    KC_OK(NODE_FromString(node_of(map, "EventSelector"), "Test"));
    KC_OK(NODE_FromString(node_of(map, "EventNotification"), "On"));
    for (mode = 0; mode < 2; ++mode)
    {
        KC_OK(NODE_BooleanSetValue(extended, mode == 1));
        for (i = 0; i < 2; ++i)
            KC_OK(NODE_CommandExecute(generate));
        KC_CHECK(wait_data(&events, 2 * (mode + 1)));
    }
    for (i = 0; i < 4; ++i)
        KC_CHECK(events.values[i] == i + 1);
    KC_OK(DEV_DisableEvents(device));
    KC_OK(DEV_DeregisterEventCallback(device));
    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&events.mutex);
    return 0;
}

/* A callback on the device's event thread that disposes of its own device: the device event
 * callback, or a node callback the event's data fires while the adapter delivers it. */
struct SelfDispose
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    int calls;
    int status;  /* what DEV_Dispose answered inside the callback */
    int done;
    int events;  /* device event callback calls after the node callback's dispose */
};

static void self_dispose(struct SelfDispose* self)
{
    int first, status = -1;
    pthread_mutex_lock(&self->mutex);
    first = self->calls++ == 0;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    status = DEV_Dispose(self->device);
    pthread_mutex_lock(&self->mutex);
    self->status = status;
    self->done = 1;
    pthread_mutex_unlock(&self->mutex);
}

static void on_event_dispose(DeviceHandle device, uint64_t eventId, void* context)
{
    (void)device;
    (void)eventId;
    self_dispose((struct SelfDispose*)context);
}

static void on_node_dispose(NodeHandle node, void* context)
{
    (void)node;
    self_dispose((struct SelfDispose*)context);
}

static void on_event_after_dispose(DeviceHandle device, uint64_t eventId, void* context)
{
    struct SelfDispose* self = (struct SelfDispose*)context;
    (void)device;
    (void)eventId;
    pthread_mutex_lock(&self->mutex);
    if (self->done)
        ++self->events;
    pthread_mutex_unlock(&self->mutex);
}

static int wait_disposed(struct SelfDispose* self)
{
    int i, done = 0;
    for (i = 0; i < 6000 && !done; ++i)
    {
        pthread_mutex_lock(&self->mutex);
        done = self->done;
        pthread_mutex_unlock(&self->mutex);
        if (!done)
            pause_ms(10);
    }
    return done;
}

/* The camera is given up by the dispose; after a node callback's dispose that happens once the
 * event's delivery returned, so the open is tried until it succeeds (up to a minute). */
static DeviceHandle open_again(const char* mac)
{
    int attempt;
    for (attempt = 0; attempt < 60; ++attempt)
    {
        DeviceHandle device = open_camera(mac);
        if (device)
            return device;
        pause_ms(1000);
    }
    return NULL;
}

int kc_camera_dispose_from_callbacks(const char* mac, char* why, size_t n)
{
    int node, late;
    KC_OK(SYS_Initialize());
    for (node = 0; node < 2; ++node)
    {
        struct SelfDispose self;
        NodeMapHandle map = NULL;
        NodeCallbackHandle registration = 0;
        memset(&self, 0, sizeof self);
        pthread_mutex_init(&self.mutex, NULL);
        self.status = -1;
        self.device = open_camera(mac);
        KC_CHECK(self.device != NULL);
        KC_OK(DEV_GetNodeMap(self.device, &map));
        if (node)
        {
            KC_OK(NODE_RegisterCallback(node_of(map, "EventTestData"), on_node_dispose, &self, &registration));
            KC_OK(DEV_RegisterEventCallback(self.device, on_event_after_dispose, &self));
        }
        else
        {
            KC_OK(DEV_RegisterEventCallback(self.device, on_event_dispose, &self));
        }
        KC_OK(DEV_EnableEvents(self.device));
        KC_OK(NODE_FromString(node_of(map, "EventSelector"), "Test"));
        KC_OK(NODE_FromString(node_of(map, "EventNotification"), "On"));
        KC_OK(NODE_CommandExecute(node_of(map, "TestEventGenerate")));
        KC_CHECK(wait_disposed(&self));
        KC_CHECK(self.status == KELVAC_STATUS_SUCCESS);
        /* the camera was given up: it opens again */
        self.device = open_again(mac);
        KC_CHECK(self.device != NULL);
        KC_OK(DEV_Dispose(self.device));
        pthread_mutex_lock(&self.mutex);
        late = self.events;
        pthread_mutex_unlock(&self.mutex);
        KC_CHECK(late == 0); /* no event callback for the event of a disposed device */
        pthread_mutex_destroy(&self.mutex);
    }
    KC_OK(SYS_Dispose());
    return 0;
}

int kc_camera_persistence(const char* mac, const char* directory, char* why, size_t n)
{
    DeviceHandle device;
    NodeMapHandle map = NULL;
    NodeHandle width, gain;
    char path[1024], content[256];
    int64_t i64 = 0;
    double d = 0;
    FILE* file;
    size_t got;

    snprintf(path, sizeof path, "%s/camera.txt", directory);
    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_GetNodeMap(device, &map));
    width = node_of(map, "Width");
    gain = node_of(map, "Gain");
    KC_CHECK(width && gain);

    /* saving writes the identifier line first (the simulator marks no feature streamable) */
    KC_OK(NODEMAP_SaveToFile(map, path));
    file = fopen(path, "rb");
    KC_CHECK(file != NULL);
    got = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[got] = '\0';
    KC_CHECK(strncmp(content, "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 41) == 0);

    /* a file edited on another system (CRLF, comments) reaches the camera */
    file = fopen(path, "wb");
    KC_CHECK(file != NULL);
    fputs("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\r\n# edited by hand\r\nWidth\t256\r\nGain\t3\r\n", file);
    fclose(file);
    KC_OK(NODE_IntegerSetValue(width, 160));
    KC_OK(NODE_FloatSetValue(gain, 9.0));
    KC_OK(NODEMAP_LoadFromFile(map, path));
    KC_OK(NODE_IntegerGetValue(width, &i64));
    KC_CHECK(i64 == 256);
    KC_OK(NODE_FloatGetValue(gain, &d));
    KC_CHECK(d == 3.0);
    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    return 0;
}

#define KC_RGB8 ((PfncFormat)0x02180014u)
#define KC_MONO8 ((PfncFormat)0x01080001u)

/* Ends the acquisition of *device as `ender` says: "stop", "device dispose" or "system dispose"
 * (the device goes after the system). The dispose rows leave *device NULL. */
static int end_acquisition(const char* ender, DeviceHandle* device)
{
    if (strcmp(ender, "stop") == 0)
        return DEV_StopAcquisition(*device);
    if (strcmp(ender, "device dispose") == 0)
    {
        const int status = DEV_Dispose(*device);
        *device = NULL;
        return status;
    }
    if (SYS_Dispose() != 0)
        return 1;
    {
        const int status = DEV_Dispose(*device);
        *device = NULL;
        return status;
    }
}

/* The call just refused names the ended image. The record is the process's: only one thread
 * calls the library when this runs. */
static int refused_as_ended(int status)
{
    char message[512];
    size_t size = sizeof message;
    if (status == KELVAC_STATUS_SUCCESS)
        return 0;
    ERR_GetLastErrorMessage(message, &size);
    return strstr(message, "The image ended with the acquisition") != NULL;
}

struct Converter
{
    ImageHandle image;
    volatile int* quit;
    pthread_mutex_t* mutex;
    int converted;
    int refused;
    pthread_t thread;
};

static void* convert_until_told(void* context)
{
    struct Converter* c = (struct Converter*)context;
    for (;;)
    {
        ImageHandle rgb = NULL;
        int quit;
        const int status = IMG_Convert(c->image, KC_RGB8, &rgb);
        pthread_mutex_lock(c->mutex);
        if (status == KELVAC_STATUS_SUCCESS)
            c->converted = 1;
        else
            c->refused = 1;
        quit = *c->quit;
        pthread_mutex_unlock(c->mutex);
        if (status == KELVAC_STATUS_SUCCESS)
            IMG_Dispose(rgb);
        if (quit)
            return NULL;
    }
}

struct Ending
{
    const char* ender;
    DeviceHandle device;
    pthread_mutex_t* mutex;
    int returned;
    int status;
};

static void* end_on_thread(void* context)
{
    struct Ending* e = (struct Ending*)context;
    const int status = end_acquisition(e->ender, &e->device);
    pthread_mutex_lock(e->mutex);
    e->status = status;
    e->returned = 1;
    pthread_mutex_unlock(e->mutex);
    return NULL;
}

/* Polls every 2 ms, up to `seconds`, until `field` of each of `count` records (stride bytes
 * apart) is set under `mutex`. */
static int wait_all(pthread_mutex_t* mutex, const int* field, size_t stride, int count, int seconds)
{
    long waited;
    for (waited = 0; waited <= seconds * 1000L; waited += 2)
    {
        int i, all = 1;
        pthread_mutex_lock(mutex);
        for (i = 0; i < count; ++i)
            all = all && *(const int*)((const char*)field + (size_t)i * stride);
        pthread_mutex_unlock(mutex);
        if (all)
            return 1;
        pause_ms(2);
    }
    return 0;
}

int kc_camera_end_while_converting(const char* mac, const char* ender, char* why, size_t n)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    volatile int quit = 0;
    struct Converter converters[4];
    struct Ending ending;
    pthread_t endThread;
    ImageHandle image = NULL, out = NULL;
    DeviceHandle device;
    int i, allConverting, returned, refusedAll;

    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_OK(DEV_StartAcquisitionEx(device, 4, 0));
    KC_OK(DEV_GetNextImage(device, kImageWaitMs, &image));
    for (i = 0; i < 4; ++i)
    {
        converters[i].image = image;
        converters[i].quit = &quit;
        converters[i].mutex = &mutex;
        converters[i].converted = 0;
        converters[i].refused = 0;
        KC_CHECK(pthread_create(&converters[i].thread, NULL, convert_until_told, &converters[i]) == 0);
    }
    allConverting = wait_all(&mutex, &converters[0].converted, sizeof converters[0], 4, 120);

    ending.ender = ender;
    ending.device = device;
    ending.mutex = &mutex;
    ending.returned = 0;
    ending.status = -1;
    KC_CHECK(pthread_create(&endThread, NULL, end_on_thread, &ending) == 0);
    /* the watchdog: an end held off by the converting threads would hang here */
    returned = wait_all(&mutex, &ending.returned, sizeof ending, 1, 120);
    refusedAll = wait_all(&mutex, &converters[0].refused, sizeof converters[0], 4, 120);
    pthread_mutex_lock(&mutex);
    quit = 1;
    pthread_mutex_unlock(&mutex);
    for (i = 0; i < 4; ++i)
        pthread_join(converters[i].thread, NULL);
    pthread_join(endThread, NULL);
    device = ending.device;

    KC_CHECK(allConverting);
    KC_CHECK(returned); /* the end returned while four threads kept converting */
    KC_CHECK(ending.status == KELVAC_STATUS_SUCCESS);
    KC_CHECK(refusedAll); /* each thread's later conversions were refused */
    KC_CHECK(refused_as_ended(IMG_Convert(image, KC_RGB8, &out)));
    KC_CHECK(refused_as_ended(IMG_Clone(image, &out)));
    KC_OK(IMG_Dispose(image));
    if (device)
        KC_OK(DEV_Dispose(device));
    SYS_Dispose();
    return 0;
}

/* A camera opened again after a dispose during an acquisition still has its chunk set up (and its
 * parameters locked until the next start). */
int enable_frame_id_chunk(DeviceHandle device)
{
    NodeMapHandle map = NULL;
    bool active = false;
    if (DEV_GetNodeMap(device, &map) != 0 || NODE_BooleanGetValue(node_of(map, "ChunkModeActive"), &active) != 0)
        return 1;
    if (active)
        return 0;
    return NODE_BooleanSetValue(node_of(map, "ChunkModeActive"), true) != 0 ||
           NODE_FromString(node_of(map, "ChunkSelector"), "FrameID") != 0 ||
           NODE_BooleanSetValue(node_of(map, "ChunkEnable"), true) != 0;
}

int kc_camera_kept_across_end(const char* mac, const char* ender, char* why, size_t n)
{
    DeviceHandle device;
    ImageHandle old = NULL, fresh[4], out = NULL, sentinel = (ImageHandle)&n, none;
    NodeHandle oldChunk = NULL, chunk = NULL;
    int64_t value = 0;
    uint64_t frame = 0;
    size_t size = 0, i;
    uint8_t* data = NULL;
    uint8_t* copies[4];
    bool flag = false;

    KC_OK(SYS_Initialize());
    device = open_camera(mac);
    KC_CHECK(device != NULL);
    KC_CHECK(enable_frame_id_chunk(device) == 0);
    KC_OK(DEV_StartAcquisitionEx(device, 4, 0));
    KC_OK(DEV_GetNextImage(device, kImageWaitMs, &old));
    KC_OK(IMG_GetChunkNode(old, "ChunkFrameID", &oldChunk));
    KC_CHECK(oldChunk != NULL);
    KC_OK(NODE_IntegerGetValue(oldChunk, &value));

    KC_OK(end_acquisition(ender, &device));
    /* the chunk node reads the buffer the end took back */
    KC_CHECK(refused_as_ended(NODE_IntegerGetValue(oldChunk, &value)));
    if (strcmp(ender, "system dispose") == 0)
        KC_OK(SYS_Initialize());
    if (!device)
    {
        device = open_camera(mac);
        KC_CHECK(device != NULL);
        KC_CHECK(enable_frame_id_chunk(device) == 0);
    }
    KC_OK(DEV_StartAcquisitionEx(device, 4, 0));
    for (i = 0; i < 4; ++i)
    {
        KC_OK(DEV_GetNextImage(device, kImageWaitMs, &fresh[i]));
        KC_OK(IMG_GetData(fresh[i], &data));
        KC_OK(IMG_GetPayloadSize(fresh[i], &size));
        copies[i] = (uint8_t*)malloc(size);
        KC_CHECK(copies[i] != NULL);
        memcpy(copies[i], data, size);
    }

    /* every use of the kept image and of its chunk node is refused */
    KC_CHECK(refused_as_ended(IMG_GetFrameID(old, &frame)));
    KC_CHECK(refused_as_ended(IMG_GetWidth(old, &size)));
    KC_CHECK(refused_as_ended(IMG_GetData(old, &data)));
    KC_CHECK(refused_as_ended(IMG_HasChunkData(old, &flag)));
    KC_CHECK(refused_as_ended(IMG_GetChunkNode(old, "ChunkFrameID", &chunk)));
    KC_CHECK(refused_as_ended(NODE_IntegerGetValue(oldChunk, &value)));
    KC_CHECK(refused_as_ended(IMG_Clone(old, &out)));
    KC_CHECK(refused_as_ended(IMG_Convert(old, KC_MONO8, &out)));
    KC_OK(IMG_Dispose(old));

    /* every buffer of the later acquisition is held: nothing arrives, no live image changes */
    none = sentinel;
    KC_STATUS(KELVAC_STATUS_TIMEOUT, DEV_GetNextImage(device, 1000, &none));
    KC_CHECK(none == sentinel);
    for (i = 0; i < 4; ++i)
    {
        KC_OK(IMG_GetData(fresh[i], &data));
        KC_OK(IMG_GetPayloadSize(fresh[i], &size));
        KC_CHECK(memcmp(copies[i], data, size) == 0);
        free(copies[i]);
        KC_OK(IMG_GetChunkNode(fresh[i], "ChunkFrameID", &chunk));
        KC_OK(NODE_IntegerGetValue(chunk, &value));
        KC_OK(IMG_Dispose(fresh[i]));
    }
    KC_OK(DEV_StopAcquisition(device));
    KC_OK(DEV_Dispose(device));
    KC_OK(SYS_Dispose());
    return 0;
}

/* A node callback that disposes of its device (or of the system) whatever fired it. Inside the
 * callback, after the dispose answered, the node map must still answer: the dispose waits until
 * the outermost node call returned. */
struct NodeDispose
{
    pthread_mutex_t mutex;
    DeviceHandle device; /* NULL: the callback disposes of the system */
    NodeHandle other;    /* read after the dispose, inside the callback */
    int calls;
    int status;
    int readStatus;
    int done;
    NodeHandle width;    /* written by the event callback */
    int writeStatus;
    int written;
};

static void on_node_dispose_any(NodeHandle node, void* context)
{
    struct NodeDispose* self = (struct NodeDispose*)context;
    int first, status, readStatus;
    int64_t value = 0;
    (void)node;
    pthread_mutex_lock(&self->mutex);
    first = self->calls++ == 0;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    status = self->device ? DEV_Dispose(self->device) : SYS_Dispose();
    readStatus = NODE_IntegerGetValue(self->other, &value);
    pthread_mutex_lock(&self->mutex);
    self->status = status;
    self->readStatus = readStatus;
    self->done = 1;
    pthread_mutex_unlock(&self->mutex);
}

static void on_event_write(DeviceHandle device, uint64_t eventId, void* context)
{
    struct NodeDispose* self = (struct NodeDispose*)context;
    int status, first;
    (void)device;
    (void)eventId;
    pthread_mutex_lock(&self->mutex);
    first = self->writeStatus == -2;
    if (first)
        self->writeStatus = -1;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    status = NODE_FromString(self->width, "304");
    /* the device is gone now: only the context is touched */
    pthread_mutex_lock(&self->mutex);
    self->writeStatus = status;
    self->written = 1;
    pthread_mutex_unlock(&self->mutex);
}

static int fire_trigger(int trigger, DeviceHandle device, NodeMapHandle map, NodeHandle node, const char* file)
{
    switch (trigger)
    {
    case 0: return NODE_IntegerSetValue(node, device ? 304 : 0);
    case 1: return NODE_FromString(node, device ? "288" : "0");
    case 2: return NODE_CommandExecute(node);
    case 3: return NODE_InvalidateNode(node);
    case 4: return NODEMAP_InvalidateNodes(map);
    case 5: return NODEMAP_LoadFromFile(map, file);
    case 6: return DEV_StartAcquisition(device);
    case 7: return DEV_StopAcquisition(device);
    default: return -1;
    }
}

int kc_camera_dispose_from_node_callback(const char* mac, int trigger, int system, const char* file, char* why,
                                         size_t n)
{
    static const char* const deviceNodes[] = {"Width", "Width", "TestEventGenerate", "Width", "Width", "Width",
                                              "TLParamsLocked", "TLParamsLocked", "Width"};
    static const char* const systemNodes[] = {"InterfaceSelector", "InterfaceSelector", "InterfaceUpdateList",
                                              "InterfaceSelector", "InterfaceSelector", "InterfaceSelector"};
    struct NodeDispose self;
    NodeMapHandle map = NULL;
    NodeHandle node;
    NodeCallbackHandle registration = 0;
    int fired = 0, i, done = 0;
    memset(&self, 0, sizeof self);
    pthread_mutex_init(&self.mutex, NULL);
    self.status = -1;
    self.readStatus = -1;
    self.writeStatus = -2;
    KC_OK(SYS_Initialize());
    if (system)
    {
        KC_OK(SYS_EnumerateInterfaces()); /* the selector is writable once interfaces are listed */
        KC_OK(SYS_GetNodeMap(&map));
        KC_OK(NODE_IntegerSetValue(node_of(map, "InterfaceSelector"), 0));
        node = node_of(map, systemNodes[trigger]);
        self.other = node_of(map, "InterfaceSelector");
    }
    else
    {
        self.device = open_camera(mac);
        KC_CHECK(self.device != NULL);
        KC_OK(DEV_GetNodeMap(self.device, &map));
        node = node_of(map, deviceNodes[trigger]);
        self.other = node_of(map, "Height");
        if (trigger == 7)
            KC_OK(DEV_StartAcquisition(self.device));
    }
    KC_CHECK(node != NULL && self.other != NULL);
    if (trigger == 5)
    {
        /* the file's header, then two settings: the load goes on after the write that fires */
        FILE* settings;
        KC_OK(NODEMAP_SaveToFile(map, file));
        settings = fopen(file, "a");
        KC_CHECK(settings != NULL);
        fputs(system ? "InterfaceSelector\t0\nInterfaceSelector\t0\n" : "Width\t304\nHeight\t240\n", settings);
        fclose(settings);
    }
    KC_OK(NODE_RegisterCallback(node, on_node_dispose_any, &self, &registration));
    if (trigger == 8)
    {
        self.width = node;
        KC_OK(DEV_RegisterEventCallback(self.device, on_event_write, &self));
        KC_OK(DEV_EnableEvents(self.device));
        KC_OK(NODE_FromString(node_of(map, "EventSelector"), "Test"));
        KC_OK(NODE_FromString(node_of(map, "EventNotification"), "On"));
        KC_OK(NODE_CommandExecute(node_of(map, "TestEventGenerate")));
        for (i = 0; i < 6000 && !done; ++i)
        {
            pthread_mutex_lock(&self.mutex);
            done = self.written;
            pthread_mutex_unlock(&self.mutex);
            if (!done)
                pause_ms(10);
        }
        KC_CHECK(done);
        fired = self.writeStatus;
    }
    else
    {
        fired = fire_trigger(trigger, self.device, map, node, file);
    }
    pthread_mutex_lock(&self.mutex);
    done = self.done;
    pthread_mutex_unlock(&self.mutex);
    KC_CHECK(done);
    KC_CHECK(self.status == KELVAC_STATUS_SUCCESS);
    /* the node map was still there after the dispose answered */
    KC_CHECK(self.readStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(fired == KELVAC_STATUS_SUCCESS);
    if (system)
    {
        /* the system is gone: a new one starts */
        KC_OK(SYS_Initialize());
    }
    else
    {
        /* the device was disposed when the call returned: the camera opens again at once */
        DeviceHandle again = open_camera(mac);
        KC_CHECK(again != NULL);
        KC_OK(DEV_Dispose(again));
    }
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&self.mutex);
    return 0;
}

/* Another thread is inside the camera's node map (a node callback of its write holds the map)
 * while this thread disposes of the device: the dispose waits for it, a node call the callback
 * begins after the dispose began fails with the dispose's text, and the write itself succeeds. */
struct Inside
{
    pthread_mutex_t mutex;
    NodeHandle width, height;
    DeviceHandle device;
    int inside, disposing, disposed;
    int laterStatus;
    char later[256];
    int writeStatus;
};

static void on_width_hold(NodeHandle node, void* context)
{
    struct Inside* self = (struct Inside*)context;
    int i, first, disposing = 0, status = 0;
    int64_t value;
    (void)node;
    pthread_mutex_lock(&self->mutex);
    first = !self->inside;
    self->inside = 1;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    for (i = 0; i < 6000 && !disposing; ++i)
    {
        pthread_mutex_lock(&self->mutex);
        disposing = self->disposing;
        pthread_mutex_unlock(&self->mutex);
        if (!disposing)
            pause_ms(10);
    }
    /* the dispose has begun on the other thread; it cannot end while this callback runs: read
     * until a read is refused (bounded) */
    for (i = 0; i < 6000; ++i)
    {
        status = NODE_IntegerGetValue(self->height, &value);
        if (status != 0)
            break;
        pause_ms(10);
    }
    pthread_mutex_lock(&self->mutex);
    self->laterStatus = self->disposed ? -100 : status;
    pthread_mutex_unlock(&self->mutex);
    if (status != 0)
    {
        size_t size = sizeof self->later;
        ERR_GetLastErrorMessage(self->later, &size);
    }
}

static void* write_width(void* context)
{
    struct Inside* self = (struct Inside*)context;
    self->writeStatus = NODE_IntegerSetValue(self->width, 304);
    return NULL;
}

int kc_camera_dispose_during_node_call(const char* mac, char* why, size_t n)
{
    struct Inside self;
    NodeMapHandle map = NULL;
    NodeCallbackHandle registration = 0;
    pthread_t writer;
    int i, inside = 0;
    memset(&self, 0, sizeof self);
    pthread_mutex_init(&self.mutex, NULL);
    KC_OK(SYS_Initialize());
    self.device = open_camera(mac);
    KC_CHECK(self.device != NULL);
    KC_OK(DEV_GetNodeMap(self.device, &map));
    self.width = node_of(map, "Width");
    self.height = node_of(map, "Height");
    KC_CHECK(self.width != NULL && self.height != NULL);
    KC_OK(NODE_RegisterCallback(self.width, on_width_hold, &self, &registration));
    KC_CHECK(pthread_create(&writer, NULL, write_width, &self) == 0);
    for (i = 0; i < 6000 && !inside; ++i)
    {
        pthread_mutex_lock(&self.mutex);
        inside = self.inside;
        pthread_mutex_unlock(&self.mutex);
        if (!inside)
            pause_ms(10);
    }
    pthread_mutex_lock(&self.mutex);
    self.disposing = 1;
    pthread_mutex_unlock(&self.mutex);
    KC_OK(DEV_Dispose(self.device));
    pthread_mutex_lock(&self.mutex);
    self.disposed = 1;
    pthread_mutex_unlock(&self.mutex);
    pthread_join(writer, NULL);
    KC_CHECK(inside);
    /* refused while the callback still ran, with the dispose's own text */
    KC_CHECK(self.laterStatus == KELVAC_STATUS_ACCESS);
    KC_CHECK(strncmp(self.later, "the device was disposed", 23) == 0);
    /* the write was in progress when the dispose began: it finishes without fault */
    KC_CHECK(self.writeStatus == KELVAC_STATUS_SUCCESS);
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&self.mutex);
    return 0;
}

/* A node callback disposes of its device (the dispose runs once the callback's write returned)
 * and then calls a C function while another thread opens the same camera: SYS_CreateDevice waits
 * inside the library for that dispose. No C function the callback calls may wait for the opener. */
struct WhileOpening
{
    pthread_mutex_t mutex;
    KelvaC_DeviceInfo info;
    DeviceHandle device;
    NodeHandle width;
    int call;
    int stage; /* 1: the dispose was asked for; 2: the opener runs; 3: the callback's call returned */
    int disposeStatus, callStatus, writeStatus, openStatus;
    DeviceHandle again;
};

static void set_stage(pthread_mutex_t* mutex, int* field, int stage)
{
    pthread_mutex_lock(mutex);
    *field = stage;
    pthread_mutex_unlock(mutex);
}

/* Up to a minute; no assertion on how long it took. */
static int wait_stage(pthread_mutex_t* mutex, const int* field, int stage)
{
    int i, reached = 0;
    for (i = 0; i < 6000 && !reached; ++i)
    {
        pthread_mutex_lock(mutex);
        reached = *field >= stage;
        pthread_mutex_unlock(mutex);
        if (!reached)
            pause_ms(10);
    }
    return reached;
}

/* One C function of each kind a node callback may call; `info` is the camera's record. */
static int call_of_kind(int call, const KelvaC_DeviceInfo* info)
{
    KelvaC_InterfaceInfo iface = info->ParentInterface;
    KelvaC_DeviceInfo record;
    NodeMapHandle map = NULL;
    DeviceHandle other = NULL;
    size_t count = 0;
    int status;
    switch (call)
    {
    case 0: return SYS_GetDeviceCount(&count);
    case 1: return SYS_GetDeviceByIndex(0, &record);
    case 2: return SYS_GetInterfaceCount(&count);
    case 3: return SYS_GetInterfaceByIndex(0, &iface);
    case 4: return SYS_EnumerateInterfaces();
    case 5: return SYS_EnumerateDevices(200);
    case 6: return SYS_EnumerateDevicesByInterface(iface, 200);
    case 7: return SYS_EnumerateDevicesByInterfaces(&iface, 1, 200);
    case 8: return SYS_GetNodeMap(&map);
    case 9: return SYS_GetInterfaceNodemap(iface, &map);
    case 10:
        status = SYS_CreateDevice(*info, &other);
        if (status == 0 && other)
            DEV_Dispose(other);
        return status;
    case 11: return SYS_Initialize();
    default: return -1;
    }
}

static void on_width_dispose_then_call(NodeHandle node, void* context)
{
    struct WhileOpening* self = (struct WhileOpening*)context;
    int status;
    (void)node;
    pthread_mutex_lock(&self->mutex);
    status = self->stage;
    pthread_mutex_unlock(&self->mutex);
    if (status != 0)
        return;
    status = DEV_Dispose(self->device);
    pthread_mutex_lock(&self->mutex);
    self->disposeStatus = status;
    self->stage = 1;
    pthread_mutex_unlock(&self->mutex);
    if (!wait_stage(&self->mutex, &self->stage, 2))
        return;
    pause_ms(200); /* the opener is inside SYS_CreateDevice by now, waiting for this dispose */
    status = call_of_kind(self->call, &self->info);
    pthread_mutex_lock(&self->mutex);
    self->callStatus = status;
    self->stage = 3;
    pthread_mutex_unlock(&self->mutex);
}

static void* write_width_while_opening(void* context)
{
    struct WhileOpening* self = (struct WhileOpening*)context;
    self->writeStatus = NODE_IntegerSetValue(self->width, 304);
    return NULL;
}

static void* open_while_disposing(void* context)
{
    struct WhileOpening* self = (struct WhileOpening*)context;
    self->openStatus = SYS_CreateDevice(self->info, &self->again);
    return NULL;
}

int kc_camera_node_callback_calls_while_another_thread_opens(const char* mac, int call, int expected,
                                                             char* why, size_t n)
{
    struct WhileOpening self;
    NodeMapHandle map = NULL;
    NodeCallbackHandle registration = 0;
    pthread_t writer, opener;
    memset(&self, 0, sizeof self);
    pthread_mutex_init(&self.mutex, NULL);
    self.call = call;
    self.callStatus = self.openStatus = -1;
    KC_OK(SYS_Initialize());
    KC_CHECK(find_camera(mac, &self.info));
    KC_OK(SYS_EnumerateInterfaces());
    KC_OK(SYS_CreateDevice(self.info, &self.device));
    KC_CHECK(self.device != NULL);
    KC_OK(DEV_GetNodeMap(self.device, &map));
    self.width = node_of(map, "Width");
    KC_CHECK(self.width != NULL);
    KC_OK(NODE_RegisterCallback(self.width, on_width_dispose_then_call, &self, &registration));
    KC_CHECK(pthread_create(&writer, NULL, write_width_while_opening, &self) == 0);
    KC_CHECK(wait_stage(&self.mutex, &self.stage, 1));
    KC_CHECK(pthread_create(&opener, NULL, open_while_disposing, &self) == 0);
    set_stage(&self.mutex, &self.stage, 2);
    pthread_join(writer, NULL);
    pthread_join(opener, NULL);
    KC_CHECK(self.stage == 3);
    KC_CHECK(self.disposeStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(self.callStatus == expected);
    KC_CHECK(self.writeStatus == KELVAC_STATUS_SUCCESS);
    /* the opener waited for the dispose, then had the camera */
    KC_CHECK(self.openStatus == KELVAC_STATUS_SUCCESS && self.again != NULL);
    KC_OK(DEV_Dispose(self.again));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&self.mutex);
    return 0;
}

/* A node callback replaces (`deregister` 0) or removes the device's event callback while that
 * callback runs on the event thread and waits for the node map the node callback holds (it reads
 * a node). */
struct WhileDelivering
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    NodeHandle width, height;
    int deregister;
    int delivering, inside, read, swapped;
    int readStatus, swapStatus, writeStatus;
};

static void on_event_read_height(DeviceHandle device, uint64_t eventId, void* context)
{
    struct WhileDelivering* self = (struct WhileDelivering*)context;
    int first, status;
    int64_t value = 0;
    (void)device;
    (void)eventId;
    pthread_mutex_lock(&self->mutex);
    first = !self->delivering;
    self->delivering = 1;
    pthread_mutex_unlock(&self->mutex);
    if (!first || !wait_stage(&self->mutex, &self->inside, 1))
        return;
    status = NODE_IntegerGetValue(self->height, &value); /* waits for the node callback's map */
    pthread_mutex_lock(&self->mutex);
    self->readStatus = status;
    self->read = 1;
    pthread_mutex_unlock(&self->mutex);
}

static void on_event_replacement(DeviceHandle device, uint64_t eventId, void* context)
{
    (void)device;
    (void)eventId;
    (void)context;
}

static void on_width_swap(NodeHandle node, void* context)
{
    struct WhileDelivering* self = (struct WhileDelivering*)context;
    int first, status;
    (void)node;
    pthread_mutex_lock(&self->mutex);
    first = !self->inside;
    self->inside = 1;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    pause_ms(200); /* the event callback waits for this map by now */
    status = self->deregister ? DEV_DeregisterEventCallback(self->device)
                              : DEV_RegisterEventCallback(self->device, on_event_replacement, NULL);
    pthread_mutex_lock(&self->mutex);
    self->swapStatus = status;
    self->swapped = 1;
    pthread_mutex_unlock(&self->mutex);
}

static void* write_width_while_delivering(void* context)
{
    struct WhileDelivering* self = (struct WhileDelivering*)context;
    self->writeStatus = NODE_IntegerSetValue(self->width, 304);
    return NULL;
}

int kc_camera_node_callback_swaps_event_callback_in_delivery(const char* mac, int deregister, char* why,
                                                             size_t n)
{
    struct WhileDelivering self;
    NodeMapHandle map = NULL;
    NodeCallbackHandle registration = 0;
    pthread_t writer;
    memset(&self, 0, sizeof self);
    pthread_mutex_init(&self.mutex, NULL);
    self.deregister = deregister;
    self.readStatus = self.swapStatus = self.writeStatus = -1;
    KC_OK(SYS_Initialize());
    self.device = open_camera(mac);
    KC_CHECK(self.device != NULL);
    KC_OK(DEV_GetNodeMap(self.device, &map));
    self.width = node_of(map, "Width");
    self.height = node_of(map, "Height");
    KC_CHECK(self.width != NULL && self.height != NULL);
    KC_OK(DEV_RegisterEventCallback(self.device, on_event_read_height, &self));
    KC_OK(DEV_EnableEvents(self.device));
    KC_OK(NODE_FromString(node_of(map, "EventSelector"), "Test"));
    KC_OK(NODE_FromString(node_of(map, "EventNotification"), "On"));
    KC_OK(NODE_RegisterCallback(self.width, on_width_swap, &self, &registration));
    KC_OK(NODE_CommandExecute(node_of(map, "TestEventGenerate")));
    KC_CHECK(wait_stage(&self.mutex, &self.delivering, 1));
    KC_CHECK(pthread_create(&writer, NULL, write_width_while_delivering, &self) == 0);
    pthread_join(writer, NULL);
    KC_CHECK(wait_stage(&self.mutex, &self.read, 1));
    KC_CHECK(self.swapped && self.swapStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(self.writeStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(self.readStatus == KELVAC_STATUS_SUCCESS);
    KC_OK(DEV_DisableEvents(self.device));
    KC_OK(DEV_Dispose(self.device));
    KC_OK(SYS_Dispose());
    pthread_mutex_destroy(&self.mutex);
    return 0;
}
