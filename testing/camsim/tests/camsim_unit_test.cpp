// Packet builders, pixel packing, XML container and fault plan of the simulator.
#include "DeviceXml.h"
#include "FaultPlan.h"
#include "GvcpPackets.h"
#include "GvspPackets.h"
#include "LinkSchedule.h"
#include "PixelFormats.h"
#include "RunningClock.h"
#include "StreamSender.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

using namespace kelva::camsim;

namespace
{
std::vector<uint8_t> command(uint8_t flags, uint16_t cmd, std::vector<uint8_t> payload, uint16_t id = 7)
{
    std::vector<uint8_t> p(8 + payload.size());
    p[0] = 0x42;
    p[1] = flags;
    putU16(&p[2], cmd);
    putU16(&p[4], uint16_t(payload.size()));
    putU16(&p[6], id);
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
}
} // namespace

TEST(PixelFormats, EveryFormatRoundTripsThePattern)
{
    // Width 20 takes the sliced fast path in every format; 13 leaves packed lines ending inside
    // a byte, which is packed sample by sample. Frame 65535 starts line 0 at the largest value of
    // every depth (the end of the precomputed rows); frame 70001 wraps even 16-bit values.
    for (const auto& f : supportedPixelFormats())
        for (uint32_t w : {20u, 13u})
            for (uint64_t frame : {5ull, 65535ull, 70001ull})
            {
                SCOPED_TRACE(f.name + " width " + std::to_string(w) + " frame " + std::to_string(frame));
                const uint32_t h = 3;
                std::vector<uint8_t> image(3, 0xEE); // stale bytes must be overwritten
                renderPattern(f, w, h, frame, image);
                ASSERT_EQ(image.size(), imageBytes(f, w, h));
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (unsigned c = 0; c < f.channels; ++c)
                            ASSERT_EQ(sampleAt(f, w, image.data(), x, y, c),
                                      patternValue(x, y, frame, c, f.valueBits))
                                << x << "," << y << "," << c;
            }
}

TEST(PixelFormats, KnownLayouts)
{
    struct Case
    {
        const char* name;
        uint32_t code;
        uint64_t bytes16x2;
    };
    const Case cases[] = {
        {"Mono8", 0x01080001, 32},         {"Mono10p", 0x010A0046, 40},      {"Mono12p", 0x010C0047, 48},
        {"Mono12Packed", 0x010C0006, 48},  {"Mono16", 0x01100007, 64},       {"BayerRG12", 0x01100011, 64},
        {"RGB8", 0x02180014, 96},          {"Polarized00Mono8", 0x81080000, 32},
        {"Polarized01BayerGR8", 0x81080015, 32}, {"Polarized11BayerBG12", 0x81100037, 64},
        {"Polarized10Mono10Packed", 0x810C000A, 48},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto f = pixelFormatByName(c.name);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->code, c.code);
        EXPECT_EQ(pixelFormatByCode(c.code)->name, c.name);
        EXPECT_EQ(imageBytes(*f, 16, 2), c.bytes16x2);
    }
    EXPECT_EQ(supportedPixelFormats().size(), 12u + 56u);
    EXPECT_FALSE(pixelFormatByName("Mono9"));
    // Mono12Packed: 0xABC, 0x123 -> AB 3C 12
    const auto f = *pixelFormatByName("Mono12Packed");
    const uint8_t packed[3] = {0xAB, 0x3C, 0x12};
    EXPECT_EQ(sampleAt(f, 2, packed, 0, 0), 0xABCu);
    EXPECT_EQ(sampleAt(f, 2, packed, 1, 0), 0x123u);
}

TEST(PixelFormats, PackedLinesRunOnWithoutPadding)
{
    // Lines of 3 Mono12Packed samples end inside a pair: line 1 starts in the middle of the
    // second pair, and the image is 9 bytes, not two lines of 5.
    const auto f = *pixelFormatByName("Mono12Packed");
    std::vector<uint8_t> image;
    renderPattern(f, 3, 2, 0x100, image); // samples 0x100 0x101 0x102 / 0x101 0x102 0x103
    EXPECT_EQ(image, (std::vector<uint8_t>{0x10, 0x10, 0x10, 0x10, 0x12, 0x10, 0x10, 0x32, 0x10}));
    struct Case
    {
        const char* name;
        uint32_t width, height;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"Mono12Packed", 13, 3, 59},  {"Mono12Packed", 13, 2, 39},           {"Mono12Packed", 17, 1, 26},
        {"Mono10p", 13, 3, 49},       {"Polarized00Mono10Packed", 21, 5, 158}, {"Mono12Packed", 16, 2, 48},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageBytes(*pixelFormatByName(c.name), c.width, c.height), c.bytes)
            << c.name << " " << c.width << "x" << c.height;
}

