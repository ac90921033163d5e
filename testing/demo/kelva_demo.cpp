// The kit's demo: two simulated cameras behind a bridge in throw-away network namespaces,
// found and listed the way an application finds real ones. Runs only inside the namespace
// made by testing/netns/isolated; nothing reaches the machine's real network.
#include "TestBed.h"
#include "q7m_gev.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace
{
std::string Ipv4(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Device texts are fixed-size fields, not always terminated.
std::string Field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

std::string Mac(const DEVICE_PARAM& d)
{
    const auto* hi = reinterpret_cast<const uint8_t*>(&d.mac_high);
    const auto* lo = reinterpret_cast<const uint8_t*>(&d.mac_low);
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", hi[0], hi[1], lo[0], lo[1], lo[2], lo[3]);
    return text;
}

const char* Availability(uint8_t a)
{
    switch (a)
    {
    case GEV_AVAILABLE: return "available";
    case GEV_AVAILABLE_EXCLUSIVE_HELD: return "exclusively held";
    case GEV_AVAILABLE_OTHER_SUBNET: return "other subnet";
    case GEV_AVAILABLE_CONTROL_HELD: return "control held";
    case GEV_AVAILABLE_NO_ANSWER: return "no answer";
    default: return "not probed";
    }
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
        mono.simulatorArgs = {"--model", "Demo Mono", "--user-name", "left"};
        CameraOptions colour;
        colour.simulatorArgs = {"--model", "Demo Colour", "--pixel-format", "BayerRG8", "--user-name", "right"};
        bed.addCamera(mono);
        bed.addCamera(colour);

        ADAPTER_LIST adapters{};
        GEV_STATUS status = GEVEnumerateAdapters(&adapters);
        if (status != STATUS_SUCCESS)
        {
            std::fprintf(stderr, "Adapter enumeration failed: %s\n", GEVStatusName(status));
            return 1;
        }
        std::printf("Network adapters (%u):\n", adapters.count);
        for (unsigned i = 0; i < adapters.count; ++i)
            std::printf("  %-16s %-15s mask %s\n", Field(adapters.adapter[i].name, GEV_NAME_SIZE).c_str(),
                        Ipv4(adapters.adapter[i].ip).c_str(), Ipv4(adapters.adapter[i].mask).c_str());

        static DEVICE_LIST devices{};
        status = GEVDiscovery(&devices, nullptr, 500, 0, 0);
        if (status != STATUS_SUCCESS)
        {
            std::fprintf(stderr, "Discovery failed: %s\n", GEVStatusName(status));
            return 1;
        }
        std::printf("\nCameras (%u):\n", devices.count);
        std::printf("  %-15s %-17s %-14s %-14s %-10s %-8s %s\n", "address", "MAC", "vendor", "model", "serial",
                    "name", "status");
        for (unsigned i = 0; i < devices.count; ++i)
        {
            const DEVICE_PARAM& d = devices.device[i];
            std::printf("  %-15s %-17s %-14s %-14s %-10s %-8s %s\n", Ipv4(d.ip).c_str(), Mac(d).c_str(),
                        Field(d.manufacturer, sizeof d.manufacturer).c_str(), Field(d.model, sizeof d.model).c_str(),
                        Field(d.serial_number, sizeof d.serial_number).c_str(),
                        Field(d.user_name, sizeof d.user_name).c_str(), Availability(d.availability));
        }
        return devices.count == 2 ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
