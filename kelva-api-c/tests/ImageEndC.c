/* An image from DEV_GetNextImage and its chunk nodes ended while they are in use: by a callback of
 * one of its own chunk nodes (whatever fired it), or by another thread while a chunk node call is
 * in progress. Compiled as C through the header. */
#define _POSIX_C_SOURCE 200809L

#include "CCheck.h"
#include "CameraC.h"

#include <pthread.h>
#include <stdlib.h>

static const int64_t kWaitMs = 20000; /* generous: the machine may be loaded */
static const char* const kImageDisposed = "the image was disposed";
static const char* const kImageEnded = "The image ended with the acquisition";

enum
{
    kStop,
    kDeviceDispose,
    kSystemDispose,
    kImageDispose,
    kInvalidateNode,
    kInvalidateNodes,
    kImposeMax /* the one write a read-only chunk node takes: its limit */
};

static int ends_the_acquisition(int trigger)
{
    return trigger == kStop || trigger == kDeviceDispose || trigger == kSystemDispose;
}

/* The camera with the frame ID chunk, an acquisition of 4 buffers and one image of it. */
struct Grabbed
{
    DeviceHandle device;
    ImageHandle image;
    NodeHandle chunk;
    int64_t frameId;
};

static int grab(const char* mac, struct Grabbed* g)
{
    memset(g, 0, sizeof *g);
    if (SYS_Initialize() != 0)
        return 1;
    g->device = open_camera(mac);
    if (!g->device || enable_frame_id_chunk(g->device) != 0 || DEV_StartAcquisitionEx(g->device, 4, 0) != 0 ||
        DEV_GetNextImage(g->device, kWaitMs, &g->image) != 0 ||
        IMG_GetChunkNode(g->image, "ChunkFrameID", &g->chunk) != 0 || !g->chunk)
        return 1;
    return NODE_IntegerGetValue(g->chunk, &g->frameId);
}

/* Carries the end or the firing call out; its status. */
static int fire(int trigger, struct Grabbed* g)
{
    NodeMapHandle map = NULL;
    int status;
    switch (trigger)
    {
    case kStop:
        return DEV_StopAcquisition(g->device);
    case kDeviceDispose:
        status = DEV_Dispose(g->device);
        g->device = NULL;
        return status;
    case kSystemDispose:
        status = SYS_Dispose();
        /* what is left of the device goes too; its image stays with the caller */
        if (DEV_Dispose(g->device) != 0 && status == 0)
            status = -2;
        g->device = NULL;
        return status;
    case kImageDispose:
        status = IMG_Dispose(g->image);
        g->image = NULL;
        return status;
    case kInvalidateNode:
        return NODE_InvalidateNode(g->chunk);
    case kInvalidateNodes:
        return NODE_GetNodeMap(g->chunk, &map) != 0 ? -3 : NODEMAP_InvalidateNodes(map);
    case kImposeMax:
        return NODE_IntegerImposeMax(g->chunk, (int64_t)1 << 40);
    default:
        return -1;
    }
}

/* The camera goes on: a later image (of a new acquisition after a stop) reads its chunk, and a
 * camera whose device or system was disposed opens again. Ends the system. */
static int goes_on(const char* mac, struct Grabbed* g, int stopped)
{
    ImageHandle next = NULL;
    NodeHandle chunk = NULL;
    int64_t value = -1;
    int failed = 0;
    if (!g->device)
    {
        SYS_Initialize();
        g->device = open_camera(mac);
        failed = g->device == NULL;
    }
    else
    {
        failed = (stopped && DEV_StartAcquisitionEx(g->device, 4, 0) != 0) ||
                 DEV_GetNextImage(g->device, kWaitMs, &next) != 0 ||
                 IMG_GetChunkNode(next, "ChunkFrameID", &chunk) != 0 ||
                 NODE_IntegerGetValue(chunk, &value) != 0 || value < 0 || IMG_Dispose(next) != 0 ||
                 DEV_StopAcquisition(g->device) != 0;
    }
    if (g->device)
        DEV_Dispose(g->device);
    SYS_Dispose();
    return failed;
}

