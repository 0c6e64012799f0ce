// The capture library's side of capture, the same on every platform: how a
// live capture is opened, a filter set, a frame read and the devices listed,
// through the function table of internal/pcap.h.
#include <cstring>

#include "capture/internal/pcap.h"

namespace wf::capture::internal {

const Error kErrNoPcapLibrary("couldn't load wpcap.dll");

namespace {

// The text pcap_open_live gives for a failed activation.
std::string ActivateError(const PcapApi& api, pcap_t* p, const std::string& device, int status) {
  const char* err = api.geterr(p);
  // PCAP_ERROR's geterr text is complete, so only the device name is prefixed. For a missing
  // device or a denied permission the status text comes first, with geterr's detail in parentheses
  // when it is nonempty. Any other negative status gives the status text alone.
  if (status == PCAP_ERROR) return device + ": " + err;
  if ((status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
       status == PCAP_ERROR_PROMISC_PERM_DENIED) &&
      err[0] != '\0') {
    return device + ": " + api.statustostr(status) + " (" + err + ")";
  }
  return device + ": " + api.statustostr(status);
}

class PcapSource : public PacketSource {
 public:
  explicit PcapSource(PcapHandle handle)
      : handle_(std::move(handle)), link_type_(handle_.LinkType()) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // Nonblocking mode is best effort: when setnonblock fails, nonblocking_ stays false and Read
    // relies on the read timeout alone, never waiting itself.
    nonblocking_ = handle_.api().setnonblock(handle_.get(), 1, errbuf) == 0;
  }

