/*
 * Builds a GenApi node map from the XML description that a GenTL port offers, and carries the
 * map's register access back to that port. The first GetNodeMap call picks a local URL, reads the
 * description into m_data, loads the factory from it, creates the map and connects it to m_port;
 * later calls return the finished map. From then on node reads and writes arrive in GenApiPort,
 * which forwards them to the wrapper. Sub-maps come from the same factory, so GetNodeMap has to
 * run before CreateSubNodemap.
 */
#include "TLNodemap.h"

#include "GenTL.h"

#include <GCBase/GCException.h>

#include <cctype>
#include <cstring>

using namespace GENICAM_NAMESPACE;

namespace Kelva
{

GenApiPort::GenApiPort(ITLWrapper& wrapper, void* portHandle) : m_wrapper(wrapper), m_port(portHandle) {}

GenApiPort::~GenApiPort() = default;

GenApi::EAccessMode GenApiPort::GetAccessMode() const
{
    return m_port ? GenApi::RW : GenApi::NA;
}

void GenApiPort::Read(void* buffer, int64_t address, int64_t length)
{
    // Checked before the casts below: as uint64_t an address of -1 would become
    // 18446744073709551615.
    if (length < 0 || address < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Port read of %lld bytes at %lld refused.", static_cast<long long>(length),
                                         static_cast<long long>(address));
    std::vector<uint8_t> data =
        m_wrapper.GCReadPort(m_port, static_cast<uint64_t>(address), static_cast<size_t>(length));
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (length)
        std::memcpy(buffer, data.data(), static_cast<size_t>(length));
}

void GenApiPort::Write(const void* buffer, int64_t address, int64_t length)
{
    if (length < 0 || address < 0)
        throw INVALID_ARGUMENT_EXCEPTION("Port write of %lld bytes at %lld refused.", static_cast<long long>(length),
                                         static_cast<long long>(address));
    m_wrapper.GCWritePort(m_port, static_cast<uint64_t>(address), buffer, static_cast<size_t>(length));
}

std::string lowerCaseConverter2(const std::string& text, size_t position, size_t length)
{
    // substr throws for a position beyond the end, but cuts a length that reaches too far: "A.ZIP"
    // from position 1 with length 10 gives ".zip".
    if (position >= text.size())
        return std::string();
    std::string part = text.substr(position, length);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : part)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return part;
}

// Reads nothing from the port yet. m_port is declared before m_nodeMap and so is destroyed after
// the map that was connected to its raw pointer.
TLNodemap::TLNodemap(ITLWrapper& wrapper, void* portHandle)
    : m_logger(CLog::GetLogger("KELVA_API")), m_wrapper(wrapper), m_portHandle(portHandle),
      m_port(std::make_shared<GenApiPort>(wrapper, portHandle)), m_nodeMap("Device")
{
}

void TLNodemap::Retire(const char* text)
{
    // Looks at m_nodeMap directly, since GetNodeMap would build a missing map just to retire it.
    if (m_nodeMap._IsValid())
        m_nodeMap._Ptr->GetLock().Retire(text);
}

GenApi::INodeMap* TLNodemap::GetNodeMap()
{
    if (m_nodeMap._IsValid())
        return m_nodeMap._Ptr;

    CLog::Log(m_logger, LogPriorityDebug, "Retrieving available port URLs from GenTL.. ");
    const uint32_t count = m_wrapper.GCGetNumPortURLs(m_portHandle);
    if (count == 0)
        throw LOGICAL_ERROR_EXCEPTION("Nodemap creation failed. Invalid PortURLs.");
    // count serves as the "none found" value: with 3 URLs valid indices are 0 to 2, so local still
    // being 3 after the loop means that no URL is local.
    uint32_t local = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (m_wrapper.ToInt32(m_wrapper.GCGetPortURLInfo(m_portHandle, i, GenTL::URL_INFO_SCHEME)) ==
            GenTL::URL_SCHEME_LOCAL)
        {
            local = i;
            break;
        }
    }
    if (local == count)
        throw LOGICAL_ERROR_EXCEPTION("Nodemap creation failed. Invalid PortURLs.");

    const uint64_t size = m_wrapper.ToUint64(m_wrapper.GCGetPortURLInfo(m_portHandle, local, GenTL::URL_INFO_FILE_SIZE));
    const uint64_t address =
        m_wrapper.ToUint64(m_wrapper.GCGetPortURLInfo(m_portHandle, local, GenTL::URL_INFO_FILE_REGISTER_ADDRESS));
    // Precedes the read, whose buffer size comes from the port. A file of exactly 67108864 bytes
    // passes, one byte more throws.
    if (size > kMaxXmlFileSize)
        throw RUNTIME_EXCEPTION("Nodemap creation failed. Description file of %llu bytes exceeds the limit of %llu bytes.",
                                static_cast<unsigned long long>(size), static_cast<unsigned long long>(kMaxXmlFileSize));
    m_data = m_wrapper.GCReadPort(m_portHandle, address, static_cast<size_t>(size));

    const std::string fileName = m_wrapper.ToString(m_wrapper.GCGetPortURLInfo(m_portHandle, local, GenTL::URL_INFO_FILENAME));
    // The ending alone decides the content type: "CAM.ZIP" is read from position 3 and matches,
    // while a name under four characters counts as plain XML.
    const bool zipped = fileName.size() >= 4 && lowerCaseConverter2(fileName, fileName.size() - 4, 4) == ".zip";
    CLog::Log(m_logger, LogPriorityDebug, zipped ? "Loading XML data from zip file.. " : "Loading XML data from buffer.. ");

    m_portName = m_wrapper.ToString(m_wrapper.GCGetPortInfo(m_portHandle, GenTL::PORT_INFO_PORTNAME));
    CLog::Log(m_logger, LogPriorityDebug, "Creating port functionality for nodemap..");

    m_factory = GenApi::CNodeMapFactory(zipped ? GenApi::ContentType_ZippedXml : GenApi::ContentType_Xml,
                                        m_data.data(), m_data.size(), GenApi::CacheUsage_Automatic, false);
    m_nodeMap = m_factory.CreateNodeMap(m_portName.c_str(), false);
    // The port is connected under the same name the map was created with.
    if (!m_nodeMap._Connect(m_port.get(), m_portName.c_str()))
        throw RUNTIME_EXCEPTION("Can't connect to device port");
    return m_nodeMap._Ptr;
}

GenApi::CNodeMapRef TLNodemap::CreateSubNodemap(const std::string& categoryName)
{
    if (!m_factory.IsLoaded())
        throw LOGICAL_ERROR_EXCEPTION("Sub-nodemap of %s requested before the nodemap was built.", categoryName.c_str());
    GenApi::CNodeMapFactory subtree = m_factory.ExtractSubtree(categoryName.c_str(), false);
    GenApi::CNodeMapRef ref("Device");
    ref = subtree.CreateNodeMap(m_portName.c_str(), false);
    return ref;
}

} // namespace Kelva
