// Builders and parsers of GVCP datagrams: exact bytes of every command we send, and a table of
// well-formed and malformed answers.
#include "gvcp_packets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace gvcp;

namespace
{
using Bytes = std::vector<uint8_t>;

// length is written as given, whatever the payload size, so a test can build answers whose header
// disagrees with their content.
Bytes Ack(uint16_t status, uint16_t command, uint16_t length, uint16_t id, Bytes payload = {})
{
    Bytes b(8 + payload.size());
    PutU16(b.data(), status);
    PutU16(b.data() + 2, command);
    PutU16(b.data() + 4, length);
    PutU16(b.data() + 6, id);
    std::copy(payload.begin(), payload.end(), b.begin() + 8);
    return b;
}

// Addresses and port are in network order, the form in which a socket call reports a sender. Both
// addresses lie in the same /28, so kOther differs from kCamera as a sender but not by subnet.
const uint32_t kCamera = inet_addr("192.0.2.2");
const uint32_t kOther = inet_addr("192.0.2.9");
const uint16_t kGvcpPort = htons(3956);
} // namespace

// Three addresses, each 4 above the last, make a payload of 12 bytes (0x0C), so the datagram is 8
// + 12 = 20 bytes.
TEST(GvcpCommands, ReadRegisterListsConsecutiveAddresses)
{
    uint8_t out[576];
    const size_t n = BuildReadRegister(out, sizeof out, 0x1234, 0x0A00, 3);
    const Bytes expected = {0x42, 0x01, 0x00, 0x80, 0x00, 0x0C, 0x12, 0x34, 0x00, 0x00, 0x0A, 0x00,
                            0x00, 0x00, 0x0A, 0x04, 0x00, 0x00, 0x0A, 0x08};
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(Bytes(out, out + n), expected);
}

// A return of 0 means refused. 135 addresses need 8 + 540 = 548 bytes and pass; 136 would need
// 552, which fits the 1024-byte buffer, so it is the message limit that refuses them and not the
// buffer.
TEST(GvcpCommands, ReadRegisterStaysWithinOneGvcpMessage)
{
    uint8_t out[1024];
    EXPECT_EQ(BuildReadRegister(out, sizeof out, 1, 0, 0), 0u);
    EXPECT_EQ(BuildReadRegister(out, sizeof out, 1, 0, 136), 0u);
    EXPECT_EQ(BuildReadRegister(out, sizeof out, 1, 0, 135), 548u);
}

// Each register takes 8 bytes, address then value, so two of them give length 0x10 and 24 bytes in
// all.
TEST(GvcpCommands, WriteRegisterPairsAddressesAndValues)
{
    uint8_t out[576];
    const uint32_t values[2] = {0x11223344, 0xA5A5A5A5};
    const size_t n = BuildWriteRegister(out, sizeof out, 7, 0x0D00, 2, values);
    const Bytes expected = {0x42, 0x01, 0x00, 0x82, 0x00, 0x10, 0x00, 0x07, 0x00, 0x00, 0x0D, 0x00,
                            0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x0D, 0x04, 0xA5, 0xA5, 0xA5, 0xA5};
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(Bytes(out, out + n), expected);
    // 135 pairs would take 1088 bytes. The vector really holds that many values, so the call
    // itself is valid and only the size is at fault.
    std::vector<uint32_t> many(135, 0);
    EXPECT_EQ(BuildWriteRegister(out, sizeof out, 1, 0, 135, many.data()), 0u);
}

TEST(GvcpCommands, ReadAndWriteMemory)
{
    uint8_t out[576];
    ASSERT_EQ(BuildReadMemory(out, sizeof out, 2, 0x1000, 8), 16u);
    EXPECT_EQ(Bytes(out, out + 16), (Bytes{0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00,
                                           0x00, 0x00, 0x00, 0x08}));
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Five data bytes are padded with zeros to a piece of 8. The length counts the padding: 4 for
    // the address plus 8 is 0x0C.
    const size_t n = BuildWriteMemory(out, sizeof out, 3, 0x2000, data, 5, 8);
    ASSERT_EQ(n, 20u);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x42, 0x01, 0x00, 0x86, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x20, 0x00,
                                          1, 2, 3, 4, 5, 0, 0, 0}));
    // With header and address, 536 bytes of data reach exactly 548, the same limit as for register
    // reads; 540 would make 552.
    EXPECT_EQ(BuildWriteMemory(out, sizeof out, 3, 0x2000, data, 5, 540), 0u) << "pieces are at most 536 bytes";
}

