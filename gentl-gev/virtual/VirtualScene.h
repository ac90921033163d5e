// The scene of one open virtual camera: image size, pixel format, frame rate and a 40-pixel
// "ball" carrying a logo that moves one pixel per frame in each axis and bounces off the borders.
#pragma once

#include "SyncObjects.h"

#include <cstdint>
#include <vector>

namespace GenTLCore
{
namespace Kelva
{

constexpr uint32_t kPfncRGB8 = 0x02180014;
constexpr uint32_t kPfncRGBa8 = 0x02200016;
constexpr uint32_t kPfncMono8 = 0x01080001;

// Room for the largest frame any format could ask for; every buffer must hold this much.
constexpr uint64_t kVirtualPayloadSize = 1600ULL * 1600ULL * 4ULL + 8ULL;
// The largest frame of the description's range (800 x 800 RGBa8), cleared before each frame.
constexpr uint64_t kVirtualClearSize = 800ULL * 800ULL * 4ULL;

constexpr uint64_t kVirtualMinSize = 100;
constexpr uint64_t kVirtualMaxSize = 800;
constexpr double kVirtualMinFrameRate = 1.0;
constexpr double kVirtualMaxFrameRate = 200.0;

// What one frame shows.
struct AcquiredSceneConfig_
{
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t ball_size = 0;
    uint64_t ball_x = 0;
    uint64_t ball_y = 0;
    bool mono = false;
    bool alpha = false;
    bool fancy_ball = false;
    bool container = false;
    bool colour_change = false;
};

class SharedDeviceInfo
{
public:
    SharedDeviceInfo() = default;
    SharedDeviceInfo(const SharedDeviceInfo&) = delete;
    SharedDeviceInfo& operator=(const SharedDeviceInfo&) = delete;

    uint64_t GetWidth();
    uint64_t GetHeight();
    // Sizes outside 100..800 would let the ball leave the image or the frame outgrow the cleared
    // area: they are refused (false) and the size stays as it was.
    bool SetWidth(uint64_t width);
    bool SetHeight(uint64_t height);
    double GetFrameRate();
    // Held to 1.0..200.0 frames per second, so the engine always pauses between frames.
    void SetFrameRate(double rate);
    uint64_t GetBallSize();
    void SetBallSize(uint64_t size);
    void SetFancyBallStatus(bool fancy);
    uint32_t GetIntensityPixelFormat();
    // Accepts RGB8, RGBa8 and Mono8; any other code changes nothing.
    void SetIntensityPixelFormat(uint32_t pfnc);
    uint64_t GetPayloadSize() const { return kVirtualPayloadSize; }
    bool IsAcquiring();

    void StartAcquisition();
    void StopAcquisition();
    void ChangeColor();
    void StopBall();
    void PlayBall();
    void GoLeft();
    void GoRight();
    void GoUp();
    void GoDown();

    std::vector<uint64_t> GetFlowSizes() const { return {}; }
    std::vector<uint64_t> GetFlowTable() const { return {}; }
    std::vector<uint8_t> GetPrefetchDescriptor() const { return {}; }
    uint64_t ComputeMaxDataSize() const { return kVirtualPayloadSize; }
    uint64_t ComputeMaxDescriptorSize() const { return 0; }
    std::vector<uint64_t> ComputeMaxFlowSizes() const { return {0, kVirtualPayloadSize}; }
    AcquiredSceneConfig_ GetMaxSceneConfig() const;

    // Waits one frame period; when acquiring, moves the ball, fills the record and answers true.
    bool GetNextImage(AcquiredSceneConfig_& record);
    // The motion step of GetNextImage without the pause (the caller holds nothing).
    bool AdvanceFrame(AcquiredSceneConfig_& record);

private:
    SimpleLock lock;
    uint64_t width = 400;
    uint64_t height = 400;
    uint64_t ball_size = 40;
    double frame_rate = 20.0;
    bool acquiring = false;
    bool mono = false;
    bool alpha = false;
    bool fancy_ball = false;
    bool container = false;
    uint64_t ball_x = 1;
    uint64_t ball_y = 40;
    bool moving_right = true;
    bool moving_down = true;
    bool ball_moving = true;
    bool colour_change_pending = false;
};

// The seven frame colours (bytes R, G, B from the least significant byte up).
extern const uint32_t kVirtualColours[7];

// The logo's colour at a ball pixel: a stripe colour, `colour` on a letter stroke, or 1 where the
// logo has no pixel.
uint32_t GetColorOnIndex(int row, int column, uint32_t colour);

// Draws one frame into `buffer` (at least kVirtualPayloadSize bytes) and returns its data size.
// Only pixels inside the image are drawn.
uint64_t FillMainPayload(unsigned char* buffer, const AcquiredSceneConfig_& record, uint32_t colour,
                         uint64_t frameNumber);

// Bytes per pixel of a frame record's format.
inline uint64_t BytesPerPixel(const AcquiredSceneConfig_& record)
{
    return record.mono ? 1 : (record.alpha ? 4 : 3);
}

} // namespace Kelva
} // namespace GenTLCore
