// The free image: owns its pixel bytes and depends on no device. Clone and Convert of any image,
// CreateImage and the image-processing results are free images.
//
// Storage for a size and a format: bits = width x height x bits per pixel (bits 16-23 of the
// format code), bytes = (bits + 7) / 8, padding Y = the unused bits of the last byte.
//
// Convert() finds the FormatConversionLookup in the FreeServiceLocator (ServiceLocator.h); the
// library registers it at load through Kelva::RegisterImagingServices() (ImagingServices.h).
#pragma once

#include "IImage.h"
#include "KelvaApiExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Kelva
{

// Tag of the library's own results that write every byte themselves (FImageStorage.h).
struct ForOverwrite;

class KELVA_API FImage : public virtual IImage
{
public:
    // Empty image: no data, every field 0.
    FImage();
    // Zero-filled storage for the size and format.
    FImage(size_t width, size_t height, PfncFormat format);
    // Storage for the size and format left unfilled: for results whose every byte is written
    // before the image is handed out.
    FImage(size_t width, size_t height, PfncFormat format, const ForOverwrite&);
    // Copies the storage size of bytes from `data`; the pointer is not kept. `data` may be null
    // only when the storage size is 0.
    FImage(void* data, size_t width, size_t height, PfncFormat format);
    // Copies GetPayloadSize() bytes from the image's GetData() and all its geometry, format,
    // frame ID and timestamp.
    explicit FImage(const IImage* image);
    FImage(const FImage& other);
    FImage& operator=(const FImage& other);
    // A deep copy as well: the source is left unchanged.
    FImage(const FImage&& other);
    FImage& operator=(const FImage&& other);
    ~FImage() override;

    // True when both use the same pixel storage.
    bool operator==(const FImage& other) const;
    bool operator!=(const FImage& other) const;

    void Dispose() override;

    size_t GetWidth() const override;
    size_t GetHeight() const override;
    size_t GetOffsetX() const override;
    size_t GetOffsetY() const override;
    size_t GetPaddingX() const override;
    size_t GetPaddingY() const override;
    PfncFormat GetPixelFormat() const override;
    uint64_t GetFrameID() const override;
    uint64_t GetTimestamp() const override;
    size_t GetPayloadSize() const override;
    bool IsIncomplete() const override;
    size_t GetBytesFilled() const override;
    uint8_t* GetData() const override;
    bool HasChunkData() const override;
    GENAPI_NAMESPACE::INode* GetChunkNode(GENICAM_NAMESPACE::gcstring name) const override;
    FImage* Clone() const override;
    FImage* Convert(PfncFormat format) const override;

    // Bytes of storage that an image of this size and format needs; throws std::bad_alloc when
    // the size does not fit in memory at all.
    static size_t StorageSize(size_t width, size_t height, PfncFormat format);

private:
    // Value-initialises only when asked to: resize() leaves frame-sized storage unfilled.
    template <typename T> struct DefaultInitAllocator : std::allocator<T>
    {
        template <typename U> struct rebind
        {
            using other = DefaultInitAllocator<U>;
        };
        DefaultInitAllocator() = default;
        template <typename U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
        template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <typename U, typename... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Storage = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

    void CopyFrom(const FImage& other);

    Storage m_data;
    size_t m_width = 0;
    size_t m_height = 0;
    size_t m_offsetX = 0;
    size_t m_offsetY = 0;
    size_t m_paddingX = 0;
    size_t m_paddingY = 0;
    PfncFormat m_pixelFormat = PfncFormat::InvalidPixelFormat;
    uint64_t m_frameID = 0;
    uint64_t m_timestamp = 0;
};

// A new free image holding a copy of the caller's data; the caller frees it with Dispose().
KELVA_API IImage* CreateImage(void* data, size_t width, size_t height, PfncFormat format);

} // namespace Kelva
