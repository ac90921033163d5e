#include "TLDatastream.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{
namespace
{

// The caught error as a plain GenericException: same text, file and line, kind dropped.
GenericException Plain(const GenericException& e)
{
    return GenericException(e.GetDescription(), e.GetSourceFileName(), e.GetSourceLine());
}

// What this process can still get, in bytes, with what bounds it; 0 bytes where a bound is not
// known. The smallest of the machine's memory, the memory available now, and the address space
// the process may still map under its RLIMIT_AS.
struct MemoryBound
{
    size_t bytes = 0;
    const char* what = "";
};

size_t MemAvailable()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kib = 0;
    std::string unit;
    while (meminfo >> key >> kib)
    {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:")
            return kib > SIZE_MAX / 1024 ? SIZE_MAX : static_cast<size_t>(kib) * 1024;
    }
    return 0;
}

// Address space mapped now (the first field of /proc/self/statm is pages of it).
size_t MappedBytes(size_t pageSize)
{
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages))
        return 0;
    return pages > SIZE_MAX / pageSize ? SIZE_MAX : static_cast<size_t>(pages) * pageSize;
}

// Heap memory freed but still mapped (for example the buffers of a stopped acquisition): the
// allocator hands it out again without mapping more.
size_t FreeHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.fordblks;
}

MemoryBound SmallestMemoryBound()
{
    MemoryBound bound;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return bound;
    auto consider = [&bound](size_t bytes, const char* what) {
        if (bytes > 0 && (bound.bytes == 0 || bytes < bound.bytes))
            bound = {bytes, what};
    };
    consider(static_cast<size_t>(pages) * static_cast<size_t>(pageSize), "memory of this machine");
    consider(MemAvailable(), "memory available now on this machine");
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        // The start itself maps more than its buffers: the stacks and allocator arenas of its
        // threads and the receive ring (about 230 MB for a first start). Buffers that leave it
        // no room fail the start late, and their freed memory may stay mapped in the heap, so
        // that the next start cannot start its threads either.
        constexpr size_t kStartReserve = size_t(256) << 20;
        const size_t used = MappedBytes(static_cast<size_t>(pageSize)) + kStartReserve;
        const size_t cap = limit.rlim_cur > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
        const size_t reusable = FreeHeapBytes();
        const size_t room = cap > used ? cap - used : 0;
        // Fully used already: one byte, so that any buffer is refused.
        const size_t bytes = room > SIZE_MAX - reusable ? SIZE_MAX : std::max<size_t>(room + reusable, 1);
        consider(bytes, "address space this process may still map (RLIMIT_AS, less 256 MB the start itself needs)");
    }
    return bound;
}

// Refused before anything is allocated: buffers that together need more memory than the process
// can get could only be announced until memory runs out, and a start that ran out leaves too
// little for the threads of the next one. Each buffer also costs the producer bookkeeping; a page
// is a low estimate.
void CheckBufferMemory(size_t count, size_t payloadSize)
{
    constexpr size_t kPerBufferCost = 4096;
    const MemoryBound bound = SmallestMemoryBound();
    if (bound.bytes == 0)
        return;
    const size_t perBuffer =
        payloadSize > SIZE_MAX - kPerBufferCost ? SIZE_MAX : payloadSize + kPerBufferCost;
    if (count > bound.bytes / perBuffer)
        throw INVALID_ARGUMENT_EXCEPTION("%zu buffers of %zu bytes need more than the %zu bytes of %s; "
                                         "ask for fewer buffers.",
                                         count, payloadSize, bound.bytes, bound.what);
}

} // namespace

const char* const TLDatastream::kAlreadyStarted = "Acquisition already started; stop it before starting again.";

TLDatastream::TLDatastream(ITLWrapper& wrapper, void* deviceHandle, std::string id)
    : TLModule(wrapper, deviceHandle, std::move(id))
{
}

TLDatastream::~TLDatastream() = default;

void TLDatastream::DoOpen()
{
    CLog::Log(m_logger, LogPriorityDebug, "Opening %s datastream..", m_id.c_str());
    m_handle = m_wrapper.DevOpenDataStream(m_parentHandle, m_id);
}

void TLDatastream::DoClose()
{
    CLog::Log(m_logger, LogPriorityDebug, "Closing %s datastream..", m_id.c_str());
    EndMemory();
    m_wrapper.DSClose(m_handle);
    m_newBufferEvent = nullptr;
    m_bufferCount = 0;
    m_acquiring = false;
}

void TLDatastream::Start(unsigned long payloadSize, unsigned long bufferCount, unsigned long frameCount)
{
    // A second start would announce into the running acquisition and, failing on the event
    // registration, take that acquisition's event and buffers away.
    if (m_acquiring)
        throw ACCESS_EXCEPTION("%s", kAlreadyStarted);
    if (payloadSize == 0)
    {
        if (!DefinesPayloadSize())
            throw RUNTIME_EXCEPTION("Can't determine payload size for acquisition");
        payloadSize = GetPayloadSize();
    }
    const size_t count = std::max<size_t>(bufferCount, GetBufAnnounceMin());
    CheckBufferMemory(count, payloadSize);
    m_bufferCount = count;
    EndMemory();
    m_memory = AcquisitionMemory::Begin();

    try
    {
        for (size_t i = 0; i < m_bufferCount; ++i)
        {
            void* buffer = m_wrapper.DSAllocAndAnnounceBuffer(m_handle, payloadSize, nullptr);
            m_wrapper.DSQueueBuffer(m_handle, buffer);
        }
    }
    catch (const GenericException& e)
    {
        FlushAcquisitionEngine();
        throw Plain(e);
    }

    try
    {
        m_newBufferEvent = m_wrapper.GCRegisterEvent(m_handle, GenTL::EVENT_NEW_BUFFER);
        m_wrapper.DSStartAcquisition(m_handle, GenTL::ACQ_START_FLAGS_DEFAULT,
                                     frameCount == 0 ? GENTL_INFINITE : static_cast<uint64_t>(frameCount));
    }
    catch (const GenericException& e)
    {
        try
        {
            m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_NEW_BUFFER);
        }
        catch (const GenericException&)
        {
            // Nothing registered: the registration itself was what failed.
        }
        m_newBufferEvent = nullptr;
        FlushAcquisitionEngine();
        throw Plain(e);
    }
    m_acquiring = true;
}