TEST(GvcpPackets, HeaderIsCheckedAgainstTheDatagram)
{
    auto p = command(0x01, gvcp::ReadReg, {0, 0, 0, 0});
    WireReader ok(p.data(), p.size());
    ASSERT_TRUE(parseCommandHeader(ok));
    EXPECT_EQ(parseReadReg(ok, *parseCommandHeader(ok)), std::vector<uint32_t>{0});
    // Length field claims more than was received.
    putU16(&p[4], 8);
    EXPECT_FALSE(parseCommandHeader(WireReader(p.data(), p.size())));
    // Wrong key, and a datagram shorter than a header.
    auto q = command(0x01, gvcp::ReadReg, {0, 0, 0, 0});
    q[0] = 0x43;
    EXPECT_FALSE(parseCommandHeader(WireReader(q.data(), q.size())));
    EXPECT_FALSE(parseCommandHeader(WireReader(q.data(), 5)));
    // READREG with a length that is not a multiple of 4 is refused, not read past its end.
    auto r = command(0x01, gvcp::ReadReg, {0, 0, 0, 0, 0, 0});
    WireReader rr(r.data(), r.size());
    EXPECT_THROW(parseReadReg(rr, *parseCommandHeader(rr)), MalformedPacket);
    auto res = command(0x10, gvcp::PacketResend, std::vector<uint8_t>(12));
    WireReader rs(res.data(), res.size());
    EXPECT_THROW(parsePacketResend(rs, *parseCommandHeader(rs)), MalformedPacket);
}

TEST(GvcpPackets, CommandLayouts)
{
    std::vector<uint8_t> resend(20, 0);
    putU16(&resend[2], 0); // block 0 in the 16-bit field
    putU32(&resend[4], 5);
    putU32(&resend[8], 9);
    putU64(&resend[12], 0x1122334455667788ull);
    auto p = command(0x10, gvcp::PacketResend, resend);
    WireReader r(p.data(), p.size());
    const auto c = parsePacketResend(r, *parseCommandHeader(r));
    EXPECT_TRUE(c.extendedIds);
    EXPECT_EQ(c.blockId, 0x1122334455667788ull);
    EXPECT_EQ(c.firstPacket, 5u);
    EXPECT_EQ(c.lastPacket, 9u);

    std::vector<uint8_t> action(20, 0);
    putU32(&action[0], 1);
    putU32(&action[4], 2);
    putU32(&action[8], 4);
    putU64(&action[12], 5000000000ull);
    auto a = command(0x81, gvcp::Action, action);
    WireReader ar(a.data(), a.size());
    const auto ac = parseAction(ar, *parseCommandHeader(ar));
    EXPECT_TRUE(ac.scheduled);
    EXPECT_EQ(ac.actionTime, 5000000000ull);
    EXPECT_EQ(ac.groupMask, 4u);
}

TEST(GvcpPackets, DiscoveryAckLayout)
{
    DeviceIdentity id;
    id.mac = {0x02, 0x6b, 0x76, 0x01, 0x02, 0x03};
    id.ip = 0xC0000202;
    id.mask = 0xFFFFFF00;
    id.manufacturer = "Kelva";
    id.model = "CamSim";
    id.serial = "0123456789ABCDEFGH"; // longer than its field
    const auto ack = buildDiscoveryAck(1, id);
    ASSERT_EQ(ack.size(), 256u);
    EXPECT_EQ(getU16(&ack[2]), gvcp::DiscoveryAck);
    EXPECT_EQ(getU16(&ack[4]), 248);
    const uint8_t* p = ack.data() + 8;
    EXPECT_EQ(getU16(p + 10), 0x026B);
    EXPECT_EQ(getU32(p + 12), 0x76010203u);
    EXPECT_EQ(getU32(p + 36), 0xC0000202u);
    EXPECT_EQ(getU32(p + 52), 0xFFFFFF00u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 72), "Kelva");
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 104), "CamSim");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 216)), "0123456789ABCDE");
}

