// Event adapters hand the data of device events to the event ports (Port nodes with an
// EventID) of a node map, which invalidates the event's features and fires their callbacks.
#ifndef KELVA_GENAPI_EVENTADAPTER_H
#define KELVA_GENAPI_EVENTADAPTER_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CEventAdapter
{
public:
    CEventAdapter(INodeMap* pNodeMap = nullptr);
    virtual ~CEventAdapter();
    void AttachNodeMap(INodeMap* pNodeMap);
    void DetachNodeMap();
    virtual void DeliverMessage(const uint8_t msg[], uint32_t numBytes) = 0;

protected:
    // Gives one event's bytes to every event port of that ID; false when no port took it.
    bool DeliverEvent(uint64_t eventId, const uint8_t* pData, size_t length);

    INodeMap* m_pNodeMap;
};

// GigE Vision EVENT (0x00C0) and EVENTDATA (0x00C2) requests, with 16-bit or extended (flag
// 0x10) identifiers. Each event port sees the event item from its own header on, so the
// timestamp of a standard item is at offset 8 (offset 16 with extended identifiers).
class KELVA_GENICAM_API CEventAdapterGEV : public CEventAdapter
{
public:
    CEventAdapterGEV(INodeMap* pNodeMap = nullptr);
    ~CEventAdapterGEV() override;
    void DeliverMessage(const uint8_t msg[], uint32_t numBytes) override;
};

} // namespace GENAPI_NAMESPACE

#endif
