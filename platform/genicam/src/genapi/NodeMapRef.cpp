/*
 * Forwards node map calls through a reference that may be empty, and manages the life of the map
 * behind it. Calls go to _Ptr, while m_holder carries the share of ownership; loading or adopting
 * a map sets both, and copies of a reference share the map. The loaders need an empty reference
 * and the forwarding calls a filled one; each checks this first and raises if it does not hold.
 */
#include <GenApi/NodeMapFactory.h>
#include <GenApi/NodeMapRef.h>

#include <cstring>

namespace GENAPI_NAMESPACE
{
namespace
{

// The holder's deleter. A map is ended through its own IDestroy, which for CNodeMapImpl deletes
// the object; a map that does not offer the interface is left alive.
void DestroyNodeMap(INodeMap* map)
{
    if (IDestroy* d = CastToIDestroy(map))
        d->Destroy();
}

} // namespace

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : _Ptr(nullptr), m_deviceName(DeviceName) {}

CNodeMapRef::CNodeMapRef(INodeMap* pNodeMap, const gcstring& DeviceName)
    : _Ptr(nullptr), m_deviceName(DeviceName)
{
    Adopt(pNodeMap);
}

CNodeMapRef::CNodeMapRef(const CNodeMapRef& other)
    : _Ptr(other._Ptr), m_holder(other.m_holder), m_deviceName(other.m_deviceName)
{
}

CNodeMapRef& CNodeMapRef::operator=(const CNodeMapRef& other)
{
    if (this != &other)
    {
        m_holder = other.m_holder;
        _Ptr = other._Ptr;
        m_deviceName = other.m_deviceName;
    }
    return *this;
}

CNodeMapRef& CNodeMapRef::operator=(INodeMap* pNodeMap)
{
    Adopt(pNodeMap);
    return *this;
}

CNodeMapRef::~CNodeMapRef() = default;

// Takes over a raw pointer, so only one reference may adopt a given map; others must copy that
// reference, or two holders would each destroy it.
void CNodeMapRef::Adopt(INodeMap* pNodeMap)
{
    // Without this, the reset below could destroy the very map that is then stored again.
    if (pNodeMap == _Ptr)
        return;
    m_holder.reset();
    _Ptr = pNodeMap;
    if (pNodeMap)
        m_holder = std::shared_ptr<INodeMap>(pNodeMap, DestroyNodeMap);
}

// Drops this reference's share of the node map it loaded or adopted; a node map pointer set
// written to _Ptr from outside is only forgotten, never destroyed. The name goes back to "Device", the name
// under which the next load creates its node map.
void CNodeMapRef::_Release()
{
    m_holder.reset();
    _Ptr = nullptr;
    m_deviceName = "Device";
}

// The map itself ends only when no copy of this reference still shares it.
void CNodeMapRef::_Destroy()
{
    _Release();
}

void CNodeMapRef::Check() const
{
    if (!_Ptr)
        throw ACCESS_EXCEPTION("Feature not present (reference not valid)");
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& FileName)
{
    if (_Ptr)
        throw RUNTIME_EXCEPTION("Node map already created");
    // If the load raises, Adopt is not reached and the reference stays empty for another try. The
    // factory can end with this function, as the map keeps its own share of the description.
    CNodeMapFactory factory(ContentType_Xml, FileName);
    Adopt(factory.CreateNodeMap(m_deviceName));
}

// With m_deviceName "Cam", the loaded map still answers "Device" to _GetDeviceName, while the
// reference keeps "Cam".
void CNodeMapRef::_LoadXMLFromZIPFile(const gcstring& ZipFileName)
{
    if (_Ptr)
        throw RUNTIME_EXCEPTION("Node map already created");
    CNodeMapFactory factory(ContentType_ZippedXml, ZipFileName);
    // A zipped description always creates its node map under the name "Device".
    Adopt(factory.CreateNodeMap("Device"));
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& XmlText)
{
    if (_Ptr)
        throw RUNTIME_EXCEPTION("Node map already created");
    CNodeMapFactory factory(ContentType_Xml, XmlText.c_str(), XmlText.size());
    Adopt(factory.CreateNodeMap(m_deviceName));
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* zipData, size_t zipSize)
{
    if (_Ptr)
        throw RUNTIME_EXCEPTION("Node map already created");
    CNodeMapFactory factory(ContentType_ZippedXml, zipData, zipSize);
    // A zipped description always creates its node map under the name "Device".
    Adopt(factory.CreateNodeMap("Device"));
}

void CNodeMapRef::_GetNodes(NodeList_t& Nodes) const
{
    Check();
    _Ptr->GetNodes(Nodes);
}

INode* CNodeMapRef::_GetNode(const gcstring& key) const
{
    Check();
    return _Ptr->GetNode(key);
}

void CNodeMapRef::_InvalidateNodes() const
{
    Check();
    _Ptr->InvalidateNodes();
}

// CNodeMapImpl adds ElapsedTime up per node, so it is the time since the last poll, in the unit of
// the polling time. With a polling time of 1000 and polls of 400, a node is invalidated on the
// third (1200), and its sum restarts at 0, not 200.
void CNodeMapRef::_Poll(int64_t ElapsedTime)
{
    Check();
    _Ptr->Poll(ElapsedTime);
}

gcstring CNodeMapRef::_GetDeviceName() const
{
    Check();
    return _Ptr->GetDeviceName();
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const
{
    Check();
    return _Ptr->Connect(pPort, PortName);
}

// CNodeMapImpl looks for a port node named "Device" here and answers false if there is none.
bool CNodeMapRef::_Connect(IPort* pPort) const
{
    Check();
    return _Ptr->Connect(pPort);
}

bool CNodeMapRef::_Connect(IPortStacked* pPort, const gcstring& PortName)
{
    Check();
    return _Ptr->Connect(pPort, PortName);
}

bool CNodeMapRef::_Connect(IPortStacked* pPort)
{
    Check();
    return _Ptr->Connect(pPort);
}

bool CNodeMapRef::_ParseSwissKnifes(gcstring_vector* pErrorList) const
{
    Check();
    return _Ptr->ParseSwissKnifes(pErrorList);
}

} // namespace GENAPI_NAMESPACE