static int read_flag(pthread_mutex_t* mutex, const int* flag)
{
    int value;
    pthread_mutex_lock(mutex);
    value = *flag;
    pthread_mutex_unlock(mutex);
    return value;
}

/* ---- A chunk node's callback disposes of its own image ------------------------------------ */

struct SelfDispose
{
    pthread_mutex_t mutex;
    ImageHandle image;
    int calls, done, status, readStatus;
};

static void on_chunk_dispose_image(NodeHandle node, void* context)
{
    struct SelfDispose* self = (struct SelfDispose*)context;
    int first, status, readStatus, mode = 0;
    pthread_mutex_lock(&self->mutex);
    first = self->calls++ == 0;
    pthread_mutex_unlock(&self->mutex);
    if (!first)
        return;
    status = IMG_Dispose(self->image);
    /* the chunk node map still answers: the image goes once the outermost node call returned */
    readStatus = NODE_GetAccessMode(node, &mode);
    pthread_mutex_lock(&self->mutex);
    self->status = status;
    self->readStatus = readStatus;
    self->done = 1;
    pthread_mutex_unlock(&self->mutex);
}

static int callback_disposes_its_image(const char* mac, int trigger, char* why, size_t n)
{
    struct Grabbed g;
    struct SelfDispose self;
    NodeCallbackHandle registration = 0;
    ImageHandle held[4];
    int fired, i;
    memset(&self, 0, sizeof self);
    pthread_mutex_init(&self.mutex, NULL);
    KC_CHECK(grab(mac, &g) == 0);
    self.image = g.image;
    KC_OK(NODE_RegisterCallback(g.chunk, on_chunk_dispose_image, &self, &registration));
    fired = fire(trigger, &g);
    g.image = NULL; /* disposed by the callback */
    KC_CHECK(read_flag(&self.mutex, &self.done));
    KC_CHECK(self.status == KELVAC_STATUS_SUCCESS);
    KC_CHECK(self.readStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(fired == KELVAC_STATUS_SUCCESS);
    if (!ends_the_acquisition(trigger))
    {
        /* the image was disposed once the call returned: its buffer is back, all four arrive */
        for (i = 0; i < 4; ++i)
            KC_OK(DEV_GetNextImage(g.device, kWaitMs, &held[i]));
        for (i = 0; i < 4; ++i)
            KC_OK(IMG_Dispose(held[i]));
    }
    KC_CHECK(goes_on(mac, &g, trigger == kStop) == 0);
    pthread_mutex_destroy(&self.mutex);
    return 0;
}

/* ---- Another thread ends the image while a chunk node call is in progress ----------------- */

static const char* const kCallNames[] = {
    "IMG_GetWidth", "IMG_GetHeight", "IMG_GetOffsetX", "IMG_GetOffsetY", "IMG_GetPaddingX", "IMG_GetPaddingY",
    "IMG_GetPixelFormat", "IMG_GetFrameID", "IMG_GetTimestamp", "IMG_GetPayloadSize", "IMG_IsIncomplete",
    "IMG_GetBytesFilled", "IMG_GetData", "IMG_HasChunkData", "IMG_GetChunkNode", "IMG_Clone", "IMG_Convert",
    /* the chunk node's calls from here */
    "NODE_IntegerGetValue", "NODE_ToString", "NODE_GetAccessMode", "NODE_IntegerImposeMax",
    "NODE_InvalidateNode", "NODEMAP_InvalidateNodes", "NODE_RegisterCallback"};
enum
{
    kCalls = sizeof kCallNames / sizeof kCallNames[0],
    kFirstChunkCall = 17
};

static void on_nothing(NodeHandle node, void* context)
{
    (void)node;
    (void)context;
}

static int call_number(int i, ImageHandle image, NodeHandle chunk)
{
    size_t size = 0;
    PfncFormat format;
    uint64_t u64 = 0;
    int64_t i64 = 0;
    bool flag = false;
    uint8_t* data = NULL;
    NodeHandle node = NULL;
    ImageHandle made = NULL;
    NodeMapHandle map = NULL;
    NodeCallbackHandle registration = 0;
    char text[64];
    int status, mode = 0;
    switch (i)
    {
    case 0:
        return IMG_GetWidth(image, &size);
    case 1:
        return IMG_GetHeight(image, &size);
    case 2:
        return IMG_GetOffsetX(image, &size);
    case 3:
        return IMG_GetOffsetY(image, &size);
    case 4:
        return IMG_GetPaddingX(image, &size);
    case 5:
        return IMG_GetPaddingY(image, &size);
    case 6:
        return IMG_GetPixelFormat(image, &format);
    case 7:
        return IMG_GetFrameID(image, &u64);
    case 8:
        return IMG_GetTimestamp(image, &u64);
    case 9:
        return IMG_GetPayloadSize(image, &size);
    case 10:
        return IMG_IsIncomplete(image, &flag);
    case 11:
        return IMG_GetBytesFilled(image, &size);
    case 12:
        return IMG_GetData(image, &data);
    case 13:
        return IMG_HasChunkData(image, &flag);
    case 14:
        return IMG_GetChunkNode(image, "ChunkFrameID", &node);
    case 15:
    case 16:
        status = i == 15 ? IMG_Clone(image, &made) : IMG_Convert(image, (PfncFormat)0x01080001u, &made);
        if (status == 0)
            IMG_Dispose(made);
        return status;
    case 17:
        return NODE_IntegerGetValue(chunk, &i64);
    case 18:
        size = sizeof text;
        return NODE_ToString(chunk, text, &size);
    case 19:
        return NODE_GetAccessMode(chunk, &mode);
    case 20:
        return NODE_IntegerImposeMax(chunk, (int64_t)1 << 41);
    case 21:
        return NODE_InvalidateNode(chunk);
    case 22:
        return NODE_GetNodeMap(chunk, &map) != 0 ? -3 : NODEMAP_InvalidateNodes(map);
    case 23:
        return NODE_RegisterCallback(chunk, on_nothing, NULL, &registration);
    default:
        return -1;
    }
}

/* A call's status and, when it failed, its text (read at once: only this thread fails calls). */
struct Said
{
    int status;
    char text[256];
};

static struct Said said(int status)
{
    struct Said s;
    size_t size = sizeof s.text;
    s.status = status;
    s.text[0] = '\0';
    if (status != 0)
        ERR_GetLastErrorMessage(s.text, &size);
    return s;
}

/* Refused by that end: the image's dispose with KELVAC_STATUS_ACCESS, an end of the acquisition
 * with KELVAC_STATUS_INVALID_ARGUMENT, each with its own text. */
static int says(const struct Said* s, const char* text)
{
    const int status = text == kImageDisposed ? KELVAC_STATUS_ACCESS : KELVAC_STATUS_INVALID_ARGUMENT;
    return s->status == status && strncmp(s->text, text, strlen(text)) == 0;
}

struct DuringCall
{
    pthread_mutex_t mutex;
    struct Grabbed* g;
    ImageHandle image; /* g's, which the end may clear */
    int end;
    int inside, endReturned, endWaited;
    struct Said endSaid;
    struct Said outcomes[kCalls];
    int callStatus;
    int endStatus;
};

static void on_chunk_hold(NodeHandle node, void* context)
{
    struct DuringCall* d = (struct DuringCall*)context;
    int i, first, mode = 0;
    uint64_t frame = 0;
    pthread_mutex_lock(&d->mutex);
    first = !d->inside;
    d->inside = 1;
    pthread_mutex_unlock(&d->mutex);
    if (!first)
        return;
    /* until the end has begun (bounded): an end of the acquisition refuses new calls of the image
     * from its start; the image's dispose last retires the chunk node map */
    for (i = 0; i < 6000; ++i)
    {
        d->endSaid = said(d->end == kImageDispose ? NODE_GetAccessMode(node, &mode)
                                                  : IMG_GetFrameID(d->image, &frame));
        if (d->endSaid.status != 0)
            break;
        pause_ms(10);
    }
    for (i = 0; i < kCalls; ++i)
        d->outcomes[i] = said(call_number(i, d->image, node));
    pthread_mutex_lock(&d->mutex);
    d->endWaited = !d->endReturned;
    pthread_mutex_unlock(&d->mutex);
}

static void* invalidate_chunk(void* context)
{
    struct DuringCall* d = (struct DuringCall*)context;
    d->callStatus = NODE_InvalidateNode(d->g->chunk);
    return NULL;
}

static void* end_image(void* context)
{
    struct DuringCall* d = (struct DuringCall*)context;
    const int status = fire(d->end, d->g);
    pthread_mutex_lock(&d->mutex);
    d->endStatus = status;
    d->endReturned = 1;
    pthread_mutex_unlock(&d->mutex);
    return NULL;
}

static int end_during_chunk_node_call(const char* mac, int end, char* why, size_t n)
{
    struct Grabbed g;
    struct DuringCall d;
    NodeCallbackHandle registration = 0;
    pthread_t caller, ender;
    const char* expected = end == kImageDispose ? kImageDisposed : kImageEnded;
    int i;
    memset(&d, 0, sizeof d);
    pthread_mutex_init(&d.mutex, NULL);
    KC_CHECK(grab(mac, &g) == 0);
    d.g = &g;
    d.image = g.image;
    d.end = end;
    KC_OK(NODE_RegisterCallback(g.chunk, on_chunk_hold, &d, &registration));
    KC_CHECK(pthread_create(&caller, NULL, invalidate_chunk, &d) == 0);
    for (i = 0; i < 6000 && !read_flag(&d.mutex, &d.inside); ++i)
        pause_ms(10);
    KC_CHECK(pthread_create(&ender, NULL, end_image, &d) == 0);
    pthread_join(caller, NULL);
    pthread_join(ender, NULL);
    KC_CHECK(d.inside);
    /* a call begun after the end began is refused with the end's own text */
    if (!says(&d.endSaid, expected))
    {
        snprintf(why, n, "a call begun after the end began said %d: %s", d.endSaid.status, d.endSaid.text);
        return 1;
    }
    KC_CHECK(d.endWaited); /* the end waited for the chunk node call in progress */
    KC_CHECK(d.endStatus == KELVAC_STATUS_SUCCESS);
    KC_CHECK(d.callStatus == KELVAC_STATUS_SUCCESS); /* which ran whole */
    for (i = 0; i < kCalls; ++i)
    {
        /* chunk node calls run whole before the end of the acquisition reaches the chunk node map
         * this thread holds; an image's dispose retires that map at once */
        const int ok = i >= kFirstChunkCall && ends_the_acquisition(end) ? d.outcomes[i].status == 0
                                                                         : says(&d.outcomes[i], expected);
        if (!ok)
        {
            snprintf(why, n, "%s begun after the end began said %d: %s", kCallNames[i], d.outcomes[i].status,
                     d.outcomes[i].text);
            return 1;
        }
    }
    if (ends_the_acquisition(end))
    {
        /* the image lives on, ended: every call of it, and every read of its chunk node, is refused */
        for (i = 0; i < kCalls; ++i)
        {
            const struct Said s = said(call_number(i, g.image, g.chunk));
            if ((i < kFirstChunkCall + 2) && !says(&s, kImageEnded))
            {
                snprintf(why, n, "%s after the end said %d: %s", kCallNames[i], s.status, s.text);
                return 1;
            }
        }
        KC_OK(IMG_Dispose(g.image));
        g.image = NULL;
    }
    KC_CHECK(goes_on(mac, &g, end == kStop) == 0);
    pthread_mutex_destroy(&d.mutex);
    return 0;
}

int kc_camera_image_end(const char* mac, int callbackDisposes, int trigger, char* why, size_t n)
{
    return callbackDisposes ? callback_disposes_its_image(mac, trigger, why, n)
                            : end_during_chunk_node_call(mac, trigger, why, n);
}
