/* A C program over the C API that ends without tidying up: opens the camera with the given
 * hardware address (optionally grabbing one image first), says so on standard output without
 * flushing and calls exit(status) with the device open and the system not disposed.
 * Usage: c_exit_program MAC open|stream STATUS. Own statuses: 10 set-up failed, 11 open refused. */
#include "KelvaApiC.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
        fprintf(stderr, "usage: c_exit_program MAC open|stream STATUS\n");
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
    printf("camera open (%s)\n", argv[2]); /* left in the buffer: exit must flush it */
    exit(atoi(argv[3]));
}
