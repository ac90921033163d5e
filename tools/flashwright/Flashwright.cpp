#include "Flashwright.h"

#include "Banner.h"
#include "DeviceIdentity.h"
#include "Disposable.h"
#include "RegularFile.h"
#include "Table.h"
#include "UpdateProgress.h"
#include "VisibleText.h"

#include <ToString.h>
#include <kostra/FirmwareFile.h>
#include <kostra/Kostra.h>

#include <GenApi/GenApi.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kelva::tools
{

using namespace Kelva;

namespace
{

constexpr uint64_t enumerationTimeoutMs = 500;
constexpr uint64_t searchTimeoutMs = 2000;
constexpr uint64_t searchRounds = 15;

// Status of a camera left in factory mode (an update that did not finish): it runs only to
// take a firmware image, so the list must not show it as a normal read/write camera.
const char* const waitingForUpdate = "Waiting for update";

void PrintLine(const std::string& text)
{
    std::cout << text << std::endl;
}

// A camera without the feature (not one of the kit's firmware family) is never in factory mode.
bool InFactoryMode(GenApi::INodeMap& map)
{
    GenApi::CIntegerPtr mode(map.GetNode("qvDeviceFactoryMode"));
    return mode.IsValid() && GenApi::IsReadable(mode) && mode->GetValue(false, false) == 1;
}

} // namespace

Flashwright::Flashwright()
    : system_(SmartAssign(CreateSystem())), updateBar_(100, "Update progress:", std::cerr)
{
    devices_ = system_->EnumerateDevices(enumerationTimeoutMs);
    updateBar_.SetStyle("=", ".");
}

Flashwright::~Flashwright()
{
    if (firmwareFile_ >= 0)
        ::close(firmwareFile_);
}

void Flashwright::SetCamera(const std::string& choice)
{
    camera_ =
        ChooseDevice(choice, devices_,
                     "EROOR: Wrong index of camera selected: list the devices and/or check the paramenter.");
    PrintLine(DescribeCamera(IdentityOf(devices_[camera_])));
}

// A refusal names the file and says what is wrong with it after the fixed text.
void Flashwright::SetFile(std::string path)
{
    if (path.empty())
        throw std::runtime_error("ERROR: No valid path.");
    if (!ReadFile(path, firmwareSize_))
        throw std::runtime_error("ERROR: Can't open the file. " + Visible(path) + " " + fileProblem_ + ".");
}

// Only a regular file: a directory "opens" but has no length, and a FIFO or device is never
// waited on (judged before it is opened, and opened without blocking).
bool Flashwright::ReadFile(const std::string& path, uint64_t& size)
{
    struct stat info
    {
    };
    const int fd = OpenRegularFile(path, info, fileProblem_);
    if (fd < 0)
        return false;
    if (firmwareFile_ >= 0)
        ::close(firmwareFile_);
    firmwareFile_ = fd;
    firmwarePath_ = path;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

// The camera's update window: the most image bytes it can take.
uint64_t Flashwright::UpdateWindow(const DeviceInfo& device)
{
    auto camera = SmartAssign(system_->CreateDevice(device));
    if (!camera)
        throw std::runtime_error("ERROR: The camera can't be opened: no network adapter lists it any more.");
    GenApi::CRegisterPtr window(camera->GetNodeMap()->GetNode("qvFirmwareUpdateWindow"));
    if (!window.IsValid())
        throw std::runtime_error(
            "Firmware update failed: the camera has no firmware update feature qvFirmwareUpdateWindow");
    const int64_t length = window->GetLength();
    return length < 0 ? 0 : static_cast<uint64_t>(length);
}

// The header is checked against the file's size, and the image it announces against the
// camera's update window, before any of the image is read: a huge or mislabelled file costs no
// memory, and no more is ever read than the camera can take. The whole file or nothing: a file
// that shrinks under us or a read error is refused, so a truncated image never reaches the camera.
void Flashwright::LoadFirmware(const DeviceInfo& device)
{
    std::vector<uint8_t> header(
        static_cast<size_t>(std::min<uint64_t>(firmwareSize_, kostra::firmwareHeaderSize)));
    const auto readAt = [&](uint8_t* data, size_t size, off_t offset)
    {
        size_t done = 0;
        while (done < size)
        {
            const ssize_t n = ::pread(firmwareFile_, data + done, size - done, offset + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::string("a read failed (") + std::strerror(errno) + ")";
            if (n == 0)
                return std::string("it became shorter while it was read (") +
                       std::to_string(offset + off_t(done)) + " of " + std::to_string(firmwareSize_) +
                       " bytes)";
            done += size_t(n);
        }
        return std::string();
    };
    const auto refuse = [&](const std::string& why)
    {
        return std::runtime_error("ERROR: Can't open the file. " + Visible(firmwarePath_) +
                                  " could not be read whole: " + why + ".");
    };
    if (const std::string failure = readAt(header.data(), header.size(), 0); !failure.empty())
        throw refuse(failure);
    kostra::FirmwareHeader parsed;
    const std::string problem = kostra::parseFirmwareHeader(header.data(), firmwareSize_, parsed);
    if (!problem.empty())
        throw std::runtime_error("Invalid firmware file: " + problem + ".");
    const uint64_t window = UpdateWindow(device);
    if (parsed.length > window)
        throw std::runtime_error("The firmware image (" + std::to_string(parsed.length) +
                                 " bytes) does not fit the camera's update window (" +
                                 std::to_string(window) + " bytes).");
    std::vector<uint8_t> bytes(static_cast<size_t>(firmwareSize_));
    if (const std::string failure = readAt(bytes.data(), bytes.size(), 0); !failure.empty())
        throw refuse(failure);
    firmware_ = std::move(bytes);
}

bool Flashwright::IsUnreachable(const DeviceInfo& device)
{
    return device.AccessStatus() == DeviceAccessStatus::Unreachable;
}

bool Flashwright::IsReadWrite(const DeviceInfo& device)
{
    return device.AccessStatus() == DeviceAccessStatus::AvailableReadWrite;
}

void Flashwright::ManageError(uint32_t status)
{
    if (status == 0)
        return;
    char buffer[1024] = {};
    size_t length = sizeof buffer;
    FWU_GetLastErrorMessage(buffer, &length);
    buffer[sizeof buffer - 1] = '\0';
    // The library's texts quote the file's and the camera's own (model, version).
    std::string text = Visible(buffer);
    if (text.empty())
        text = "ERROR: The firmware update failed (code " + std::to_string(status) + ").";
    throw std::runtime_error(text);
}

void Flashwright::ProgressCallBack(float percent, const char* message, void* context)
{
    if (context != nullptr)
        static_cast<Flashwright*>(context)->CallbackProgress(percent, message);
}

void Flashwright::CallbackProgress(float percent, const char* message)
{
    // The library's messages quote the file's and the camera's texts (model, version).
    const std::string shown = Visible(message ? message : "");
    FollowUpdateProgress(updateBar_, done_, std::cout, percent, shown.c_str());
}

void Flashwright::SetProgressBar(uint64_t step)
{
    updateBar_.Progressed(step);
}

void Flashwright::SetRestartWait(uint32_t seconds)
{
    restartWaitSeconds_ = seconds;
}

void Flashwright::Apply()
{
    const DeviceInfo selected = devices_.at(camera_);
    if (!IsReadWrite(selected))
        throw std::runtime_error("ERROR: invalid state of the device, can\u00ect access the camera.");
    PrintLine("Camera is in read/write...");
    const uint64_t mac = selected.MacAddress();

    // The header, the length and the update window are checked before the file is read; then
    // the library checks the file whole (texts, digest) and asks the camera whether it takes it
    // (model, update window), all while the camera still runs normally: a file it would refuse
    // never takes it into factory mode.
    LoadFirmware(selected);
    ManageError(FWU_SetFile(firmware_.data(), firmwareSize_));
    ManageError(FWU_SetDevice(mac));
    ManageError(FWU_SetRestartTimeout(restartWaitSeconds_));

    {
        auto device = SmartAssign(system_->CreateDevice(selected));
        if (!device)
            throw std::runtime_error(
                "ERROR: The camera can't be opened: no network adapter lists it any more.");
        GenApi::CCommandPtr(device->GetNodeMap()->GetNode("qvDeviceEnterFactoryMode"))->Execute(true);
    }
    PrintLine("Device in factory...");

    ProgressBar searchBar(searchRounds, "Searching camera:", std::cerr);
    try
    {
        for (uint64_t round = 1; round <= searchRounds; ++round)
        {
            searchBar.Progressed(round);
            devices_ = system_->EnumerateDevices(searchTimeoutMs);
            for (const DeviceInfo& device : devices_)
            {
                if (device.MacAddress() != mac)
                    continue;
                searchBar.Progressed(searchRounds);
                std::cout << std::endl;
                searchBar.LineEnded();
                ManageError(FWU_RegisterProgressCallback(&Flashwright::ProgressCallBack, this));
                PrintLine("Copying firmware...");
                ManageError(FWU_UpdateDevice());
                std::cout << std::endl;
                return;
            }
        }
        std::cout << std::endl;
        searchBar.LineEnded();
    }
    catch (...)
    {
        // The error is printed next: it must start on a line of its own, not over a bar.
        searchBar.EndLine();
        updateBar_.EndLine();
        throw;
    }
    throw std::runtime_error("ERROR: Camera didn't reapper after factory mode set command.");
}

void Flashwright::ShowDeviceList(bool silent, bool art)
{
    if (silent)
        return;
    PrintDevices(devices_, art);
    RecordListing(devices_);
    if (devices_.empty())
        std::cerr << NoCameraAnswered(system_->EnumerateInterfaces()) << std::endl;
}

void Flashwright::PrintDevices(std::vector<DeviceInfo> devices, bool art)
{
    if (art)
    {
        Table banner;
        banner.addRow({Banner()});
        std::cout << banner << std::endl;
    }
    Table table;
    table.setColours(StandardOutputIsTerminal());
    // The MAC address is what `-c` is best given (it never moves, unlike an index).
    table.addRow({"Index", "Model", "SN", "MAC Address", "IP", "Firmawre Version", "Access Status"},
                 RowFormat{true, true, true});
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const DeviceInfo& d = devices[i];
        std::string firmware = "N/A";
        std::string status = AccessStatusToString(d.AccessStatus()).c_str();
        if (IsReadWrite(d))
        {
            auto device = SmartAssign(system_->CreateDevice(d));
            if (!device)
                throw std::runtime_error(
                    "ERROR: The camera can't be opened: no network adapter lists it any more.");
            GenApi::INodeMap& map = *device->GetNodeMap();
            firmware =
                GenApi::CStringPtr(map.GetNode("DeviceFirmwareVersion"))->GetValue(false, false).c_str();
            if (InFactoryMode(map))
                status = waitingForUpdate;
        }
        table.addRow({std::to_string(i), Visible(d.Model().c_str()), Visible(d.SerialNumber().c_str()),
                      MacAddressToString(d.MacAddress()).c_str(), AddressToString(d.IpAddress()).c_str(),
                      Visible(firmware), status});
    }
    std::cout << table << std::endl;
}

} // namespace kelva::tools
