// CNodeMapRef: a shared reference to a node map with a device name. The last reference
// destroys the node map.
#ifndef KELVA_GENAPI_NODEMAPREF_H
#define KELVA_GENAPI_NODEMAPREF_H

#include <GenApi/Interfaces.h>
#include <GenApi/NodeWriteConcatenator.h>

#include <memory>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CNodeMapRef
{
public:
    explicit CNodeMapRef(const gcstring& DeviceName = "Device");
    CNodeMapRef(INodeMap* pNodeMap, const gcstring& DeviceName = "Device");
    CNodeMapRef(const CNodeMapRef& other);
    CNodeMapRef& operator=(const CNodeMapRef& other);
    // Takes ownership of a new node map, dropping the one held before.
    CNodeMapRef& operator=(INodeMap* pNodeMap);
    virtual ~CNodeMapRef();

    void _Release();
    // The same as _Release.
    void _Destroy();
    void _LoadXMLFromFile(const gcstring& FileName);
    void _LoadXMLFromZIPFile(const gcstring& ZipFileName);
    void _LoadXMLFromString(const gcstring& XmlText);
    void _LoadXMLFromZIPData(const void* zipData, size_t zipSize);

    void _GetNodes(NodeList_t& Nodes) const;
    INode* _GetNode(const gcstring& key) const;
    void _InvalidateNodes() const;
    void _Poll(int64_t ElapsedTime);
    gcstring _GetDeviceName() const;
    bool _Connect(IPort* pPort, const gcstring& PortName) const;
    bool _Connect(IPort* pPort) const;
    bool _Connect(IPortStacked* pPort, const gcstring& PortName);
    bool _Connect(IPortStacked* pPort);
    bool _ParseSwissKnifes(gcstring_vector* pErrorList = nullptr) const;
    // A new, empty batch of writes for this node map; the caller frees it with Destroy() (or
    // hands it to a CNodeWriteConcatenatorRef).
    CNodeWriteConcatenator* _NewNodeWriteConcatenator() const;
    // Carries out the batch's writes in order, each verified.
    // false when a write failed; pErrorList then holds "<feature>: <error>" for each failure.
    // With featureStreaming the batch stops at the first failure (later writes could depend
    // on it); without, every write is tried.
    bool _ConcatenatedWrite(CNodeWriteConcatenator* pConcatenator, bool featureStreaming = true,
                            gcstring_vector* pErrorList = nullptr);
    bool _IsValid() const { return _Ptr != nullptr; }

    // GenApi-style short forms.
    INode* GetNode(const gcstring& key) const { return _GetNode(key); }

    INodeMap* _Ptr;

private:
    void Check() const;
    void Adopt(INodeMap* pNodeMap);

    std::shared_ptr<INodeMap> m_holder;
    gcstring m_deviceName;
};

} // namespace GENAPI_NAMESPACE

#endif
