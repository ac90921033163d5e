/*
 * An image that owns its pixel bytes, independent of the buffer or image it was made from. The
 * constructors either size the storage from width, height and bits per pixel or copy another
 * image's payload with its geometry. Copying and moving share one deep copy. Conversion asks a
 * looked-up converter for the resulting format, lets it write into a new image and hands that to
 * the caller.
 */
#include "FImage.h"

#include "ConversionFactory.h"
#include "FImageStorage.h"
#include "ServiceLocator.h"

#include <GCBase/GCException.h>
#include <Log/CLog.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace Kelva
{

namespace
{
// The camera API's logger is looked up at each call: the host may configure it at any time.
void LogDebug(const char* text)
{
    // With no logger the message is dropped.
    if (GENICAM_NAMESPACE::Logger_t logger = GENICAM_NAMESPACE::CLog::GetLogger("KELVA_API"))
        GENICAM_NAMESPACE::CLog::LogText(logger, GENICAM_NAMESPACE::LogPriorityDebug, text);
}

// Bits of storage for the size and format; std::bad_alloc when they cannot be counted.
size_t StorageBits(size_t width, size_t height, PfncFormat format)
{
    // A zero width, height or bit count gives an empty image rather than an error, and keeps the
    // division below from dividing by zero.
    const size_t bpp = kelva::pfnc::BitsPerPixel(format);
    if (width == 0 || height == 0 || bpp == 0)
        return 0;
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    // The first test proves that width * height fits before the second one uses it. The 7 held
    // back leaves room for rounding up to whole bytes, which all callers do.
    if (width > kMax / height || width * height > (kMax - 7) / bpp)
        throw std::bad_alloc();
    return width * height * bpp;
}
} // namespace

size_t FImage::StorageSize(size_t width, size_t height, PfncFormat format)
{
    // Pixels are packed without row padding and only the total is rounded up: 5 x 3 pixels at 12
    // bits are 180 bits, (180 + 7) / 8 = 23 bytes.
    return (StorageBits(width, height, format) + 7) / 8;
}

FImage::FImage() = default;

FImage::FImage(size_t width, size_t height, PfncFormat format)
    : m_width(width), m_height(height), m_pixelFormat(format)
{
    const size_t bits = StorageBits(width, height, format);
    m_data.assign((bits + 7) / 8, 0);
    // The unused bits of the last byte, 0 to 7: 23 bytes for 180 bits leave 184 - 180 = 4.
    m_paddingY = m_data.size() * 8 - bits;
    LogDebug("Created a free image");
}

FImage::FImage(size_t width, size_t height, PfncFormat format, const ForOverwrite&)
    : m_width(width), m_height(height), m_pixelFormat(format)
{
    const size_t bits = StorageBits(width, height, format);
    // Unlike the constructor above this asks for no zero fill, so whoever uses it must write all
    // the bytes, as Convert does.
    m_data.resize((bits + 7) / 8);
    m_paddingY = m_data.size() * 8 - bits;
    LogDebug("Created a free image");
}

FImage::FImage(void* data, size_t width, size_t height, PfncFormat format)
    : m_width(width), m_height(height), m_pixelFormat(format)
{
    const size_t bits = StorageBits(width, height, format);
    const size_t bytes = (bits + 7) / 8;
    // Null is accepted only for an image of no bytes. The length of a real buffer cannot be
    // checked: it must hold at least the computed number of bytes.
    if (data == nullptr && bytes != 0)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(
            "FImage", __LINE__, "InvalidArgumentException")
            .Report("NULL argument data");
    const auto* bytesIn = static_cast<const uint8_t*>(data);
    m_data.assign(bytesIn, bytesIn + bytes);
    m_paddingY = bytes * 8 - bits;
    LogDebug("Created a free image from data");
}

FImage::FImage(const IImage* image)
{
    if (image == nullptr)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(
            "FImage", __LINE__, "InvalidArgumentException")
            .Report("NULL argument image");
    // The size comes from the source's payload, not from width and height, so padding or other
    // bytes in the payload are copied too.
    const size_t bytes = image->GetPayloadSize();
    const uint8_t* data = image->GetData();
    if (data != nullptr)
        m_data.assign(data, data + bytes);
    else if (bytes != 0)
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::InvalidArgumentException>(
            "FImage", __LINE__, "InvalidArgumentException")
            .Report("Image has no data");
    m_width = image->GetWidth();
    m_height = image->GetHeight();
    m_offsetX = image->GetOffsetX();
    m_offsetY = image->GetOffsetY();
    m_paddingX = image->GetPaddingX();
    m_paddingY = image->GetPaddingY();
    m_pixelFormat = image->GetPixelFormat();
    m_frameID = image->GetFrameID();
    m_timestamp = image->GetTimestamp();
    LogDebug("Created a free image from another image");
}

FImage::FImage(const FImage& other) : IImage()
{
    CopyFrom(other);
    LogDebug("Created a free image from copy ctor");
}

FImage& FImage::operator=(const FImage& other)
{
    LogDebug("Created a free image from assignment operator");
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// A const source cannot give up its storage, so moving copies the bytes: it costs as much as a
// copy, can fail on allocation, and leaves the source unchanged.
FImage::FImage(const FImage&& other) : IImage()
{
    CopyFrom(other);
    LogDebug("Created a free image from move ctor");
}

FImage& FImage::operator=(const FImage&& other)
{
    LogDebug("Created a free image from move operator");
    if (this != &other)
        CopyFrom(other);
    return *this;
}

FImage::~FImage() = default;

void FImage::CopyFrom(const FImage& other)
{
    // Copy the bytes first: if that fails, this image is left as it was.
    Storage data(other.m_data);
    // From here on the old bytes sit in the local, which frees them on return.
    m_data.swap(data);
    m_width = other.m_width;
    m_height = other.m_height;
    m_offsetX = other.m_offsetX;
    m_offsetY = other.m_offsetY;
    m_paddingX = other.m_paddingX;
    m_paddingY = other.m_paddingY;
    m_pixelFormat = other.m_pixelFormat;
    m_frameID = other.m_frameID;
    m_timestamp = other.m_timestamp;
}

// Compares the addresses of the pixels, not their contents: an image with pixels differs from its
// own copy, while two empty images are equal because both addresses are null.
bool FImage::operator==(const FImage& other) const { return GetData() == other.GetData(); }
bool FImage::operator!=(const FImage& other) const { return !(*this == other); }

// Only for an image created with new and not held by a smart pointer; nothing may touch it
// afterwards.
void FImage::Dispose() { delete this; }

size_t FImage::GetWidth() const { return m_width; }
size_t FImage::GetHeight() const { return m_height; }
size_t FImage::GetOffsetX() const { return m_offsetX; }
size_t FImage::GetOffsetY() const { return m_offsetY; }
size_t FImage::GetPaddingX() const { return m_paddingX; }
size_t FImage::GetPaddingY() const { return m_paddingY; }
PfncFormat FImage::GetPixelFormat() const { return m_pixelFormat; }
uint64_t FImage::GetFrameID() const { return m_frameID; }
uint64_t FImage::GetTimestamp() const { return m_timestamp; }
size_t FImage::GetPayloadSize() const { return m_data.size(); }
bool FImage::IsIncomplete() const { return false; }
size_t FImage::GetBytesFilled() const { return m_data.size(); }

uint8_t* FImage::GetData() const
{
    // Even a const image gives writable access to its pixels. The pointer holds until the image is
    // assigned to or destroyed.
    return m_data.empty() ? nullptr : const_cast<uint8_t*>(m_data.data());
}

// Chunks are not carried over: an image copied from one with chunk data also answers false here
// and null for its chunk nodes.
bool FImage::HasChunkData() const { return false; }

GENAPI_NAMESPACE::INode* FImage::GetChunkNode(GENICAM_NAMESPACE::gcstring) const { return nullptr; }

// Goes through the constructor that reads the public getters; an empty image can be cloned, since
// that accepts null data with a zero payload. The caller owns the clone.
FImage* FImage::Clone() const { return new FImage(static_cast<const IImage*>(this)); }

FImage* FImage::Convert(PfncFormat format) const
{
    FormatConversionLookup& lookup = FreeServiceLocator::Get().Resolve<FormatConversionLookup>();
    std::unique_ptr<IConverter> converter(
        lookup.CreateConverter(m_pixelFormat, format, DemosaicingAlgorithm::Bilinear));
    converter->SetSource(this);
    // A failed conversion leaves no image behind.
    std::unique_ptr<FImage> result(new FImage(m_width, m_height, converter->GetPixelFormat(), ForOverwrite{}));
    // The converter is given a bare pointer without a length, so the room is checked before it
    // writes. With 24 bytes of storage and a payload of 20, the last 4 are zeroed below.
    if (result->m_data.size() < converter->GetPayloadSize())
        throw GENICAM_NAMESPACE::ExceptionReporter<GENICAM_NAMESPACE::LogicalErrorException>(
            "FImage", __LINE__, "LogicalErrorException")
            .Report("Destination format too small for the conversion.");
    converter->Convert(result->m_data.data());
    // Bytes past what the converter writes are not left as they came from the allocator.
    std::fill(result->m_data.begin() + converter->GetPayloadSize(), result->m_data.end(), uint8_t(0));
    return result.release();
}

// The pixels are copied, so the caller keeps its buffer and may free it at once; the returned
// image is released with Dispose.
IImage* CreateImage(void* data, size_t width, size_t height, PfncFormat format)
{
    return new FImage(data, width, height, format);
}

} // namespace Kelva
