/* Images, polarization and defect detection through the C header, compiled as C, on synthetic
 * images. */
#include "CCheck.h"

#include <math.h>
#include <stdlib.h>

/* Bits 16 to 23 of a PFNC code give the bits one pixel occupies: 0x08 is 8 for MONO8, 0x10 is 16
   for MONO10 and MONO12, 0x0A is 10 for the packed MONO10P and 0x20 is 32 for DATA32F. Buffer
   sizes and byte-wise reads below depend on these widths. */
#define MONO8 ((PfncFormat)0x01080001u)
#define MONO10 ((PfncFormat)0x01100003u)
#define MONO10P ((PfncFormat)0x010A0046u)
#define MONO12 ((PfncFormat)0x01100005u)
#define DATA32F ((PfncFormat)0x0120011Cu)
#define POLARIZED11_MONO8 ((PfncFormat)0x81080003u) /* 2x2 cell: 0 135 / 45 90 degrees */

int kc_images(char* why, size_t n)
{
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    /* 4 x 2 pixels at 10 bits make 80 bits, so the packed image needs exactly 10 bytes. */
    uint8_t packed[10] = {0};
    /* The sentinel is the address of a parameter: not NULL and no image. It is merely compared,
       never dereferenced, and shows whether a failing call wrote to its output. */
    ImageHandle image = NULL, clone = NULL, unpacked = NULL, sentinel = (ImageHandle)&n, out;
    NodeHandle chunk = (NodeHandle)&n;
    size_t value = 0;
    PfncFormat format = 0;
    bool flag = true;
    uint8_t* data = NULL;
    uint64_t u = 1;

    KC_OK(CreateImage(pixels, 4, 2, MONO8, &image));
    pixels[0] = 99; /* the image holds its own copy */
    KC_OK(IMG_GetWidth(image, &value));
    KC_CHECK(value == 4);
    KC_OK(IMG_GetHeight(image, &value));
    KC_CHECK(value == 2);
    KC_OK(IMG_GetPixelFormat(image, &format));
    KC_CHECK(format == MONO8);
    KC_OK(IMG_GetPayloadSize(image, &value));
    KC_CHECK(value == 8);
    KC_OK(IMG_GetBytesFilled(image, &value));
    KC_OK(IMG_GetOffsetX(image, &value));
    KC_OK(IMG_GetOffsetY(image, &value));
    KC_OK(IMG_GetPaddingX(image, &value));
    KC_OK(IMG_GetPaddingY(image, &value));
    KC_OK(IMG_GetFrameID(image, &u));
    KC_OK(IMG_GetTimestamp(image, &u));
    KC_OK(IMG_IsIncomplete(image, &flag));
    KC_CHECK(!flag);
    flag = true;
    KC_OK(IMG_HasChunkData(image, &flag));
    KC_CHECK(!flag);
    KC_OK(IMG_GetData(image, &data));
    KC_CHECK(data != NULL && data[0] == 1 && data[7] == 8);
    KC_OK(IMG_GetChunkNode(image, "ChunkFrameID", &chunk));
    KC_CHECK(chunk == NULL); /* a free image has no chunks */

    KC_OK(IMG_Clone(image, &clone));
    KC_CHECK(clone != image);
    KC_OK(IMG_Dispose(image));
    /* data still points at the pixels of the disposed original, so it has to be fetched again from
       the clone before the comparison. */
    KC_OK(IMG_GetData(clone, &data));
    KC_CHECK(data[0] == 1 && data[7] == 8);
    KC_OK(IMG_Dispose(clone));

    /* conversion: Mono10p to Mono10 exists, Mono10 to Mono12 does not */
    KC_OK(CreateImage(packed, 4, 2, MONO10P, &image));
    KC_OK(IMG_Convert(image, MONO10, &unpacked));
    KC_OK(IMG_GetWidth(unpacked, &value));
    KC_CHECK(value == 4);
    KC_OK(IMG_GetPixelFormat(unpacked, &format));
    KC_CHECK(format == MONO10);
    out = sentinel;
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, IMG_Convert(unpacked, MONO12, &out));
    KC_CHECK(out == sentinel);
    KC_OK(IMG_Dispose(unpacked));
    KC_OK(IMG_Dispose(image));
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, CreateImage(NULL, 4, 2, MONO8, &out));
    KC_CHECK(out == sentinel);
    return 0;
}

