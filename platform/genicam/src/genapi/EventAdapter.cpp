#include "NodeMapImpl.h"
#include "Nodes.h"

#include <GenApi/EventAdapter.h>

#include <vector>

namespace GENAPI_NAMESPACE
{
namespace
{

constexpr uint8_t kGvcpKey = 0x42;
constexpr uint8_t kExtendedIdFlag = 0x10;
constexpr uint16_t kEventCommand = 0x00C0;
constexpr uint16_t kEventDataCommand = 0x00C2;
constexpr size_t kGvcpHeader = 8;
constexpr size_t kEventItem = 16;
constexpr size_t kExtendedEventItem = 24;

uint16_t BigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

CEventAdapter::CEventAdapter(INodeMap* pNodeMap) : m_pNodeMap(pNodeMap) {}
CEventAdapter::~CEventAdapter() = default;

void CEventAdapter::AttachNodeMap(INodeMap* pNodeMap)
{
    m_pNodeMap = pNodeMap;
}
void CEventAdapter::DetachNodeMap()
{
    m_pNodeMap = nullptr;
}

namespace
{
template <class Matches>
bool DeliverTo(INodeMap* nodeMap, Matches matches, const uint8_t* pData, size_t length)
{
    detail::CNodeMapImpl* map = dynamic_cast<detail::CNodeMapImpl*>(nodeMap);
    if (!map)
        return false;
    bool taken = false;
    detail::ChangeScope scope(*map);
    for (const auto& node : map->Nodes())
    {
        auto* port = dynamic_cast<detail::CPortNode*>(node.get());
        if (!port || !matches(*port))
            continue;
        port->AttachEvent(pData, length);
        taken = true;
    }
    scope.Commit();
    return taken;
}

uint16_t LittleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t LittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kU3vEventMagic = 0x45563355; // "U3VE"
constexpr uint16_t kGenCpEventCommand = 0x0C00;
constexpr size_t kGenCpCommandHeader = 8;       // flags, command, length, request id
constexpr size_t kGenCpEventHeader = 12;        // event size, event id, timestamp
constexpr size_t kClPrefix = 8;                 // preamble, two checksums, channel id

// The command header and the events after it (little-endian). A malformed message is dropped
// as a whole before anything is delivered, so it neither raises nor changes the node map.
template <class Deliver> void DeliverGenCp(const uint8_t* msg, size_t size, Deliver deliver)
{
    if (size < kGenCpCommandHeader || LittleEndian16(msg + 2) != kGenCpEventCommand)
        return;
    const size_t end = kGenCpCommandHeader + LittleEndian16(msg + 4);
    if (end > size)
        return; // truncated: the length field claims more than was received
    struct Item
    {
        size_t pos, length;
    };
    std::vector<Item> items;
    for (size_t pos = kGenCpCommandHeader; pos < end;)
    {
        if (end - pos < kGenCpEventHeader)
            return;
        size_t item = LittleEndian16(msg + pos);
        if (item < kGenCpEventHeader || item > end - pos)
            return;
        items.push_back(Item{pos, item});
        pos += item;
    }
    for (const Item& i : items)
        deliver(LittleEndian16(msg + i.pos + 2), msg + i.pos, i.length);
}

} // namespace

bool CEventAdapter::DeliverEvent(uint64_t eventId, const uint8_t* pData, size_t length)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    return DeliverTo(
        m_pNodeMap, [eventId](detail::CPortNode& port) { return port.EventIdMatches(eventId); }, pData, length);
}

bool CEventAdapter::DeliverEvent(const gcstring& eventId, const uint8_t* pData, size_t length)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    const std::string id = eventId.str();
    return DeliverTo(
        m_pNodeMap, [&id](detail::CPortNode& port) { return port.EventIdMatches(id); }, pData, length);
}

CEventAdapterGEV::CEventAdapterGEV(INodeMap* pNodeMap) : CEventAdapter(pNodeMap) {}
CEventAdapterGEV::~CEventAdapterGEV() = default;

