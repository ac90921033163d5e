// Event adapters of every kind (good, truncated, overlong messages), text and numeric IDs, the
// virtual node-map attachment, and the public event port.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace GenApi;

namespace
{

// Ports see an event from its event size on: timestamp at 4, data at 12 (little-endian).
const char* const kEventNodes = R"(
<IntReg Name="StartTimestamp"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>StartPort</pPort><Endianess>LittleEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<IntReg Name="StartFrame"><Address>12</Address><Length>4</Length><AccessMode>RO</AccessMode>
  <pPort>StartPort</pPort><Endianess>LittleEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<IntReg Name="EndTimestamp"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode>
  <pPort>EndPort</pPort><Endianess>LittleEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
<Port Name="StartPort"><EventID>9001</EventID></Port>
<Port Name="EndPort"><EventID>0x9002</EventID></Port>)";

// Appends the low `bytes` bytes of v, least significant first, and drops whatever lies above them.
// PutLE(b, 0x9001, 2) appends 01 90.
void PutLE(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds one event as a 12-byte header and its data: size at 0, ID at 2, timestamp at 4, data from
// 12. These are the offsets the register nodes above read from. The size counts the header too, so
// four data bytes give 16, a number the malformed cases below rely on.
std::vector<uint8_t> Event(uint16_t id, uint64_t timestamp, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> e;
    PutLE(e, 12 + data.size(), 2);
    PutLE(e, id, 2);
    PutLE(e, timestamp, 8);
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// Command header (EVENT_CMD) and the events.
std::vector<uint8_t> GenCp(const std::vector<std::vector<uint8_t>>& events)
{
    // Events follow one another without padding, so a reader finds the next one only through the
    // size field of the one before it.
    std::vector<uint8_t> scd;
    for (const auto& e : events)
        scd.insert(scd.end(), e.begin(), e.end());
    std::vector<uint8_t> p;
    PutLE(p, 0, 2);
    PutLE(p, 0x0C00, 2);
    // This length covers the events alone, not the eight header bytes in front of them. One event
    // with four data bytes gives 16 here in a packet of 24 bytes.
    PutLE(p, scd.size(), 2);
    PutLE(p, 7, 2);
    p.insert(p.end(), scd.begin(), scd.end());
    return p;
}

// Puts four magic bytes before the same command packet. The last test step sends the packet
// without them to check that the U3V adapter then ignores it.
std::vector<uint8_t> U3v(const std::vector<std::vector<uint8_t>>& events)
{
    std::vector<uint8_t> p = {'U', '3', 'V', 'E'};
    std::vector<uint8_t> body = GenCp(events);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Puts an eight-byte preamble before the command packet, so the command header starts at offset 8.
// Its first two bytes, 01 00, can also occur as the flags of a plain packet, a case tested
// separately below.
std::vector<uint8_t> ClSerial(const std::vector<std::vector<uint8_t>>& events)
{
    std::vector<uint8_t> p = {0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00};
    std::vector<uint8_t> body = GenCp(events);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Holds a node map with the event nodes and counts the callbacks on StartTimestamp. The callback
// captures `this`, so an EventMap must stay where it was built: a copy's counter would not move,
// and the callback would still point at the first object.
struct EventMap
{
    EventMap()
    {
        std::string xml = kelva_test::Description(kEventNodes);
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        map = factory.CreateNodeMap();
        // Hooked to StartTimestamp alone, so `fired` counts events that reach StartPort and takes
        // no notice of those for EndPort.
        Register(map._GetNode("StartTimestamp"), [this](INode*) { ++fired; });
    }
    int64_t Value(const char* name) { return CIntegerPtr(map._GetNode(name))->GetValue(); }
    bool Readable(const char* name) { return IsReadable(map._GetNode(name)); }
    CNodeMapRef map;
    int fired = 0;
};

// Pairs an adapter with the encoding it has to understand. `make` returns a new object that the
// caller owns, which the tests put straight into a unique_ptr. CEventAdapterCL appears twice in
// the table because it must take messages with and without the serial preamble.
struct KindCase
{
    const char* name;
    std::function<CEventAdapter*()> make;
    std::function<std::vector<uint8_t>(const std::vector<std::vector<uint8_t>>&)> wrap;
};

const KindCase kKinds[] = {
    {"U3V", [] { return new CEventAdapterU3V(); }, U3v},
    {"CL serial", [] { return new CEventAdapterCL(); }, ClSerial},
    {"CL plain", [] { return new CEventAdapterCL(); }, GenCp},
};

TEST(EventAdapters, GoodMessagesReachTheirPorts)
{
    for (const KindCase& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        EventMap m;
        std::unique_ptr<CEventAdapter> adapter(kind.make());
        adapter->AttachNodeMap(m.map._Ptr);
        // Two events for different ports travel in one message, the second without data. The
        // timestamp has eight different bytes, so a wrong byte order or width would show in the
        // value read back.
        std::vector<uint8_t> message =
            kind.wrap({Event(0x9001, 0x1122334455667788ull, {5, 0, 0, 0}), Event(0x9002, 42, {})});
        adapter->DeliverMessage(message.data(), static_cast<uint32_t>(message.size()));
        // The message holds two events, but the second goes to EndPort, so the callback on
        // StartTimestamp runs once.
        EXPECT_EQ(m.fired, 1);
        EXPECT_EQ(m.Value("StartTimestamp"), 0x1122334455667788ll);
        EXPECT_EQ(m.Value("StartFrame"), 5);
        EXPECT_EQ(m.Value("EndTimestamp"), 42);
        // The features keep their values after the message buffer is gone.
        message.assign(message.size(), 0);
        EXPECT_EQ(m.Value("StartFrame"), 5);
    }
}

TEST(EventAdapters, MalformedMessagesChangeNothing)
{
    for (const KindCase& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        EventMap m;
        std::unique_ptr<CEventAdapter> adapter(kind.make());
        adapter->AttachNodeMap(m.map._Ptr);
        // The one event is 12 + 4 = 16 bytes and ends the message in each of the three encodings.
        // Counting back from the end therefore finds the same field whatever stands in front: size
        // - 16 is the low byte of the event's size.
        const std::vector<uint8_t> good = kind.wrap({Event(0x9001, 1, {5, 0, 0, 0})});
        // Three bytes are cut off while both length fields stay as they were: they still promise
        // 16 bytes of event, and 13 are there.
        std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
        std::vector<uint8_t> overlongEvent = good;
        overlongEvent[good.size() - 16] = 0x40; // the event claims 64 bytes
        std::vector<uint8_t> shortEvent = good;
        shortEvent[good.size() - 16] = 4;       // below the event header
        std::vector<uint8_t> otherCommand = good;
        // The command header is eight bytes long with the command at offset 2, so the command's
        // low byte lies 6 bytes before the event. The command changes from 0x0C00 to 0x0C08.
        otherCommand[good.size() - 16 - 6] = 0x08; // not EVENT_CMD
        for (const std::vector<uint8_t>* bad : {&truncated, &overlongEvent, &shortEvent, &otherCommand})
        {
            adapter->DeliverMessage(bad->data(), static_cast<uint32_t>(bad->size()));
            EXPECT_EQ(m.fired, 0);
            // The register is readable only while its port holds an event, so an unreadable
            // StartFrame shows that nothing was attached, not even in part.
            EXPECT_FALSE(m.Readable("StartFrame"));
        }
        // A null pointer with a length and a good pointer with length zero must both be ignored
        // without an exception.
        adapter->DeliverMessage(nullptr, 40);
        adapter->DeliverMessage(good.data(), 0);
        EXPECT_FALSE(m.Readable("StartFrame"));
        // A message with one bad event delivers none of its events.
        std::vector<uint8_t> mixed = kind.wrap({Event(0x9002, 9, {}), Event(0x9001, 1, {5, 0, 0, 0})});
        // This hits the size of the second event, which now claims 48 bytes where 16 remain. The
        // first event is intact, so an adapter that delivered while still walking the message
        // would make EndTimestamp readable.
        mixed[mixed.size() - 16] = 0x30;
        adapter->DeliverMessage(mixed.data(), static_cast<uint32_t>(mixed.size()));
        EXPECT_FALSE(m.Readable("EndTimestamp"));
    }
    EventMap m;
    // A plain packet whose flags read like the serial preamble is still a plain packet.
    CEventAdapterCL cl(m.map._Ptr);
    std::vector<uint8_t> flagged = GenCp({Event(0x9002, 6, {})});
    // The packet now starts with 01 00, exactly as the serial preamble does, so these two bytes
    // alone cannot tell the two forms apart.
    flagged[0] = 0x01;
    cl.DeliverMessage(flagged.data(), static_cast<uint32_t>(flagged.size()));
    EXPECT_EQ(m.Value("EndTimestamp"), 6);
    CEventAdapterU3V u3v(m.map._Ptr);
    std::vector<uint8_t> noMagic = GenCp({Event(0x9001, 1, {5, 0, 0, 0})});
    u3v.DeliverMessage(noMagic.data(), static_cast<uint32_t>(noMagic.size()));
    EXPECT_FALSE(m.Readable("StartFrame"));
}

TEST(EventAdapterGeneric, NumericAndTextIds)
{
    EventMap m;
    CEventAdapterGeneric adapter(m.map._Ptr);
    // The ID field in the event is 0 here, because this adapter takes the ID from the argument of
    // DeliverMessage and not from the data.
    std::vector<uint8_t> data = Event(0, 77, {3, 0, 0, 0});
    adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_FALSE(m.Readable("StartFrame")); // no ID, nothing to match
    adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), uint64_t(0x9001));
    EXPECT_EQ(m.Value("StartFrame"), 3);
    EXPECT_EQ(m.Value("StartTimestamp"), 77);
    data = Event(0, 78, {});
    // A text ID is read as hexadecimal without needing a prefix: "9002" matches the node whose
    // EventID is written 0x9002. The next delivery does the reverse, a prefixed text with a
    // capital X against a node that has none.
    adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), gcstring("9002"));
    EXPECT_EQ(m.Value("EndTimestamp"), 78);
    adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), gcstring("0X9001"));
    EXPECT_EQ(m.Value("StartTimestamp"), 78);
    // The event is 12 bytes long and StartFrame occupies bytes 12 to 15, so the port is readable
    // but this address lies past its end.
    EXPECT_THROW(m.Value("StartFrame"), OutOfRangeException); // this event has no data
    adapter.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), gcstring("nonsense"));
    adapter.DeliverMessage(nullptr, 12, uint64_t(0x9001));
    // Neither the unparsable ID nor the null data threw, and the event attached before them is
    // still in place.
    EXPECT_EQ(m.Value("StartTimestamp"), 78);
}