TEST(GvcpPackets, EventLayouts)
{
    EventMessage e;
    e.eventId = 0x9002;
    e.streamChannel = 0;
    e.blockId = 0x10005;
    e.timestamp = 0x0102030405060708ull;
    e.data = {1, 2, 3, 4};
    const auto narrow = buildEvent(9, e, false);
    ASSERT_EQ(narrow.size(), 8u + 16u + 4u);
    EXPECT_EQ(narrow[1], 0x01);
    EXPECT_EQ(getU16(&narrow[2]), gvcp::EventData);
    EXPECT_EQ(getU16(&narrow[4]), 20);
    EXPECT_EQ(getU16(&narrow[14]), 0x0005);
    EXPECT_EQ(getU64(&narrow[16]), e.timestamp);
    const auto wide = buildEvent(9, e, true);
    ASSERT_EQ(wide.size(), 8u + 24u + 4u);
    EXPECT_EQ(wide[1], 0x11);
    EXPECT_EQ(getU64(&wide[16]), 0x10005u);
    EXPECT_EQ(getU64(&wide[24]), e.timestamp);
    EXPECT_EQ(wide[32], 1);
}

TEST(GvspPackets, HeadersAndBlockIds)
{
    uint8_t h[20];
    writeGvspHeader(h, false, 0x0100, 0x1FFFF, gvsp::Payload, 0x1234567, true);
    auto parsed = parseGvspHeader(WireReader(h, 8));
    EXPECT_FALSE(parsed.extendedIds);
    EXPECT_EQ(parsed.status, 0x0100);
    EXPECT_EQ(parsed.blockId, 0xFFFFu);
    EXPECT_EQ(parsed.packetId, 0x234567u);
    EXPECT_EQ(parsed.format, gvsp::Payload);
    writeGvspHeader(h, true, 0, 0x123456789ull, gvsp::Trailer, 70000, true);
    parsed = parseGvspHeader(WireReader(h, 20));
    EXPECT_TRUE(parsed.extendedIds);
    EXPECT_EQ(parsed.flags, gvsp::flagResent);
    EXPECT_EQ(parsed.blockId, 0x123456789ull);
    EXPECT_EQ(parsed.packetId, 70000u);
    EXPECT_THROW(parseGvspHeader(WireReader(h, 12)), MalformedPacket);

    EXPECT_EQ(wireBlockId(65535, false), 65535u);
    EXPECT_EQ(wireBlockId(65536, false), 1u); // 0 is skipped
    EXPECT_EQ(wireBlockId(65536, true), 65536u);
}

TEST(GvspPackets, LeaderTrailerAndTestData)
{
    ImageLeader l;
    l.payloadType = gvsp::ImageExtendedChunk;
    l.timestamp = 99;
    l.pixelFormat = 0x01080001;
    l.width = 640;
    l.height = 480;
    const auto leader = buildImageLeader(l);
    ASSERT_EQ(leader.size(), 36u);
    EXPECT_EQ(getU16(&leader[2]), 0x4001);
    EXPECT_EQ(getU64(&leader[4]), 99u);
    EXPECT_EQ(getU32(&leader[16]), 640u);
    EXPECT_EQ(getU32(&leader[20]), 480u);
    ImageTrailer t;
    t.height = 480;
    EXPECT_EQ(buildImageTrailer(t).size(), 8u);
    const auto data = testPattern(4);
    // 0xFFFF -> 0xFFFF>>1 ^ 0x8016 = 0xFFE9 -> 0xFFE9>>1 ^ 0x8016 = 0xFFE2 -> 0x7FF1
    EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xE9, 0xE2, 0xF1}));
}

TEST(StreamSender, PayloadSizeCountsChunks)
{
    StreamConfig c;
    c.format = *pixelFormatByName("Mono8");
    c.width = 64;
    c.height = 4;
    EXPECT_EQ(blockPayloadSize(c), 256u);
    c.chunkMode = true;
    EXPECT_EQ(blockPayloadSize(c), 256u + 8);
    c.chunkTimestamp = c.chunkFrameId = true;
    EXPECT_EQ(blockPayloadSize(c), 256u + 8 + 32);
    // Chunks are whole 32-bit words: 20 x 3 Mono12p is 90 bytes, its chunk 92.
    c.format = *pixelFormatByName("Mono12p");
    c.width = 20;
    c.height = 3;
    c.chunkTimestamp = false;
    EXPECT_EQ(blockPayloadSize(c), 92u + 8 + 16);
    EXPECT_NE(chunkLayoutId(c), 0u);
    c.chunkTimestamp = true;
    const uint32_t both = chunkLayoutId(c);
    c.chunkFrameId = false;
    EXPECT_NE(chunkLayoutId(c), both) << "another set of chunks is another layout";
    c.chunkMode = false;
    EXPECT_EQ(chunkLayoutId(c), 0u);
}

