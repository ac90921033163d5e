#include "Image.h"

#include "ConversionFactory.h"
#include "FImage.h"
#include "FImageStorage.h"
#include "ServiceLocator.h"
#include "TLBuffer.h"

#include <GCBase/GCException.h>

#include <algorithm>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

const char* const Image::kDisposedText = "the image was disposed";

Image::Image(std::unique_ptr<TLBuffer> buffer, Logger_t logger)
    : m_buffer(std::move(buffer)), m_chunkNodeMap("Device"), m_logger(logger)
{
}

Image::Image(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap, Logger_t logger)
    : m_buffer(std::move(buffer)), m_chunkAdapter(std::make_shared<GenApi::CChunkAdapterGEV>()),
      m_chunkNodeMap(chunkNodeMap), m_logger(logger)
{
    SetChunks();
}

AcquisitionMemory* Image::Memory() const
{
    return m_buffer->Memory();
}

void Image::SetChunks()
{
    // The adapter parses the buffer: its acquisition may not end meanwhile.
    const AcquisitionRead read(Memory());
    if (!m_buffer->HasChunkData())
        return;
    m_hasChunkData = true;
    if (!m_chunkAdapter || !m_chunkNodeMap._IsValid())
        return;
    // Only the bytes the transfer wrote: an incomplete block's stale tail is not parsed.
    uint8_t* base = static_cast<uint8_t*>(m_buffer->GetInfoBase());
    const int64_t filled = static_cast<int64_t>(m_buffer->GetInfoSizeFilled());
    if (!m_chunkAdapter->CheckBufferLayout(base, filled))
        return;
    m_chunkAdapter->AttachNodeMap(m_chunkNodeMap._Ptr);
    CLog::Log(m_logger, LogPriorityDebug, "Nodemap attached to chunk adapter.");
    GenApi::AttachStatistics_t statistics{};
    m_chunkAdapter->AttachBuffer(base, filled, &statistics);
    CLog::Log(m_logger, LogPriorityDebug, "Buffer attached to chunk adapter.");
    CLog::Log(m_logger, LogPriorityDebug, "%i chunk blocks found.", statistics.NumChunks);
    if (Memory() && !m_dependent)
    {
        Memory()->AddDependent(this);
        m_dependent = true;
    }
}

// The end holds the map's lock while it connects the port, so a chunk read running on another
// thread finishes before the memory goes.
void Image::AcquisitionEnded() noexcept
{
    try
    {
        GenApi::NodeList_t nodes;
        m_chunkNodeMap._Ptr->GetNodes(nodes);
        for (GenApi::INode* node : nodes)
            if (node->GetPrincipalInterfaceType() == GenApi::intfIPort)
                m_chunkNodeMap._Connect(&m_endedPort, node->GetName());
    }
    catch (...)
    {
        CLog::Log(m_logger, LogPriorityError,
                  "Critical error: the chunk nodes of an ended image kept its buffer.");
    }
}

void Image::EndedPort::Read(void*, int64_t, int64_t)
{
    AcquisitionMemory::Refuse();
}

void Image::EndedPort::Write(const void*, int64_t, int64_t)
{
    AcquisitionMemory::Refuse();
}

// Calls of the image and of its chunk nodes running on other threads finish first, and an end
// of the acquisition telling this image on another thread; later calls are refused. The chunk
// node map is retired before the adapter goes, so its detach fires no callback into the dispose.
Image::~Image()
{
    m_calls.Close();
    if (m_dependent)
        Memory()->RemoveDependent(this);
    if (m_chunkNodeMap._IsValid())
        m_chunkNodeMap._Ptr->GetLock().Retire(kDisposedText);
    m_chunkAdapter.reset();
    try
    {
        m_buffer->Requeue();
    }
    catch (...)
    {
        CLog::Log(m_logger, LogPriorityError, "Critical error: failed to free and requeue image buffer.");
    }
    CLog::Log(m_logger, LogPriorityDebug, "Image dispose.");
}

// Inside a node call the chunk node map may still be walked by it (a chunk node's callback, fired
// by an invalidation, a write, or an end that connects the ended port): the image goes once the
// outermost node call of this thread returned. A dispose asked for while one is pending does
// nothing.
void Image::Dispose()
{
    if (m_disposing.exchange(true))
        return;
    GenApi::RunAfterNodeCalls([this] { delete this; });
}

