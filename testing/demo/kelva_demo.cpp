// The kit's demo: two simulated cameras behind a bridge in throw-away network namespaces, found
// and opened through the camera API (libKelvaApi) the way an application handles real ones:
// create the system, list interfaces and cameras, open each camera, grab frames, convert the
// colour camera's frame to RGB and summarise it. Runs only inside the namespace made by
// testing/netns/isolated; nothing reaches the machine's real network.
#include "FImage.h"
#include "ISystem.h"
#include "TestBed.h"
#include "ToString.h"

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Kelva;

// Disposes of a camera API object however the demo leaves its scope.
struct Disposer
{
    void operator()(IDisposable* object) const
    {
        if (object)
            object->Dispose();
    }
};
template <typename T> using Owned = std::unique_ptr<T, Disposer>;

std::string Text(const GENICAM_NAMESPACE::gcstring& text)
{
    return text.c_str();
}

// Lists the cameras, repeating the discovery a few times: answers may be slow on a busy host.
std::vector<DeviceInfo> FindCameras(ISystem& system, size_t expected)
{
    std::vector<DeviceInfo> devices;
    for (int attempt = 0; attempt < 5 && devices.size() < expected; ++attempt)
        devices = system.EnumerateDevices(1000);
    return devices;
}

void Summarise(const IImage& image)
{
    const uint8_t* data = image.GetData();
    const size_t pixels = image.GetWidth() * image.GetHeight();
    if (image.GetPixelFormat() == PfncFormat::RGB8)
    {
        double sum[3] = {};
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += data[i * 3 + size_t(c)];
        std::printf("    last frame converted to RGB8: %zux%zu, mean R %.1f G %.1f B %.1f\n", image.GetWidth(),
                    image.GetHeight(), sum[0] / double(pixels), sum[1] / double(pixels), sum[2] / double(pixels));
        return;
    }
    double sum = 0;
    for (size_t i = 0; i < image.GetPayloadSize(); ++i)
        sum += data[i];
    std::printf("    last frame kept as a copy: %zux%zu, %zu bytes, mean %.1f\n", image.GetWidth(), image.GetHeight(),
                image.GetPayloadSize(), sum / double(image.GetPayloadSize()));
}

// Opens one camera, describes it through its node map, grabs frames and keeps the last one.
void ShowCamera(ISystem& system, const DeviceInfo& info)
{
    std::printf("\nCamera %s (%s):\n", Text(info.SerialNumber()).c_str(), Text(AddressToString(info.IpAddress())).c_str());
    Owned<IDevice> device(system.CreateDevice(info));
    if (!device)
        throw std::runtime_error("the camera is no longer listed");
    GenApi::INodeMap* map = device->GetNodeMap();
    const std::string model = GenApi::CStringPtr(map->GetNode("DeviceModelName"))->GetValue().c_str();
    const int64_t width = GenApi::CIntegerPtr(map->GetNode("Width"))->GetValue();
    const int64_t height = GenApi::CIntegerPtr(map->GetNode("Height"))->GetValue();
    const std::string format = GenApi::CEnumerationPtr(map->GetNode("PixelFormat"))->ToString().c_str();
    const int64_t packet = GenApi::CIntegerPtr(map->GetNode("GevSCPSPacketSize"))->GetValue();
    std::printf("    model %s, Width %lld, Height %lld, PixelFormat %s, negotiated packet size %lld\n", model.c_str(),
                static_cast<long long>(width), static_cast<long long>(height), format.c_str(),
                static_cast<long long>(packet));

    device->StartAcquisition();
    Owned<IImage> last;
    for (int i = 0; i < 10; ++i)
    {
        Owned<IImage> image(device->GetNextImage(10000));
        std::printf("    frame %llu: %zu bytes%s\n", static_cast<unsigned long long>(image->GetFrameID()),
                    image->GetBytesFilled(), image->IsIncomplete() ? " (incomplete)" : "");
        if (i == 9)
            last.reset(image->GetPixelFormat() == PfncFormat::BayerRG8 ? image->Convert(PfncFormat::RGB8)
                                                                        : image->Clone());
    }
    device->StopAcquisition();
    Summarise(*last);
}

} // namespace

int main()
{
    try
    {
        using namespace kelva::testbed;
        BedOptions bedOptions;
        bedOptions.layout = Layout::Bridge;
        TestBed bed(bedOptions);
        CameraOptions mono;
        mono.simulatorArgs = {"--model", "Demo Mono", "--user-name", "left", "--fps", "50"};
        // The colour camera serves its XML zipped, so both forms are shown.
        CameraOptions colour;
        colour.simulatorArgs = {"--model", "Demo Colour", "--pixel-format", "BayerRG8", "--user-name", "right",
                                "--fps", "50", "--zip-xml"};
        bed.addCamera(mono);
        bed.addCamera(colour);

        Owned<ISystem> system(CreateSystem());
        const std::vector<InterfaceInfo> interfaces = system->EnumerateInterfaces();
        std::printf("Network interfaces (%zu):\n", interfaces.size());
        for (const InterfaceInfo& itf : interfaces)
            std::printf("  %-24s %-15s mask %s\n", Text(itf.DisplayName()).c_str(),
                        Text(AddressToString(itf.IpAddress())).c_str(), Text(AddressToString(itf.SubnetMask())).c_str());

        const std::vector<DeviceInfo> devices = FindCameras(*system, 2);
        std::printf("\nCameras (%zu):\n", devices.size());
        std::printf("  %-15s %-17s %-8s %-12s %-16s %-8s %s\n", "address", "MAC", "vendor", "model", "serial", "name",
                    "status");
        for (const DeviceInfo& d : devices)
            std::printf("  %-15s %-17s %-8s %-12s %-16s %-8s %s\n", Text(AddressToString(d.IpAddress())).c_str(),
                        Text(MacAddressToString(d.MacAddress())).c_str(), Text(d.Vendor()).c_str(),
                        Text(d.Model()).c_str(), Text(d.SerialNumber()).c_str(), Text(d.UserDefinedName()).c_str(),
                        Text(AccessStatusToString(d.AccessStatus())).c_str());
        if (devices.size() != 2)
        {
            std::fprintf(stderr, "demo: expected 2 cameras, found %zu\n", devices.size());
            return 1;
        }
        for (const DeviceInfo& d : devices)
            ShowCamera(*system, d);
        std::printf("\nBoth cameras closed.\n");
        return 0;
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        std::fprintf(stderr, "demo: %s\n", e.GetDescription());
        return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