TEST(GvcpCommands, DiscoveryFlags)
{
    uint8_t out[8];
    ASSERT_EQ(BuildDiscovery(out, sizeof out, false), 8u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01}));
    // Only bit 0x10 is added when the last argument is true; bit 0x01 is set in both forms.
    BuildDiscovery(out, sizeof out, true);
    EXPECT_EQ(out[1], 0x11);
}

// The three addresses come in network order and must be copied byte for byte; a swap would reverse
// the octets checked below. The payload is 56 bytes (0x38), and the MAC address starts 2 bytes
// into it.
TEST(GvcpCommands, ForceIpCopiesAddressesAsGiven)
{
    uint8_t out[64];
    const uint8_t mac[6] = {0x02, 0x6b, 0x76, 0x01, 0x02, 0x03};
    ASSERT_EQ(BuildForceIp(out, sizeof out, mac, inet_addr("192.0.2.3"), inet_addr("255.255.255.240"),
                           inet_addr("192.0.2.1")),
              64u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x42, 0x01, 0x00, 0x04, 0x00, 0x38, 0x00, 0x01}));
    EXPECT_EQ(Bytes(out + 10, out + 16), Bytes(mac, mac + 6));
    EXPECT_EQ(Bytes(out + 28, out + 32), (Bytes{192, 0, 2, 3}));
    EXPECT_EQ(Bytes(out + 44, out + 48), (Bytes{255, 255, 255, 240}));
    EXPECT_EQ(Bytes(out + 60, out + 64), (Bytes{192, 0, 2, 1}));
    // These are the first and last byte of each gap between the fields. The buffer is not
    // initialised, so the zeros have to come from the builder.
    for (size_t i : {8u, 9u, 16u, 27u, 32u, 43u, 48u, 59u})
        EXPECT_EQ(out[i], 0) << "reserved byte " << i;
    BuildForceIp(out, sizeof out, mac, 0, 0, 0);
    EXPECT_EQ(out[1], 0x00) << "no acknowledge is asked for a configuration restart";
}

// The first flag adds 0x10 to the flags byte. The second adds 0x80 and appends an 8-byte time,
// which raises the length from 12 to 20 and the datagram from 20 to 28 bytes.
TEST(GvcpCommands, ActionCommandForms)
{
    uint8_t out[28];
    ASSERT_EQ(BuildAction(out, sizeof out, 9, 1, 2, 3, true, false, 0), 20u);
    EXPECT_EQ(Bytes(out, out + 20), (Bytes{0x42, 0x11, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x09, 0, 0, 0, 1, 0, 0, 0, 2,
                                          0, 0, 0, 3}));
    // The time is above the 32-bit range, so a builder that kept just the low half would be
    // caught.
    ASSERT_EQ(BuildAction(out, sizeof out, 9, 1, 2, 3, false, true, 5000000000ull), 28u);
    EXPECT_EQ(out[1], 0x81);
    EXPECT_EQ(GetU16(out + 4), 20);
    EXPECT_EQ(GetU64(out + 20), 5000000000ull);
}

// One datagram with its sender and the verdict wanted. pending_ms is compared only for the Pending
// kind.
struct AckCase
{
    const char* name;
    Bytes datagram;
    uint32_t sender;
    uint16_t port;
    AckKind kind;
    uint16_t pending_ms;
};

