// Bilinear demosaicing of 8-bit Bayer images into RGB8 in one pass, with the arithmetic and
// the border rule of the pixel library's bilinear method, so the bytes are the same:
// interior pixels from their 3 x 3 neighbourhood (two-sample means rounded half up, four-sample
// means (sum + 2) >> 2), the first and last column and row copied from their inner neighbours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kelva
{

// Colour (0 red, 1 green, 2 blue) at even/odd row and column of the mosaic.
struct BayerColours
{
    int at[2][2];
};

// True when this processor runs the vector kernel; otherwise callers keep the pixel library.
bool BayerBilinear8Available();

// Writes width x height RGB8 pixels (3 bytes each, no row padding) from width x height samples.
// Needs width and height of at least 3; false (nothing written) otherwise or when the kernel is
// not available.
bool DemosaicBayerBilinear8(const uint8_t* source, size_t width, size_t height, const BayerColours& colours,
                            uint8_t* destination);

} // namespace Kelva