// The node-map attachment is virtual: a wrapper's own attach runs through the base.
struct CountingAdapter : CEventAdapterGeneric
{
    // Counts the call and then hands it on. Without the call to the base the adapter would have no
    // node map, and the event delivered in the test would reach no port.
    void AttachNodeMap(INodeMap* map) override
    {
        ++attached;
        CEventAdapterGeneric::AttachNodeMap(map);
    }
    void DetachNodeMap() override
    {
        ++detached;
        CEventAdapterGeneric::DetachNodeMap();
    }
    int attached = 0, detached = 0;
};

TEST(EventAdapters, NodeMapAttachmentIsVirtual)
{
    EventMap m;
    CountingAdapter counting;
    // Attaching and detaching go through the base pointer, so the counters move only if both calls
    // are dispatched to the override.
    CEventAdapter* base = &counting;
    base->AttachNodeMap(m.map._Ptr);
    std::vector<uint8_t> data = Event(0, 5, {});
    counting.DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), uint64_t(0x9002));
    EXPECT_EQ(m.Value("EndTimestamp"), 5);
    base->DetachNodeMap();
    EXPECT_EQ(counting.attached, 1);
    EXPECT_EQ(counting.detached, 1);
}

TEST(EventPort, ServesCallerHeldEventData)
{
    EventMap m;
    CEventPort port(m.map._GetNode("StartPort"));
    EXPECT_EQ(port.GetEventIDLength(), 2);
    EXPECT_TRUE(port.CheckEventID(uint64_t(0x9001)));
    // Raw ID bytes are given most significant first, unlike the little-endian ID inside an event.
    // The length has to match as well: the same bytes with length 1 are refused.
    uint8_t id[] = {0x90, 0x01};
    EXPECT_TRUE(port.CheckEventID(id, 2));
    EXPECT_FALSE(port.CheckEventID(id, 1));
    EXPECT_EQ(port.GetAccessMode(), NA);

    std::vector<uint8_t> data = Event(0x9001, 99, {8, 0, 0, 0});
    // The port reads from this buffer directly, so `data` must stay alive and must not reallocate
    // until DetachEvent.
    port.AttachEvent(data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(port.GetAccessMode(), RO);
    EXPECT_EQ(m.Value("StartTimestamp"), 99);
    EXPECT_EQ(m.Value("StartFrame"), 8);
    // Offset 12 is the low byte of StartFrame. The node is NoCache, so the next GetValue asks the
    // port again and sees 9 without any invalidation.
    data[12] = 9; // read from the caller's memory, not a copy
    EXPECT_EQ(m.Value("StartFrame"), 9);
    uint8_t out[8];
    // Bytes 12 to 19 are asked for and the event ends after 16, so the read is refused as a whole.
    EXPECT_THROW(port.Read(out, 12, 8), OutOfRangeException);
    EXPECT_THROW(port.Write(out, 0, 4), AccessException);
    EXPECT_THROW(port.AttachEvent(nullptr, 4), InvalidArgumentException);
    port.DetachEvent();
    EXPECT_FALSE(m.Readable("StartFrame"));

    // A port without a node can be given one later. The two failed attempts must leave it
    // unattached, so that it matches no ID, not even 0, and must not stop the valid attach that
    // follows.
    CEventPort loose;
    EXPECT_FALSE(loose.AttachNode(m.map._GetNode("Device")));
    EXPECT_FALSE(loose.AttachNode(m.map._GetNode("StartFrame")));
    EXPECT_FALSE(loose.CheckEventID(uint64_t(0)));
    EXPECT_TRUE(loose.AttachNode(m.map._GetNode("EndPort")));
    EXPECT_EQ(loose.GetEventIDLength(), 2);
}

// An adapter's event and an event port's own event on one port node: whichever was attached
// last is read, in both orders.
TEST(EventPort, LatestAttachedEventIsRead)
{
    EventMap m;
    CEventAdapterGeneric adapter(m.map._Ptr);
    // The event buffer dies when the lambda returns. The reads after it work because an adapter
    // keeps its own copy, unlike CEventPort, for which `own` has to live through the whole test.
    auto deliver = [&](uint64_t timestamp, uint8_t frame) {
        std::vector<uint8_t> e = Event(0, timestamp, {frame, 0, 0, 0});
        adapter.DeliverMessage(e.data(), static_cast<uint32_t>(e.size()), uint64_t(0x9001));
    };
    std::vector<uint8_t> own = Event(0x9001, 22, {2, 0, 0, 0});

    // The adapter first, then the port attached with its own event.
    deliver(11, 1);
    EXPECT_EQ(m.Value("StartFrame"), 1);
    CEventPort port(m.map._GetNode("StartPort"));
    EXPECT_FALSE(m.Readable("StartFrame")); // the port holds no event yet: the adapter's is gone
    port.AttachEvent(own.data(), static_cast<int64_t>(own.size()));
    EXPECT_EQ(m.Value("StartFrame"), 2);
    EXPECT_EQ(m.Value("StartTimestamp"), 22);

    // The port first, then the adapter: the delivered event is read.
    deliver(33, 3);
    EXPECT_EQ(m.Value("StartFrame"), 3);
    EXPECT_EQ(m.Value("StartTimestamp"), 33);

    // The port's next event is again the latest.
    own[12] = 4;
    // The changed byte in `own` is not enough: until this call the node still reads the adapter's
    // event. Attaching the same buffer again puts the port back in front.
    port.AttachEvent(own.data(), static_cast<int64_t>(own.size()));
    EXPECT_EQ(m.Value("StartFrame"), 4);

    // The other port node keeps its adapter event whatever this port does.
    std::vector<uint8_t> end = Event(0, 55, {});
    adapter.DeliverMessage(end.data(), static_cast<uint32_t>(end.size()), uint64_t(0x9002));
    port.DetachEvent();
    // The two port nodes hold their events separately, so detaching StartPort leaves EndPort
    // readable.
    EXPECT_EQ(m.Value("EndTimestamp"), 55);
}

TEST(EventPort, AttachingThePortAgainHidesAnOlderDelivery)
{
    EventMap m;
    CEventAdapterGeneric adapter(m.map._Ptr);
    std::vector<uint8_t> e = Event(0, 7, {7, 0, 0, 0});
    CEventPort port(m.map._GetNode("StartPort"));
    std::vector<uint8_t> own = Event(0x9001, 8, {8, 0, 0, 0});
    port.AttachEvent(own.data(), static_cast<int64_t>(own.size()));
    adapter.DeliverMessage(e.data(), static_cast<uint32_t>(e.size()), uint64_t(0x9001));
    EXPECT_EQ(m.Value("StartFrame"), 7);
    // The port kept its own event while the adapter's was being read. Attaching the node again
    // brings that event back, so StartFrame goes from 7 to 8 without a second AttachEvent.
    EXPECT_TRUE(port.AttachNode(m.map._GetNode("StartPort")));
    EXPECT_EQ(m.Value("StartFrame"), 8);
}

} // namespace
