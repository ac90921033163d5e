#include "NodeMapImpl.h"
#include "Nodes.h"

#include <GenApi/EventAdapter.h>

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

bool CEventAdapter::DeliverEvent(uint64_t eventId, const uint8_t* pData, size_t length)
{
    detail::CNodeMapImpl* map = dynamic_cast<detail::CNodeMapImpl*>(m_pNodeMap);
    if (!map)
        return false;
    bool taken = false;
    detail::ChangeScope scope(*map);
    for (const auto& node : map->Nodes())
    {
        auto* port = dynamic_cast<detail::CPortNode*>(node.get());
        if (!port || !port->EventIdMatches(eventId))
            continue;
        port->AttachEvent(pData, length);
        taken = true;
    }
    scope.Commit();
    return taken;
}

CEventAdapterGEV::CEventAdapterGEV(INodeMap* pNodeMap) : CEventAdapter(pNodeMap) {}
CEventAdapterGEV::~CEventAdapterGEV() = default;

// Packets that are not well-formed event requests are ignored: they come from the network and
// must neither crash the caller's event thread nor touch the node map.
void CEventAdapterGEV::DeliverMessage(const uint8_t msg[], uint32_t numBytes)
{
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

} // namespace GENAPI_NAMESPACE
