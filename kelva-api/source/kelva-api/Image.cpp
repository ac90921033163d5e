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

Image::~Image()
{
    if (m_dependent)
        Memory()->RemoveDependent(this);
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

void Image::Dispose()
{
    delete this;
}

size_t Image::GetWidth() const { return m_buffer->GetInfoWidth(); }
size_t Image::GetHeight() const { return m_buffer->GetInfoHeight(); }
size_t Image::GetOffsetX() const { return m_buffer->GetInfoXOffSet(); }
size_t Image::GetOffsetY() const { return m_buffer->GetInfoYOffSet(); }
size_t Image::GetPaddingX() const { return m_buffer->GetInfoXPadding(); }
size_t Image::GetPaddingY() const { return m_buffer->GetInfoYPadding(); }
PfncFormat Image::GetPixelFormat() const { return static_cast<PfncFormat>(m_buffer->GetInfoPixelFormat()); }
uint64_t Image::GetFrameID() const { return m_buffer->GetInfoFrameID(); }
uint64_t Image::GetTimestamp() const { return m_buffer->GetInfoTimestamp(); }
size_t Image::GetPayloadSize() const { return m_buffer->GetInfoDataSize(); }
bool Image::IsIncomplete() const { return m_buffer->GetInfoIsIncomplete(); }
size_t Image::GetBytesFilled() const { return m_buffer->GetInfoSizeFilled(); }
uint8_t* Image::GetData() const
{
    const AcquisitionRead read(Memory());
    return static_cast<uint8_t*>(m_buffer->GetInfoBase()) + m_buffer->GetInfoImageOffSet();
}
bool Image::HasChunkData() const
{
    const AcquisitionRead read(Memory());
    return m_hasChunkData;
}

GenApi::INode* Image::GetChunkNode(GENICAM_NAMESPACE::gcstring name) const
{
    const AcquisitionRead read(Memory());
    return m_chunkNodeMap._GetNode(name);
}

void Image::EnterRead() const
{
    if (AcquisitionMemory* memory = Memory())
        memory->Enter();
}

void Image::LeaveRead() const noexcept
{
    if (AcquisitionMemory* memory = Memory())
        memory->Leave();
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
    std::unique_ptr<IConverter> converter(lookup.CreateConverter(GetPixelFormat(), format, DemosaicingAlgorithm::Bilinear));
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

IImage* ImageFactory::CreateImage(std::unique_ptr<TLBuffer> buffer, GenApi::CNodeMapRef chunkNodeMap, Logger_t logger)
{
    return new Image(std::move(buffer), chunkNodeMap, logger);
}

IImage* ImageFactory::CreateImage(std::unique_ptr<TLBuffer> buffer, Logger_t logger)
{
    return new Image(std::move(buffer), logger);
}

} // namespace Kelva
