// Lists the host's adapters and the GigE Vision cameras that answer a discovery on each, with
// their availability. Usage: kelva_gev_list_cameras [time-out in ms per adapter, default 1000]
#include "q7m_gev.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
std::string Dotted(uint32_t network_order)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    // The address goes in as it came, already in network order, which is what inet_ntop expects; a
    // byte swap here would print it reversed.
    a.s_addr = network_order;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Wire texts are not terminated when they fill their field.
std::string Field(const char* text, size_t size)
{
    // strnlen stops at the first zero byte or at the field's end, so a full field is read no
    // further than its size.
    return std::string(text, strnlen(text, size));
}

const char* Availability(uint8_t value)
{
    switch (value)
    {
    case GEV_AVAILABLE: return "available";
    case GEV_AVAILABLE_EXCLUSIVE_HELD: return "held exclusively";
    case GEV_AVAILABLE_OTHER_SUBNET: return "other subnet";
    case GEV_AVAILABLE_CONTROL_HELD: return "under control";
    case GEV_AVAILABLE_NO_ANSWER: return "no answer";
    // Values without a case of their own end up here too, so a new status code needs its own case
    // above.
    default: return "not probed";
    }
}
} // namespace

int main(int argc, char** argv)
{
    // strtoul gives 0 for text that does not start with a number, so "abc" asks for a time-out of
    // 0 ms, not the default.
    const uint32_t timeout = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000;
    std::unique_ptr<ADAPTER_LIST> adapters(new ADAPTER_LIST{});
    GEV_STATUS status = GEVEnumerateAdapters(adapters.get());
    if (status != STATUS_SUCCESS)
    {
        std::fprintf(stderr, "adapter list failed: %s\n", GEVStatusName(status));
        return 1;
    }
    std::printf("%d adapter(s)\n", adapters->count);
    std::unique_ptr<DEVICE_LIST> devices(new DEVICE_LIST{});
    for (int i = 0; i < adapters->count; ++i)
    {
        const ADAPTER_PARAM& a = adapters->adapter[i];
        // The temporary strings from Dotted live until printf returns; keeping their c_str() for a
        // later statement would leave it dangling.
        std::printf("%s %s/%s\n", a.name, Dotted(a.ip).c_str(), Dotted(a.mask).c_str());
        // One device list serves all the adapters, so its entries must be printed before the next
        // round.
        status = GEVDiscoveryAdapter(devices.get(), &a, nullptr, timeout, 0, 0);
        if (status != STATUS_SUCCESS)
            std::fprintf(stderr, "  discovery: %s\n", GEVStatusName(status));
        for (int k = 0; k < devices->count; ++k)
        {
            const DEVICE_PARAM& d = devices->device[k];
            uint8_t mac[6];
            // The bytes are taken in memory order without a swap: mac_high supplies the first two
            // of the printed address and mac_low the other four.
            std::memcpy(mac, &d.mac_high, 2);
            std::memcpy(mac + 2, &d.mac_low, 4);
            std::printf("  %-15s %02x:%02x:%02x:%02x:%02x:%02x  %s %s  serial %s  %s\n", Dotted(d.ip).c_str(), mac[0],
                        mac[1], mac[2], mac[3], mac[4], mac[5], Field(d.manufacturer, sizeof d.manufacturer).c_str(),
                        Field(d.model, sizeof d.model).c_str(), Field(d.serial_number, sizeof d.serial_number).c_str(),
                        Availability(d.availability));
        }
    }
    // A discovery that failed on some adapter is only reported on stderr; the exit code is 1 only
    // when the adapter list itself fails.
    return 0;
}
