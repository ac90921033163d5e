// Grabs one image from the first camera found; converts it to RGB8 when it is a colour (Bayer) one.
//   g++ -std=c++17 grab.cpp $(pkg-config --cflags --libs kelva-api) -o grab
//   CMake: find_package(Kelva REQUIRED) and target_link_libraries(grab PRIVATE Kelva::Api)
#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>
#include <IDevice.h>
#include <ISystem.h>

#include <cstdio>

int main()
{
    Kelva::ISystem* system = Kelva::CreateSystem(); // one system per process
    Kelva::IDevice* device = nullptr;
    int status = 0;
    try
    {
        auto devices = system->EnumerateDevices(500); // time-out in ms per interface
        if (devices.empty())
            throw GenICam::RuntimeException("no camera found", __FILE__, __LINE__);
        device = system->CreateDevice(devices.at(0)); // control access, packet size negotiated
        GenApi::CIntegerPtr width = device->GetNodeMap()->GetNode("Width");
        std::printf("%s, width %lld\n", devices[0].Model().c_str(),
                    static_cast<long long>(width->GetValue()));
        device->StartAcquisition();                        // 16 buffers, until stopped
        Kelva::IImage* image = device->GetNextImage(5000); // TimeoutException when none came
        std::printf("frame %llu, %s\n", static_cast<unsigned long long>(image->GetFrameID()),
                    kelva::pfnc::GetPixelFormatName(image->GetPixelFormat()));
        try
        {
            Kelva::IImage* rgb = image->Convert(PfncFormat::RGB8); // from a Bayer format
            std::printf("converted to RGB8, %zu bytes\n", rgb->GetPayloadSize());
            rgb->Dispose();
        }
        catch (const GenICam::GenericException& e) // a monochrome image, say
        {
            std::printf("not converted: %s\n", e.GetDescription());
        }
        image->Dispose(); // gives the buffer back
        device->StopAcquisition();
    }
    catch (const GenICam::GenericException& e)
    {
        std::fprintf(stderr, "%s\n", e.GetDescription());
        status = 1;
    }
    if (device)
        device->Dispose();
    system->Dispose();
    return status;
}