// Packets that are not well-formed event requests are ignored: they come from the network and
// must neither crash the caller's event thread nor touch the node map.
void CEventAdapterGEV::DeliverMessage(const uint8_t msg[], uint32_t numBytes)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!msg || !m_pNodeMap || numBytes < kGvcpHeader)
        return;
    if (msg[0] != kGvcpKey)
        return;
    const bool extended = (msg[1] & kExtendedIdFlag) != 0;
    const uint16_t command = BigEndian16(msg + 2);
    const size_t end = kGvcpHeader + BigEndian16(msg + 4);
    if (end > numBytes)
        return; // truncated: the length field claims more than was received
    size_t pos = kGvcpHeader;

    if (command == kEventCommand)
    {
        while (pos < end)
        {
            size_t item = kEventItem;
            if (extended)
            {
                if (end - pos < 2)
                    return;
                item = BigEndian16(msg + pos);
                if (item == 0)
                    item = kExtendedEventItem;
                if (item < kExtendedEventItem)
                    return;
            }
            if (end - pos < item)
                return;
            DeliverEvent(BigEndian16(msg + pos + 2), msg + pos, item);
            pos += item;
        }
    }
    else if (command == kEventDataCommand)
    {
        const size_t header = extended ? kExtendedEventItem : kEventItem;
        if (end - pos < header)
            return;
        size_t item = end - pos;
        if (extended)
        {
            size_t declared = BigEndian16(msg + pos);
            if (declared != 0)
            {
                if (declared < header || declared > item)
                    return;
                item = declared;
            }
        }
        DeliverEvent(BigEndian16(msg + pos + 2), msg + pos, item);
    }
}

CEventAdapterU3V::CEventAdapterU3V(INodeMap* pNodeMap) : CEventAdapter(pNodeMap) {}
CEventAdapterU3V::~CEventAdapterU3V() = default;

void CEventAdapterU3V::DeliverMessage(const uint8_t msg[], uint32_t numBytes)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!msg || !m_pNodeMap || numBytes < 4 || LittleEndian32(msg) != kU3vEventMagic)
        return;
    DeliverGenCp(msg + 4, numBytes - 4,
                 [this](uint64_t id, const uint8_t* data, size_t length) { DeliverEvent(id, data, length); });
}

CEventAdapterCL::CEventAdapterCL(INodeMap* pNodeMap) : CEventAdapter(pNodeMap) {}
CEventAdapterCL::~CEventAdapterCL() = default;

void CEventAdapterCL::DeliverMessage(const uint8_t msg[], uint32_t numBytes)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!msg || !m_pNodeMap)
        return;
    // The serial prefix starts with the preamble and is followed by an event command header;
    // a plain packet whose flags happen to read like the preamble does not have both.
    size_t skip = 0;
    if (numBytes >= kClPrefix + kGenCpCommandHeader && msg[0] == 0x01 && msg[1] == 0x00 &&
        LittleEndian16(msg + kClPrefix + 2) == kGenCpEventCommand)
        skip = kClPrefix;
    DeliverGenCp(msg + skip, numBytes - skip,
                 [this](uint64_t id, const uint8_t* data, size_t length) { DeliverEvent(id, data, length); });
}

CEventAdapterGeneric::CEventAdapterGeneric(INodeMap* pNodeMap) : CEventAdapter(pNodeMap) {}
CEventAdapterGeneric::~CEventAdapterGeneric() = default;

void CEventAdapterGeneric::DeliverMessage(const uint8_t[], uint32_t) {}

void CEventAdapterGeneric::DeliverMessage(const uint8_t msg[], uint32_t numBytes, const gcstring& EventID)
{
    NodeCallScope calls; // what a callback defers runs after the whole walk
    if (!m_pNodeMap || (!msg && numBytes))
        return;
    DeliverEvent(EventID, msg, numBytes);
}

void CEventAdapterGeneric::DeliverMessage(const uint8_t msg[], uint32_t numBytes, uint64_t EventID)
{
    if (!m_pNodeMap || (!msg && numBytes))
        return;
    DeliverEvent(EventID, msg, numBytes);
}

} // namespace GENAPI_NAMESPACE