TEST(GvcpAcknowledges, ClassifiedForTheTransaction)
{
    const uint16_t id = 0x0102;
    // The rows start from the answer that should be accepted and spoil it in different ways. A
    // PENDING_ACK carries its time in payload bytes 2 and 3: 0x01F4 is 500 ms. When the datagram
    // ends before those bytes, it must not count as Pending, although its header claims length 4.
    const std::vector<AckCase> cases = {
        {"expected", Ack(0, READREG_ACK, 4, id, {0, 0, 0, 2}), kCamera, kGvcpPort, AckKind::Expected, 0},
        {"short", Bytes{0x00, 0x00, 0x00, 0x81, 0x00}, kCamera, kGvcpPort, AckKind::Short, 0},
        {"empty", Bytes{}, kCamera, kGvcpPort, AckKind::Short, 0},
        {"wrong ack id", Ack(0, READREG_ACK, 4, id + 1, {0, 0, 0, 2}), kCamera, kGvcpPort, AckKind::StaleId, 0},
        {"wrong sender address", Ack(0, READREG_ACK, 4, id, {0, 0, 0, 2}), kOther, kGvcpPort, AckKind::Foreign, 0},
        {"wrong sender port", Ack(0, READREG_ACK, 4, id, {0, 0, 0, 2}), kCamera, htons(3957), AckKind::Foreign, 0},
        {"device status", Ack(0x8006, READREG_ACK, 0, id), kCamera, kGvcpPort, AckKind::DeviceStatus, 0},
        {"pending", Ack(0, PENDING_ACK, 4, id, {0, 0, 0x01, 0xF4}), kCamera, kGvcpPort, AckKind::Pending, 500},
        {"pending without its time", Ack(0, PENDING_ACK, 4, id, {0, 0}), kCamera, kGvcpPort,
         AckKind::UnexpectedCommand, 0},
        {"other command", Ack(0, WRITEREG_ACK, 4, id), kCamera, kGvcpPort, AckKind::UnexpectedCommand, 0},
    };
    for (const AckCase& c : cases)
    {
        // The expected address, id and command stay the same for all rows, so a difference in the
        // result comes from the row's datagram or sender.
        const AckResult r = ClassifyAck(c.datagram.data(), c.datagram.size(), c.sender, c.port, kCamera, id, READREG_ACK);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        if (c.kind == AckKind::Pending)
        {
            EXPECT_EQ(r.pending_ms, c.pending_ms) << c.name;
        }
        // The device's own code has to survive in the header, because the kind alone does not tell
        // which error it was.
        if (c.kind == AckKind::DeviceStatus)
        {
            EXPECT_EQ(r.header.status, 0x8006) << c.name;
        }
    }
}

// An expected address of 0 stands for any sender, as several devices may answer a broadcast. The
// source port is then the remaining check on the sender, so port 40000 is still Foreign.
TEST(GvcpAcknowledges, BroadcastExchangesTakeAnyAddressButOnlyAGvcpPort)
{
    const uint16_t id = 7;
    const Bytes ack = Ack(0, ACTION_ACK, 0, id);
    EXPECT_EQ(ClassifyAck(ack.data(), ack.size(), kOther, kGvcpPort, 0, id, ACTION_ACK).kind, AckKind::Expected);
    EXPECT_EQ(ClassifyAck(ack.data(), ack.size(), kOther, htons(40000), 0, id, ACTION_ACK).kind, AckKind::Foreign);
}

namespace
{
// Builds a discovery answer of any size from 8 bytes up while the header keeps claiming 248, the
// payload of a full 256-byte answer. Each group of fields is written only when the size covers it,
// so a short variant is never written past its end. Offsets on p count from the payload, 8 bytes
// into the datagram.
Bytes DiscoveryAck(size_t size = 256)
{
    Bytes b = Ack(0, DISCOVERY_ACK, 248, 1);
    b.resize(size, 0);
    uint8_t* p = b.data() + 8;
    if (size >= 8 + 16)
    {
        p[10] = 0x02; p[11] = 0x6b;                    // MAC high
        p[12] = 0x76; p[13] = 1; p[14] = 2; p[15] = 3; // MAC low
    }
    if (size >= 8 + 40)
    {
        p[36] = 192; p[37] = 0; p[38] = 2; p[39] = 2;
    }
    if (size >= 8 + 56)
    {
        p[52] = 255; p[53] = 255; p[54] = 255; p[55] = 240;
    }
    if (size == 256)
    {
        std::memset(p + 72, 'M', 32);                  // full field: not terminated
        std::memcpy(p + 104, "Model", 5);
        std::memcpy(p + 216, "SN0001", 6);
        std::memcpy(p + 232, "left", 4);
    }
    return b;
}
} // namespace

