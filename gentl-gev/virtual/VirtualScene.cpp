/*
 * Keeps the state of a simulated camera and renders its frames. Register writes and frame
 * production meet in SharedDeviceInfo, whose single lock guards the mutable fields. For each frame
 * GetNextImage sleeps one period, then AdvanceFrame moves the ball and copies the state into a
 * record. FillMainPayload draws from that record alone, so it needs no lock, and a size change
 * made meanwhile cannot affect the frame being drawn.
 */
#include "VirtualScene.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace GenTLCore
{
namespace Kelva
{

// For example 0xFF8533 is stored in a pixel as R 0x33, G 0x85, B 0xFF.
const uint32_t kVirtualColours[7] = {0xFF8533, 0x1AD1FF, 0xFF4DFF, 0x4DFF4D, 0xFF3300, 0xFF00FF, 0xFFFF00};

uint64_t SharedDeviceInfo::GetWidth()
{
    SimpleLockGuard guard(lock);
    return width;
}

uint64_t SharedDeviceInfo::GetHeight()
{
    SimpleLockGuard guard(lock);
    return height;
}

bool SharedDeviceInfo::SetWidth(uint64_t value)
{
    // The ball's position is not adjusted when the image shrinks. AdvanceFrame pulls a moving ball
    // back inside, and FillMainPayload clips one that stands still.
    if (value < kVirtualMinSize || value > kVirtualMaxSize)
        return false;
    SimpleLockGuard guard(lock);
    width = value;
    return true;
}

bool SharedDeviceInfo::SetHeight(uint64_t value)
{
    if (value < kVirtualMinSize || value > kVirtualMaxSize)
        return false;
    SimpleLockGuard guard(lock);
    height = value;
    return true;
}

double SharedDeviceInfo::GetFrameRate()
{
    SimpleLockGuard guard(lock);
    return frame_rate;
}

void SharedDeviceInfo::SetFrameRate(double rate)
{
    // NaN fails both comparisons and ends up at the minimum.
    if (!(rate >= kVirtualMinFrameRate))
        rate = kVirtualMinFrameRate;
    else if (rate > kVirtualMaxFrameRate)
        rate = kVirtualMaxFrameRate;
    SimpleLockGuard guard(lock);
    frame_rate = rate;
}

uint64_t SharedDeviceInfo::GetBallSize()
{
    SimpleLockGuard guard(lock);
    return ball_size;
}

void SharedDeviceInfo::SetBallSize(uint64_t size)
{
    // The ball must fit the smallest image the scene accepts.
    if (size == 0 || size > kVirtualMinSize)
        return;
    SimpleLockGuard guard(lock);
    ball_size = size;
}

void SharedDeviceInfo::SetFancyBallStatus(bool fancy)
{
    SimpleLockGuard guard(lock);
    fancy_ball = fancy;
}

uint32_t SharedDeviceInfo::GetIntensityPixelFormat()
{
    SimpleLockGuard guard(lock);
    // Mono is tested before alpha, the same precedence as in BytesPerPixel, so the reported format
    // and the drawn pixel size agree.
    if (mono)
        return kPfncMono8;
    return alpha ? kPfncRGBa8 : kPfncRGB8;
}

void SharedDeviceInfo::SetIntensityPixelFormat(uint32_t pfnc)
{
    SimpleLockGuard guard(lock);
    // Each known format sets both flags under one lock, so mono and alpha are never true together
    // and no frame record sees half a change.
    switch (pfnc)
    {
    case kPfncRGB8:
        mono = false;
        alpha = false;
        break;
    case kPfncRGBa8:
        mono = false;
        alpha = true;
        break;
    case kPfncMono8:
        mono = true;
        alpha = false;
        break;
    default:
        break;
    }
}

bool SharedDeviceInfo::IsAcquiring()
{
    SimpleLockGuard guard(lock);
    return acquiring;
}

// Generates setters that assign one flag under the lock. The flag takes effect at the next
// AdvanceFrame: StopBall freezes the position while frames keep coming, and the Go commands set
// the direction of one axis only, until the next border turns it round.
#define KELVA_SCENE_SETTER(name, field, value)                                                               \
    void SharedDeviceInfo::name()                                                                            \
    {                                                                                                        \
        SimpleLockGuard guard(lock);                                                                         \
        field = value;                                                                                       \
    }
KELVA_SCENE_SETTER(StartAcquisition, acquiring, true)
KELVA_SCENE_SETTER(StopAcquisition, acquiring, false)
KELVA_SCENE_SETTER(ChangeColor, colour_change_pending, true)
KELVA_SCENE_SETTER(StopBall, ball_moving, false)
KELVA_SCENE_SETTER(PlayBall, ball_moving, true)
KELVA_SCENE_SETTER(GoLeft, moving_right, false)
KELVA_SCENE_SETTER(GoRight, moving_right, true)
KELVA_SCENE_SETTER(GoUp, moving_down, false)
KELVA_SCENE_SETTER(GoDown, moving_down, true)
#undef KELVA_SCENE_SETTER

AcquiredSceneConfig_ SharedDeviceInfo::GetMaxSceneConfig() const
{
    // Uses constants only and so takes no lock. With alpha set, BytesPerPixel gives 4, and 800 x
    // 800 x 4 equals kVirtualClearSize.
    AcquiredSceneConfig_ record;
    record.width = kVirtualMaxSize;
    record.height = kVirtualMaxSize;
    record.alpha = true;
    record.container = true;
    return record;
}

namespace
{

// Sleeps the whole period, resuming after interruptions by signals.
void SleepMilliseconds(long ms)
{
    // Split because tv_nsec must stay below one billion: 1000 ms becomes 1 s and 0 ns, 50 ms
    // becomes 0 s and 50000000 ns.
    timespec remaining{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the time left in its second argument. Passing
    // the same variable twice makes the next round sleep only that remainder.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

} // namespace

bool SharedDeviceInfo::GetNextImage(AcquiredSceneConfig_& record)
{
    // Whole milliseconds, rounded down: 20 frames per second gives 50 ms, 60 gives 16.
    // GetFrameRate releases the lock before the sleep, so register accesses are not held up for a
    // whole period. The pause also happens while not acquiring, which keeps a polling caller from
    // spinning.
    const long period = static_cast<long>(1000.0 / GetFrameRate());
    if (period > 0)
        SleepMilliseconds(period);
    return AdvanceFrame(record);
}

bool SharedDeviceInfo::AdvanceFrame(AcquiredSceneConfig_& record)
{
    SimpleLockGuard guard(lock);
    // Returns before anything is changed, so the record stays untouched and a pending colour
    // change waits for the first frame after the start.
    if (!acquiring)
        return false;
    bool colour_change = colour_change_pending;
    if (ball_moving)
    {
        // Cannot wrap below zero, since ball_size is at most 100 and both dimensions are at least
        // 100. By default the limit is 400 - 40 = 360.
        const uint64_t maxX = width - ball_size;
        const uint64_t maxY = height - ball_size;
        if (ball_x == 0)
        {
            moving_right = true;
            colour_change = true;
        }
        // Compares with <= because a smaller image can leave the ball beyond the new limit; it is
        // then set back to the border. With a limit of 360, a ball at 360 turns round and this
        // frame shows it at 359.
        if (maxX <= ball_x)
        {
            ball_x = maxX;
            moving_right = false;
            colour_change = true;
        }
        if (ball_y == 0)
        {
            moving_down = true;
            colour_change = true;
        }
        if (maxY <= ball_y)
        {
            ball_y = maxY;
            moving_down = false;
            colour_change = true;
        }
        // The border checks come first so that the step leads away from the border. They also
        // override a Go command that points outwards. From the initial position (1, 40) the first
        // frame shows (2, 41).
        ball_x = moving_right ? ball_x + 1 : ball_x - 1;
        ball_y = moving_down ? ball_y + 1 : ball_y - 1;
    }
    record.width = width;
    record.height = height;
    record.ball_size = ball_size;
    record.ball_x = ball_x;
    record.ball_y = ball_y;
    record.mono = mono;
    record.alpha = alpha;
    record.fancy_ball = fancy_ball;
    record.container = container;
    record.colour_change = colour_change;
    // Cleared only once the request has been copied into a record, so one ChangeColor marks
    // exactly one frame. Several requests before that frame merge into one.
    colour_change_pending = false;
    return true;
}

namespace
{

// "KELVA" in block capitals, 12 rows high, strokes two pixels thick, one blank column between
// letters; 38 columns in all (ball columns 1 to 38).
const char* const kLetterK[12] = {"XX...XX", "XX..XX.", "XX..XX.", "XX.XX..", "XXXX...", "XXX....",
                                  "XXX....", "XXXX...", "XX.XX..", "XX..XX.", "XX..XX.", "XX...XX"};
const char* const kLetterE[12] = {"XXXXXX", "XXXXXX", "XX....", "XX....", "XX....", "XXXXX.",
                                  "XXXXX.", "XX....", "XX....", "XX....", "XXXXXX", "XXXXXX"};
const char* const kLetterL[12] = {"XX....", "XX....", "XX....", "XX....", "XX....", "XX....",
                                  "XX....", "XX....", "XX....", "XX....", "XXXXXX", "XXXXXX"};
const char* const kLetterV[12] = {"XX....XX", "XX....XX", "XX....XX", ".XX..XX.", ".XX..XX.", ".XX..XX.",
                                  ".XX..XX.", "..XXXX..", "..XXXX..", "..XXXX..", "...XX...", "...XX..."};
const char* const kLetterA[12] = {"..XXX..", ".XX.XX.", "XX...XX", "XX...XX", "XX...XX", "XX...XX",
                                  "XXXXXXX", "XXXXXXX", "XX...XX", "XX...XX", "XX...XX", "XX...XX"};
// Drawing order from left to right. The widths 7, 6, 6, 8 and 7 plus four blank columns make the
// 38 columns.
const char* const* const kLetters[5] = {kLetterK, kLetterE, kLetterL, kLetterV, kLetterA};

bool OnLetterStroke(int row, int column)
{
    // row 0..11, column 0..37 within the text band
    for (const char* const* letter : kLetters)
    {
        // The first row stands for the whole letter, so all 12 rows of a letter must have the same
        // length.
        const int width = static_cast<int>(std::strlen(letter[0]));
        if (column < width)
            return letter[row][column] == 'X';
        // Makes the column relative to the next letter. Column 8 becomes 8 - 8 = 0, the left edge
        // of E, while column 7 becomes -1, the gap after K.
        column -= width + 1;
        if (column < 0)
            return false; // the blank column between letters
    }
    return false;
}

} // namespace

uint32_t GetColorOnIndex(int row, int column, uint32_t colour)
{
    // The two stripes have green in columns 0 to 12, white in 13 to 25 and red from 26 on. The
    // demo program finds the ball by this green, so it depends on both the colour and the row.
    if ((row >= 8 && row <= 13) || (row >= 28 && row <= 33))
    {
        if (column <= 12)
            return 0x33CC33;
        if (column <= 25)
            return 0xFFFFFF;
        return 0x0024D2;
    }
    // These bounds keep the index into the 12-row letter tables valid: row 15 maps to letter row 0
    // and row 26 to row 11. A 40-pixel ball keeps one blank column on either side of the text.
    if (row >= 15 && row <= 26 && column >= 1 && column <= 38)
        return OnLetterStroke(row - 15, column - 1) ? colour : 1;
    return 1;
}

uint64_t FillMainPayload(unsigned char* buffer, const AcquiredSceneConfig_& record, uint32_t colour,
                         uint64_t frameNumber)
{
    // Clears the maximum area whatever the record's size, so even a 100 x 100 Mono8 frame needs a
    // buffer of at least 2560000 bytes. This gives the black background and removes the previous
    // ball.
    std::memset(buffer, 0, kVirtualClearSize);
    const uint64_t bpp = BytesPerPixel(record);
    const uint64_t size = record.width * record.height * bpp;
    // A record the scene could not have produced draws nothing rather than outside the buffer.
    if (size > kVirtualClearSize)
        return 0;
    const uint64_t b = record.ball_size;
    for (uint64_t c = 0; c < b; ++c)
    {
        const uint64_t x = record.ball_x + c;
        // Reached when the image was shrunk while the ball stood still. Later columns lie still
        // further right, so the loop can end.
        if (x >= record.width)
            break;
        for (uint64_t r = 0; r < b; ++r)
        {
            const uint64_t y = record.ball_y + r;
            if (y >= record.height)
                break;
            // Leaves out every other 4 x 4 tile, and the frame number swaps the two sets. Tile (0,
            // 1) is skipped in frame 0 and drawn in frame 1.
            if (record.fancy_ball && ((r / 4) + (c / 4) + frameNumber) % 2 == 1)
                continue;
            // Rows are packed without padding. In a 400-pixel-wide RGB8 image, the pixel at x 2, y
            // 41 starts at byte (41 * 400 + 2) * 3 = 49206.
            unsigned char* pixel = buffer + (y * record.width + x) * bpp;
            // RGBa8 frames show a plain square in the frame colour; only RGB8 and Mono8 go through
            // the logo lookup below.
            if (record.alpha && !record.mono)
            {
                pixel[0] = static_cast<unsigned char>(colour);
                pixel[1] = static_cast<unsigned char>(colour >> 8);
                pixel[2] = static_cast<unsigned char>(colour >> 16);
                pixel[3] = static_cast<unsigned char>(colour >> 24);
                continue;
            }
            const uint32_t value = GetColorOnIndex(static_cast<int>(r), static_cast<int>(c), colour);
            if (value == 1)
                continue;
            // Mono8 keeps just the lowest byte, the red component: the green stripe becomes 0x33
            // and the red one 0xD2.
            pixel[0] = static_cast<unsigned char>(value);
            if (!record.mono)
            {
                pixel[1] = static_cast<unsigned char>(value >> 8);
                pixel[2] = static_cast<unsigned char>(value >> 16);
            }
        }
    }
    return size;
}

} // namespace Kelva
} // namespace GenTLCore
