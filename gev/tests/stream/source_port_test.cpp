// The stream's source port guard, fed crafted datagram sequences from several source ports.
//
// Script tokens "<port>:<packet>", packets:
//   L<b>        leader of block b          T<b>.<i>   trailer of block b with packet id i
//   P<b>.<i>    payload packet i            R<b>.<i>   the same marked resent
//   E<b>.<i>    the camera's answer that packet i of block b is gone ("packet unavailable")
//   S           a datagram too short for a GVSP header
// and "~<n>": the clock moves n µs on (each datagram arrives 1 µs after the one before).
// Verdicts, one per datagram: t taken, c chosen (the released packets go first), a answered the
// guard's request (the released packets go on, not it), h held, r refused; upper case when the
// datagram confirmed the port (a whole block from it, or its answer).
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "gvsp_packets.h"
#include "stream_source_port.h"
#include "stream_test_support.h"

namespace
{

// Turns short text scripts into GVSP datagrams, feeds them one by one to a fresh source port
// guard, and compares its verdicts and final state with a table row. The loop sets each arrival
// time from a hand-driven clock that the guard's request callback reads too, so waits and late
// answers play out without sleeping. After each datagram the loop collects released packets, then
// the choice, then the confirmation; the totals are compared once the guard is finished. A
// separate test drives the limit on held bytes, which needs far larger packets than the scripts
// make.
constexpr uint16_t kCamera = 20202;

// Datagrams come 1 µs apart and the scripts with a learned port are about ten long, so this wait
// runs out only where a script says ~200.
constexpr uint64_t kWait = 100; // µs the guard waits for an answer or the learned port

// The table fills this by position, so a new field belongs at the end with a default, or every row
// shifts.
struct GuardRow
{
    // Also becomes the GoogleTest case name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    uint16_t reported; // the camera's, 0: none
    uint16_t learned;  // learned earlier on the channel, 0: none
    bool extended;
    std::string script;
    std::string verdicts;
    uint16_t port;        // feeding the stream at the end
    source_basis basis;   // how it was found
    // True in the reported and learned rows even with no upper-case verdict: such a port starts
    // out confirmed.
    bool confirmed;       // at the end
    // Counts held datagrams that were never handed on as well as the r verdicts. In the leader
    // flood row 30 held leaders and two r make 32.
    uint64_t refused;     // after the acquisition ended
    std::string released; // the packets handed on first when a port was taken ("" when none)
    // The guard's request ("<b>.<i>", "" when none was made); "-": it cannot ask (resend off).
    std::string asked = "";
    // With 5, a request made at 1002 is stamped 1007: the copy arriving at 1003 is too early to be
    // its answer and is held, while the one at 1014, after ~10, is taken as the answer.
    int ask_delay = 0; // µs from the datagram that made the guard ask until the request went
};

// GoogleTest picks this up by overload; without it a failing row would be printed as raw bytes.
void PrintTo(const GuardRow& row, std::ostream* os)
{
    *os << row.name;
}

// Writes the pattern once per number, both ends included, with every # replaced: "40001:L#
// 40001:T#.5" from 1 to 2 gives "40001:L1 40001:T1.5 40001:L2 40001:T2.5 ". A # inside a port
// works too, so "400#:L1" from 10 to 25 names sixteen ports.
std::string repeat(const std::string& pattern, int from, int to)
{
    std::string out;
    for (int i = from; i <= to; ++i)
    {
        std::string t = pattern;
        // Ends because the digits put in never contain another #.
        for (size_t at; (at = t.find('#')) != std::string::npos;)
            t.replace(at, 1, std::to_string(i));
        // The trailing space lets the result be joined directly to the next piece of script.
        out += t + " ";
    }
    return out;
}

std::vector<uint8_t> datagram(bool extended, const std::string& packet)
{
    const streamtest::IdForm form{extended};
    // Handled before the number parsing, since this token has no block.
    if (packet == "S")
        return {0, 0, 0};
    // These defaults matter for L tokens, which carry no dot or id: the later extractions fail and
    // leave the values as they are.
    uint64_t block = 0;
    uint32_t id = 0;
    char dot = 0;
    std::istringstream in(packet.substr(1));
    in >> block >> dot >> id;
    switch (packet[0])
    {
    case 'L':
        // A 64 by 4 image is 256 bytes, which the payload cases cut at 64 into packets 1 to 4. A
        // whole block is therefore its leader, those four and a trailer with id 5.
        return streamtest::leader(form, block, 0x01080001, 64, 4, 1000 + block);
    case 'T':
        return streamtest::trailer(form, block, id, 4);
    case 'P':
        return streamtest::payload(form, block, id, 256, 64);
    case 'R':
        return streamtest::payload(form, block, id, 256, 64, true);
    case 'E':
        return streamtest::gvspHeader(form, 0x800C, form.extended ? 1 : 0, block, gvsp::kFormatGeneric, id);
    }
    // Not an ASSERT, which cannot be used in a function that returns a value.
    ADD_FAILURE() << "bad token " << packet;
    return {};
}

// Any verdict not listed comes out as r, so a new enumerator must be added here or it will pass
// for a refusal.
char verdict_char(source_verdict v, bool confirmed_now)
{
    const char c = v == source_verdict::take       ? 't'
                   : v == source_verdict::chosen   ? 'c'
                   : v == source_verdict::answered ? 'a'
                   : v == source_verdict::held     ? 'h'
                                                   : 'r';
    return confirmed_now ? char(c - 'a' + 'A') : c;
}

// The packet a datagram is, written as a script packet.
std::string packet_name(const uint8_t* data, size_t size)
{
    gvsp::Header h;
    if (!gvsp::parseHeader(data, size, h))
        return "S";
    const std::string block = std::to_string(h.blockId);
    switch (h.format)
    {
    case gvsp::kFormatLeader:
        return "L" + block;
    case gvsp::kFormatTrailer:
        return "T" + block + "." + std::to_string(h.packetId);
    default:
        // Tested before the resent flag, so that the camera's error answer is not named as a
        // payload packet.
        if (h.status & 0x8000)
            return "E" + block + "." + std::to_string(h.packetId);
        return (gvsp::isResent(h) ? "R" : "P") + block + "." + std::to_string(h.packetId);
    }
}

// Must stay above the table, which copies it during static initialization in order of definition.
// From an unknown port it gives hctttT: the leader alone proves nothing, the first payload packet
// chooses the port, and the trailer completes the block and confirms it.
const std::string kWholeBlock1 = "20202:L1 20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5 ";

using B = source_basis;

// With no port known, a port is chosen once it has sent two packets of one block, at least one of
// them payload; confirming takes leader, all payload and trailer. In the sixteen ports row their
// leaders push out the camera's L1, so P1.1 is held afresh and P1.2 chooses. Only P1.1 is
// released, the 16 leaders and the lost L1 make 17 refused, and the block without its leader
// confirms nothing.
const GuardRow kGuardRows[] = {
    {"reported_port_takes_only_its_own", kCamera, 0, false,
     "40001:L1 20202:L1 40001:P1.1 20202:P1.1 40001:S 20202:S", "rtrtrt", kCamera, B::reported, true, 3, ""},
    {"camera_alone_is_chosen_at_its_first_payload_and_confirmed_by_its_first_block", 0, 0, false, kWholeBlock1,
     "hctttT", kCamera, B::chosen, true, 0, "L1"},
    {"extended_ids", 0, 0, true, kWholeBlock1, "hctttT", kCamera, B::chosen, true, 0, "L1"},
    {"a_leader_flood_before_the_camera_chooses_nothing", 0, 0, false,
     repeat("40001:L#", 1, 30) + kWholeBlock1 + "40001:L31 40001:P31.1", std::string(30, 'h') + "hctttTrr",
     kCamera, B::chosen, true, 32, "L1"},
    {"leaders_and_trailers_of_one_block_choose_nothing", 0, 0, false,
     repeat("40001:L# 40001:T#.5", 1, 5) + kWholeBlock1, std::string(10, 'h') + "hctttT", kCamera, B::chosen,
     true, 10, "L1"},
    {"single_payload_packets_and_short_datagrams_choose_nothing", 0, 0, false,
     repeat("40001:P#.1 40002:P#.1 40001:S", 1, 4) + kWholeBlock1, "hhrhhrhhrhhrhctttT", kCamera, B::chosen, true,
     12, "L1"},
    {"a_lost_first_leader_chooses_at_the_second_payload_and_a_whole_block_confirms", 0, 0, false,
     "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5 "
     "20202:L2 20202:P2.1 20202:P2.2 20202:P2.3 20202:P2.4 20202:T2.5",
     "hcttttttttT", kCamera, B::chosen, true, 0, "P1.1"},
    {"a_payload_packet_before_its_leader_chooses_too", 0, 0, false,
     "20202:P1.1 20202:L1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5", "hctttT", kCamera, B::chosen, true, 0,
     "P1.1"},
    {"a_resent_packet_completes_the_block", 0, 0, false,
     "20202:L1 20202:P1.1 20202:P1.2 20202:P1.4 20202:T1.5 40001:R1.3 20202:R1.3", "hctttrT", kCamera, B::chosen,
     true, 1, "L1"},
    {"an_answer_for_an_older_block_leaves_the_watched_one", 0, 0, false,
     "20202:L1 20202:P1.1 20202:L2 20202:P2.1 20202:R1.2 20202:P2.2 20202:P2.3 20202:P2.4 20202:T2.5",
     "hcttttttT", kCamera, B::chosen, true, 0, "L1"},
    {"a_block_with_a_gap_does_not_confirm", 0, 0, false,
     "20202:L1 20202:P1.1 20202:P1.2 20202:P1.4 20202:T1.5 40001:L2", "hctttr", kCamera, B::chosen, false, 1,
     "L1"},
    {"a_trailer_alone_with_payloads_does_not_confirm", 0, 0, false,
     "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5", "hcttt", kCamera, B::chosen, false, 0, "P1.1"},
    {"sixteen_other_ports_push_out_the_camera_s_first_packet", 0, 0, false,
     "20202:L1 " + repeat("400#:L1", 10, 25) + "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5",
     "h" + std::string(16, 'h') + "hcttt", kCamera, B::chosen, false, 17, "P1.1"},
    {"a_forger_that_sends_leader_and_payload_first_takes_the_acquisition_but_is_not_learned", 0, 0, false,
     "40001:L1 40001:P1.1 " + kWholeBlock1, "hcrrrrrr", 40001, B::chosen, false, 6, "L1"},

    // A port learned in an earlier acquisition: it keeps the stream when it delivers; until
    // then a port that meets the rule is held back whole and the camera is asked for one of its
    // packets.
    {"a_learned_port_that_delivers_keeps_the_stream_and_the_held_port_is_refused", 0, kCamera, false,
     "40001:L1 40001:P1.1 40001:P1.2 " + kWholeBlock1, "hhhtttttt", kCamera, B::learned, true, 3, "", "1.1"},
    {"a_learned_port_that_answers_keeps_the_stream", 0, kCamera, false,
     "40001:L1 40001:P1.1 40001:P1.2 20202:E1.1 " + kWholeBlock1 + "40001:P1.3", "hhha" + std::string(6, 't') + "r",
     kCamera, B::learned, true, 4, "", "1.1"},
    {"a_silent_learned_port_gives_way_to_the_port_that_answers", 0, kCamera, false,
     "30303:L1 30303:P1.1 30303:P1.2 30303:R1.1 30303:P1.3 30303:P1.4 30303:T1.5 30303:L2 20202:L2",
     "hhhAttttr", 30303, B::answered, true, 1, "L1 P1.1 P1.2", "1.1"},
    {"the_same_in_extended_ids", 0, kCamera, true,
     "30303:L1 30303:P1.1 30303:P1.2 30303:R1.1 30303:P1.3 30303:P1.4 30303:T1.5 30303:L2 20202:L2",
     "hhhAttttr", 30303, B::answered, true, 1, "L1 P1.1 P1.2", "1.1"},
    {"the_answer_from_a_third_port_takes_the_stream_from_the_held_one", 0, kCamera, false,
     "40001:L1 40001:P1.1 30303:L1 40001:P1.2 30303:E1.1 30303:P1.1 30303:P1.2 30303:P1.3 30303:P1.4 30303:T1.5 "
     "40001:P1.3",
     "hhhhAtttttr", 30303, B::answered, true, 4, "L1", "1.1"},
    {"an_answer_that_arrived_before_the_request_went_answers_nothing", 0, kCamera, false,
     "30303:L1 30303:P1.1 30303:R1.1 ~10 30303:R1.1 30303:P1.2", "hhhAt", 30303, B::answered, true, 0,
     "L1 P1.1 R1.1", "1.1", 5},
    {"an_answer_from_another_port_once_the_learned_port_delivered_is_refused", 0, kCamera, false,
     "40001:L1 40001:P1.1 20202:L1 40001:R1.1 20202:E1.1 20202:P1.1", "hhtrat", kCamera, B::learned, true, 3, "",
     "1.1"},
    {"an_answer_after_the_wait_is_the_engine_s", 0, kCamera, false,
     "30303:L1 30303:P1.1 ~200 20202:E1.1 20202:L2 30303:P1.2", "hhttr", kCamera, B::learned, true, 3, "", "1.1"},
    {"without_an_answer_a_port_still_sending_after_the_wait_takes_the_stream", 0, kCamera, false,
     "30303:L1 30303:P1.1 30303:P1.2 ~200 30303:P1.3 30303:P1.4 30303:T1.5 20202:L2", "hhhctTr", 30303, B::waited,
     true, 1, "L1 P1.1 P1.2", "-"},
    {"the_same_when_the_request_was_not_answered", 0, kCamera, false,
     "30303:L1 30303:P1.1 30303:P1.2 ~200 30303:P1.3 30303:P1.4 30303:T1.5", "hhhctT", 30303, B::waited, true, 0,
     "L1 P1.1 P1.2", "1.1"},
    {"a_held_port_gone_quiet_is_dropped_and_the_next_port_is_chosen", 0, kCamera, false,
     "40001:L1 40001:P1.1 ~200 30303:L2 30303:P2.1 30303:P2.2 40001:P1.2", "hhhctr", 30303, B::chosen, false, 3,
     "L2", "-"},
    {"after_the_wait_the_learned_port_still_keeps_the_stream_while_none_is_chosen", 0, kCamera, false,
     "40001:L1 40001:P1.1 ~200 40002:L1 20202:L1 20202:P1.1", "hhhtt", kCamera, B::learned, true, 3, "", "-"},
    {"a_second_port_meeting_the_rule_while_one_is_held_only_waits", 0, kCamera, false,
     "40001:L1 40001:P1.1 40002:L1 40002:P1.1 20202:L1", "hhhht", kCamera, B::learned, true, 4, "", "1.1"},
    {"leaders_alone_make_no_request", 0, kCamera, false, repeat("40001:L#", 1, 5) + "20202:L6",
     "hhhhht", kCamera, B::learned, true, 5, ""},
    {"a_learned_port_that_never_delivers_keeps_nothing_back_at_the_end", 0, kCamera, false,
     "30303:L1 30303:P1.1 30303:P1.2", "hhh", kCamera, B::learned, true, 3, "", "1.1"},
};

class SourcePortGuard : public ::testing::TestWithParam<GuardRow>
{
};

TEST_P(SourcePortGuard, FeedsOnlyTheStreamsPort)
{
    const GuardRow& row = GetParam();
    // The guard counts into this by reference, so it is declared first and outlives the guard.
    std::atomic<uint64_t> refused{0};
    uint64_t clock = 1000;
    std::string asked;
    stream_source_guard::probe_sender ask;
    // For "-" the sender stays empty, which is how the guard is told that it cannot ask.
    if (row.asked != "-")
        ask = [&](uint64_t block, uint32_t packet, bool extended, uint64_t& sent_us)
        {
            EXPECT_EQ(extended, row.extended);
            EXPECT_EQ(asked, "") << "one request per acquisition";
            asked = std::to_string(block) + "." + std::to_string(packet);
            // Reports when the request went out, which may be later than the datagram that caused
            // it; the guard measures answers against this time.
            sent_us = clock + uint64_t(row.ask_delay);
            return true;
        };
    stream_source_guard guard(row.reported, row.learned, refused, ask, kWait);
    std::istringstream script(row.script);
    std::string verdicts, released;
    bool taken = false;
    for (std::string token; script >> token;)
    {
        if (token[0] == '~')
        {
            // Moves time without a datagram, so it adds no verdict letter. After ~200 the next
            // datagram comes 201 µs after the last, past the wait of 100.
            clock += std::stoul(token.substr(1));
            continue;
        }
        const size_t colon = token.find(':');
        ASSERT_NE(colon, std::string::npos) << token;
        const uint16_t port = uint16_t(std::stoul(token.substr(0, colon)));
        // Gone at the end of this turn, so packets released on a later turn can only be read from
        // the guard's own copies.
        const std::vector<uint8_t> d = datagram(row.extended, token.substr(colon + 1));
        gvsp::Header h;
        const bool parsed = gvsp::parseHeader(d.data(), d.size(), h);
        // Advanced before the call, so the first datagram arrives at 1001.
        ++clock;
        // A datagram too short to parse is still offered, with a null header, because it needs a
        // verdict and counts as refused.
        const source_verdict v = guard.admit(parsed ? &h : nullptr, d.data(), d.size(), port, clock);
        if (v == source_verdict::chosen || v == source_verdict::answered)
        {
            // A reference into the guard, so it must be read before clear_released() below.
            const held_datagrams& r = guard.released();
            EXPECT_TRUE(released.empty()) << "datagrams are released once";
            for (size_t i = 0; i < r.count(); ++i)
            {
                gvsp::Header again;
                // Parses the kept bytes again to prove that each stored header still belongs to
                // the datagram beside it.
                ASSERT_TRUE(gvsp::parseHeader(r.data(i), r.at(i).size, again));
                EXPECT_EQ(again.blockId, r.at(i).header.blockId) << "the header kept with its datagram";
                EXPECT_EQ(again.packetId, r.at(i).header.packetId);
                released += (released.empty() ? "" : " ") + packet_name(r.data(i), r.at(i).size);
            }
            guard.clear_released();
        }
        if (guard.take_choice())
        {
            EXPECT_FALSE(taken) << "a port is taken once";
            taken = true;
        }
        // Asked once after every datagram, so that the upper case lands on the very one that
        // confirmed the port.
        verdicts += verdict_char(v, guard.take_confirmation());
    }
    // Must come before the checks: packets still held become refused only here. The last row has
    // three h verdicts and still expects 3 refused.
    guard.finish();
    EXPECT_EQ(verdicts, row.verdicts);
    EXPECT_EQ(guard.port(), row.port);
    EXPECT_EQ(guard.basis(), row.basis);
    // A reported or learned port is known from the start and so never shows up as a choice.
    EXPECT_EQ(taken, row.basis == B::chosen || row.basis == B::answered || row.basis == B::waited);
    EXPECT_EQ(guard.confirmed(), row.confirmed);
    EXPECT_EQ(refused.load(), row.refused);
    EXPECT_EQ(released, row.released);
    EXPECT_EQ(asked, row.asked == "-" ? "" : row.asked);
    EXPECT_EQ(guard.first_refused_port() != 0, row.refused != 0);
}

// A port held back while the learned one is silent is held up to a bound: beyond it its
// datagrams are refused, and what was held goes on in order once its answer comes.
TEST(SourcePortGuardBound, AHeldPortIsKeptBackUpToTheBound)
{
    std::atomic<uint64_t> refused{0};
    uint64_t clock = 1000;
    // The wait of 1000000 µs far exceeds the some 300 ticks of this test, so only the byte limit
    // can cause a refusal.
    stream_source_guard guard(0, kCamera, refused,
                              [&](uint64_t, uint32_t, bool, uint64_t& sent_us)
                              {
                                  sent_us = clock;
                                  return true;
                              },
                              1000000);
    const streamtest::IdForm form;
    constexpr uint32_t kPiece = 60000;
    constexpr uint32_t kPackets = 300; // 18 MB, more than the bound
    const uint32_t payload = kPiece * kPackets;
    const std::vector<uint8_t> leader = streamtest::leader(form, 1, 0x01080001, kPiece, kPackets, 1);
    gvsp::Header h;
    ASSERT_TRUE(gvsp::parseHeader(leader.data(), leader.size(), h));
    EXPECT_EQ(guard.admit(&h, leader.data(), leader.size(), 30303, ++clock), source_verdict::held);
    // Mirrors the guard's own tally, which counts whole datagrams, headers and leader included.
    size_t held_bytes = leader.size();
    uint64_t over = 0;
    for (uint32_t id = 1; id <= kPackets; ++id)
    {
        const std::vector<uint8_t> d = streamtest::payload(form, 1, id, payload, kPiece);
        ASSERT_TRUE(gvsp::parseHeader(d.data(), d.size(), h));
        const source_verdict v = guard.admit(&h, d.data(), d.size(), 30303, ++clock);
        // Reaching the limit exactly still fits. The payload datagrams are equally large, so once
        // one is refused all later ones are too, and those held form an unbroken run from the
        // leader on.
        if (held_bytes + d.size() <= stream_source_guard::kMaxHeldBytes)
        {
            EXPECT_EQ(v, source_verdict::held) << id;
            held_bytes += d.size();
        }
        else
        {
            EXPECT_EQ(v, source_verdict::refused) << id;
            ++over;
        }
    }
    // Fails if the limit is ever raised above what this test sends, since the refusals would then
    // go untested.
    EXPECT_GT(over, 0u);
    EXPECT_EQ(refused.load(), over);
    // The resent copy of packet 1, the first payload packet and the one asked for.
    const std::vector<uint8_t> answer = streamtest::payload(form, 1, 1, payload, kPiece, true);
    ASSERT_TRUE(gvsp::parseHeader(answer.data(), answer.size(), h));
    EXPECT_EQ(guard.admit(&h, answer.data(), answer.size(), 30303, ++clock), source_verdict::answered);
    const held_datagrams& r = guard.released();
    EXPECT_EQ(r.bytes(), held_bytes);
    // The leader plus the payload packets that fitted; the answer itself is not among them.
    ASSERT_EQ(r.count(), kPackets + 1 - over);
    for (size_t i = 0; i < r.count(); ++i)
    {
        // The leader has packet id 0 and the payload follows from 1, so id and position agree.
        EXPECT_EQ(r.at(i).header.packetId, uint32_t(i)) << "in the order they came";
        // The leader came at 1001 and each later packet one tick on, so the original arrival times
        // must survive the holding.
        EXPECT_EQ(r.at(i).arrival_us, 1001 + i);
    }
    EXPECT_EQ(guard.port(), 30303);
    EXPECT_EQ(guard.basis(), source_basis::answered);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourcePortGuard, ::testing::ValuesIn(kGuardRows),
                         [](const ::testing::TestParamInfo<GuardRow>& info)
                         { return std::string(info.param.name); });

} // namespace
