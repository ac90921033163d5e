// One ICMP echo request to an IPv4 host and the wait (1 s) for its reply.
// Results: 0 an echo reply from the target came back; 1 failure (no socket, name not resolved,
// send error); 2 no reply before the deadline (or the host is reported unreachable).
// Uses an unprivileged ICMP datagram socket where the system allows one, else a raw socket.
// A reply counts only when it comes from the target and carries this probe's identifier and
// sequence number; anything else read before the deadline is skipped.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>

extern "C" {

struct pping_context
{
    sockaddr_in target;
    int socket; // -1 when none is open
    int raw;    // 1: raw ICMP socket, 0: datagram ICMP socket
};

int pping_easy_ping(const char* host);
pping_context* pping_init(const char* host);
int pping_ping(pping_context* context);
void pping_free(pping_context* context);
int pping_ping_posix(int socket, const sockaddr_in* target, int raw);
}

namespace kelva::tools
{
// The probe with another wait (tests); pping_ping_posix waits 1 s.
int pingWithTimeout(int socket, const sockaddr_in* target, int raw, std::chrono::milliseconds timeout);
// Why the calling thread's last probe failed (result 1), e.g. "sending failed: Network is unreachable".
const std::string& LastProbeFailure();
// True when the calling thread's last probe failed because the system refused both ICMP socket
// kinds to this user: probing needs root, CAP_NET_RAW, or a group in net.ipv4.ping_group_range.
bool LastProbeLackedPermission();
// The refusal after a failed probe of `address`: "ERROR: Can't tell whether A is free: the ICMP
// probe could not be sent (why). Nothing was written; " and what to do: the permission the probe
// lacks, or else `otherwise`.
std::string ProbeFailedText(const std::string& address, const std::string& otherwise);
} // namespace kelva::tools
