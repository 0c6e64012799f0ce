// PacketSource over the capture driver's wpcap.dll (loaded at run time), and
// capture files through CaptureFileReader (Windows).
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/capture_file.h"
#include "capture/internal/wpcap.h"
#include "capture/pcap_source.h"
#include "core/win32.h"

namespace wf::capture {

using internal::Wpcap;
using internal::WpcapApi;

// A handle exists only when wpcap.dll was loaded, so Wpcap() is not null
// for any method that has one.

PcapHandle& PcapHandle::operator=(PcapHandle&& other) noexcept {
  if (this != &other) {
    Close();
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

void PcapHandle::Close() {
  if (p_ == nullptr) return;
  Wpcap()->close(p_);
  p_ = nullptr;
}

void PcapHandle::Break() const {
  if (p_ != nullptr) Wpcap()->breakloop(p_);
}

int PcapHandle::LinkType() const { return p_ != nullptr ? Wpcap()->datalink(p_) : -1; }

bool PcapHandle::Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const {
  pcap_stat st{};
  if (p_ == nullptr || Wpcap()->stats(p_, &st) != 0) return false;
  *received = st.ps_recv;
  *dropped = st.ps_drop;
  *if_dropped = st.ps_ifdrop;
  return true;
}

std::string PcapHandle::LastError() const { return p_ != nullptr ? Wpcap()->geterr(p_) : ""; }

Result<PcapHandle> OpenLive(const std::string& device) {
  const WpcapApi* api = Wpcap();
  if (api == nullptr) return internal::kErrNoWpcap;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = api->open_live(device.c_str(), kSnapLen, 1, kReadTimeoutMs, errbuf);
  if (p == nullptr) return Error(errbuf);
  return PcapHandle(p);
}

Status SetFilter(const PcapHandle& handle, const std::string& device, const std::string& filter) {
  const WpcapApi* api = Wpcap();
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  bpf_u_int32 net = 0;
  bpf_u_int32 mask = 0;
  if (api->lookupnet(device.c_str(), &net, &mask, errbuf) != 0) mask = PCAP_NETMASK_UNKNOWN;
  bpf_program program{};
  if (api->compile(handle.get(), &program, filter.c_str(), 1, mask) != 0) {
    return Error(api->geterr(handle.get()));
  }
  int rc = api->setfilter(handle.get(), &program);
  api->freecode(&program);
  if (rc != 0) return Error(api->geterr(handle.get()));
  return OkStatus();
}

ReadStatus ReadFrame(const PcapHandle& handle, int link_type, Frame* out) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc = Wpcap()->next_ex(handle.get(), &header, &data);
  return FrameFromNextEx(rc, header, data, link_type, out);
}

namespace {

// Reads are non-blocking, with a short sleep while the buffer is empty, as
// the Linux source polls: a blocking read may hold frames that already
// arrived until more come (Wine's wpcap.dll passes reads to the host's
// libpcap, whose blocking reads do that), leaving the last ones uncounted.
// The sleep bounds how late a stop is seen and adds at most that much
// latency; there is no descriptor to wait on (the driver's event is not
// offered by every wpcap.dll).
class PcapSource : public PacketSource {
 public:
  explicit PcapSource(PcapHandle handle)
      : handle_(std::move(handle)), link_type_(handle_.LinkType()) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    nonblocking_ = Wpcap()->setnonblock(handle_.get(), 1, errbuf) == 0;
  }

  ReadStatus Read(Frame* out) override {
    ReadStatus status = ReadFrame(handle_, link_type_, out);
    if (status == ReadStatus::kTimeout && nonblocking_) ::Sleep(kReadTimeoutMs);
    return status;
  }
  void Break() override { handle_.Break(); }
  wf::Status SetFilter(const std::string& device, const std::string& filter) override {
    return capture::SetFilter(handle_, device, filter);
  }
  std::string LastError() const override { return handle_.LastError(); }
  bool Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const override {
    return handle_.Counters(received, dropped, if_dropped);
  }

 private:
  PcapHandle handle_;
  const int link_type_;
  bool nonblocking_ = false;
};

// A capture file: frames as libpcap's reader would give them.
class FileSource : public PacketSource {
 public:
  explicit FileSource(std::unique_ptr<CaptureFileReader> reader) : reader_(std::move(reader)) {}

  ReadStatus Read(Frame* out) override {
    CaptureRecord rec;
    switch (reader_->Read(&rec)) {
      case CaptureFileReader::Next::kRecord:
        break;
      case CaptureFileReader::Next::kEnd:
        return ReadStatus::kEnd;
      case CaptureFileReader::Next::kError:
        return ReadStatus::kError;
    }
    out->bytes.assign(rec.data.begin(), rec.data.end());
    DecodeFrame(reader_->LinkType(), out->bytes, &out->packet);
    out->packet.has_timestamp = true;
    out->packet.timestamp_us = rec.ts_sec * 1'000'000 + rec.ts_usec;
    return ReadStatus::kFrame;
  }
  void Break() override {}
  wf::Status SetFilter(const std::string&, const std::string&) override {
    return Error("filters are not supported on capture files");
  }
  std::string LastError() const override { return reader_->LastError(); }
  bool Counters(uint64_t*, uint64_t*, uint64_t*) const override { return false; }

 private:
  std::unique_ptr<CaptureFileReader> reader_;
};

}  // namespace

std::unique_ptr<PacketSource> NewPcapSource(PcapHandle handle) {
  return std::make_unique<PcapSource>(std::move(handle));
}

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path) {
  // The path is UTF-8; the C runtime's narrow fopen would read it in the
  // ANSI code page.
  // "-" is standard input, as libpcap reads it.
  std::FILE* file = path == "-" ? stdin : _wfopen(core::Widen(path).c_str(), L"rb");
  if (file == nullptr) return Error(path + ": " + std::strerror(errno));
  Result<std::unique_ptr<CaptureFileReader>> reader = CaptureFileReader::Open(file);
  if (!reader.ok()) return reader.error();
  return std::unique_ptr<PacketSource>(std::make_unique<FileSource>(std::move(*reader)));
}

}  // namespace wf::capture