TEST(GvcpDiscovery, CompleteAcknowledgeFillsTheRecord)
{
    const Bytes ack = DiscoveryAck();
    DEVICE_PARAM d;
    ASSERT_TRUE(ParseDiscoveryAck(ack.data(), ack.size(), d));
    EXPECT_EQ(d.ip, inet_addr("192.0.2.2"));
    EXPECT_EQ(d.subnet_mask, inet_addr("255.255.255.240"));
    // The name fills its field with no terminator, so it is compared by size; a C string
    // comparison would read on past the array.
    EXPECT_EQ(std::string(d.manufacturer, sizeof d.manufacturer), std::string(32, 'M'));
    EXPECT_STREQ(d.model, "Model");
    EXPECT_STREQ(d.serial_number, "SN0001");
    EXPECT_STREQ(d.user_name, "left");
    // The MAC fields are compared as bytes in memory, which makes the check independent of the
    // host's byte order.
    const uint8_t* mac_high = reinterpret_cast<const uint8_t*>(&d.mac_high);
    const uint8_t* mac_low = reinterpret_cast<const uint8_t*>(&d.mac_low);
    EXPECT_EQ(Bytes(mac_high, mac_high + 2), (Bytes{0x02, 0x6b}));
    EXPECT_EQ(Bytes(mac_low, mac_low + 4), (Bytes{0x76, 1, 2, 3}));
}

TEST(GvcpDiscovery, OtherSizesAndCommandsAreNotParsed)
{
    DEVICE_PARAM d;
    for (size_t size : {0u, 7u, 8u, 250u, 255u, 257u, 576u})
    {
        // The buffer never gets smaller than a header; for 0 and 7 only the size handed to the
        // parser is smaller. Sizes just above 256 are refused as well as those below.
        const Bytes ack = DiscoveryAck(size < 8 ? 8 : size);
        EXPECT_FALSE(ParseDiscoveryAck(ack.data(), size, d)) << size;
    }
    // The right size is not enough: the command in the header must be the discovery acknowledge.
    Bytes wrong = DiscoveryAck();
    PutU16(wrong.data() + 2, FORCEIP_ACK);
    EXPECT_FALSE(ParseDiscoveryAck(wrong.data(), wrong.size(), d));
}

namespace
{
// length is what the header claims and total is what arrived, so the two can be set against each
// other. Below 8 bytes no header is written and the result is all zeros.
Bytes EventPacket(uint8_t key, uint8_t flags, uint16_t command, uint16_t length, uint16_t id, size_t total)
{
    Bytes b(total, 0);
    if (total >= 8)
    {
        b[0] = key;
        b[1] = flags;
        PutU16(b.data() + 2, command);
        PutU16(b.data() + 4, length);
        PutU16(b.data() + 6, id);
    }
    return b;
}
} // namespace

// Without flag 0x10 the record is 16 bytes long: the block id is 16 bits wide and the timestamp
// comes as two 32-bit halves, high half first. The halves differ here, so swapping them would
// show.
TEST(GvcpEvents, SixteenBitEvent)
{
    Bytes b = EventPacket(0x42, 0x01, EVENT_CMD, 16, 77, 24);
    PutU16(b.data() + 10, 0x0003);
    b[12] = 0x00; b[13] = 0x01;
    PutU16(b.data() + 14, 0xFFFE);
    PutU32(b.data() + 16, 0x00000001);
    PutU32(b.data() + 20, 0x00000002);
    EventCommand ev;
    ASSERT_EQ(ParseEventCommand(b.data(), b.size(), ev), EventParse::Ok);
    EXPECT_EQ(ev.header.request_id, 77);
    EXPECT_EQ(ev.event.event_id, 3);
    EXPECT_EQ(ev.event.stream_channel, htons(1)) << "stream channel stays in network byte order";
    EXPECT_EQ(ev.event.block_id, 0xFFFEu);
    EXPECT_EQ(ev.event.timestamp, 0x0000000100000002ull);
    // The datagram ends with the record at byte 24, so there is no data to point at.
    EXPECT_EQ(ev.event.data, nullptr);
    EXPECT_EQ(ev.event.data_length, 0);
}

