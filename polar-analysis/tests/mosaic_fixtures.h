// Synthetic polarizer mosaics and an independent statement of the mosaic geometry, written
// from positions and angles rather than from the library's kernel codes.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace mosaic
{

// Angle (0 = 0 deg, 1 = 45, 2 = 90, 3 = 135) at [row parity][column parity] per pattern.
inline int angleAt(int pattern, int row, int col)
{
    static const int table[4][2][2] = {
        {{2, 1}, {3, 0}}, // 00: 90 45 / 135 0
        {{1, 2}, {0, 3}}, // 01: 45 90 / 0 135
        {{3, 0}, {2, 1}}, // 10: 135 0 / 90 45
        {{0, 3}, {1, 2}}, // 11: 0 135 / 45 90
    };
    return table[pattern][row & 1][col & 1];
}

enum class Scene
{
    Uniform,
    OneAngleLit,
    HorizontalRamp,
    VerticalRamp,
    Random
};

inline const char* sceneName(Scene s)
{
    switch (s)
    {
    case Scene::Uniform:
        return "uniform";
    case Scene::OneAngleLit:
        return "one-angle-lit";
    case Scene::HorizontalRamp:
        return "horizontal-ramp";
    case Scene::VerticalRamp:
        return "vertical-ramp";
    case Scene::Random:
        return "random";
    }
    return "?";
}

constexpr int kLit = 200, kDark = 10, kUniform = 77;

// litAngle only matters for OneAngleLit. Depth is CV_8U or CV_16U; 16-bit scenes use 12-bit
// values so that sums of four stay far from overflow in the narrow types.
inline cv::Mat makeScene(Scene scene, int rows, int cols, int depth, int pattern, int litAngle,
                         unsigned seed = 7)
{
    cv::Mat raw(rows, cols, CV_MAKETYPE(depth, 1));
    const int scale = depth == CV_8U ? 1 : 16;
    cv::RNG rng(seed);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            int v = 0;
            switch (scene)
            {
            case Scene::Uniform:
                v = kUniform * scale;
                break;
            case Scene::OneAngleLit:
                v = (angleAt(pattern, y, x) == litAngle ? kLit : kDark) * scale;
                break;
            case Scene::HorizontalRamp:
                v = (4 * x) % 250 * scale;
                break;
            case Scene::VerticalRamp:
                v = (6 * y) % 250 * scale;
                break;
            case Scene::Random:
                v = rng.uniform(0, depth == CV_8U ? 256 : 4096);
                break;
            }
            if (depth == CV_8U)
                raw.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(v);
            else
                raw.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(v);
        }
    return raw;
}

inline int sample(const cv::Mat& raw, int y, int x)
{
    return raw.depth() == CV_8U ? raw.at<std::uint8_t>(y, x) : raw.at<std::uint16_t>(y, x);
}

inline double valueAt(const cv::Mat& m, int y, int x)
{
    switch (m.depth())
    {
    case CV_8U:
        return m.at<std::uint8_t>(y, x);
    case CV_16U:
        return m.at<std::uint16_t>(y, x);
    case CV_32F:
        return m.at<float>(y, x);
    default:
        return m.at<double>(y, x);
    }
}

// Expected component `angle` at output (i, j), per method, from the definitions:
//  None: the sample of that angle in cell (i, j);
//  NearestNeighbour: the sample of that angle in the 2 x 2 window whose top-left is (i, j);
//  Bilinear: centre (i+1, j+1); the mean (truncated) of the samples of that angle in its 3 x 3
//            neighbourhood (1, 2 or 4 of them);
//  WeightedBilinear: centre (i+2, j+2); w1 times the nearest sample of the angle plus w2 times
//            the sum of the two further ones, per the neighbourhood of its position relative to
//            the centre.
inline double expected(const cv::Mat& raw, int method, int pattern, int angle, int i, int j)
{
    switch (method)
    {
    case 0:
        for (int dr = 0; dr < 2; ++dr)
            for (int dc = 0; dc < 2; ++dc)
                if (angleAt(pattern, dr, dc) == angle)
                    return sample(raw, 2 * i + dr, 2 * j + dc);
        break;
    case 1:
        for (int y = i; y < i + 2; ++y)
            for (int x = j; x < j + 2; ++x)
                if (angleAt(pattern, y, x) == angle)
                    return sample(raw, y, x);
        break;
    case 2:
    {
        std::uint32_t sum = 0, count = 0;
        for (int y = i; y < i + 3; ++y)
            for (int x = j; x < j + 3; ++x)
                if (angleAt(pattern, y, x) == angle)
                    sum += sample(raw, y, x), ++count;
        return count == 1 ? sum : count == 2 ? sum >> 1 : sum >> 2;
    }
    case 3:
    {
        const int cy = i + 2, cx = j + 2;
        int near[2], far1[2], far2[2];
        if (angleAt(pattern, cy, cx) == angle)
        {
            near[0] = cy, near[1] = cx, far1[0] = cy - 2, far1[1] = cx, far2[0] = cy, far2[1] = cx - 2;
        }
        else if (angleAt(pattern, cy, cx - 1) == angle)
        { // horizontal neighbour position
            near[0] = cy, near[1] = cx - 1, far1[0] = cy - 2, far1[1] = cx - 1, far2[0] = cy,
            far2[1] = cx + 1;
        }
        else if (angleAt(pattern, cy - 1, cx) == angle)
        { // vertical neighbour position
            near[0] = cy - 1, near[1] = cx, far1[0] = cy + 1, far1[1] = cx, far2[0] = cy - 1,
            far2[1] = cx - 2;
        }
        else
        { // diagonal position
            near[0] = cy - 1, near[1] = cx - 1, far1[0] = cy + 1, far1[1] = cx - 1, far2[0] = cy - 1,
            far2[1] = cx + 1;
        }
        const float a = 0.4086f * static_cast<float>(sample(raw, near[0], near[1]));
        const float b =
            0.2957f * static_cast<float>(sample(raw, far1[0], far1[1]) + sample(raw, far2[0], far2[1]));
        return a + b;
    }
    }
    return -1;
}

} // namespace mosaic
