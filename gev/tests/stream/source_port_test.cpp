// The stream's source port guard, fed crafted datagram sequences from several source ports.
//
// Script tokens "<port>:<packet>", packets:
//   L<b>        leader of block b          T<b>.<i>   trailer of block b with packet id i
//   P<b>.<i>    payload packet i            R<b>.<i>   the same marked resent
//   S           a datagram too short for a GVSP header
// Verdicts, one per token: t taken, c chosen (the held packet goes first), h held, r refused;
// upper case when the datagram confirmed the port (a whole block from it).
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

constexpr uint16_t kCamera = 20202;

struct GuardRow
{
    const char* name;
    uint16_t known; // reported or learned earlier, 0: none
    bool extended;
    std::string script;
    std::string verdicts;
    uint16_t port;    // feeding the stream at the end
    bool confirmed;   // at the end
    uint64_t refused; // after the acquisition ended
    std::string held; // the packet handed on first when a port was chosen ("" when none was)
};

void PrintTo(const GuardRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string repeat(const std::string& pattern, int from, int to)
{
    std::string out;
    for (int i = from; i <= to; ++i)
    {
        std::string t = pattern;
        for (size_t at; (at = t.find('#')) != std::string::npos;)
            t.replace(at, 1, std::to_string(i));
        out += t + " ";
    }
    return out;
}

std::vector<uint8_t> datagram(bool extended, const std::string& packet)
{
    const streamtest::IdForm form{extended};
    if (packet == "S")
        return {0, 0, 0};
    uint64_t block = 0;
    uint32_t id = 0;
    char dot = 0;
    std::istringstream in(packet.substr(1));
    in >> block >> dot >> id;
    switch (packet[0])
    {
    case 'L':
        return streamtest::leader(form, block, 0x01080001, 64, 4, 1000 + block);
    case 'T':
        return streamtest::trailer(form, block, id, 4);
    case 'P':
        return streamtest::payload(form, block, id, 256, 64);
    case 'R':
        return streamtest::payload(form, block, id, 256, 64, true);
    }
    ADD_FAILURE() << "bad token " << packet;
    return {};
}

char verdict_char(source_verdict v, bool confirmed_now)
{
    const char c = v == source_verdict::take     ? 't'
                   : v == source_verdict::chosen ? 'c'
                   : v == source_verdict::held   ? 'h'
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
        return (gvsp::isResent(h) ? "R" : "P") + block + "." + std::to_string(h.packetId);
    }
}

const std::string kWholeBlock1 = "20202:L1 20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5 ";