// Flag 0x10 selects the longer record, with a 64-bit block id at 16 and the timestamp at 24. It
// ends at byte 32, which leaves 48 - 32 = 16 bytes of data.
TEST(GvcpEvents, ExtendedEventDataPointsAfterTheRecord)
{
    Bytes b = EventPacket(0x42, 0x11, EVENTDATA_CMD, 40, 5, 48);
    PutU64(b.data() + 16, 0x1122334455667788ull);
    PutU64(b.data() + 24, 42);
    EventCommand ev;
    ASSERT_EQ(ParseEventCommand(b.data(), b.size(), ev), EventParse::Ok);
    EXPECT_EQ(ev.event.block_id, 0x1122334455667788ull);
    EXPECT_EQ(ev.event.timestamp, 42u);
    EXPECT_EQ(ev.event.data_length, 16);
    // The pointer leads into the received buffer, not to a copy, so the buffer must outlive the
    // event.
    EXPECT_EQ(ev.event.data, b.data() + 32);
}

TEST(GvcpEvents, DataLengthBoundedByWhatArrived)
{
    struct Case
    {
        const char* name;
        uint8_t flags;
        uint16_t length;
        size_t total;
        uint16_t expected;
    };
    // The data length is the smaller of what was claimed and what arrived, less the record.
    // Claiming 400 with 30 bytes received leaves 30 - 24 = 6. A claimed length of 10 is below the
    // 16-byte record and must give 0 instead of wrapping to a huge number. In the extended form 40
    // - 32 leaves 8.
    const std::vector<Case> cases = {
        {"length claims more than received", 0x01, 400, 30, 6},
        {"length below the event record", 0x01, 10, 40, 0},
        {"exact", 0x01, 20, 28, 4},
        {"extended, claims more", 0x11, 1000, 40, 8},
    };
    for (const Case& c : cases)
    {
        Bytes b = EventPacket(0x42, c.flags, EVENTDATA_CMD, c.length, 1, c.total);
        EventCommand ev;
        ASSERT_EQ(ParseEventCommand(b.data(), b.size(), ev), EventParse::Ok) << c.name;
        EXPECT_EQ(ev.event.data_length, c.expected) << c.name;
    }
}

TEST(GvcpEvents, MalformedDatagrams)
{
    struct Case
    {
        const char* name;
        Bytes datagram;
        EventParse expected;
    };
    // The cut records are one byte too short: 23 of 24 and 31 of 32. The acknowledge gets 16 bytes
    // of payload so that it is long enough to pass the size check; its first byte is then a status
    // byte where the key should be.
    const std::vector<Case> cases = {
        {"empty", Bytes{}, EventParse::Short},
        {"shorter than a header", Bytes{0x42, 0x01, 0x00, 0xC0}, EventParse::Short},
        {"header only", EventPacket(0x42, 0x01, EVENT_CMD, 16, 1, 8), EventParse::Short},
        {"16-bit record cut", EventPacket(0x42, 0x01, EVENT_CMD, 16, 1, 23), EventParse::Short},
        {"extended record cut", EventPacket(0x42, 0x11, EVENT_CMD, 24, 1, 31), EventParse::Short},
        {"wrong key", EventPacket(0x43, 0x01, EVENT_CMD, 16, 1, 24), EventParse::WrongKey},
        {"wrong command", EventPacket(0x42, 0x01, READREG_CMD, 16, 1, 24), EventParse::WrongCommand},
        {"an acknowledge", Ack(0, EVENT_ACK, 0, 1, Bytes(16, 0)), EventParse::WrongKey},
    };
    for (const Case& c : cases)
    {
        EventCommand ev;
        EXPECT_EQ(ParseEventCommand(c.datagram.data(), c.datagram.size(), ev), c.expected) << c.name;
    }
}

// The status and length are zero, so apart from the command only the request id ties the answer to
// its event.
TEST(GvcpEvents, AcknowledgeEchoesTheRequestId)
{
    uint8_t out[8];
    ASSERT_EQ(BuildEventAck(out, sizeof out, EVENTDATA_ACK, 0xBEEF), 8u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 0, 0x00, 0xC3, 0, 0, 0xBE, 0xEF}));
}

