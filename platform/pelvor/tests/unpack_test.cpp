// Unpacking: every kernel variant against hand-made bytes and against values packed here,
// with the packed data ending right before an unreadable page so that any over-read faults.
#include "pelvor/Pelvor.h"

#include "../src/unpack_kernels.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using pelvor::detail::UnpackKernels;
using pelvor::detail::UnpackRun;

// The enumerators serve as indices into the table in formatInfo, so both must keep the same order.
enum class Format
{
    Mono10p,
    Mono12p,
    Mono10Packed,
    Mono12Packed
};

struct FormatInfo
{
    const char* name;
    // Differs from valueBits for Mono10Packed, which stores 10-bit values in 12 bits per pixel.
    // Sizes follow this field, test values follow the other.
    int bits;      // stored bits per pixel
    int valueBits; // significant bits
    // A pointer to member, so one row can select its format's kernel from whichever kernel set is
    // being tested.
    UnpackRun UnpackKernels::*kernel;
    int (*entry)(const uint8_t*, size_t, size_t, int, uint8_t*);
};

const FormatInfo& formatInfo(Format f)
{
    static const FormatInfo table[] = {
        {"Mono10p", 10, 10, &UnpackKernels::mono10p, UnpackMono10P},
        {"Mono12p", 12, 12, &UnpackKernels::mono12p, UnpackMono12P},
        {"Mono10Packed", 12, 10, &UnpackKernels::mono10Packed, UnpackMono10Packed},
        {"Mono12Packed", 12, 12, &UnpackKernels::mono12Packed, UnpackMono12Packed},
    };
    return table[static_cast<int>(f)];
}

// Packs a run of values the way the format lays them out (the reverse direction of the
// library, so a shared misreading of the layout cannot hide).
void packRun(Format f, const uint16_t* values, size_t n, uint8_t* out)
{
    switch (f)
    {
    case Format::Mono10p:
    case Format::Mono12p:
    {
        const int bits = formatInfo(f).bits;
        // The loop below can only set bits, so the run has to start out as zeros.
        std::memset(out, 0, (n * bits + 7) / 8);
        // Bits go in lowest first. At 10 bits, bit 1 of pixel 1 is bit 11 of the run, which is bit
        // 3 of byte 1; so a value of 2 there gives the 0x08 in the first hand-made case.
        for (size_t k = 0; k < n; ++k)
            for (int b = 0; b < bits; ++b)
                if (values[k] >> b & 1)
                    out[(k * bits + b) / 8] |= uint8_t(1u << ((k * bits + b) % 8));
        break;
    }
    case Format::Mono10Packed:
    case Format::Mono12Packed:
    {
        // The number of low bits of each pixel that go into the shared middle byte. At 12 bits,
        // 0xABC and 0xEFD become AB DC EF: the first pixel's low bits take the lower nibble, the
        // second's the upper.
        const int lowBits = f == Format::Mono10Packed ? 2 : 4;
        for (size_t k = 0; k < n; k += 2, out += 3)
        {
            const uint16_t a = values[k], b = k + 1 < n ? values[k + 1] : 0;
            out[0] = uint8_t(a >> lowBits);
            out[1] = uint8_t((a & ((1 << lowBits) - 1)) | ((b & ((1 << lowBits) - 1)) << 4));
            // An odd last pixel takes two bytes. Writing a third could run past the guarded
            // buffer, whose size is rounded up from the bit count.
            if (k + 1 < n)
                out[2] = uint8_t(b >> lowBits);
        }
        break;
    }
    }
}

