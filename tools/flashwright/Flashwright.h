// The working half of Flashwright: the camera system of the run, the cameras found at start,
// the firmware file, and the update of one camera through the firmware library.
#pragma once

#include "ProgressBar.h"

#include <DeviceInfo.h>
#include <ISystem.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelva::tools
{

class Flashwright
{
public:
    Flashwright();
    ~Flashwright();

    // The camera `-c` names: an index into the table at start, a MAC address or a serial number
    // (see ChooseCamera); printed before anything is written.
    void SetCamera(const std::string& choice);
    void SetFile(std::string path);
    // Opens the firmware file and takes its size; its bytes are read in Apply, once its header
    // has been checked against that size and the image against the camera's update window.
    bool ReadFile(const std::string& path, uint64_t& size);
    // Longest wait for the camera to answer again after it took the image.
    void SetRestartWait(uint32_t seconds);
    void Apply();
    static void ManageError(uint32_t status);
    static void ProgressCallBack(float percent, const char* message, void* context);
    void CallbackProgress(float percent, const char* message);
    void SetProgressBar(uint64_t step);
    static bool IsUnreachable(const Kelva::DeviceInfo& device);
    static bool IsReadWrite(const Kelva::DeviceInfo& device);
    void ShowDeviceList(bool silent, bool art);
    void PrintDevices(std::vector<Kelva::DeviceInfo> devices, bool art);

private:
    uint64_t UpdateWindow(const Kelva::DeviceInfo& device);
    void LoadFirmware(const Kelva::DeviceInfo& device);

    std::shared_ptr<Kelva::ISystem> system_;
    std::vector<Kelva::DeviceInfo> devices_;
    bool done_ = false;
    ProgressBar updateBar_;
    std::vector<uint8_t> firmware_;
    uint64_t firmwareSize_ = 0;
    int firmwareFile_ = -1; // open from SetFile on: the file checked is the file read
    std::string firmwarePath_;
    std::string fileProblem_; // why ReadFile refused the file
    uint64_t camera_ = 0;
    uint32_t restartWaitSeconds_ = 60;
};

} // namespace kelva::tools