// A 4-byte read at offset 2 ends exactly at the sixth byte and is allowed; one byte further on it
// must fail.
TEST(GvcpReader, RefusesFieldsPastTheEnd)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    Reader r(data, sizeof data);
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    uint64_t v64 = 0;
    EXPECT_TRUE(r.u32(2, v32));
    EXPECT_EQ(v32, 0x03040506u);
    EXPECT_FALSE(r.u32(3, v32));
    EXPECT_FALSE(r.u16(5, v16));
    EXPECT_FALSE(r.u64(0, v64));
    // Adding the field size 2 to this offset wraps round to 0, so a plain "offset + 2 <= size"
    // test would let it through.
    EXPECT_FALSE(r.u16(SIZE_MAX - 1, v16)) << "offset overflow";
}

namespace
{
ADAPTER_PARAM TestAdapter()
{
    ADAPTER_PARAM a{};
    a.ip = inet_addr("192.0.2.1");
    a.mask = inet_addr("255.255.255.240");
    std::strcpy(a.name, "kvtest0");
    return a;
}
} // namespace

TEST(GvcpDiscovery, AnswersTakenIntoTheList)
{
    struct Case
    {
        const char* name;
        Bytes datagram;
        uint32_t sender;
        uint16_t port;
        bool broadcast_ack;
        bool taken;
        const char* model;
    };
    Bytes other_subnet = DiscoveryAck();
    other_subnet[8 + 39] = 200;                       // 192.0.2.200: outside the /28
    Bytes no_mask = DiscoveryAck();
    // Clears the subnet mask in the answer. The adapter's own mask then has to decide whether the
    // camera is in reach.
    std::memset(no_mask.data() + 8 + 52, 0, 4);
    Bytes no_mask_outside = no_mask;
    no_mask_outside[8 + 39] = 200;
    Bytes short_answer = DiscoveryAck(250);
    Bytes not_discovery = DiscoveryAck();
    PutU16(not_discovery.data() + 2, READREG_ACK);
    // An answer of the wrong size is not dropped but taken as a placeholder record, so the user
    // can see that something replied. Answers from another port or with another command are
    // dropped.
    const std::vector<Case> cases = {
        {"complete", DiscoveryAck(), kCamera, kGvcpPort, false, true, "Model"},
        {"not from a GVCP port", DiscoveryAck(), kCamera, htons(40000), false, false, nullptr},
        {"another acknowledge", not_discovery, kCamera, kGvcpPort, false, false, nullptr},
        {"shorter than a header", Bytes{0, 0, 0, 3}, kCamera, kGvcpPort, false, false, nullptr},
        {"250 bytes", short_answer, kOther, kGvcpPort, false, true, "Discovery Acknowledge Incorrect"},
        {"other subnet", other_subnet, kCamera, kGvcpPort, false, false, nullptr},
        {"other subnet, broadcast answers", other_subnet, kCamera, kGvcpPort, true, true, "Model"},
        {"no mask, inside the adapter's subnet", no_mask, kCamera, kGvcpPort, false, true, "Model"},
        {"no mask, outside the adapter's subnet", no_mask_outside, kCamera, kGvcpPort, false, false, nullptr},
    };
    const ADAPTER_PARAM adapter = TestAdapter();
    for (const Case& c : cases)
    {
        // A fresh list for each row, so that no answer is turned away as a duplicate of an earlier
        // one.
        DEVICE_LIST list{};
        DEVICE_PARAM record;
        // Preset to a value other than 0, so the later check proves that the call wrote the
        // status.
        uint16_t status = 0xFFFF;
        const bool taken = TakeDiscoveryAnswer(c.datagram.data(), c.datagram.size(), c.sender, c.port, adapter,
                                               c.broadcast_ack, &list, record, status);
        ASSERT_EQ(taken, c.taken) << c.name;
        if (!taken)
            continue;
        EXPECT_EQ(std::string(record.model, strnlen(record.model, sizeof record.model)), c.model) << c.name;
        EXPECT_EQ(record.adapter_ip, adapter.ip) << c.name;
        EXPECT_STREQ(record.adapter_name, "kvtest0") << c.name;
        EXPECT_EQ(status, 0) << c.name;
    }
    // The incorrect record names the sender.
    DEVICE_PARAM record;
    uint16_t status = 0;
    // The list may be null, in which case there is nothing to compare for duplicates. The address
    // in the record is that of the sender.
    ASSERT_TRUE(TakeDiscoveryAnswer(short_answer.data(), short_answer.size(), kOther, kGvcpPort, adapter, false,
                                    nullptr, record, status));
    EXPECT_EQ(record.ip, kOther);
    EXPECT_STREQ(record.manufacturer, "---");
}

