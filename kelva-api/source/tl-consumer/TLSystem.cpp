/*
 * Opens and closes the producer library and lists its interfaces. Opening initialises the library
 * before asking for the system handle, and closing goes the other way round. While open,
 * UpdateChildren refreshes the interface list and creates a GEV interface object for each new ID.
 * The information queries go through the system handle, so they belong between open and close.
 */
#include "TLSystem.h"

#include "AcquisitionMemory.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

// The root of the module tree: it has no parent handle and a fixed ID.
TLSystem::TLSystem(ITLWrapper& wrapper) : TLParent<TLInterface>(wrapper, nullptr, "SYSTEM") {}

TLSystem::~TLSystem() = default;

void TLSystem::DoOpen()
{
    // Stands outside the try: the handler closes the library, which is right only once
    // initialising has succeeded.
    m_wrapper.GCInitLib();
    CLog::Log(m_logger, LogPriorityDebug, "Opening TL system module..");
    try
    {
        m_handle = m_wrapper.TLOpen();
    }
    catch (const GenericException& e)
    {
        CLog::Log(m_logger, LogPriorityError, "Unable to open TL. Reverting.");
        // Undoes GCInitLib. An error from this close is dropped so that the caller learns why
        // TLOpen failed.
        try
        {
            m_wrapper.GCCloseLib();
        }
        catch (const GenericException&)
        {
        }
        // Keeps the text and source position but throws the base type, so a handler for a more
        // specific exception will not catch it.
        throw GenericException(e.GetDescription(), e.GetSourceFileName(), e.GetSourceLine());
    }
}

// The library is closed whatever TLClose answers, so that a later system can initialise it again.
void TLSystem::DoClose()
{
    CLog::Log(m_logger, LogPriorityDebug, "Closing TL system..");
    // The producer frees every buffer: the images over them end first.
    AcquisitionMemory::EndAll();
    std::exception_ptr failure;
    try
    {
        m_wrapper.TLClose(m_handle);
    }
    catch (const GenericException& e)
    {
        CLog::Log(m_logger, LogPriorityError, "TLClose failed: %s", e.GetDescription());
        failure = std::current_exception();
    }
    CLog::Log(m_logger, LogPriorityDebug, "Terminating TL..");
    m_wrapper.GCCloseLib();
    // Comes after this method's last Log call; a stored TLClose error is rethrown only after it.
    CLog::ShutDown();
    if (failure)
        std::rethrow_exception(failure);
}

void TLSystem::DoUpdateChildren(uint64_t timeoutMs)
{
    CLog::Log(m_logger, LogPriorityDebug, "Updating available TL interface list..");
    m_wrapper.TLUpdateInterfaceList(m_handle, timeoutMs);
}

uint32_t TLSystem::GetNumChildren() const
{
    const uint32_t count = m_wrapper.TLGetNumInterfaces(m_handle);
    CLog::Log(m_logger, LogPriorityDebug, "%lu TL interfaces found.", static_cast<unsigned long>(count));
    return count;
}

std::string TLSystem::GetChildID(uint32_t index) const
{
    std::string id = m_wrapper.TLGetInterfaceID(m_handle, index);
    // No interface object need exist yet, so the name is asked for by ID, and only when there is a
    // logger to receive it.
    if (m_logger)
        CLog::Log(m_logger, LogPriorityDebug, "%s TL interface found.", GetInterfaceDisplayName(id).c_str());
    return id;
}

std::shared_ptr<TLInterface> TLSystem::CreateChild(const std::string& id) const
{
    if (m_logger)
        CLog::Log(m_logger, LogPriorityDebug, "Creating %s interface instance..", GetInterfaceDisplayName(id).c_str());
    // A throw here leaves UpdateChildren before its swap, so m_children keeps the former list.
    if (GetInterfaceTlType(id) != "GEV")
        throw RUNTIME_EXCEPTION("Unsupported TL type interface in TL consumer.");
    return std::make_shared<TLInterfaceGEV>(m_wrapper, m_handle, id);
}

InfoResult TLSystem::GetInfo(int command) const
{
    return m_wrapper.TLGetInfo(m_handle, command);
}

// TLInterface::GetInfo makes the same wrapper call while its interface is closed. Here it also
// serves IDs without an object, which is how CreateChild learns the type first.
InfoResult TLSystem::GetInterfaceInfo(int command, const std::string& id) const
{
    return m_wrapper.TLGetInterfaceInfo(m_handle, id, command);
}

std::string TLSystem::GetInterfaceDisplayName(const std::string& id) const
{
    return m_wrapper.ToString(GetInterfaceInfo(GenTL::INTERFACE_INFO_DISPLAYNAME, id));
}

std::string TLSystem::GetInterfaceTlType(const std::string& id) const
{
    return m_wrapper.ToString(GetInterfaceInfo(GenTL::INTERFACE_INFO_TLTYPE, id));
}

} // namespace Kelva
