// The five calls of the firmware library. One update at a time per process: the calls share the
// file, the device and the callback set before.
#include "kostra/Kostra.h"

#include "GvcpLink.h"
#include "kostra/FirmwareFile.h"

#include <GenApi/GenApi.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

using namespace kelva::kostra;

namespace
{

constexpr uint32_t ccpRegister = 0x0A00, ccpControl = 0x2, firstUrl = 0x0200;
constexpr uint32_t chunkSize = 512;
constexpr int findAttempts = 6; // rounds of 500 ms

struct State
{
    std::recursive_mutex mutex; // recursive: a progress callback may ask for the last error
    std::optional<FirmwareFile> file;
    std::optional<uint64_t> mac;
    FWU_PROGRESS_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::string lastError;
};

State& state()
{
    static State s;
    return s;
}

FWU_STATUS fail(FWU_STATUS code, const std::string& text)
{
    state().lastError = text;
    return code;
}

std::string macText(uint64_t mac)
{
    char s[18];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(mac >> 40 & 0xFF),
                  unsigned(mac >> 32 & 0xFF), unsigned(mac >> 24 & 0xFF), unsigned(mac >> 16 & 0xFF),
                  unsigned(mac >> 8 & 0xFF), unsigned(mac & 0xFF));
    return s;
}

std::string ipText(uint32_t ip)
{
    char s[16];
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
    return s;
}

// The camera's description, as its first URL names it (plain or zipped, in its own memory).
GenApi::CNodeMapRef loadNodeMap(GvcpLink& link)
{
    char url[513] = {};
    link.readMemory(firstUrl, reinterpret_cast<uint8_t*>(url), 512);
    const std::string u(url);
    const size_t a = u.find(';'), b = a == std::string::npos ? a : u.find(';', a + 1);
    if (u.compare(0, 6, "Local:") != 0 || b == std::string::npos)
        throw LinkError("the camera's description is not in its memory (" + u + ")");
    const unsigned long address = std::stoul(u.substr(a + 1, b - a - 1), nullptr, 16);
    const unsigned long length = std::stoul(u.substr(b + 1), nullptr, 16);
    if (length == 0 || length > 16ul << 20)
        throw LinkError("implausible description length in " + u);
    std::vector<uint8_t> xml((length + 3) & ~3ul);
    link.readMemory(uint32_t(address), xml.data(), uint32_t(xml.size()));
    xml.resize(length);
    std::string name = u.substr(6, a - 6);
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool zipped = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    GenApi::CNodeMapFactory factory(zipped ? GenApi::ContentType_ZippedXml : GenApi::ContentType_Xml,
                                    xml.data(), xml.size());
    return GenApi::CNodeMapRef(factory.CreateNodeMap());
}

template <class Ptr> Ptr feature(GenApi::CNodeMapRef& map, const char* name)
{
    Ptr p(map._GetNode(name));
    if (!p.IsValid())
        throw LinkError(std::string("the camera has no firmware update feature ") + name);
    return p;
}

void report(float percent, const std::string& message)
{
    State& s = state();
    if (s.callback)
        s.callback(percent, message.c_str(), s.context);
}

