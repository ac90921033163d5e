/* Lists the cameras the system finds: vendor, model, serial number and address.
     cc list.c $(pkg-config --cflags --libs kelva-api-c) -o list
     CMake: find_package(Kelva REQUIRED) and target_link_libraries(list PRIVATE Kelva::ApiC) */
#include "KelvaApiC.h"
#include <stdio.h>

int main(void)
{
    size_t count = 0;
    if (SYS_Initialize() != 0 || SYS_EnumerateDevices(1000) != 0 || SYS_GetDeviceCount(&count) != 0)
        return 1;
    for (size_t i = 0; i < count; ++i) {
        KelvaC_DeviceInfo info;
        char ip[16];
        size_t size = sizeof ip;
        if (SYS_GetDeviceByIndex(i, &info) == 0 && STR_AddressToString(info.IpAddress, ip, &size) == 0)
            printf("%.1024s %.1024s %.1024s at %s\n", info.Vendor, info.Model, info.SerialNumber, ip);
    }
    return SYS_Dispose();
}