/* A polarized mosaic whose cells hold p0, p45, p90, p135 at their angles' positions. */
static ImageHandle mosaic(size_t width, size_t height, uint8_t p0, uint8_t p45, uint8_t p90, uint8_t p135)
{
    /* One byte per pixel. With the values (100, 50, 0, 50) used below, even rows read 100 50 100
       50 and odd rows 50 0 50 0. The caller owns the returned image; NULL means that the
       allocation or CreateImage failed. */
    uint8_t* bytes = (uint8_t*)malloc(width * height);
    ImageHandle image = NULL;
    size_t x, y;
    if (!bytes)
        return NULL;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x)
            bytes[y * width + x] = (y % 2 == 0) ? (x % 2 == 0 ? p0 : p135) : (x % 2 == 0 ? p45 : p90);
    if (CreateImage(bytes, width, height, POLARIZED11_MONO8, &image) != 0)
        image = NULL;
    /* The buffer can go at once since the image has its own copy of the pixels, as kc_images
       checks. */
    free(bytes);
    return image;
}

/* Every pixel of a Data32f image is near expected. */
static int uniform_float(ImageHandle image, double expected, double tolerance)
{
    size_t width = 0, height = 0, i;
    PfncFormat format = 0;
    uint8_t* data = NULL;
    /* A non-zero status counts as failure, and the chain stops at the first one. An unexpected
       format or an empty image also gives 0, so the loop below can't pass by comparing no pixels
       at all. */
    if (IMG_GetWidth(image, &width) || IMG_GetHeight(image, &height) || IMG_GetPixelFormat(image, &format) ||
        IMG_GetData(image, &data) || format != DATA32F || width == 0 || height == 0)
        return 0;
    for (i = 0; i < width * height; ++i)
    {
        float v;
        /* data is a byte pointer with no promised float alignment; memcpy reads the four bytes of
           pixel i without an unaligned access. The offset 4 * i takes rows to follow one another
           without padding. */
        memcpy(&v, data + 4 * i, sizeof v);
        if (fabs(v - expected) > tolerance)
            return 0;
    }
    return 1;
}

/* Compares width * height bytes without asking for the format, so it suits images with one byte
   per pixel, such as the extracted components. */
static int uniform_byte(ImageHandle image, uint8_t expected)
{
    size_t width = 0, height = 0, i;
    uint8_t* data = NULL;
    if (IMG_GetWidth(image, &width) || IMG_GetHeight(image, &height) || IMG_GetData(image, &data) || width == 0)
        return 0;
    for (i = 0; i < width * height; ++i)
        if (data[i] != expected)
            return 0;
    return 1;
}

/* Walks the chain from raw mosaic to components, Stokes images and derived products, then feeds
   bad input. Because the scene is uniform, one expected number describes a whole image. */