TEST(DeviceXml, ZipHoldsTheXmlUnchanged)
{
    const std::string xml = buildDeviceXml({});
    for (const char* feature : {"\"Width\"", "\"PayloadSize\"", "\"GevSCPSPacketSize\"", "\"TLParamsLocked\"",
                                "\"qvDeviceEnterFactoryMode\"", "\"ChunkModeActive\"", "\"EventNotification\"",
                                "\"GevPersistentIPAddress\"", "\"GevCurrentIPConfigurationDHCP\"", "\"DeviceUserID\""})
        EXPECT_NE(xml.find(feature), std::string::npos) << feature;
    const auto zip = makeZip("camsim.xml", xml);
    ASSERT_GT(zip.size(), 30u);
    // Local header: signature, method 8, sizes, name; then raw deflate data.
    auto le16 = [&](size_t o) { return unsigned(zip[o] | (zip[o + 1] << 8)); };
    auto le32 = [&](size_t o) { return uint32_t(le16(o) | (le16(o + 2) << 16)); };
    ASSERT_EQ(le32(0), 0x04034b50u);
    EXPECT_EQ(le16(8), 8u);
    const uint32_t packed = le32(18), plain = le32(22);
    const unsigned nameLen = le16(26);
    EXPECT_EQ(plain, xml.size());
    EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 30 + nameLen), "camsim.xml");
    std::string out(plain, '\0');
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(zip.data() + 30 + nameLen);
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = plain;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(out, xml);
    EXPECT_EQ(le32(14), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), uInt(xml.size()))));
}

TEST(FaultPlan, DeterministicAndAsConfigured)
{
    FaultOptions o;
    o.seed = 42;
    o.dropRatio = 0.1;
    FaultPlan a(o), b(o);
    int drops = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const auto fa = a.payloadPacket();
        ASSERT_EQ(fa, b.payloadPacket());
        drops += fa == PacketFate::Drop;
    }
    EXPECT_NEAR(drops, 1000, 150);

    FaultOptions every;
    every.dropEvery = 3;
    every.duplicateEvery = 5;
    FaultPlan e(every);
    std::vector<PacketFate> fates;
    for (int i = 0; i < 6; ++i)
        fates.push_back(e.payloadPacket());
    EXPECT_EQ(fates, (std::vector<PacketFate>{PacketFate::Send, PacketFate::Send, PacketFate::Drop, PacketFate::Send,
                                              PacketFate::Duplicate, PacketFate::Drop}));
    FaultOptions burst;
    burst.burstLength = 2;
    burst.burstEvery = 5;
    FaultPlan bp(burst);
    std::string pattern;
    for (int i = 0; i < 10; ++i)
        pattern += bp.payloadPacket() == PacketFate::Drop ? 'x' : '.';
    EXPECT_EQ(pattern, "xx...xx...");
    // Leaders, trailers and resent packets draw from generators of their own: the payload
    // pattern of a seed does not change, and resent packets are dropped only when asked.
    FaultPlan c(o), d(o);
    int otherDrops = 0;
    for (int i = 0; i < 10000; ++i)
    {
        otherDrops += c.otherPacket() == PacketFate::Drop;
        EXPECT_EQ(c.resentPacket(), PacketFate::Send);
        ASSERT_EQ(c.payloadPacket(), d.payloadPacket());
    }
    EXPECT_NEAR(otherDrops, 1000, 150);
    FaultOptions resent = o;
    resent.dropResent = true;
    FaultPlan r(resent);
    int resentDrops = 0;
    for (int i = 0; i < 10000; ++i)
        resentDrops += r.resentPacket() == PacketFate::Drop;
    EXPECT_NEAR(resentDrops, 1000, 150);

    FaultOptions blocks;
    blocks.dropLeaderEvery = 2;
    blocks.stopMidFrame = 3;
    FaultPlan bl(blocks);
    EXPECT_FALSE(bl.dropLeader(1));
    EXPECT_TRUE(bl.dropLeader(2));
    EXPECT_TRUE(bl.stopInBlock(3));
    EXPECT_FALSE(bl.stopInBlock(4));
}