// A buffer whose last byte is followed by a page the process may not read.
class GuardedBuffer
{
public:
    explicit GuardedBuffer(size_t size) : size_(size)
    {
        const size_t page = sysconf(_SC_PAGESIZE);
        // Whole pages for the data plus one for the guard. With 4096-byte pages, 5000 bytes need 2
        // + 1 pages, and data_ starts at 8192 - 5000 = 3192.
        span_ = ((size + page - 1) / page + 1) * page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap");
        mprotect(base_ + span_ - page, page, PROT_NONE);
        // The data is pushed against the guard page, so its start has whatever alignment the size
        // leaves.
        data_ = base_ + span_ - page - size;
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_, span_;
    uint8_t* base_;
    uint8_t* data_;
};

std::vector<std::pair<std::string, const UnpackKernels*>> kernelSets()
{
    std::vector<std::pair<std::string, const UnpackKernels*>> sets{
        {"scalar", &pelvor::detail::scalarKernels()}};
    // A variant the CPU lacks is left out, because calling it would stop the process on an illegal
    // instruction. The stored pointers refer to static tables and outlive the vector.
    if (pelvor::detail::cpuHasSsse3())
        sets.emplace_back("ssse3", &pelvor::detail::ssse3Kernels());
    if (pelvor::detail::cpuHasAvx2())
        sets.emplace_back("avx2", &pelvor::detail::avx2Kernels());
    return sets;
}

TEST(UnpackLayouts, HandMadeBytes)
{
    struct Case
    {
        Format format;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> pixels;
    };
    // These runs are all shorter than the 16 bytes of one vector load, so the vector sets decode
    // them in their scalar tail. In the last case 0x80 << 2 gives 0x200, and the low bits of 0x02
    // make it 0x202.
    const Case cases[] = {
        {Format::Mono10p, {0x01, 0x08, 0x30, 0x00, 0x01}, {1, 2, 3, 4}},
        {Format::Mono10p, {0xFF, 0x03}, {0x3FF}},
        {Format::Mono12p, {0x21, 0x43, 0x65}, {0x321, 0x654}},
        {Format::Mono12Packed, {0xAB, 0xDC, 0xEF}, {0xABC, 0xEFD}},
        {Format::Mono10Packed, {0xFF, 0x13, 0x00}, {0x3FF, 0x001}},
        {Format::Mono10Packed, {0x80, 0x02}, {0x202}},
    };
    for (const auto& c : cases)
        for (const auto& [name, kernels] : kernelSets())
        {
            GuardedBuffer src(c.bytes.size());
            std::memcpy(src.data(), c.bytes.data(), c.bytes.size());
            // Prefilled with a value that no 10- or 12-bit pixel can have, so a pixel left
            // unwritten shows up.
            std::vector<uint16_t> out(c.pixels.size(), 0xFFFF);
            (kernels->*formatInfo(c.format).kernel)(src.data(), c.pixels.size(), out.data());
            EXPECT_EQ(out, c.pixels) << formatInfo(c.format).name << " " << name;
        }
}

// format, width
class UnpackRandom : public ::testing::TestWithParam<std::tuple<Format, int>>
{
};

TEST_P(UnpackRandom, EveryKernelMatchesThePackedValues)
{
    const auto [format, width] = GetParam();
    const FormatInfo& f = formatInfo(format);
    // The seed depends on width and format alone, so a failing case repeats with the same values.
    std::mt19937 rng(width * 31 + static_cast<int>(format));
    for (const int height : {1, 3})
    {
        for (const int padding : {0, 5})
        {
            const size_t pixels = size_t(width) * height;
            std::vector<uint16_t> values(pixels);
            for (auto& v : values)
                v = uint16_t(rng() & ((1u << f.valueBits) - 1));
            const size_t bytes = PelvorPackedImageSize(width, height, padding, f.bits);
            ASSERT_GT(bytes, 0u);
            GuardedBuffer src(bytes);
            std::memset(src.data(), 0xA5, bytes); // padding bytes hold junk
            // Without padding the image is one continuous run, and a row may start inside a byte:
            // 3 rows of 5 pixels at 10 bits take 150 bits, or 19 bytes. With padding each row
            // starts on a byte of its own, here 7 + 5 = 12 bytes apart.
            if (padding == 0)
            {
                packRun(format, values.data(), pixels, src.data());
            }
            else
            {
                const size_t rowBytes = (size_t(width) * f.bits + 7) / 8 + padding;
                for (int y = 0; y < height; ++y)
                    packRun(format, values.data() + y * width, width, src.data() + y * rowBytes);
            }
            // Public entry (the dispatched kernels), output guarded as well.
            GuardedBuffer dst(pixels * 2);
            ASSERT_EQ(f.entry(src.data(), width, height, padding, dst.data()), PELVOR_OK);
            std::vector<uint16_t> out(pixels);
            std::memcpy(out.data(), dst.data(), pixels * 2);
            ASSERT_EQ(out, values) << f.name << " width " << width << " height " << height << " padding "
                                   << padding;
            // Each variant on the whole run.
            if (padding == 0)
                for (const auto& [name, kernels] : kernelSets())
                {
                    // The kernels know nothing of rows, so they are compared on the unpadded
                    // image, which is a single run.
                    std::vector<uint16_t> direct(pixels, 0xFFFF);
                    (kernels->*f.kernel)(src.data(), pixels, direct.data());
                    ASSERT_EQ(direct, values) << f.name << " " << name << " width " << width;
                }
        }
    }
}

// Four formats times 18 widths give 72 tests. The widths lie on and around the 8, 16 and 32 pixels
// that the vector loops take per step, which exercises both full blocks and tails of many lengths.
INSTANTIATE_TEST_SUITE_P(Widths, UnpackRandom,
                         ::testing::Combine(::testing::Values(Format::Mono10p, Format::Mono12p,
                                                              Format::Mono10Packed, Format::Mono12Packed),
                                            ::testing::Values(1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33, 63, 64,
                                                              65, 97, 127, 2447, 2448)),
                         [](const auto& p) {
                             // Gives names such as Mono10p_17; GoogleTest accepts letters, digits
                             // and underscores here.
                             return std::string(formatInfo(std::get<0>(p.param)).name) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

TEST(UnpackArguments, RefusedWithTheirStatus)
{
    uint8_t src[16] = {}, dst[32] = {};
    for (Format format : {Format::Mono10p, Format::Mono12p, Format::Mono10Packed, Format::Mono12Packed})
    {
        const auto entry = formatInfo(format).entry;
        EXPECT_EQ(entry(nullptr, 4, 1, 0, dst), PELVOR_INVALID_ARGUMENT);
        EXPECT_EQ(entry(src, 4, 1, 0, nullptr), PELVOR_INVALID_ARGUMENT);
        EXPECT_EQ(entry(src, 4, 1, -1, dst), PELVOR_INVALID_ARGUMENT);
        // Three rows of SIZE_MAX / 2 pixels overflow size_t, so the call must refuse them before
        // reading the 16-byte source.
        EXPECT_EQ(entry(src, SIZE_MAX / 2, 3, 0, dst), PELVOR_BAD_SIZE);
        // An empty image is nothing to do, even without buffers.
        EXPECT_EQ(entry(nullptr, 0, 480, 0, nullptr), PELVOR_OK);
        EXPECT_EQ(entry(nullptr, 640, 0, 0, nullptr), PELVOR_OK);
    }
    // 50 bits round up to 7 bytes. Without padding, two rows of 60 bits are rounded together to 15
    // bytes; with padding, each row is rounded to 8 first and then gets its 3 bytes.
    EXPECT_EQ(PelvorPackedImageSize(5, 1, 0, 10), 7u);
    EXPECT_EQ(PelvorPackedImageSize(5, 2, 0, 12), 15u);
    EXPECT_EQ(PelvorPackedImageSize(5, 2, 3, 12), 2u * (8 + 3));
    // Zero is the answer for a bit count that is not supported and for a size that overflows.
    EXPECT_EQ(PelvorPackedImageSize(5, 2, 0, 8), 0u);
    EXPECT_EQ(PelvorPackedImageSize(SIZE_MAX, 2, 0, 12), 0u);
}

} // namespace
