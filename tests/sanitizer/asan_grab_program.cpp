// A user's program built with AddressSanitizer: opens the camera with the given hardware
// address, starts an acquisition of its present frame size and takes a few images.
// Usage: asan_grab_program MAC IMAGES. Prints "grabbed N images of WxH"; status 1 on a failure.
#include "ISystem.h"

#include <GCBase/GCException.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: asan_grab_program MAC IMAGES\n");
        return 2;
    }
    const std::string mac = argv[1];
    const int images = std::atoi(argv[2]);
    Kelva::ISystem* system = Kelva::CreateSystem();
    Kelva::IDevice* device = nullptr;
    int status = 1;
    try
    {
        // Discovery answers may be slow on a loaded machine.
        for (int attempt = 0; attempt < 10 && !device; ++attempt)
            for (const Kelva::DeviceInfo& info : system->EnumerateDevices(1000))
                if (std::string(info.ID().c_str()).find(mac) != std::string::npos)
                    device = system->CreateDevice(info);
        if (!device)
            throw std::runtime_error("camera " + mac + " not found");
        device->StartAcquisition();
        uint64_t width = 0, height = 0;
        for (int i = 0; i < images; ++i)
        {
            Kelva::IImage* image = device->GetNextImage(20000);
            width = image->GetWidth();
            height = image->GetHeight();
            image->Dispose();
        }
        device->StopAcquisition();
        std::printf("grabbed %d images of %llux%llu\n", images, static_cast<unsigned long long>(width),
                    static_cast<unsigned long long>(height));
        status = 0;
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (device)
        device->Dispose();
    system->Dispose();
    return status;
}