template <typename T> T Image::Info(T (TLBuffer::*query)() const) const
{
    const CallGate::Scope call(m_calls);
    return (m_buffer.get()->*query)();
}

size_t Image::GetWidth() const
{
    return Info(&TLBuffer::GetInfoWidth);
}
size_t Image::GetHeight() const
{
    return Info(&TLBuffer::GetInfoHeight);
}
size_t Image::GetOffsetX() const
{
    return Info(&TLBuffer::GetInfoXOffSet);
}
size_t Image::GetOffsetY() const
{
    return Info(&TLBuffer::GetInfoYOffSet);
}
size_t Image::GetPaddingX() const
{
    return Info(&TLBuffer::GetInfoXPadding);
}
size_t Image::GetPaddingY() const
{
    return Info(&TLBuffer::GetInfoYPadding);
}
PfncFormat Image::GetPixelFormat() const
{
    return static_cast<PfncFormat>(Info(&TLBuffer::GetInfoPixelFormat));
}
uint64_t Image::GetFrameID() const
{
    return Info(&TLBuffer::GetInfoFrameID);
}
uint64_t Image::GetTimestamp() const
{
    return Info(&TLBuffer::GetInfoTimestamp);
}
size_t Image::GetPayloadSize() const
{
    return Info(&TLBuffer::GetInfoDataSize);
}
bool Image::IsIncomplete() const
{
    return Info(&TLBuffer::GetInfoIsIncomplete);
}
size_t Image::GetBytesFilled() const
{
    return Info(&TLBuffer::GetInfoSizeFilled);
}
uint8_t* Image::GetData() const
{
    const CallGate::Scope call(m_calls);
    const AcquisitionRead read(Memory());
    return static_cast<uint8_t*>(m_buffer->GetInfoBase()) + m_buffer->GetInfoImageOffSet();
}
bool Image::HasChunkData() const
{
    const CallGate::Scope call(m_calls);
    const AcquisitionRead read(Memory());
    return m_hasChunkData;
}

GenApi::INode* Image::GetChunkNode(GENICAM_NAMESPACE::gcstring name) const
{
    const CallGate::Scope call(m_calls);
    const AcquisitionRead read(Memory());
    return m_chunkNodeMap._GetNode(name);
}

void Image::EnterRead() const
{
    m_calls.Enter();
    try
    {
        if (AcquisitionMemory* memory = Memory())
            memory->Enter();
    }
    catch (...)
    {
        m_calls.Leave();
        throw;
    }
}

void Image::LeaveRead() const noexcept
{
    if (AcquisitionMemory* memory = Memory())
        memory->Leave();
    m_calls.Leave();
}

IImage* Image::Clone() const
{
    const ImageMemoryHold hold{this};
    return new FImage(this);
}

IImage* Image::Convert(PfncFormat format) const
{
    const ImageMemoryHold hold{this};
    FormatConversionLookup& lookup = FreeServiceLocator::Get().Resolve<FormatConversionLookup>();
    std::unique_ptr<IConverter> converter(
        lookup.CreateConverter(GetPixelFormat(), format, DemosaicingAlgorithm::Bilinear));
    converter->SetSource(this);
    std::unique_ptr<FImage> result(
        new FImage(GetWidth(), GetHeight(), converter->GetPixelFormat(), ForOverwrite{}));
    if (result->GetPayloadSize() < converter->GetPayloadSize())
        throw LOGICAL_ERROR_EXCEPTION("Destination format too small for the conversion.");
    converter->Convert(result->GetData());
    // Bytes past what the converter writes are not left as they came from the allocator.
    std::fill(result->GetData() + converter->GetPayloadSize(), result->GetData() + result->GetPayloadSize(),
              uint8_t(0));
    return result.release();
}

IImage* ImageFactory::CreateImage(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap,
                                  Logger_t logger)
{
    return new Image(std::move(buffer), chunkNodeMap, logger);
}

IImage* ImageFactory::CreateImage(std::unique_ptr<TLBuffer> buffer, Logger_t logger)
{
    return new Image(std::move(buffer), logger);
}

} // namespace Kelva
