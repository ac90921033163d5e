// The kit's demo: two simulated cameras behind a bridge in throw-away network namespaces,
// found and listed the way an application finds real ones, then opened, described through
// their GenICam XML, streamed from, and their last frame summarised. Runs only inside the
// namespace made by testing/netns/isolated; nothing reaches the machine's real network.
#include "TestBed.h"
#include "q7m_gev.h"

#include <GenApi/GenApi.h>
#include <pelvor/Pelvor.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

// Turns a failed library call into an exception naming what was being done.
void Check(GEV_STATUS status, const char* what)
{
    if (status != STATUS_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + GEVStatusName(status));
}

// The node map reaches the camera's registers through control-channel memory reads and writes.
class GevPort : public GenApi::CPortImpl
{
public:
    explicit GevPort(uint8_t camera) : camera_(camera) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        if (GEVReadMemory(camera_, uint32_t(address), uint32_t(length), buffer) != STATUS_SUCCESS)
            throw RUNTIME_EXCEPTION("memory read at 0x%llx failed", static_cast<unsigned long long>(address));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        if (GEVWriteMemory(camera_, uint32_t(address), uint32_t(length), buffer) != STATUS_SUCCESS)
            throw RUNTIME_EXCEPTION("memory write at 0x%llx failed", static_cast<unsigned long long>(address));
    }

private:
    uint8_t camera_;
};

// Closes an opened camera however the demo leaves its scope.
struct OpenedCamera
{
    uint8_t number;
    ~OpenedCamera() { GEVClose(number); }
};

void Open(uint8_t camera, const DEVICE_PARAM& d)
{
    CONNECTION c{};
    c.IP_CANCam = d.ip;
    c.AdapterIP = d.adapter_ip;
    c.AdapterMask = d.adapter_mask;
    std::memcpy(c.AdapterName, d.adapter_name, sizeof c.AdapterName);
    c.AdapterName[sizeof c.AdapterName - 1] = '\0';
    Check(GEVInit(camera, &c, nullptr, 0, GEV_ACCESS_CONTROL), "Opening the camera");
}

// A hex field of the first URL; anything else is a bad URL, not a crash.
uint32_t UrlHex(const std::string& field, const std::string& url)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(field.c_str(), &end, 16);
    if (field.empty() || *end != '\0' || value > 0xFFFFFFFFul)
        throw std::runtime_error("bad number \"" + field + "\" in the first URL \"" + url + "\"");
    return uint32_t(value);
}

// The first URL register reads "Local:<file>;<hex address>;<hex length>"; the file's extension
// tells a zipped description from a plain one.
GenApi::CNodeMapFactory LoadDescription(uint8_t camera)
{
    constexpr uint32_t kFirstUrl = 0x0200;
    char url[513] = {};
    Check(GEVReadMemory(camera, kFirstUrl, 512, url), "Reading the first URL");
    const std::string text(url);
    const size_t first = text.find(';');
    const size_t second = first == std::string::npos ? first : text.find(';', first + 1);
    if (text.compare(0, 6, "Local:") != 0 || second == std::string::npos)
        throw std::runtime_error("the camera's first URL is not a local one: \"" + text + "\"");
    const uint32_t address = UrlHex(text.substr(first + 1, second - first - 1), text);
    const uint32_t length = UrlHex(text.substr(second + 1), text);
    if (length == 0 || length > 16u * 1024 * 1024)
        throw std::runtime_error("the camera's XML has an implausible length in \"" + text + "\"");
    std::vector<char> xml(length);
    Check(GEVReadMemory(camera, address, length, xml.data()), "Reading the GenICam XML");
    std::string file = text.substr(6, first - 6);
    for (char& ch : file)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const bool zipped = file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
    std::printf("    XML: %s, %u bytes%s\n", file.c_str(), length, zipped ? " (zipped)" : "");
    return GenApi::CNodeMapFactory(zipped ? GenApi::ContentType_ZippedXml : GenApi::ContentType_Xml, xml.data(),
                                   xml.size());
}

