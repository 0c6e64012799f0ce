// The service's own protocol rules, asked for a label when nDPI cannot name a
// packet's flow. Each packet is judged alone: which layers it has and the
// first bytes or text of its TCP or UDP payload. No state, no allocation.
//
// Thread safety: pure functions, callable from every capture worker at once.

#ifndef WF_CAPTURE_HEURISTICS_H_
#define WF_CAPTURE_HEURISTICS_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "capture/decoder.h"

namespace wf::capture {

// The first matching rule's label ("ICMP", "HTTP", "TLS", "REDIS", "MYSQL",
// "POSTGRESQL", "SSH", "SMTP", "FTP", "SMB", "RDP", "MQTT", "JABBER",
// "BITTORRENT", "DNS", "MONGODB", "KAFKA", "AMQP", "SIP", "RTSP", "GIT",
// "QUIC"), or empty text when none matches. The label views a static string.
std::string_view HeuristicDetect(const DecodedPacket& packet);

// Payload predicates used by the rules; exposed for tests and reuse. All
// comparisons are byte-exact and every read is length-guarded.
bool IsRedisRespStrict(std::span<const uint8_t> payload);
bool IsMySqlPacket(std::span<const uint8_t> payload);
bool IsPostgreSqlPacket(std::span<const uint8_t> payload);
bool IsSmtpText(std::string_view text);
bool IsFtpText(std::string_view text);
bool IsRtsp(std::string_view text);
bool IsGitProtocol(std::span<const uint8_t> payload);
bool IsRdp(std::span<const uint8_t> payload);

}  // namespace wf::capture

#endif  // WF_CAPTURE_HEURISTICS_H_
