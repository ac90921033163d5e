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
    virtual void DeliverMessage(const uint8_t msg[], uint32_t numBytes) = 0;
    // Declared after DeliverMessage so the existing virtual slots keep their places.
    virtual void AttachNodeMap(INodeMap* pNodeMap);
    virtual void DetachNodeMap();

protected:
    // Gives one event's bytes to every event port of that ID; false when no port took it.
    bool DeliverEvent(uint64_t eventId, const uint8_t* pData, size_t length);
    // The same with the event ID as text (hexadecimal, or the text of the port's EventID).
    bool DeliverEvent(const gcstring& eventId, const uint8_t* pData, size_t length);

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

// USB3 Vision event messages: the "U3VE" prefix, the command header (EVENT_CMD 0x0C00) and one
// or more events of event size, event ID and timestamp, all little-endian. Each event port sees
// its event from the event size on, so the timestamp is at offset 4 and the data at 12.
class KELVA_GENICAM_API CEventAdapterU3V : public CEventAdapter
{
public:
    CEventAdapterU3V(INodeMap* pNodeMap = nullptr);
    ~CEventAdapterU3V() override;
    void DeliverMessage(const uint8_t msg[], uint32_t numBytes) override;
};

// GenCP event packets as Camera Link carries them: the serial prefix (preamble 0x0100, two
// checksums, channel ID), when present, then the same command header and events as USB3
// Vision. The checksums are the transport's business and are not checked here.
class KELVA_GENICAM_API CEventAdapterCL : public CEventAdapter
{
public:
    CEventAdapterCL(INodeMap* pNodeMap = nullptr);
    ~CEventAdapterCL() override;
    void DeliverMessage(const uint8_t msg[], uint32_t numBytes) override;
};

// Event data whose ID the caller knows: the whole message goes to the event ports of that ID.
// Without an ID there is nothing to match, and the message is dropped.
class KELVA_GENICAM_API CEventAdapterGeneric : public CEventAdapter
{
public:
    CEventAdapterGeneric(INodeMap* pNodeMap = nullptr);
    ~CEventAdapterGeneric() override;
    void DeliverMessage(const uint8_t msg[], uint32_t numBytes) override;
    virtual void DeliverMessage(const uint8_t msg[], uint32_t numBytes, const gcstring& EventID);
    virtual void DeliverMessage(const uint8_t msg[], uint32_t numBytes, uint64_t EventID);
};

} // namespace GENAPI_NAMESPACE

#endif
