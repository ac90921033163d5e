// The calls of the firmware library. One update at a time per process: the calls share the
// file, the device and the callback set before.
#include "kostra/Kostra.h"

#include "GvcpLink.h"
#include "kostra/FirmwareFile.h"

#include <GenApi/GenApi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace kelva::kostra;

namespace
{

constexpr uint32_t ccpRegister = 0x0A00, ccpControl = 0x2, firstUrl = 0x0200;
constexpr uint32_t chunkSize = 512;
constexpr int findAttempts = 6; // rounds of 500 ms
constexpr std::chrono::seconds defaultRestartWait{60};

struct State
{
    std::recursive_mutex mutex; // recursive: a progress callback may ask for the last error
    std::optional<FirmwareFile> file;
    std::optional<uint64_t> mac;
    FWU_PROGRESS_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::string lastError;
    std::chrono::milliseconds restartWait = defaultRestartWait;
};

State& state()
{
    static State s;
    return s;
}

// Never throws: when even the text cannot be kept, the code still says what happened.
FWU_STATUS fail(FWU_STATUS code, const std::string& text) noexcept
{
    std::string& last = state().lastError;
    try
    {
        last = text;
    }
    catch (...)
    {
        last.clear();
    }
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

// A connection to a camera with its description: reads need no control privilege.
struct Session
{
    explicit Session(uint32_t ip) : link(ip), map(loadNodeMap(link)), port(link) { map._Connect(&port, "Device"); }
    GvcpLink link;
    GenApi::CNodeMapRef map;
    LinkPort port;
};

void report(float percent, const std::string& message)
{
    State& s = state();
    if (s.callback)
        s.callback(percent, message.c_str(), s.context);
}

// The camera answered and is of the file's model.
FWU_STATUS checkModel(const std::optional<FoundCamera>& camera, uint64_t mac, const FirmwareFile& file)
{
    if (!camera)
        return fail(FWU_ERROR_DEVICE_NOT_FOUND, "No camera with MAC " + macText(mac) + " answered.");
    if (camera->model != file.model)
        return fail(FWU_ERROR_WRONG_MODEL,
                    "The firmware is for " + file.model + ", the camera is a " + camera->model + ".");
    return FWU_OK;
}

// What the camera says the file needs, checked while it still runs normally: the model, and an
// update window that holds the whole image. Nothing is written.
FWU_STATUS checkCameraTakes(uint64_t mac, const FirmwareFile& file)
{
    const auto camera = findCamera(mac, findAttempts);
    if (const FWU_STATUS status = checkModel(camera, mac, file); status != FWU_OK)
        return status;
    Session session(camera->ip);
    const int64_t window = feature<GenApi::CRegisterPtr>(session.map, "qvFirmwareUpdateWindow")->GetLength();
    if (window < 0 || uint64_t(window) < file.image.size())
        return fail(FWU_ERROR_FILE, "The firmware image (" + std::to_string(file.image.size()) +
                                        " bytes) does not fit the camera's update window (" +
                                        std::to_string(window) + " bytes).");
    return FWU_OK;
}

struct Running
{
    std::string version;
    bool factoryMode = false;
};

// The firmware a camera runs, read through its description; nothing when it does not answer.
std::optional<Running> runningFirmware(uint32_t ip)
{
    try
    {
        Session session(ip);
        Running r;
        r.version = feature<GenApi::CStringPtr>(session.map, "DeviceFirmwareVersion")->GetValue(false, true).c_str();
        r.factoryMode = feature<GenApi::CIntegerPtr>(session.map, "qvDeviceFactoryMode")->GetValue(false, true) == 1;
        return r;
    }
    catch (const LinkError&)
    {
    }
    catch (const GenICam::GenericException&)
    {
    }
    return std::nullopt;
}

// After the commit the camera restarts, and may stay silent longer than any retry: find it
// again by its MAC within the restart wait and read the firmware it runs. Success only when it
// runs the file's version in normal mode.
FWU_STATUS confirmRestart(State& s)
{
    const FirmwareFile& file = *s.file;
    const uint64_t mac = *s.mac;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto wait = s.restartWait;
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    report(0, "Firmware " + file.version + " written; the camera restarts. Waiting up to " +
                  std::to_string(seconds) + " s for it to answer again...");
    float shown = 94;
    std::optional<Running> last;
    bool seen = false; // answered a discovery at least once
    for (;;)
    {
        const auto round = Clock::now();
        const double share = wait.count() > 0 ? std::chrono::duration<double>(round - start) / wait : 1.0;
        const float percent = float(95.0 + 4.0 * std::min(share, 1.0));
        if (percent > shown)
        {
            report(percent, "");
            shown = percent;
        }
        if (const auto camera = findCamera(mac, 1))
        {
            seen = true;
            if (const auto running = runningFirmware(camera->ip))
            {
                last = running;
                if (!last->factoryMode && last->version == file.version)
                    return FWU_OK;
                if (!last->factoryMode)
                    return fail(FWU_ERROR_REFUSED, "Firmware update failed: the camera restarted with firmware " +
                                                       last->version + ", not " + file.version + ".");
            }
        }
        if (Clock::now() - start >= wait)
            break;
        // A round without adapters returns at once: keep the pace of the discovery rounds.
        std::this_thread::sleep_until(round + std::chrono::milliseconds(500));
    }
    if (last && last->factoryMode)
        return fail(FWU_ERROR_REFUSED, "Firmware update failed: the camera was still in factory mode " +
                                           std::to_string(seconds) + " s after the update; run the update again.");
    if (seen && !last)
        return fail(FWU_ERROR_COMMUNICATION, "Firmware update failed: the camera answers again, but its firmware "
                                             "version could not be read within " +
                                                 std::to_string(seconds) + " s; list the cameras to see it.");
    return fail(FWU_ERROR_COMMUNICATION,
                "Firmware update failed: the camera took firmware " + file.version +
                    " and restarted, but did not answer again within " + std::to_string(seconds) +
                    " s; check its power and network, then list the cameras.");
}

FWU_STATUS update(State& s)
{
    const FirmwareFile& file = *s.file;
    const uint64_t mac = *s.mac;
    const auto camera = findCamera(mac, findAttempts);
    if (const FWU_STATUS status = checkModel(camera, mac, file); status != FWU_OK)
        return status;
    GvcpLink link(camera->ip);
    link.writeRegister(ccpRegister, ccpControl);
    bool committed = false;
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
            return fail(FWU_ERROR_FILE, "The firmware image (" + std::to_string(file.image.size()) +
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
            // The last few percent are the camera's check and restart.
            report(float(94.0 * double(done) / double(total)), "");
        }
        auto commit = feature<GenApi::CCommandPtr>(map, "qvFirmwareUpdateCommit");
        auto status = feature<GenApi::CEnumerationPtr>(map, "qvFirmwareUpdateStatus");
        committed = true;
        // The camera acknowledges the commit, checks the image and restarts when it is good: an
        // answer names a refusal, silence is the restart (confirmed below).
        std::string outcome;
        try
        {
            commit->Execute();
            outcome = status->GetCurrentEntry(false, true)->GetSymbolic().c_str();
        }
        catch (const LinkError&)
        {
        }
        catch (const GenICam::GenericException&)
        {
        }
        if (!outcome.empty() && outcome != "Success" && outcome != "Idle")
        {
            link.writeRegister(ccpRegister, 0);
            return fail(FWU_ERROR_REFUSED, "The camera refused the firmware: " + outcome + ".");
        }
        if (!outcome.empty())
        {
            try
            {
                link.writeRegister(ccpRegister, 0); // a camera that restarts later dropped nothing yet
            }
            catch (const LinkError&)
            {
            }
        }
    }
    catch (const GenICam::GenericException& e)
    {
        if (!committed)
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
    const FWU_STATUS confirmed = confirmRestart(s);
    if (confirmed != FWU_OK)
        return confirmed;
    report(100, "");
    report(100, "Firmware " + file.version + " installed; the camera runs it.");
    return FWU_OK;
}

// Every entry point answers a status, whatever happens inside: nothing leaves through the C
// interface. The lock is taken inside, so a failing lock is answered too.
FWU_STATUS failLocked(FWU_STATUS code, const char* prefix, const char* what) noexcept
{
    try
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        return fail(code, std::string(prefix) + what + (*what ? "." : ""));
    }
    catch (...)
    {
        return code;
    }
}

template <class Call> FWU_STATUS guarded(Call call) noexcept
{
    try
    {
        return call();
    }
    catch (const std::bad_alloc&)
    {
        return failLocked(FWU_ERROR_INTERNAL, "Out of memory.", "");
    }
    catch (const LinkError& e)
    {
        return failLocked(FWU_ERROR_COMMUNICATION, "Firmware update failed: ", e.what());
    }
    catch (const std::exception& e)
    {
        return failLocked(FWU_ERROR_INTERNAL, "Internal error: ", e.what());
    }
    catch (...)
    {
        return failLocked(FWU_ERROR_INTERNAL, "Internal error.", "");
    }
}

} // namespace