int kc_polarization(char* why, size_t n)
{
    /* (P0, P45, P90, P135) = (100, 50, 0, 50): S0 100, S1 100, S2 0, DoLP 1, AoLP 0 */
    ImageHandle raw = mosaic(8, 6, 100, 50, 0, 50);
    ImageHandle plain = NULL, single = NULL, s0 = NULL, image = NULL, quadrants = NULL;
    ImageHandle sentinel = (ImageHandle)&n, out = sentinel;
    KelvaC_PolarComponents components, untouched;
    KelvaC_StokesVectors stokes, keep;
    size_t width = 0, height = 0;
    uint8_t zero[48] = {0};
    KC_CHECK(raw != NULL);

    KC_OK(ExtractPolarComponent(raw, KELVAC_P0, KELVAC_DEMOSAIC_NONE, &single));
    KC_OK(IMG_GetWidth(single, &width));
    KC_OK(IMG_GetHeight(single, &height));
    /* Without demosaicing each 2x2 cell yields one pixel per angle: 8 / 2 = 4 wide and 6 / 2 = 3
       high. */
    KC_CHECK(width == 4 && height == 3);
    KC_CHECK(uniform_byte(single, 100));
    KC_OK(IMG_Dispose(single));

    KC_OK(ExtractAllPolarComponents(raw, KELVAC_DEMOSAIC_NONE, &components));
    KC_CHECK(components.P0 && components.P45 && components.P90 && components.P135);
    KC_CHECK(components.P0 != components.P45 && components.P90 != components.P135);
    KC_CHECK(uniform_byte(components.P45, 50) && uniform_byte(components.P90, 0) &&
             uniform_byte(components.P135, 50));

    /* The usual definitions give S0 = P0 + P90 = 100 + 0, S1 = P0 - P90 = 100 - 0 and S2 = P45 -
       P135 = 50 - 50 = 0. */
    KC_OK(ComputeStokesS0(&components, &s0));
    KC_CHECK(uniform_float(s0, 100.0, 1e-4));
    KC_OK(IMG_Dispose(s0));
    KC_OK(ComputeStokesS1(&components, &image));
    KC_CHECK(uniform_float(image, 100.0, 1e-4));
    KC_OK(IMG_Dispose(image));
    KC_OK(ComputeStokesS2(&components, &image));
    KC_CHECK(uniform_float(image, 0.0, 1e-4));
    KC_OK(IMG_Dispose(image));

    KC_OK(ComputeAllStokes(&components, &stokes));
    /* the components stay the caller's and valid: dispose them, the Stokes images live on */
    KC_OK(IMG_Dispose(components.P0));
    KC_OK(IMG_Dispose(components.P45));
    KC_OK(IMG_Dispose(components.P90));
    KC_OK(IMG_Dispose(components.P135));
    KC_CHECK(uniform_float(stokes.S0, 100.0, 1e-4) && uniform_float(stokes.S1, 100.0, 1e-4) &&
             uniform_float(stokes.S2, 0.0, 1e-4));
    /* DoLP is sqrt(S1 * S1 + S2 * S2) / S0 = 100 / 100 = 1; AoLP is half the angle of (S1, S2) =
       (100, 0), so 0. */
    KC_OK(ComputeDoLP(&stokes, &image));
    KC_CHECK(uniform_float(image, 1.0, 1e-5));
    KC_OK(IMG_Dispose(image));
    KC_OK(ComputeAoLP(&stokes, &image));
    KC_CHECK(uniform_float(image, 0.0, 0.3));
    KC_OK(IMG_Dispose(image));
    KC_OK(ComputeIntensity(&stokes, POLARIZED11_MONO8, &image));
    /* The format given to the call selects the divisor: S0 of 100 over the 8-bit full scale of 255
       is about 0.392. */
    KC_CHECK(uniform_float(image, 100.0 / 255.0, 1e-5));
    KC_OK(IMG_Dispose(image));
    /* no divisor for plain Mono8: logical error, nothing handed out */
    out = sentinel;
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, ComputeIntensity(&stokes, MONO8, &out));
    KC_CHECK(out == sentinel);

    /* the one-call products equal the chain */
    KC_OK(InstantComputeDoLP(raw, KELVAC_DEMOSAIC_NONE, &image));
    KC_CHECK(uniform_float(image, 1.0, 1e-5));
    KC_OK(IMG_Dispose(image));
    KC_OK(InstantComputeAoLP(raw, KELVAC_DEMOSAIC_NONE, &image));
    KC_CHECK(uniform_float(image, 0.0, 0.3));
    KC_OK(IMG_Dispose(image));
    KC_OK(InstantComputeIntensity(raw, KELVAC_DEMOSAIC_NONE, &image));
    KC_CHECK(uniform_float(image, 100.0 / 255.0, 1e-5));
    KC_OK(IMG_Dispose(image));
    KC_OK(ComputePolarQuadrantsImage(raw, &quadrants));
    KC_OK(IMG_GetWidth(quadrants, &width));
    KC_CHECK(width == 8);
    KC_OK(IMG_Dispose(quadrants));
    KC_OK(IMG_Dispose(stokes.S0));
    KC_OK(IMG_Dispose(stokes.S1));
    KC_OK(IMG_Dispose(stokes.S2));

    /* a non-polarized image: failures leave outputs as the caller left them */
    KC_OK(CreateImage(zero, 8, 6, MONO8, &plain));
    untouched.P0 = untouched.P45 = untouched.P90 = untouched.P135 = sentinel;
    /* The old component handles were disposed above, so overwriting them loses nothing. Copying
       the whole struct gives memcmp a reference to compare with. */
    components = untouched;
    KC_STATUS(KELVAC_STATUS_LOGICAL_ERROR, ExtractAllPolarComponents(plain, KELVAC_DEMOSAIC_NONE, &components));
    KC_CHECK(memcmp(&components, &untouched, sizeof components) == 0);
    out = sentinel;
    KC_CHECK(ExtractPolarComponent(plain, KELVAC_P90, KELVAC_DEMOSAIC_BILINEAR, &out) != 0);
    KC_CHECK(out == sentinel);
    KC_CHECK(InstantComputeAoLP(plain, KELVAC_DEMOSAIC_NONE, &out) != 0 && out == sentinel);
    keep.S0 = keep.S1 = keep.S2 = sentinel;
    stokes = keep;
    components.P0 = components.P45 = components.P90 = components.P135 = NULL;
    KC_CHECK(ComputeAllStokes(&components, &stokes) != 0);
    KC_CHECK(memcmp(&stokes, &keep, sizeof stokes) == 0);
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, ComputeStokesS0(NULL, &out));
    KC_CHECK(out == sentinel);
    KC_OK(IMG_Dispose(plain));
    KC_OK(IMG_Dispose(raw));
    return 0;
}

enum
{
    DW = 40,
    DH = 30
};

