// wrenfold-pcap-stats [--local ADDR]... [--packets] FILE
//
// Runs every frame of a pcap or pcapng file through the same decoding,
// classification and counting as live capture and prints the counters as
// one JSON object, or with --packets one JSON object per frame.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/flow_engine.h"
#include "capture/local_address.h"
#include "capture/packet_info.h"
#include "capture/pcap_source.h"
#include "capture/pipeline.h"
#include "capture/stats.h"
#include "json/json.h"
#include "platform/processors.h"
#include "tools/binary_stdio.h"

namespace wf::capture {
namespace {

constexpr char kUsage[] = "usage: wrenfold-pcap-stats [--local ADDR]... [--packets] FILE\n";

struct Options {
  std::vector<std::string> local;
  bool packets = false;
  std::string file;
};

bool ParseArgs(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--packets") {
      out->packets = true;
    } else if (arg == "--local") {
      if (++i == argc) return false;
      out->local.emplace_back(argv[i]);
    } else if (arg.starts_with("--local=")) {
      out->local.push_back(arg.substr(8));
    } else if (arg.starts_with("-") && arg != "-") {
      return false;
    } else if (out->file.empty()) {
      out->file = arg;
    } else {
      return false;
    }
  }
  return !out->file.empty();
}

std::string Endpoint(const IpAddress& ip, uint16_t port) {
  if (ip.empty()) return {};
  return std::string(FormatAddress(ip.view()).view()) + ":" + std::to_string(port);
}

std::string PacketLine(uint64_t n, const PacketInfo& info) {
  // clang-format off
  json::Writer w;
  w.BeginObject()
      .Key("n").Uint(n)
      .Key("proto").String(info.proto)
      .Key("domain").String(info.domain)
      .Key("direction").String(info.direction)
      .Key("src").String(Endpoint(info.src_ip, info.src_port))
      .Key("dst").String(Endpoint(info.dst_ip, info.dst_port))
      .EndObject();
  // clang-format on
  std::string line = w.Take();
  line += '\n';
  return line;
}

int Fail(const Error& error) {
  std::fprintf(stderr, "wrenfold-pcap-stats: %s\n", error.text().c_str());
  return 1;
}

int Main(int argc, char** argv) {
  tools::UseBinaryStdio();
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const std::string& a : opt.local) {
    if (ParseAddress(a).empty()) {
      std::fprintf(stderr, "wrenfold-pcap-stats: --local %s: not an IP address\n", a.c_str());
      return 2;
    }
  }
  Result<std::unique_ptr<PacketSource>> source = OpenCaptureFile(opt.file);
  if (!source.ok()) {
    // libpcap names the file in some of its texts ("x.pcap: No such file or
    // directory") and not in others ("unknown file format").
    const std::string& text = source.error().text();
    if (text.starts_with(opt.file)) {
      std::fprintf(stderr, "wrenfold-pcap-stats: %s\n", text.c_str());
    } else {
      std::fprintf(stderr, "wrenfold-pcap-stats: %s: %s\n", opt.file.c_str(), text.c_str());
    }
    return 1;
  }
  PacketSource& file = **source;
  LiveAddresses local(opt.local.empty() ? LocalAddressSet::Host() : LocalAddressSet(opt.local));

  ReadStatus status;
  if (opt.packets) {
    // One frame at a time on this thread, so lines come out in capture order.
    Result<std::unique_ptr<FlowEngine>> engine = NewFlowEngine();
    if (!engine.ok()) return Fail(engine.error());
    std::shared_ptr<const LocalAddressSet> addresses = local.Current();
    uint64_t n = 0;
    Frame frame;
    while ((status = file.Read(&frame)) == ReadStatus::kFrame) {
      std::string line = PacketLine(++n, ParsePacket(frame.packet, *addresses, **engine));
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  } else {
    Tally tally;
    Result<std::unique_ptr<Pipeline>> pipeline =
        Pipeline::Create(static_cast<size_t>(platform::UsableProcessors()), NewFlowEngine, local,
                         [&tally](std::vector<PacketInfo>& results) {
                           for (const PacketInfo& info : results) tally.Count(info);
                         });
    if (!pipeline.ok()) return Fail(pipeline.error());
    Frame frame;  // Push hands back a recycled frame to read into
    while ((status = file.Read(&frame)) == ReadStatus::kFrame) {
      (*pipeline)->Push(frame);
    }
    (*pipeline)->Finish();
    std::string out = TallyJson(tally);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  if (status == ReadStatus::kError) {
    std::fprintf(stderr, "wrenfold-pcap-stats: %s: %s\n", opt.file.c_str(),
                 file.LastError().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace wf::capture

int main(int argc, char** argv) { return wf::capture::Main(argc, argv); }
