// Synthetic polarizer mosaics with known per-angle intensities, for the polarization tests.
#pragma once

#include <PfncFormat.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <string>

namespace imaging_test
{

// Polarizer angle index (0 = 0 degrees .. 3 = 135 degrees) at TL, TR, BL, BR of a cell per
// pattern 00, 01, 10, 11.
inline const int kCellAngles[4][4] = {{2, 1, 3, 0}, {1, 2, 0, 3}, {3, 0, 2, 1}, {0, 3, 1, 2}};

// The Bayer colour (0 R, 1 G, 2 B) of cell (row, col) for a layout named by its first row.
inline int CellColour(const std::string& layout, int row, int col)
{
    struct Entry
    {
        const char* name;
        int colours[2][2];
    };
    static const Entry layouts[] = {
        {"RG", {{0, 1}, {1, 2}}}, {"BG", {{2, 1}, {1, 0}}}, {"GB", {{1, 2}, {0, 1}}}, {"GR", {{1, 0}, {2, 1}}}};
    for (const Entry& entry : layouts)
        if (layout == entry.name)
            return entry.colours[row % 2][col % 2];
    return -1;
}

// value(cellRow, cellCol, angleIndex) for every pixel of a rows x cols mosaic of `type`.
inline cv::Mat MakeMosaic(int rows, int cols, int pattern, int type,
                          const std::function<double(int, int, int)>& value)
{
    cv::Mat raw(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
            const int angle = kCellAngles[pattern][(r % 2) * 2 + (c % 2)];
            const double v = value(r / 2, c / 2, angle);
            if (type == CV_8UC1)
                raw.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(v);
            else
                raw.at<uint16_t>(r, c) = cv::saturate_cast<uint16_t>(v);
        }
    return raw;
}

inline PfncFormat FormatNamed(const std::string& name)
{
    PfncFormat format = PfncFormat::InvalidPixelFormat;
    kelva::pfnc::FindPixelFormat(name, format);
    return format;
}

inline const char* PatternDigits(int pattern)
{
    static const char* digits[] = {"00", "01", "10", "11"};
    return digits[pattern];
}

// The Bayer layout that turns with the pattern in the Polarized Bayer formats.
inline const char* BayerOfPattern(int pattern)
{
    static const char* layouts[] = {"RG", "GR", "GB", "BG"};
    return layouts[pattern];
}

// A scene of known Stokes parameters: I(theta) = S0 / 2 * (1 + p cos(2 (theta - phi))).
struct Scene
{
    double s0, dolp, aolpDegrees;
    double Intensity(int angleIndex) const
    {
        const double theta = angleIndex * 45.0 * CV_PI / 180.0, phi = aolpDegrees * CV_PI / 180.0;
        return std::round(s0 / 2 * (1 + dolp * std::cos(2 * (theta - phi))));
    }
};

} // namespace imaging_test