TEST(LinkSchedule, LateWakeUpsAreMadeUpAndIdleTimeIsNot)
{
    using namespace std::chrono;
    using namespace std::chrono_literals;
    const LinkSchedule::Clock::time_point t0{seconds(100)};
    constexpr uint64_t gigabit = 1000000000;
    LinkSchedule s(1ms);
    // 1250 bytes are 10 us of a 1 Gbit/s wire.
    auto due = s.book(1250, gigabit, t0);
    EXPECT_EQ(due - t0, 10us);
    // The sender oversleeps by 40 us every time: the schedule stays where the bytes put it, so
    // 100 bookings end 1 ms after the start, not 5 ms.
    for (int k = 0; k < 99; ++k)
        due = s.book(1250, gigabit, due + 40us);
    EXPECT_EQ(due - t0, 1000us);
    // Beyond the slack the wire was idle: the schedule starts afresh from now.
    const auto later = due + 2ms;
    EXPECT_EQ(s.book(1250, gigabit, later) - later, 10us);
    // A new speed goes on from where the schedule stands.
    const auto before = s.book(0, gigabit, later);
    EXPECT_EQ(s.book(1250, gigabit / 10, later) - before, 100us);
}

TEST(LinkSchedule, ASenderHeldUpWithAFrameWaitingKeepsTheNamedRate)
{
    using namespace std::chrono;
    using namespace std::chrono_literals;
    const LinkSchedule::Clock::time_point t0{seconds(100)};
    constexpr uint64_t gigabit = 1000000000;
    LinkSchedule s(500us);
    // Frames of 125000 bytes (1 ms of the wire) due every 2 ms, whenever the sender gets to
    // them: each is booked as ready at its due time, so one the sender reached late still goes
    // on the schedule from then and the wire carries exactly one frame per period.
    LinkSchedule::Clock::time_point done{};
    for (int k = 0; k < 100; ++k)
    {
        const auto due = t0 + k * 2ms;
        done = s.book(125000, gigabit, due);
        EXPECT_EQ(done - due, 1ms) << "frame " << k;
    }
    // The rest of a frame booked after a wake-up far beyond the slack continues the schedule:
    // the bytes were waiting.
    const auto rest = s.book(125000, gigabit, done - 500us);
    EXPECT_EQ(rest - done, 1ms);
}

TEST(LinkSchedule, LongRunsNeitherDriftNorOverflow)
{
    using namespace std::chrono;
    const LinkSchedule::Clock::time_point t0{seconds(5)};
    LinkSchedule s;
    // 4 GB at 10 Gbit/s, in batches of 8 jumbo packets the sender keeps up with: 3.2 s; bits
    // times 1e9 pass 2^64 on the way.
    constexpr uint64_t batch = 8 * 8972;
    constexpr uint64_t batches = 4000000000 / batch + 1;
    LinkSchedule::Clock::time_point due = t0;
    for (uint64_t k = 0; k < batches; ++k)
        due = s.book(batch, 10000000000ull, due);
    EXPECT_EQ(duration_cast<nanoseconds>(due - t0).count(), int64_t(batches * batch * 8 / 10));
    // And 40 s at 1 Gbit/s in one piece.
    LinkSchedule t;
    EXPECT_EQ(t.book(5000000000ull, 1000000000ull, t0) - t0, seconds(40));
}

// The simulator judges the heartbeat on the time its loop ran: readings close together add up,
// and a gap far longer than the poll interval (the process was stopped, the machine stalled)
// counts as one interval.
TEST(RunningClock, AGapFarLongerThanThePollIntervalCountsAsOneInterval)
{
    using namespace std::chrono;
    using kelva::camsim::RunningClock;
    steady_clock::time_point fake{};
    RunningClock clock(milliseconds(20), milliseconds(200), [&] { return fake; });
    struct Row
    {
        const char* what;
        milliseconds step;
        milliseconds running;   // after the step
    };
    const Row rows[] = {
        {"no time passed", milliseconds(0), milliseconds(0)},
        {"one poll", milliseconds(20), milliseconds(20)},
        {"a slow turn, still counted", milliseconds(200), milliseconds(220)},
        {"a stall of a minute", milliseconds(60000), milliseconds(240)},
        {"just past the line", milliseconds(201), milliseconds(260)},
        {"polls go on after it", milliseconds(30), milliseconds(290)},
    };
    for (const Row& r : rows)
    {
        fake += r.step;
        EXPECT_EQ(duration_cast<milliseconds>(clock.now()), r.running) << r.what;
    }
    // A source that goes back (it never should) adds nothing.
    fake -= milliseconds(500);
    EXPECT_EQ(duration_cast<milliseconds>(clock.now()), milliseconds(290));
}
