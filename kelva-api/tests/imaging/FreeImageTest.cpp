// The free image: storage sizes for packed formats, copies, and Convert through the registry.
#include "FImage.h"
#include "ImagingServices.h"

#include <GCBase/GCException.h>
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

using Kelva::FImage;
using Kelva::IImage;

namespace
{
struct Disposer
{
    void operator()(IImage* image) const { image->Dispose(); }
};
using ImagePtr = std::unique_ptr<IImage, Disposer>;

struct SizeCase
{
    size_t width, height;
    PfncFormat format;
    size_t bytes, paddingY;
};
} // namespace

TEST(FreeImage, StorageFollowsBitsPerPixelOfTheFormat)
{
    // Sizes round up to whole bytes, and the expected vertical padding is the number of unused
    // bits at the end. Three 10-bit pixels need 30 bits, so 4 bytes with 2 bits over; five 12-bit
    // pixels need 60, so 8 bytes with 4 over. RGB12 takes 6 bytes per pixel: 21 * 6 = 126.
    const SizeCase cases[] = {
        {640, 480, PfncFormat::Mono8, 307200, 0}, {3, 1, PfncFormat::Mono10p, 4, 2},
        {5, 1, PfncFormat::Mono12p, 8, 4},        {2, 2, PfncFormat::RGB8, 12, 0},
        {1, 1, PfncFormat::Polarized00Mono10p, 2, 6}, {7, 3, PfncFormat::RGB12, 126, 0},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(kelva::pfnc::GetPixelFormatName(c.format));
        FImage image(c.width, c.height, c.format);
        EXPECT_EQ(image.GetPayloadSize(), c.bytes);
        EXPECT_EQ(image.GetBytesFilled(), c.bytes);
        EXPECT_EQ(image.GetPaddingY(), c.paddingY);
        EXPECT_EQ(image.GetPaddingX(), 0u);
        EXPECT_EQ(image.GetOffsetX(), 0u);
        EXPECT_EQ(image.GetOffsetY(), 0u);
        std::vector<uint8_t> zeros(c.bytes, 0);
        // An image created without source data starts out zeroed.
        EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), image.GetData()));
    }
}

TEST(FreeImage, EmptyImageHasNoData)
{
    FImage image(0, 0, PfncFormat::Mono8);
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetPayloadSize(), 0u);
    FImage a, b;
    EXPECT_TRUE(a == b);
}

TEST(FreeImage, CreateImageCopiesCallerBytesAndKeepsNoPointer)
{
    std::vector<uint8_t> pixels(12);
    std::iota(pixels.begin(), pixels.end(), uint8_t(1));
    ImagePtr image(Kelva::CreateImage(pixels.data(), 2, 2, PfncFormat::RGB8));
    // The vector keeps its size and storage, so an image that had only kept the pointer would now
    // show 0xEE.
    pixels.assign(12, 0xEE);
    ASSERT_EQ(image->GetPayloadSize(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(image->GetData()[i], i + 1);
    EXPECT_EQ(image->GetFrameID(), 0u);
    EXPECT_EQ(image->GetTimestamp(), 0u);
    EXPECT_FALSE(image->IsIncomplete());
    EXPECT_FALSE(image->HasChunkData());
    EXPECT_EQ(image->GetChunkNode("ChunkWidth"), nullptr);
}

TEST(FreeImage, NullDataIsRefusedUnlessNothingIsRead)
{
    EXPECT_THROW(Kelva::CreateImage(nullptr, 2, 2, PfncFormat::Mono8), GenICam::InvalidArgumentException);
    // A width of 0 makes the image empty whatever the height, so no byte is read and null is
    // accepted.
    ImagePtr empty(Kelva::CreateImage(nullptr, 0, 5, PfncFormat::Mono8));
    EXPECT_EQ(empty->GetPayloadSize(), 0u);
}

TEST(FreeImage, CopiesAreDeepAndCloneKeepsEveryField)
{
    std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
    FImage source(pixels.data(), 3, 2, PfncFormat::Mono8);
    FImage copy(source);
    // Equality does not compare pixels: a copy with the same bytes is unequal to its source,
    // although two empty images are equal.
    EXPECT_FALSE(copy == source);
    EXPECT_TRUE(copy != source);
    copy.GetData()[0] = 99;
    EXPECT_EQ(source.GetData()[0], 1);

    // The target starts with 300 bytes and another format, so the assignment has to replace size,
    // format and storage together.
    FImage larger(10, 10, PfncFormat::RGB8);
    larger = source;
    EXPECT_EQ(larger.GetWidth(), 3u);
    EXPECT_EQ(larger.GetHeight(), 2u);
    EXPECT_EQ(larger.GetPayloadSize(), 6u);
    EXPECT_EQ(larger.GetPixelFormat(), PfncFormat::Mono8);

    // Moving copies the data here, which is why the source can still be cloned and compared below.
    FImage moved(std::move(source));
    EXPECT_EQ(source.GetPayloadSize(), 6u); // left unchanged
    EXPECT_EQ(moved.GetData()[5], 6);

    ImagePtr clone(source.Clone());
    EXPECT_EQ(clone->GetPayloadSize(), 6u);
    EXPECT_NE(clone->GetData(), source.GetData());
    EXPECT_EQ(clone->GetData()[2], 3);
    EXPECT_EQ(clone->GetPixelFormat(), PfncFormat::Mono8);
}

TEST(FreeImage, ConvertGoesThroughTheRegisteredLookup)
{
    // Registration must come before Convert, which finds its conversion through the registered
    // lookup.
    Kelva::RegisterImagingServices();
    Kelva::RegisterImagingServices(); // a second call changes nothing
    // Mono12p: two pixels in three bytes, LSB first: 0xABC and 0x123.
    std::vector<uint8_t> packed{0xBC, 0x3A, 0x12};
    // The first pixel is 0xBC plus the low nibble of 0x3A as its top bits, 0xABC. The second is
    // the high nibble 3 below 0x12, which gives 0x123.
    FImage source(packed.data(), 2, 1, PfncFormat::Mono12p);
    ImagePtr converted(source.Convert(PfncFormat::Mono12));
    ASSERT_EQ(converted->GetPixelFormat(), PfncFormat::Mono12);
    ASSERT_EQ(converted->GetPayloadSize(), 4u);
    // Reading the bytes as 16-bit integers presumes a little-endian host.
    const auto* values = reinterpret_cast<const uint16_t*>(converted->GetData());
    EXPECT_EQ(values[0], 0xABC);
    EXPECT_EQ(values[1], 0x123);

    // Converting to the format the image already has is refused; it does not return a copy.
    EXPECT_THROW(source.Convert(PfncFormat::Mono12p), GenICam::InvalidArgumentException);
}
