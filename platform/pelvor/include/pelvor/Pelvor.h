/* Pixel library: unpacking of 10- and 12-bit packed formats and Bayer demosaicing.
 *
 * Every function returns a PelvorStatus (0 on success) and never throws. Sizes follow from
 * width x height and the format; buffers are the caller's.
 *
 * Packed layouts (pixels in row order, LSB-aligned 16-bit output in host byte order):
 *   Mono10p / Mono12p: little-endian bit stream, LSB first (4 pixels in 5 bytes, 2 in 3).
 *   Mono10Packed / Mono12Packed: per pixel pair 3 bytes: the high bits of pixel 0, one byte
 *   with the low bits of both (pixel 0 in the low half, pixel 1 in the high half), the high
 *   bits of pixel 1.
 * linePadding: bytes that end every source row. 0 means the image is one continuous stream;
 * otherwise every row starts on a byte boundary and occupies its packed bytes plus the padding.
 */
#ifndef KELVA_PELVOR_H
#define KELVA_PELVOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(KELVA_PELVOR_BUILD)
#define PELVOR_API __attribute__((visibility("default")))
#else
#define PELVOR_API
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    enum PelvorStatus
    {
        PELVOR_OK = 0,
        PELVOR_INVALID_ARGUMENT = 1, /* null buffer for a non-empty image, negative or odd padding */
        PELVOR_BAD_SIZE = 2,         /* size overflow, or too small to demosaic (under 3 x 3) */
        PELVOR_BAD_ALGORITHM = 3,    /* algorithm outside 0..2 */
        PELVOR_INTERNAL_ERROR = 4    /* allocation or other failure inside the library */
    };

    /* Demosaicing algorithms: 0 bilinear, 1 edge-aware, 2 variable number of gradients (for
     * 16-bit samples the library's own; its two-pixel border is bilinear). Borders are handled by
     * the library. */
    enum PelvorDemosaicingAlgorithm
    {
        PELVOR_BILINEAR = 0,
        PELVOR_EDGE_AWARE = 1,
        PELVOR_VNG = 2
    };

    PELVOR_API int UnpackMono10P(const uint8_t* src, size_t width, size_t height, int linePadding,
                                 uint8_t* dst);
    PELVOR_API int UnpackMono10Packed(const uint8_t* src, size_t width, size_t height, int linePadding,
                                      uint8_t* dst);
    PELVOR_API int UnpackMono12P(const uint8_t* src, size_t width, size_t height, int linePadding,
                                 uint8_t* dst);
    PELVOR_API int UnpackMono12Packed(const uint8_t* src, size_t width, size_t height, int linePadding,
                                      uint8_t* dst);

    /* 8-bit Bayer to RGB8 (3 bytes per pixel, red first). The name gives the colours of the first
     * two pixels of the first row. */
    PELVOR_API int DemosaicBayerGR8(const uint8_t* src, size_t width, size_t height, uint8_t* dst,
                                    int algorithm);
    PELVOR_API int DemosaicBayerRG8(const uint8_t* src, size_t width, size_t height, uint8_t* dst,
                                    int algorithm);
    PELVOR_API int DemosaicBayerGB8(const uint8_t* src, size_t width, size_t height, uint8_t* dst,
                                    int algorithm);
    PELVOR_API int DemosaicBayerBG8(const uint8_t* src, size_t width, size_t height, uint8_t* dst,
                                    int algorithm);

    /* 16-bit (10- or 12-bit values) BayerRG to RGB10/RGB12: 3 x 16 bits per pixel. */
    PELVOR_API int DemosaicBayerRG10(const uint8_t* src, size_t width, size_t height, int linePadding,
                                     uint8_t* dst, int algorithm);
    PELVOR_API int DemosaicBayerRG12(const uint8_t* src, size_t width, size_t height, int linePadding,
                                     uint8_t* dst, int algorithm);

    /* Bytes a packed source of this geometry occupies (bitsPerPixel 10 for Mono10p, 12 for
     * Mono12p, Mono10Packed and Mono12Packed); 0 on overflow or bad arguments. */
    PELVOR_API size_t PelvorPackedImageSize(size_t width, size_t height, int linePadding, int bitsPerPixel);

#ifdef __cplusplus
}
#endif

#endif