extern "C"
{

    FWU_STATUS FWU_SetFile(const uint8_t* data, uint64_t size)
    {
        return guarded([&] {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            s.file.reset();
            FirmwareFile f;
            const std::string problem = parseFirmwareFile(data, size, f);
            if (!problem.empty())
                return fail(FWU_ERROR_FILE, "Invalid firmware file: " + problem + ".");
            s.file = std::move(f);
            return FWU_STATUS(FWU_OK);
        });
    }

    FWU_STATUS FWU_SetDevice(uint64_t macAddress)
    {
        return guarded([&] {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            s.mac.reset();
            if (macAddress == 0 || macAddress >> 48 != 0)
                return fail(FWU_ERROR_ARGUMENT, "Invalid MAC address.");
            // Checked while the camera still runs normally: a file for another model, or one
            // too big for its update window, never takes it into factory mode.
            if (s.file)
            {
                const FWU_STATUS taken = checkCameraTakes(macAddress, *s.file);
                if (taken != FWU_OK)
                    return taken;
            }
            s.mac = macAddress;
            return FWU_STATUS(FWU_OK);
        });
    }

    FWU_STATUS FWU_SetRestartTimeout(uint32_t seconds)
    {
        return guarded([&] {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            if (seconds == 0 || seconds > 3600)
                return fail(FWU_ERROR_ARGUMENT, "The restart wait must be 1 to 3600 s.");
            s.restartWait = std::chrono::seconds(seconds);
            return FWU_STATUS(FWU_OK);
        });
    }

    FWU_STATUS FWU_RegisterProgressCallback(FWU_PROGRESS_CALLBACK callback, void* context)
    {
        return guarded([&] {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            s.callback = callback;
            s.context = context;
            return FWU_STATUS(FWU_OK);
        });
    }

    FWU_STATUS FWU_UpdateDevice(void)
    {
        return guarded([&] {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            if (!s.file)
                return fail(FWU_ERROR_ARGUMENT, "No firmware file set.");
            if (!s.mac)
                return fail(FWU_ERROR_ARGUMENT, "No camera set.");
            return update(s);
        });
    }

    FWU_STATUS FWU_GetLastErrorMessage(char* buffer, size_t* length)
    {
        if (!buffer || !length || *length == 0)
            return FWU_ERROR_ARGUMENT;
        try
        {
            State& s = state();
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            const size_t n = std::min(s.lastError.size(), *length - 1);
            std::memcpy(buffer, s.lastError.data(), n);
            buffer[n] = '\0';
            *length = s.lastError.size();
            return FWU_OK;
        }
        catch (...)
        {
            buffer[0] = '\0';
            *length = 0;
            return FWU_ERROR_INTERNAL;
        }
    }

} // extern "C"