const GuardRow kGuardRows[] = {
    {"reported_port_takes_only_its_own", kCamera, false,
     "40001:L1 20202:L1 40001:P1.1 20202:P1.1 40001:S 20202:S", "rtrtrt", kCamera, true, 3, ""},
    {"camera_alone_is_chosen_at_its_first_payload_and_confirmed_by_its_first_block", 0, false, kWholeBlock1,
     "hctttT", kCamera, true, 0, "L1"},
    {"extended_ids", 0, true, kWholeBlock1, "hctttT", kCamera, true, 0, "L1"},
    {"a_leader_flood_before_the_camera_chooses_nothing", 0, false,
     repeat("40001:L#", 1, 30) + kWholeBlock1 + "40001:L31 40001:P31.1", std::string(30, 'h') + "hctttTrr",
     kCamera, true, 32, "L1"},
    {"leaders_and_trailers_of_one_block_choose_nothing", 0, false,
     repeat("40001:L# 40001:T#.5", 1, 5) + kWholeBlock1, std::string(10, 'h') + "hctttT", kCamera, true, 10,
     "L1"},
    {"single_payload_packets_and_short_datagrams_choose_nothing", 0, false,
     repeat("40001:P#.1 40002:P#.1 40001:S", 1, 4) + kWholeBlock1, "hhrhhrhhrhhrhctttT", kCamera, true, 12,
     "L1"},
    {"a_lost_first_leader_chooses_at_the_second_payload_and_a_whole_block_confirms", 0, false,
     "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5 "
     "20202:L2 20202:P2.1 20202:P2.2 20202:P2.3 20202:P2.4 20202:T2.5",
     "hcttttttttT", kCamera, true, 0, "P1.1"},
    {"a_payload_packet_before_its_leader_chooses_too", 0, false,
     "20202:P1.1 20202:L1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5", "hctttT", kCamera, true, 0, "P1.1"},
    {"a_resent_packet_completes_the_block", 0, false,
     "20202:L1 20202:P1.1 20202:P1.2 20202:P1.4 20202:T1.5 40001:R1.3 20202:R1.3", "hctttrT", kCamera, true,
     1, "L1"},
    {"an_answer_for_an_older_block_leaves_the_watched_one", 0, false,
     "20202:L1 20202:P1.1 20202:L2 20202:P2.1 20202:R1.2 20202:P2.2 20202:P2.3 20202:P2.4 20202:T2.5",
     "hcttttttT", kCamera, true, 0, "L1"},
    {"a_block_with_a_gap_does_not_confirm", 0, false,
     "20202:L1 20202:P1.1 20202:P1.2 20202:P1.4 20202:T1.5 40001:L2", "hctttr", kCamera, false, 1, "L1"},
    {"a_trailer_alone_with_payloads_does_not_confirm", 0, false,
     "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5", "hcttt", kCamera, false, 0, "P1.1"},
    {"a_learned_port_is_held_to_from_the_start", kCamera, false,
     "40001:L1 40001:P1.1 40001:P1.2 " + kWholeBlock1, "rrrtttttt", kCamera, true, 3, ""},
    {"sixteen_other_ports_push_out_the_camera_s_first_packet", 0, false,
     "20202:L1 " + repeat("400#:L1", 10, 25) + "20202:P1.1 20202:P1.2 20202:P1.3 20202:P1.4 20202:T1.5",
     "h" + std::string(16, 'h') + "hcttt", kCamera, false, 17, "P1.1"},
    {"a_forger_that_sends_leader_and_payload_first_takes_the_acquisition_but_is_not_learned", 0, false,
     "40001:L1 40001:P1.1 " + kWholeBlock1, "hcrrrrrr", 40001, false, 6, "L1"},
};

class SourcePortGuard : public ::testing::TestWithParam<GuardRow>
{
};

TEST_P(SourcePortGuard, FeedsOnlyTheStreamsPort)
{
    const GuardRow& row = GetParam();
    std::atomic<uint64_t> refused{0};
    stream_source_guard guard(row.known, refused);
    std::istringstream script(row.script);
    std::string verdicts, held;
    for (std::string token; script >> token;)
    {
        const size_t colon = token.find(':');
        ASSERT_NE(colon, std::string::npos) << token;
        const uint16_t port = uint16_t(std::stoul(token.substr(0, colon)));
        const std::vector<uint8_t> d = datagram(row.extended, token.substr(colon + 1));
        const source_verdict v = guard.admit(d.data(), d.size(), port, verdicts.size());
        if (v == source_verdict::chosen)
        {
            EXPECT_EQ(held, "") << "a port is chosen once";
            held = packet_name(guard.held_data(), guard.held_size());
        }
        verdicts += verdict_char(v, guard.take_confirmation());
    }
    guard.finish();
    EXPECT_EQ(verdicts, row.verdicts);
    EXPECT_EQ(guard.port(), row.port);
    EXPECT_EQ(guard.confirmed(), row.confirmed);
    EXPECT_EQ(refused.load(), row.refused);
    EXPECT_EQ(held, row.held);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourcePortGuard, ::testing::ValuesIn(kGuardRows),
                         [](const ::testing::TestParamInfo<GuardRow>& info)
                         { return std::string(info.param.name); });

} // namespace
