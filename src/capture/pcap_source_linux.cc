// PacketSource over libpcap, linked (Linux).
#include "capture/pcap_source.h"

#include <pcap/pcap.h>
#include <poll.h>

#include <cstdio>
#include <cstring>

namespace wf::capture {
namespace {

// Kernel buffer for live captures: large enough to ride out short stalls of
// the classifier at high packet rates; what overflows is counted by the
// kernel as dropped.
constexpr int kLiveBufferBytes = 16 << 20;
// stdio buffer for reading capture files.
constexpr size_t kOfflineReadBufferBytes = 1 << 20;

// The text pcap_open_live gives for a failed activation.
std::string ActivateError(pcap_t* p, const std::string& device, int status) {
  const char* err = pcap_geterr(p);
  if (status == PCAP_ERROR) return device + ": " + err;
  if ((status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
       status == PCAP_ERROR_PROMISC_PERM_DENIED) &&
      err[0] != '\0') {
    return device + ": " + pcap_statustostr(status) + " (" + err + ")";
  }
  return device + ": " + pcap_statustostr(status);
}

}  // namespace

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
  pcap_close(p_);
  p_ = nullptr;
}

void PcapHandle::Break() const {
  if (p_ != nullptr) pcap_breakloop(p_);
}

int PcapHandle::LinkType() const { return p_ != nullptr ? pcap_datalink(p_) : -1; }

bool PcapHandle::Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const {
  pcap_stat st{};
  if (p_ == nullptr || pcap_stats(p_, &st) != 0) return false;
  *received = st.ps_recv;
  *dropped = st.ps_drop;
  *if_dropped = st.ps_ifdrop;
  return true;
}

std::string PcapHandle::LastError() const { return p_ != nullptr ? pcap_geterr(p_) : ""; }

Result<PcapHandle> OpenLive(const std::string& device) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // pcap_create + activate is pcap_open_live with a kernel buffer we choose.
  pcap_t* p = pcap_create(device.c_str(), errbuf);
  if (p == nullptr) return Error(errbuf);
  PcapHandle handle(p);
  pcap_set_snaplen(p, kSnapLen);
  pcap_set_promisc(p, 1);
  pcap_set_timeout(p, kReadTimeoutMs);
  pcap_set_buffer_size(p, kLiveBufferBytes);
  int status = pcap_activate(p);
  if (status < 0) return Error(ActivateError(p, device, status));
  return handle;
}

Result<PcapHandle> OpenOffline(const std::string& path) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // libpcap reads a file record by record through stdio, 4 KiB per read(2)
  // by default; a larger buffer makes the system calls a rounding error.
  // libpcap opens "-" (standard input) and reports open failures itself.
  std::FILE* file = path == "-" ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    if (p == nullptr) return Error(errbuf);
    return PcapHandle(p);
  }
  std::setvbuf(file, nullptr, _IOFBF, kOfflineReadBufferBytes);
  pcap_t* p = pcap_fopen_offline(file, errbuf);
  if (p == nullptr) {
    std::fclose(file);  // libpcap owns the file only once it has opened it
    return Error(errbuf);
  }
  return PcapHandle(p);
}

Status SetFilter(const PcapHandle& handle, const std::string& device, const std::string& filter) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  bpf_u_int32 net = 0;
  bpf_u_int32 mask = 0;
  if (pcap_lookupnet(device.c_str(), &net, &mask, errbuf) != 0) mask = PCAP_NETMASK_UNKNOWN;
  bpf_program program{};
  if (pcap_compile(handle.get(), &program, filter.c_str(), 1, mask) != 0) {
    return Error(pcap_geterr(handle.get()));
  }
  int rc = pcap_setfilter(handle.get(), &program);
  pcap_freecode(&program);
  if (rc != 0) return Error(pcap_geterr(handle.get()));
  return OkStatus();
}

ReadStatus ReadFrame(const PcapHandle& handle, int link_type, Frame* out) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc = pcap_next_ex(handle.get(), &header, &data);
  return FrameFromNextEx(rc, header, data, link_type, out);
}

namespace {

class PcapSource : public PacketSource {
 public:
  explicit PcapSource(PcapHandle handle) : handle_(std::move(handle)) {
    link_type_ = handle_.LinkType();
    // Non-blocking reads show an empty buffer at once, so partly filled
    // batches are handed over as soon as the source goes idle. A blocking
    // read is no substitute: on Linux it may sleep until the next packet,
    // read timeout or not, leaving the last frames unclassified.
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    fd_ = pcap_get_selectable_fd(handle_.get());
    nonblocking_ = fd_ >= 0 && pcap_setnonblock(handle_.get(), 1, errbuf) == 0;
  }

  ReadStatus Read(Frame* out) override {
    ReadStatus status = ReadFrame(handle_, link_type_, out);
    if (status == ReadStatus::kTimeout && nonblocking_) {
      // Wait for the next packets; the timeout bounds how late a stop is seen.
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, kReadTimeoutMs);
    }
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
  int link_type_ = -1;
  int fd_ = -1;
  bool nonblocking_ = false;
};

}  // namespace

std::unique_ptr<PacketSource> NewPcapSource(PcapHandle handle) {
  return std::make_unique<PcapSource>(std::move(handle));
}

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path) {
  Result<PcapHandle> handle = OpenOffline(path);
  if (!handle.ok()) return handle.error();
  return NewPcapSource(std::move(*handle));
}

}  // namespace wf::capture
