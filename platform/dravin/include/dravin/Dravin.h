/* Defective-pixel finder: accumulates dark and grey frames of one sensor geometry and
 * reports leaky, hot and cold pixels.
 *
 * Frames: width x height samples in row order; depth 0 (8 bits) one byte per sample, depth 1
 * (10 bits) and 2 (12 bits) two bytes per sample, little-endian, LSB-aligned.
 *
 * Status: 0 success; otherwise the DpStatus of the refusal, one per cause (1 is the unsupported
 * pixel depth only). Every refused search reports a count of 0. The finder keeps per-pixel sums
 * only, never the frames.
 */
#ifndef KELVA_DRAVIN_H
#define KELVA_DRAVIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(KELVA_DRAVIN_BUILD)
#define DRAVIN_API __attribute__((visibility("default")))
#else
#define DRAVIN_API
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct DpFinder DpFinder;

    enum DpStatus
    {
        DP_OK = 0,
        DP_UNSUPPORTED_DEPTH = 1,
        DP_OUT_OF_MEMORY = 2,
        DP_BAD_GEOMETRY = 3,  /* width or height 0, or more than 2^31 pixels */
        DP_BAD_THRESHOLD = 4, /* not finite, or negative */
        DP_NULL_ARGUMENT = 5, /* finder, frame, count or (with a count above 0) rows */
        DP_WRONG_FRAME_SIZE = 6
    };
    enum DpPixelDepth
    {
        DP_DEPTH_8BIT = 0,
        DP_DEPTH_10BIT = 1,
        DP_DEPTH_12BIT = 2
    };
    enum DpDefectType
    {
        DP_LEAKY = 0,
        DP_HOT = 1,
        DP_COLD = 2
    };

    /* One finding; 32 bytes. text is owned by the library and lives as long as the process. */
    typedef struct DpResultRow
    {
        uint64_t x;       /* column */
        uint64_t y;       /* row */
        int32_t type;     /* DpDefectType */
        const char* text; /* "Leaky", "Hot" or "Cold" */
    } DpResultRow;

    DRAVIN_API int Dp_CreateDpFinder(size_t width, size_t height, int depth, DpFinder** finder);
    DRAVIN_API int Dp_DestroyDpFinder(DpFinder* finder);

    /* The frame is read in full: width x height samples of the finder's depth. */
    DRAVIN_API int Dp_AddDarkImage(DpFinder* finder, const uint8_t* frame);
    DRAVIN_API int Dp_AddGrayImage(DpFinder* finder, const uint8_t* frame);
    /* The same, refusing a frame whose byte count is not the finder's frame size. */
    DRAVIN_API int Dp_AddDarkImageSized(DpFinder* finder, const uint8_t* frame, size_t bytes);
    DRAVIN_API int Dp_AddGrayImageSized(DpFinder* finder, const uint8_t* frame, size_t bytes);
    DRAVIN_API size_t Dp_GetFrameSize(const DpFinder* finder);

    DRAVIN_API int Dp_ResetDarkData(DpFinder* finder);
    DRAVIN_API int Dp_ResetGrayData(DpFinder* finder);

    /* *count: in, the rows available; out, the rows filled (never more). threshold: distance
     * from the typical pixel in robust standard deviations, finite and not negative. Rows come
     * in row-major pixel order. */
    DRAVIN_API int Dp_FindLeaky(DpFinder* finder, DpResultRow* rows, size_t* count, float threshold);
    DRAVIN_API int Dp_FindHotNCold(DpFinder* finder, DpResultRow* rows, size_t* count, float threshold);

#ifdef __cplusplus
}
#endif

#endif
