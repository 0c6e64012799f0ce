// The protocol heuristics on arbitrary packets and payloads.
//
// The input is decoded as a bare IP packet and judged as the capture does;
// the payload predicates also see the raw bytes. A label must be one of the
// documented ones.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "capture/decoder.h"
#include "capture/heuristics.h"

namespace {

bool KnownLabel(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "",     "ICMP", "HTTP",    "TLS",   "REDIS", "MYSQL",      "POSTGRESQL", "SSH",
      "SMTP", "FTP",  "SMB",     "RDP",   "MQTT",  "JABBER",     "BITTORRENT", "DNS",
      "MONGODB", "KAFKA", "AMQP", "SIP", "RTSP", "GIT",   "QUIC"};
  for (std::string_view known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::capture;
  std::span<const uint8_t> bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  DecodedPacket packet;
  DecodeIp(bytes, &packet);
  std::string_view label = HeuristicDetect(packet);
  if (!KnownLabel(label)) {
    std::fprintf(stderr, "unknown label %.*s\n", static_cast<int>(label.size()), label.data());
    std::abort();
  }

  (void)IsRedisRespStrict(bytes);
  (void)IsMySqlPacket(bytes);
  (void)IsPostgreSqlPacket(bytes);
  (void)IsSmtpText(text);
  (void)IsFtpText(text);
  (void)IsRtsp(text);
  (void)IsGitProtocol(bytes);
  (void)IsRdp(bytes);
  return 0;
}
