/*
 * Carries the open and close sequence shared by the consumer's modules, and the handling of their
 * error and module events. Open lets the derived class obtain m_handle, then wraps that handle in
 * a node map; Close runs the derived part and then clears what depended on the handle. Events
 * follow the order enable, wait, disable: enabling stores the event handle and its largest data
 * size, and the waits need both.
 */
#include "TLModule.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

TLModule::TLModule(ITLWrapper& wrapper, void* parentHandle, std::string id)
    : m_logger(CLog::GetLogger("KELVA_API")), m_wrapper(wrapper), m_parentHandle(parentHandle), m_id(std::move(id))
{
}

TLModule::~TLModule() = default;

void TLModule::Open()
{
    std::lock_guard<std::mutex> lock(m_openCloseMutex);
    DoOpen();
    // Must follow DoOpen, because TLNodemap copies the handle it is given. m_open is set last, so
    // a throw from either step never marks the module as open.
    m_nodemap.reset(new TLNodemap(m_wrapper, m_handle));
    m_open = true;
}

void TLModule::Close()
{
    std::lock_guard<std::mutex> lock(m_openCloseMutex);
    // The derived close still needs m_handle, so the fields are cleared after it.
    DoClose();
    m_handle = nullptr;
    m_nodemap.reset();
    m_errorEvent = nullptr;
    m_moduleEvent = nullptr;
    m_errorEventSize = 0;
    m_moduleEventSize = 0;
    m_open = false;
}

void TLModule::RetireNodeMaps(const char* text, RetiredNodeMaps& retired)
{
    if (!m_nodemap)
        return;
    m_nodemap->Retire(text);
    // The move leaves m_nodemap null: from here on GetNodeMap throws, and a second retire returns
    // at once.
    retired.push_back(std::move(m_nodemap));
}

GenApi::INodeMap* TLModule::GetNodeMap()
{
    if (!m_nodemap)
        throw LOGICAL_ERROR_EXCEPTION("The module %s is not open: it has no node map.", m_id.c_str());
    return m_nodemap->GetNodeMap();
}

void TLModule::EnableErrorEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Registering the event of type ERROR to TL.. ");
    m_errorEvent = m_wrapper.GCRegisterEvent(m_handle, GenTL::EVENT_ERROR);
    m_errorEventSize = m_wrapper.ToSizet(m_wrapper.EventGetInfo(m_errorEvent, GenTL::EVENT_SIZE_MAX));
}

void TLModule::DisableErrorEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Unregistering the event of type ERROR from TL.. ");
    m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_ERROR);
    m_errorEvent = nullptr;
    m_errorEventSize = 0;
}

void TLModule::EnableModuleEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Registering the event of type MODULE to TL.. ");
    m_moduleEvent = m_wrapper.GCRegisterEvent(m_handle, GenTL::EVENT_MODULE);
    m_moduleEventSize = m_wrapper.ToSizet(m_wrapper.EventGetInfo(m_moduleEvent, GenTL::EVENT_SIZE_MAX));
}

void TLModule::DisableModuleEvent()
{
    CLog::Log(m_logger, LogPriorityDebug, "Unregistering the event of type MODULE from TL.. ");
    m_wrapper.GCUnregisterEvent(m_handle, GenTL::EVENT_MODULE);
    m_moduleEvent = nullptr;
    m_moduleEventSize = 0;
}

void TLModule::WaitForEvent(void* event, size_t size, uint64_t timeoutMs, std::vector<uint8_t>& bytes,
                            uint64_t& eventId)
{
    EventData data = m_wrapper.EventGetData(event, timeoutMs, size);
    eventId = m_wrapper.ToUint64(
        m_wrapper.EventGetDataInfo(event, data.first.data(), data.second, GenTL::EVENT_DATA_NUMID));
    // Moved last, because the ID query above still reads data.first. If a wrapper call throws,
    // bytes and eventId keep their former values.
    bytes = std::move(data.first);
}

void TLModule::WaitForErrorEvent(uint64_t timeoutMs, std::vector<uint8_t>& bytes, uint64_t& eventId)
{
    WaitForEvent(m_errorEvent, m_errorEventSize, timeoutMs, bytes, eventId);
}

void TLModule::WaitForModuleEvent(uint64_t timeoutMs, std::vector<uint8_t>& bytes, uint64_t& eventId)
{
    WaitForEvent(m_moduleEvent, m_moduleEventSize, timeoutMs, bytes, eventId);
}

} // namespace Kelva
