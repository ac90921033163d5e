// CEventPort: a port implementation that serves the data of one event to the event port node
// (a Port with an EventID) it is attached to. The event adapters hand events to the port nodes
// themselves; this class is for callers that decode events on their own.
#ifndef KELVA_GENAPI_EVENTPORT_H
#define KELVA_GENAPI_EVENTPORT_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CEventPort : public virtual IPortConstruct
{
public:
    // With a node, attaches to it as AttachNode does.
    CEventPort(INode* pNode = nullptr);
    ~CEventPort() override;

    // RO while event data is attached, NA otherwise.
    EAccessMode GetAccessMode() const override;
    virtual EInterfaceType GetPrincipalInterfaceType() const;
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    // Refused (AccessException): event data is read-only.
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    void SetPortImpl(IPort* pPort) override;
    EYesNo GetSwapEndianess() override;
    void InvalidateNode();

    // Connects to a port node that has an EventID; false (nothing changed) for anything else.
    bool AttachNode(INode* pNode);
    void DetachNode();
    // Bytes of the node's event ID (two hexadecimal digits each); 0 when not attached.
    int GetEventIDLength();
    // The ID bytes, most significant first, compared as a number with the node's event ID.
    bool CheckEventID(uint8_t* pEventIDBuffer, int EventIDLength);
    bool CheckEventID(uint64_t EventID);
    // The data stays where it is: it must stay valid until DetachEvent or the next attach.
    void AttachEvent(uint8_t* pBaseAddress, int64_t Length);
    void DetachEvent();

private:
    CEventPort(const CEventPort&) = delete;
    CEventPort& operator=(const CEventPort&) = delete;

    IPort* m_pPort;
    IPort* m_pAttached;
    uint64_t m_id;
    int m_idLength;
    const uint8_t* m_pData;
    int64_t m_length;
};

} // namespace GENAPI_NAMESPACE

#endif