/* 8-bit frames of small noise around level, with offsets at planted pixels. */
static void frame(uint8_t* bytes, unsigned* seed, int level, int leaky, int hotCold)
{
    int i;
    for (i = 0; i < DW * DH; ++i)
    {
        int v;
        *seed = *seed * 1103515245u + 12345u;
        /* The remainder 0 to 4 less 2 gives noise of -2 to +2, so level 20 yields 18 to 22. The
           upper bits are taken because the low bits of such a generator repeat after short
           periods. The seed lives with the caller, so successive frames differ while a rerun gives
           the same ones. */
        v = level + (int)((*seed >> 16) % 5) - 2;
        /* The index is row * DW + column: 3 * 40 + 5 = 125 is X 5, Y 3. In the same way 292 is X
           12, Y 7 and 1020 is X 20, Y 25, the coordinates expected in kc_defects. */
        if (i == 3 * DW + 5)
            v += leaky;
        if (i == 7 * DW + 12)
            v += hotCold;
        if (i == 25 * DW + 20)
            v -= hotCold;
        bytes[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

int kc_defects(char* why, size_t n)
{
    DefectDetectionHandle detector = NULL, second = NULL;
    uint8_t bytes[DW * DH];
    unsigned seed = 42;
    size_t count = 99, i;
    KelvaC_DefectivePixel pixel, keep;
    int sawHot = 0, sawCold = 0;

    KC_OK(CreateDefectDetection(DW, DH, KELVAC_DEPTH_8BIT, &detector));
    for (i = 0; i < 8; ++i)
    {
        /* In the dark frames X 5, Y 3 stands at about 80 against 20, and the hot and cold offsets
           are 0. In the gray frames it is about 180 against 120, the hot pixel about 190 and the
           cold one about 50. */
        frame(bytes, &seed, 20, 60, 0);
        KC_OK(DD_AccumulateDark(detector, bytes));
        frame(bytes, &seed, 120, 60, 70);
        KC_OK(DD_AccumulateGray(detector, bytes));
    }
    KC_OK(DD_FindLeaky(detector, 100, 6.0f));
    /* The count and index functions take no detector: they read the result list of the last
       successful search of their kind, which is why it can still be read after the detector is
       disposed. */
    KC_OK(DD_GetLeakyCount(&count));
    KC_CHECK(count == 1);
    KC_OK(DD_GetLeakyByIndex(0, &pixel));
    KC_CHECK(pixel.X == 5 && pixel.Y == 3 && pixel.Type == 0);
    KC_CHECK(memchr(pixel.TypeString, '\0', sizeof pixel.TypeString) != NULL);
    KC_CHECK(strcmp(pixel.TypeString, "Leaky") == 0);
    memset(&keep, 0x5A, sizeof keep);
    pixel = keep;
    KC_STATUS(KELVAC_STATUS_OTHER, DD_GetLeakyByIndex(1, &pixel));
    KC_CHECK(memcmp(&pixel, &keep, sizeof pixel) == 0);

    KC_OK(DD_FindHotNCold(detector, 100, 6.0f));
    KC_OK(DD_GetHotNColdCount(&count));
    /* X 5, Y 3 is also far brighter than its surroundings in the gray frames, yet it isn't
       expected in this list: just the hot and the cold pixel count. */
    KC_CHECK(count == 2);
    for (i = 0; i < count; ++i)
    {
        KC_OK(DD_GetHotNColdByIndex(i, &pixel));
        sawHot = sawHot || (pixel.X == 12 && pixel.Y == 7 && pixel.Type == 1 && strcmp(pixel.TypeString, "Hot") == 0);
        sawCold = sawCold || (pixel.X == 20 && pixel.Y == 25 && pixel.Type == 2);
    }
    KC_CHECK(sawHot && sawCold);

    /* a failing search keeps the previous list; the lists outlive their detector */
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, DD_FindHotNCold(detector, 100, -1.0f));
    KC_OK(DD_GetHotNColdCount(&count));
    KC_CHECK(count == 2);
    KC_STATUS(KELVAC_STATUS_INVALID_ARGUMENT, DD_AccumulateDark(detector, NULL));
    KC_OK(DD_Dispose(detector));
    KC_OK(DD_GetLeakyByIndex(0, &pixel));
    KC_CHECK(pixel.X == 5 && pixel.Y == 3);

    /* a search on another detector replaces the list of its kind; maxFound 0 empties it */
    KC_OK(CreateDefectDetection(DW, DH, KELVAC_DEPTH_8BIT, &second));
    KC_OK(DD_ResetDark(second));
    KC_OK(DD_ResetGray(second));
    /* No frame has been accumulated in this detector, and with a limit of 0 the search still
       succeeds and leaves an empty list. */
    KC_OK(DD_FindLeaky(second, 0, 6.0f));
    KC_OK(DD_GetLeakyCount(&count));
    KC_CHECK(count == 0);
    /* The leaky search leaves the other kind alone: these two entries still come from the first
       detector. */
    KC_OK(DD_GetHotNColdCount(&count));
    KC_CHECK(count == 2);
    KC_OK(DD_Dispose(second));
    return 0;
}