FWU_STATUS update(State& s)
{
    const FirmwareFile& file = *s.file;
    const uint64_t mac = *s.mac;
    const auto camera = findCamera(mac, findAttempts);
    if (!camera)
        return fail(FWU_ERROR_DEVICE_NOT_FOUND, "No camera with MAC " + macText(mac) + " answered.");
    if (camera->model != file.model)
        return fail(FWU_ERROR_WRONG_MODEL,
                    "The firmware is for " + file.model + ", the camera is a " + camera->model + ".");
    GvcpLink link(camera->ip);
    link.writeRegister(ccpRegister, ccpControl);
    bool installed = false;
    try
    {
        GenApi::CNodeMapRef map = loadNodeMap(link);
        LinkPort port(link);
        map._Connect(&port, "Device");
        if (feature<GenApi::CIntegerPtr>(map, "qvDeviceFactoryMode")->GetValue() != 1)
        {
            link.writeRegister(ccpRegister, 0);
            return fail(FWU_ERROR_NOT_FACTORY_MODE,
                        "The camera " + macText(mac) + " is not in factory mode.");
        }
        auto window = feature<GenApi::CRegisterPtr>(map, "qvFirmwareUpdateWindow");
        if (uint64_t(window->GetLength()) < file.image.size())
        {
            link.writeRegister(ccpRegister, 0);
            return fail(FWU_ERROR_REFUSED, "The firmware image (" + std::to_string(file.image.size()) +
                                               " bytes) does not fit the camera's update window.");
        }
        report(0, "Updating " + camera->model + " " + macText(mac) + " at " + ipText(camera->ip) +
                      " to firmware " + file.version + " (" + std::to_string(file.image.size()) + " bytes).");
        feature<GenApi::CIntegerPtr>(map, "qvFirmwareUpdateLength")->SetValue(int64_t(file.image.size()));
        feature<GenApi::CStringPtr>(map, "qvFirmwareUpdateModel")->SetValue(file.model.c_str());
        feature<GenApi::CStringPtr>(map, "qvFirmwareUpdateVersion")->SetValue(file.version.c_str());
        feature<GenApi::CRegisterPtr>(map, "qvFirmwareUpdateDigest")->Set(file.digest.data(), 32);
        const uint32_t base = uint32_t(window->GetAddress());
        const size_t total = file.image.size();
        for (size_t done = 0; done < total;)
        {
            const size_t n = std::min<size_t>(chunkSize, total - done);
            std::vector<uint8_t> chunk(file.image.begin() + long(done), file.image.begin() + long(done + n));
            chunk.resize((n + 3) & ~size_t(3), 0); // the window takes whole words
            link.writeMemory(base + uint32_t(done), chunk.data(), uint32_t(chunk.size()));
            done += n;
            // The last few percent are the camera's check.
            report(float(95.0 * double(done) / double(total)), "");
        }
        feature<GenApi::CCommandPtr>(map, "qvFirmwareUpdateCommit")->Execute();
        const GenApi::gcstring outcome = feature<GenApi::CEnumerationPtr>(map, "qvFirmwareUpdateStatus")
                                             ->GetCurrentEntry(false, true)
                                             ->GetSymbolic();
        if (outcome != "Success")
        {
            link.writeRegister(ccpRegister, 0);
            return fail(FWU_ERROR_REFUSED,
                        std::string("The camera refused the firmware: ") + outcome.c_str() + ".");
        }
        installed = true;
    }
    catch (const GenICam::GenericException& e)
    {
        if (!installed)
        {
            try
            {
                link.writeRegister(ccpRegister, 0);
            }
            catch (const LinkError&)
            {
            }
        }
        return fail(FWU_ERROR_COMMUNICATION, std::string("Firmware update failed: ") + e.GetDescription());
    }
    // The camera restarts with the new firmware; its control privilege went with the restart.
    report(100, "");
    report(100, "Firmware " + file.version + " installed; the camera restarts.");
    return FWU_OK;
}

} // namespace

extern "C"
{

    FWU_STATUS FWU_SetFile(const uint8_t* data, uint64_t size)
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.file.reset();
        FirmwareFile f;
        const std::string problem = parseFirmwareFile(data, size, f);
        if (!problem.empty())
            return fail(FWU_ERROR_FILE, "Invalid firmware file: " + problem + ".");
        s.file = std::move(f);
        return FWU_OK;
    }

    FWU_STATUS FWU_SetDevice(uint64_t macAddress)
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.mac.reset();
        if (macAddress == 0 || macAddress >> 48 != 0)
            return fail(FWU_ERROR_ARGUMENT, "Invalid MAC address.");
        // Checked while the camera still runs normally: a file for another model never takes it
        // into factory mode.
        if (s.file)
        {
            const auto camera = findCamera(macAddress, findAttempts);
            if (!camera)
                return fail(FWU_ERROR_DEVICE_NOT_FOUND,
                            "No camera with MAC " + macText(macAddress) + " answered.");
            if (camera->model != s.file->model)
                return fail(FWU_ERROR_WRONG_MODEL, "The firmware is for " + s.file->model +
                                                       ", the camera is a " + camera->model + ".");
        }
        s.mac = macAddress;
        return FWU_OK;
    }

    FWU_STATUS FWU_RegisterProgressCallback(FWU_PROGRESS_CALLBACK callback, void* context)
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.callback = callback;
        s.context = context;
        return FWU_OK;
    }

    FWU_STATUS FWU_UpdateDevice(void)
    {
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (!s.file)
            return fail(FWU_ERROR_ARGUMENT, "No firmware file set.");
        if (!s.mac)
            return fail(FWU_ERROR_ARGUMENT, "No camera set.");
        try
        {
            return update(s);
        }
        catch (const LinkError& e)
        {
            return fail(FWU_ERROR_COMMUNICATION, std::string("Firmware update failed: ") + e.what() + ".");
        }
        catch (const std::exception& e)
        {
            return fail(FWU_ERROR_COMMUNICATION, std::string("Firmware update failed: ") + e.what() + ".");
        }
    }

    FWU_STATUS FWU_GetLastErrorMessage(char* buffer, size_t* length)
    {
        if (!buffer || !length || *length == 0)
            return FWU_ERROR_ARGUMENT;
        State& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        const size_t n = std::min(s.lastError.size(), *length - 1);
        std::memcpy(buffer, s.lastError.data(), n);
        buffer[n] = '\0';
        *length = s.lastError.size();
        return FWU_OK;
    }

} // extern "C"