  ReadStatus Read(Frame* out) override {
    ReadStatus status = ReadFrame(handle_, link_type_, out);
    // The wait bounds how late a stop is seen and adds at most that much
    // latency.
    if (status == ReadStatus::kTimeout && nonblocking_) {
      // In nonblocking mode next_ex returns 0 at once when nothing is buffered, so without this
      // wait the read loop would spin.
      handle_.api().wait_for_frames(handle_.get(), kReadTimeoutMs);
    }
    return status;
  }
  void Break() override { handle_.Break(); }
  wf::Status SetFilter(const std::string& device, const std::string& filter) override {
    return internal::SetFilter(handle_, device, filter);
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

}  // namespace

PcapHandle& PcapHandle::operator=(PcapHandle&& other) noexcept {
  // Self-assignment is skipped, or Close would free the handle being kept; the moved-from handle
  // is left null so its Close does nothing.
  if (this != &other) {
    Close();
    api_ = other.api_;
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

void PcapHandle::Close() {
  if (p_ == nullptr) return;
  api_->close(p_);
  p_ = nullptr;
}

void PcapHandle::Break() const {
  if (p_ != nullptr) api_->breakloop(p_);
}

int PcapHandle::LinkType() const { return p_ != nullptr ? api_->datalink(p_) : -1; }

std::string PcapHandle::LastError() const { return p_ != nullptr ? api_->geterr(p_) : ""; }

bool PcapHandle::Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const {
  pcap_stat st{};
  // False, with the outputs untouched, when the handle is closed or pcap_stats fails.
  if (p_ == nullptr || api_->stats(p_, &st) != 0) return false;
  *received = st.ps_recv;
  *dropped = st.ps_drop;
  *if_dropped = st.ps_ifdrop;
  return true;
}

Result<PcapHandle> OpenLive(const PcapApi& api, const std::string& device) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // A table without pcap_create, such as the one resolved on Windows, opens with pcap_open_live:
  // the same snap length, promiscuous mode and timeout, but the library's default kernel buffer.
  if (api.create == nullptr) {
    pcap_t* p = api.open_live(device.c_str(), kSnapLen, 1, kReadTimeoutMs, errbuf);
    if (p == nullptr) return Error(errbuf);
    return PcapHandle(api, p);
  }
  // create + activate is pcap_open_live with a kernel buffer we choose.
  pcap_t* p = api.create(device.c_str(), errbuf);
  if (p == nullptr) return Error(errbuf);
  PcapHandle handle(api, p);
  api.set_snaplen(p, kSnapLen);
  api.set_promisc(p, 1);
  api.set_timeout(p, kReadTimeoutMs);
  api.set_buffer_size(p, kLiveBufferBytes);
  // Only negative statuses fail; a positive status is a warning, and the capture is kept.
  int status = api.activate(p);
  if (status < 0) return Error(ActivateError(api, p, device, status));
  return handle;
}

Status SetFilter(const PcapHandle& handle, const std::string& device, const std::string& filter) {
  const PcapApi& api = handle.api();
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  bpf_u_int32 net = 0;
  bpf_u_int32 mask = 0;
  // When the device's network cannot be looked up, an unknown netmask still lets compile succeed;
  // only filters that need the netmask then fail.
  if (api.lookupnet(device.c_str(), &net, &mask, errbuf) != 0) mask = PCAP_NETMASK_UNKNOWN;
  bpf_program program{};
  if (api.compile(handle.get(), &program, filter.c_str(), 1, mask) != 0) {
    return Error(api.geterr(handle.get()));
  }
  int rc = api.setfilter(handle.get(), &program);
  api.freecode(&program);
  if (rc != 0) return Error(api.geterr(handle.get()));
  return OkStatus();
}

ReadStatus ReadFrame(const PcapHandle& handle, int link_type, Frame* out) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc = handle.api().next_ex(handle.get(), &header, &data);
  if (rc == 0) return ReadStatus::kTimeout;
  if (rc == PCAP_ERROR) return ReadStatus::kError;
  // Other codes, such as PCAP_ERROR_BREAK after breakloop or at the end of a capture file, read as
  // kEnd.
  if (rc != 1) return ReadStatus::kEnd;
  // caplen counts only the bytes actually captured, which can be fewer than the frame's length.
  out->bytes.assign(data, data + header->caplen);
  DecodeFrame(link_type, out->bytes, &out->packet);
  out->packet.has_timestamp = true;
  // Both parts are widened before multiplying, so a 32-bit seconds field cannot overflow; tv_sec 2
  // and tv_usec 500 give 2000500.
  out->packet.timestamp_us = int64_t{header->ts.tv_sec} * 1'000'000 + int64_t{header->ts.tv_usec};
  return ReadStatus::kFrame;
}

Result<std::vector<Device>> ListDevices(const PcapApi& api) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* list = nullptr;
  if (api.findalldevs(&list, errbuf) != 0) return Error(errbuf);
  std::vector<Device> devices;
  for (pcap_if_t* d = list; d != nullptr; d = d->next) {
    Device device;
    device.name = d->name != nullptr ? d->name : "";
    device.description = d->description != nullptr ? d->description : "";
    // Only IP addresses: Linux also lists link-layer ones, which do not
    // make a device "up" for selection.
    for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
      IpAddress ip = FromSockaddr(a->addr);
      // Addresses of other families, and null addresses, give an empty IpAddress and are dropped.
      if (!ip.empty()) device.addresses.push_back(ip);
    }
    devices.push_back(std::move(device));
  }
  // The list is freed only after each name and description has been copied into a std::string.
  api.freealldevs(list);
  return devices;
}

IpAddress FromSockaddr(const sockaddr* sa) {
  IpAddress ip;
  if (sa == nullptr) return ip;
  // The address bytes are copied in network order as stored; size records which family was read,
  // and 0 means neither.
  if (sa->sa_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    ip.size = 4;
  } else if (sa->sa_family == AF_INET6) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    ip.size = 16;
  }
  return ip;
}

std::unique_ptr<PacketSource> NewPcapSource(PcapHandle handle) {
  return std::make_unique<PcapSource>(std::move(handle));
}

}  // namespace wf::capture::internal
