/* A C program over the C API that ends without tidying up: opens the camera with the given
 * hardware address (optionally grabbing one image first, or having a node callback on another
 * thread dispose of the device, and with "dispose-system" of the system too, and still run while
 * the program leaves), says so on standard output without flushing and calls exit(status) with
 * the system not disposed.
 * Usage: c_exit_program MAC open|stream|dispose|dispose-system STATUS. Own statuses: 10 set-up
 * failed, 11 open refused. */
#define _POSIX_C_SOURCE 200809L

#include "KelvaApiC.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

struct Disposing
{
    pthread_mutex_t mutex;
    DeviceHandle device;
    NodeHandle width;
    int system;
    int disposed;
};

/* Disposes of the device (and the system), which waits for the end of the write, and is still
 * running when the program leaves. */
static void on_width(NodeHandle node, void* context)
{
    struct Disposing* self = (struct Disposing*)context;
    int first;
    (void)node;
    pthread_mutex_lock(&self->mutex);
    first = !self->disposed;
    if (first)
    {
        DEV_Dispose(self->device);
        if (self->system)
            SYS_Dispose();
        self->disposed = 1;
    }
    pthread_mutex_unlock(&self->mutex);
    if (first)
    {
        pause_ms(500); /* the program is leaving meanwhile */
        printf("the callback returned\n");
    }
}

static void* write_width(void* context)
{
    struct Disposing* self = (struct Disposing*)context;
    NODE_IntegerSetValue(self->width, 304);
    return NULL;
}

static int dispose_from_another_thread(DeviceHandle device, int system)
{
    static struct Disposing self;
    NodeMapHandle map = NULL;
    NodeCallbackHandle registration = 0;
    pthread_t writer;
    int i, disposed = 0;
    pthread_mutex_init(&self.mutex, NULL);
    self.device = device;
    self.system = system;
    if (DEV_GetNodeMap(device, &map) != 0 || NODEMAP_GetNode(map, "Width", &self.width) != 0 ||
        NODE_RegisterCallback(self.width, on_width, &self, &registration) != 0 ||
        pthread_create(&writer, NULL, write_width, &self) != 0)
        return 0;
    pthread_detach(writer);
    for (i = 0; i < 6000 && !disposed; ++i)
    {
        pthread_mutex_lock(&self.mutex);
        disposed = self.disposed;
        pthread_mutex_unlock(&self.mutex);
        if (!disposed)
            pause_ms(10);
    }
    return disposed;
}

static int find_camera(const char* mac, KelvaC_DeviceInfo* found)
{
    int attempt;
    for (attempt = 0; attempt < 10; ++attempt) /* discovery answers may be slow */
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

int main(int argc, char** argv)
{
    KelvaC_DeviceInfo info;
    DeviceHandle device = NULL;
    ImageHandle image = NULL;
    if (argc != 4)
    {
        fprintf(stderr, "usage: c_exit_program MAC open|stream|dispose|dispose-system STATUS\n");
        return 2;
    }
    if (SYS_Initialize() != 0 || !find_camera(argv[1], &info))
        return 10;
    if (SYS_CreateDevice(info, &device) != 0 || device == NULL)
        return 11;
    if (strcmp(argv[2], "stream") == 0)
    {
        if (DEV_StartAcquisition(device) != 0 || DEV_GetNextImage(device, 20000, &image) != 0)
            return 10;
        IMG_Dispose(image);
    }
    else if (strncmp(argv[2], "dispose", 7) == 0 &&
             !dispose_from_another_thread(device, strcmp(argv[2], "dispose-system") == 0))
        return 10;
    printf("camera open (%s)\n", argv[2]); /* left in the buffer: exit must flush it */
    exit(atoi(argv[3]));
}