// Grabs a few frames through the stream path and keeps the last one.
std::vector<uint8_t> GrabFrames(uint8_t camera, GenApi::CNodeMapRef& map, int count, GEV_IMAGE_HEADER& last)
{
    const uint32_t payload = uint32_t(GenApi::CIntegerPtr(map._GetNode("PayloadSize"))->GetValue());
    std::vector<uint8_t> image(payload);
    Check(GEVSetBufferCount(camera, 8), "Setting the buffer count");
    Check(GEVOpenStreamChannel(camera, 0, 0, 0), "Opening the stream channel");
    Check(GEVAcquisitionStartEx(camera, 0, payload, 0, 0, 0), "Starting the acquisition");
    GenApi::CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
    std::printf("    frames:");
    GEV_STATUS status = STATUS_SUCCESS;
    int complete = 0, received = 0;
    for (; received < count && status == STATUS_SUCCESS; ++received)
    {
        status = GEVGetImageBuffer(camera, &last, image.data());
        // An incomplete frame is still a frame: shown, not fatal.
        if (status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR)
        {
            std::printf(" %llu%s", static_cast<unsigned long long>(last.block_id),
                        status == STATUS_SUCCESS ? "" : "(incomplete)");
            complete += status == STATUS_SUCCESS;
            status = STATUS_SUCCESS;
        }
    }
    std::printf(" - %d of %d complete\n", complete, received);
    GenApi::CCommandPtr(map._GetNode("AcquisitionStop"))->Execute();
    GEVAcquisitionStopEx(camera, 0);
    Check(status, "Grabbing a frame");
    return image;
}

// Mean grey for mono frames, mean R, G, B of the demosaiced image for Bayer ones.
void Summarise(const std::string& format, const std::vector<uint8_t>& image, const GEV_IMAGE_HEADER& h)
{
    const size_t pixels = size_t(h.width) * h.height;
    if (pixels == 0 || image.size() < pixels)
        throw std::runtime_error("the last frame holds no image");
    if (format == "Mono8")
    {
        double sum = 0;
        for (size_t i = 0; i < pixels; ++i)
            sum += image[i];
        std::printf("    last frame: %ux%u, mean grey %.1f\n", h.width, h.height, sum / double(pixels));
        return;
    }
    using Demosaic = int (*)(const uint8_t*, size_t, size_t, uint8_t*, int);
    const Demosaic demosaic = format == "BayerRG8"   ? DemosaicBayerRG8
                              : format == "BayerGR8" ? DemosaicBayerGR8
                              : format == "BayerGB8" ? DemosaicBayerGB8
                              : format == "BayerBG8" ? DemosaicBayerBG8
                                                     : nullptr;
    if (!demosaic)
    {
        std::printf("    last frame: %ux%u (%s is not summarised here)\n", h.width, h.height, format.c_str());
        return;
    }
    std::vector<uint8_t> rgb(pixels * 3);
    if (demosaic(image.data(), h.width, h.height, rgb.data(), PELVOR_BILINEAR) != PELVOR_OK)
        throw std::runtime_error("demosaicing the last frame failed");
    double sum[3] = {};
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += rgb[i * 3 + size_t(c)];
    std::printf("    last frame: %ux%u demosaiced, mean R %.1f G %.1f B %.1f\n", h.width, h.height,
                sum[0] / double(pixels), sum[1] / double(pixels), sum[2] / double(pixels));
}

// Describes one opened camera through its node map, then streams from it.
void ShowCamera(uint8_t camera, const DEVICE_PARAM& d)
{
    std::printf("\nCamera %u at %s:\n", camera, Ipv4(d.ip).c_str());
    // The port outlives the node map that holds it.
    GevPort port(camera);
    GenApi::CNodeMapFactory description = LoadDescription(camera);
    GenApi::CNodeMapRef map(description.CreateNodeMap());
    if (!map._Connect(&port, "Device"))
        throw std::runtime_error("the camera's XML has no port named \"Device\"");
    const std::string model = GenApi::CStringPtr(map._GetNode("DeviceModelName"))->GetValue().c_str();
    const int64_t width = GenApi::CIntegerPtr(map._GetNode("Width"))->GetValue();
    const int64_t height = GenApi::CIntegerPtr(map._GetNode("Height"))->GetValue();
    const std::string format = GenApi::CEnumerationPtr(map._GetNode("PixelFormat"))->ToString().c_str();
    std::printf("    model %s, Width %lld, Height %lld, PixelFormat %s\n", model.c_str(),
                static_cast<long long>(width), static_cast<long long>(height), format.c_str());
    GEV_IMAGE_HEADER last{};
    const std::vector<uint8_t> image = GrabFrames(camera, map, 10, last);
    Summarise(format, image, last);
}
// Both cameras are opened first and closed together when this returns or fails.
void ShowCameras(const DEVICE_LIST& devices)
{
    OpenedCamera first{1}, second{2};
    Open(first.number, devices.device[0]);
    Open(second.number, devices.device[1]);
    ShowCamera(first.number, devices.device[0]);
    ShowCamera(second.number, devices.device[1]);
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
        if (devices.count != 2)
        {
            std::fprintf(stderr, "demo: expected 2 cameras, found %u\n", devices.count);
            return 1;
        }
        ShowCameras(devices);
        std::printf("\nBoth cameras closed.\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