std::unique_ptr<TLBuffer> TLDatastream::Grab(long timeoutMs)
{
    if (!m_acquiring)
        throw INVALID_ARGUMENT_EXCEPTION("acquisition not started");
    CLog::Log(m_logger, LogPriorityDebug, "Waiting for image..");
    const uint64_t timeout = timeoutMs < 0 ? GENTL_INFINITE : static_cast<uint64_t>(timeoutMs);
    // The acquisition the wait began in: a buffer of it stays tied to it.
    std::shared_ptr<AcquisitionMemory> memory = m_memory;
    void* buffer = m_wrapper.EventGetNewBuffer(m_newBufferEvent, timeout);
    return std::unique_ptr<TLBuffer>(new TLBuffer(m_wrapper, buffer, m_handle, std::move(memory)));
}

void TLDatastream::Stop()
{
    m_acquiring = false;
    // The images of the acquisition end before the engine stops: threads that keep reading them
    // cannot hold the stop off.
    EndMemory();
    std::exception_ptr first;
    try
    {
        m_wrapper.DSStopAcquisition(m_handle, GenTL::ACQ_STOP_FLAGS_DEFAULT);
    }
    catch (...)
    {
        first = std::current_exception();
    }
    try
    {
        m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_NEW_BUFFER);
    }
    catch (...)
    {
        if (!first)
            first = std::current_exception();
    }
    m_newBufferEvent = nullptr;
    FlushAcquisitionEngine();
    m_newBufferEvent = nullptr;
    if (first)
        std::rethrow_exception(first);
}

void TLDatastream::AbortGrab()
{
    void* const event = m_newBufferEvent.load();
    if (!event)
        return;
    try
    {
        m_wrapper.EventKill(event);
    }
    catch (const GenericException&)
    {
        // A stop unregistered the event meanwhile: that woke every grab already.
    }
}

void TLDatastream::EndMemory()
{
    if (m_memory)
        m_memory->End();
}

void TLDatastream::FlushAcquisitionEngine()
{
    EndMemory();
    try
    {
        m_wrapper.DSFlushQueue(m_handle, GenTL::ACQ_QUEUE_ALL_DISCARD);
    }
    catch (const std::exception&)
    {
    }
    // As many buffers as the stream holds, not as were asked for: a start that failed while
    // announcing holds fewer.
    size_t announced = 0;
    try
    {
        announced = m_wrapper.ToSizet(GetInfo(GenTL::STREAM_INFO_NUM_ANNOUNCED));
    }
    catch (const std::exception&)
    {
        announced = m_bufferCount;
    }
    // Revoked from the last: a refused one keeps its index and the others still go.
    for (size_t i = announced; i-- > 0;)
    {
        void* buffer = nullptr;
        try
        {
            buffer = m_wrapper.DSGetBufferID(m_handle, static_cast<uint32_t>(i));
        }
        catch (const std::exception&)
        {
            continue;
        }
        try
        {
            m_wrapper.DSRevokeBuffer(m_handle, buffer);
        }
        catch (const std::exception&)
        {
        }
    }
}

size_t TLDatastream::GetBufAnnounceMin() const
{
    return m_wrapper.ToSizet(GetInfo(GenTL::STREAM_INFO_BUF_ANNOUNCE_MIN));
}

bool TLDatastream::IsGrabbing() const
{
    return m_wrapper.ToBool(GetInfo(GenTL::STREAM_INFO_IS_GRABBING));
}

bool TLDatastream::DefinesPayloadSize() const
{
    return m_wrapper.ToBool(GetInfo(GenTL::STREAM_INFO_DEFINES_PAYLOADSIZE));
}

size_t TLDatastream::GetPayloadSize() const
{
    return m_wrapper.ToSizet(GetInfo(GenTL::STREAM_INFO_PAYLOAD_SIZE));
}

InfoResult TLDatastream::GetInfo(int command) const
{
    return m_wrapper.DSGetInfo(m_handle, command);
}

InfoResult TLDatastream::GetBufferInfo(int command, void* buffer) const
{
    return m_wrapper.DSGetBufferInfo(m_handle, buffer, command);
}

void TLDatastream::EnableNewBufferEvent()
{
    m_newBufferEvent = m_wrapper.GCRegisterEvent(m_handle, GenTL::EVENT_NEW_BUFFER);
}

void TLDatastream::DisableNewBufferEvent()
{
    m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_NEW_BUFFER);
    m_newBufferEvent = nullptr;
}

} // namespace Kelva
