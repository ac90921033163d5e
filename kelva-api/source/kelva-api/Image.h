// The acquired image: wraps one delivered transport buffer without copying; attributes are read
// from the buffer's information when asked; disposing it requeues the buffer. ImageFactory makes
// these images for the devices.
#pragma once

#include "AcquisitionMemory.h"
#include "CallGate.h"
#include "IImage.h"
#include "ImageMemoryHold.h"

#include <GenApi/GenApi.h>
#include <Log/CLog.h>

#include <atomic>
#include <memory>

namespace Kelva
{

class TLBuffer;
class FormatConversionLookup;

// Every call reads inside a read of the acquisition that delivered the buffer; once that ended,
// every call is refused, the chunk nodes read from a port that refuses, and the dispose gives
// nothing back: the producer may already have given the buffer's handle to a later acquisition.
// The dispose is an end of its own: it waits for the calls of the image and of its chunk nodes
// running on other threads and refuses later ones with kDisposedText; asked for inside a node
// call (a chunk node's callback, whatever fired it), it runs once the outermost one returned.
class Image : public IImage, public LentMemory, private AcquisitionDependent
{
public:
    // Without chunk support. The logger is the device's: no lookup per image.
    Image(std::unique_ptr<TLBuffer> buffer, GENICAM_NAMESPACE::Logger_t logger);
    // With a chunk node map: the chunk adapter is attached over the bytes filled.
    Image(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap, GENICAM_NAMESPACE::Logger_t logger);
    ~Image() override;

    static const char* const kDisposedText;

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
    GenApi::INode* GetChunkNode(GENICAM_NAMESPACE::gcstring name) const override;
    IImage* Clone() const override;
    IImage* Convert(PfncFormat format) const override;

    // Attaches the chunk data again (image made with a chunk node map).
    void SetChunks();
    // Keeps the acquisition from taking the buffer back while a call reads it.
    void EnterRead() const override;
    void LeaveRead() const noexcept override;

private:
    // What the chunk port nodes read once the acquisition ended: a refusal.
    class EndedPort : public GenApi::IPort
    {
    public:
        GenApi::EAccessMode GetAccessMode() const override { return GenApi::RO; }
        void Read(void* buffer, int64_t address, int64_t length) override;
        void Write(const void* buffer, int64_t address, int64_t length) override;
    };

    void AcquisitionEnded() noexcept override;
    AcquisitionMemory* Memory() const;
    // One query of the buffer's information, as one call of the image.
    template <typename T> T Info(T (TLBuffer::*query)() const) const;

    CallGate m_calls{kDisposedText};
    std::atomic<bool> m_disposing{false};
    std::unique_ptr<TLBuffer> m_buffer;
    EndedPort m_endedPort; // outlives the chunk node map, whose ports may point to it
    bool m_dependent = false;
    std::shared_ptr<GenApi::CChunkAdapterGEV> m_chunkAdapter;
    GenApi::CNodeMapRef m_chunkNodeMap;
    GENICAM_NAMESPACE::Logger_t m_logger;
    bool m_hasChunkData = false;
};

class IImageFactory : public std::enable_shared_from_this<IImageFactory>
{
public:
    virtual ~IImageFactory() = default;
    // `logger`: the acquiring device's, for the image's own log lines.
    virtual IImage* CreateImage(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap,
                                GENICAM_NAMESPACE::Logger_t logger) = 0;
    virtual IImage* CreateImage(std::unique_ptr<TLBuffer> buffer, GENICAM_NAMESPACE::Logger_t logger) = 0;
};

class ImageFactory : public IImageFactory
{
public:
    explicit ImageFactory(FormatConversionLookup& lookup) : m_lookup(lookup) {}
    IImage* CreateImage(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap,
                        GENICAM_NAMESPACE::Logger_t logger) override;
    IImage* CreateImage(std::unique_ptr<TLBuffer> buffer, GENICAM_NAMESPACE::Logger_t logger) override;

private:
    FormatConversionLookup& m_lookup;
};

} // namespace Kelva