// TakeDiscoveryAnswer() does not add to the list; the caller appends when it returns true. From
// the second round on, both answers must be recognised in the list and return false. The broken
// answer is 100 bytes long and comes from another address, so it accounts for the second record.
TEST(GvcpDiscovery, DuplicatesAndFloodsDoNotGrowTheList)
{
    const ADAPTER_PARAM adapter = TestAdapter();
    DEVICE_LIST list{};
    const Bytes complete = DiscoveryAck();
    const Bytes broken = DiscoveryAck(100);
    for (int i = 0; i < 1000; ++i)
    {
        DEVICE_PARAM record;
        uint16_t status = 0;
        if (TakeDiscoveryAnswer(complete.data(), complete.size(), kCamera, kGvcpPort, adapter, false, &list, record,
                                status))
            list.device[list.count++] = record;
        if (TakeDiscoveryAnswer(broken.data(), broken.size(), kOther, kGvcpPort, adapter, false, &list, record, status))
            list.device[list.count++] = record;
    }
    EXPECT_EQ(list.count, 2) << "one record per camera and one per broken sender";
}

// An error status does not make the answer unusable: the record is still taken, and the status is
// handed out separately.
TEST(GvcpDiscovery, AcknowledgeStatusIsReported)
{
    Bytes ack = DiscoveryAck();
    PutU16(ack.data(), 0x8FFF);
    const ADAPTER_PARAM adapter = TestAdapter();
    DEVICE_PARAM record;
    uint16_t status = 0;
    ASSERT_TRUE(TakeDiscoveryAnswer(ack.data(), ack.size(), kCamera, kGvcpPort, adapter, false, nullptr, record, status));
    EXPECT_EQ(status, 0x8FFF);
}

// The return value tells whether the datagram answers the request, whose id is 1. A wrong command
// with the right id does count as an answer and gives STATUS_INVALID_ACK, while another id,
// another port or a short datagram is passed over.
TEST(GvcpForceIp, AnswersAreCheckedForStatusAndId)
{
    struct Case
    {
        const char* name;
        Bytes datagram;
        uint16_t port;
        bool answer;
        GEV_STATUS status;
    };
    const std::vector<Case> cases = {
        {"acknowledged", Ack(0, FORCEIP_ACK, 0, 1), kGvcpPort, true, 0},
        {"refused by the camera", Ack(0x8003, FORCEIP_ACK, 0, 1), kGvcpPort, true, 0x8003},
        {"another acknowledge", Ack(0, READREG_ACK, 0, 1), kGvcpPort, true, STATUS_INVALID_ACK},
        {"another request id", Ack(0, FORCEIP_ACK, 0, 2), kGvcpPort, false, 0},
        {"not from a GVCP port", Ack(0, FORCEIP_ACK, 0, 1), htons(5000), false, 0},
        {"short", Bytes{0, 0, 0, 5}, kGvcpPort, false, 0},
    };
    for (const Case& c : cases)
    {
        // Preset so that a success which never wrote the status would not pass for 0.
        GEV_STATUS status = 0xDEAD;
        EXPECT_EQ(ReadForceIpAnswer(c.datagram.data(), c.datagram.size(), c.port, status), c.answer) << c.name;
        if (c.answer)
        {
            EXPECT_EQ(status, c.status) << c.name;
        }
    }
}

TEST(GvcpDiscovery, ListSortedByTheLastOctetFirst)
{
    DEVICE_LIST list{};
    const char* addresses[] = {"10.0.0.5", "10.0.1.4", "192.0.2.3", "10.0.0.4"};
    for (const char* a : addresses)
        list.device[list.count++].ip = inet_addr(a);
    SortDeviceList(&list);
    std::vector<std::string> order;
    for (int i = 0; i < list.count; ++i)
    {
        in_addr a{};
        a.s_addr = list.device[i].ip;
        // inet_ntoa() returns a static buffer that the next call overwrites, so the text is copied
        // into a string at once.
        order.emplace_back(inet_ntoa(a));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"192.0.2.3", "10.0.0.4", "10.0.1.4", "10.0.0.5"}));
}
