// A scripted capture library behind the function table of
// capture/internal/pcap.h, in both flavours: WindowsTable() as the capture
// driver's wpcap.dll gives it (live captures through pcap_open_live) and
// LinuxTable() as linked libpcap (pcap_create ... pcap_activate). The table's
// entries are plain functions, so they reach the one FakePcap alive (at most
// one at a time). It records every call and answers from its script;
// handles are its own objects, never libpcap's.
//
// Thread-safe: the capture loop reads on its own thread while the test
// breaks or stops it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/internal/pcap.h"

namespace wf::testing {

struct FakePcapDevice {
  std::string name;
  std::string description;
  std::vector<std::string> addresses;  // IPv4 or IPv6 texts
  bool with_link_address = false;      // also an AF_PACKET-like entry, not IP
};

// One answer of pcap_next_ex: a frame, or a return code with no frame
// (PCAP_ERROR with `error` as the handle's text, PCAP_ERROR_BREAK).
struct FakeRead {
  std::vector<uint8_t> frame;
  int rc = 1;
  std::string error;
};

class FakePcap {
 public:
  FakePcap() {
    assert(current_ == nullptr);
    current_ = this;
  }
  ~FakePcap() { current_ = nullptr; }
  FakePcap(const FakePcap&) = delete;
  FakePcap& operator=(const FakePcap&) = delete;

  static const capture::internal::PcapApi& WindowsTable() {
    static const capture::internal::PcapApi table = [] {
      capture::internal::PcapApi t = Common();
      t.open_live = &OpenLive;
      return t;
    }();
    return table;
  }
  static const capture::internal::PcapApi& LinuxTable() {
    static const capture::internal::PcapApi table = [] {
      capture::internal::PcapApi t = Common();
      t.open_live = &OpenLive;
      t.create = &Create;
      t.set_snaplen = &SetSnaplen;
      t.set_promisc = &SetPromisc;
      t.set_timeout = &SetTimeout;
      t.set_buffer_size = &SetBufferSize;
      t.activate = &Activate;
      t.statustostr = &StatusText;
      return t;
    }();
    return table;
  }

  // --- The script (set before the code under test runs).
  std::vector<FakePcapDevice> devices;
  std::string listing_error;  // non-empty: pcap_findalldevs fails with it
  std::string open_error;     // non-empty: pcap_open_live / pcap_create fail with it
  int activate_status = 0;    // pcap_activate's answer
  std::string activate_error; // the handle's text after a failed activation
  bool netmask_known = true;  // pcap_lookupnet succeeds (mask 255.255.255.0)
  std::string compile_error;  // non-empty: pcap_compile fails, the handle's text
  std::string setfilter_error;
  int link_type = DLT_EN10MB;
  pcap_stat counters{7, 2, 1};

  // Queues answers for the reads of every handle, in order; with none
  // queued a read times out (0).
  void QueueRead(FakeRead read) {
    std::lock_guard lock(mu_);
    reads_.push_back(std::move(read));
  }

  // --- What happened.
  // One line per call in order: "findalldevs", "open_live eth0 65536 1 10",
  // "create eth0", "set_buffer_size 16777216", "lookupnet eth0",
  // "compile <filter> 1 <mask>", "setfilter", "freecode", "setnonblock 1",
  // "breakloop", "close eth0", "freealldevs", "wait 10", ...
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int OpenHandles() const {
    std::lock_guard lock(mu_);
    return open_handles_;
  }
  bool HasCall(const std::string& line) const {
    for (const std::string& c : Calls()) {
      if (c == line) return true;
    }
    return false;
  }

 private:
  struct Handle {
    std::string device;
    std::string error;
    bool broken = false;
    pcap_pkthdr header{};
    std::vector<uint8_t> data;
  };

  static capture::internal::PcapApi Common() {
    capture::internal::PcapApi t{};
    t.findalldevs = &FindAllDevs;
    t.freealldevs = &FreeAllDevs;
    t.datalink = &Datalink;
    t.next_ex = &NextEx;
    t.close = &Close;
    t.geterr = &GetErr;
    t.breakloop = &BreakLoop;
    t.lookupnet = &LookupNet;
    t.compile = &Compile;
    t.setfilter = &SetFilter;
    t.freecode = &FreeCode;
    t.stats = &Stats;
    t.setnonblock = &SetNonblock;
    t.wait_for_frames = &WaitForFrames;
    return t;
  }

  static FakePcap& Self() {
    assert(current_ != nullptr);
    return *current_;
  }
  static Handle* H(pcap_t* p) { return reinterpret_cast<Handle*>(p); }
  void Record(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }
  static void CopyError(char* errbuf, const std::string& text) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", text.c_str());
  }
  pcap_t* NewHandle(const char* device) {
    std::lock_guard lock(mu_);
    handles_.push_back(std::make_unique<Handle>());
    handles_.back()->device = device;
    ++open_handles_;
    return reinterpret_cast<pcap_t*>(handles_.back().get());
  }

  static int FindAllDevs(pcap_if_t** out, char* errbuf) {
    FakePcap& f = Self();
    f.Record("findalldevs");
    if (!f.listing_error.empty()) {
      CopyError(errbuf, f.listing_error);
      return -1;
    }
    // The records live in the fake; freealldevs only records the call.
    auto& listing = f.listings_.emplace_back();
    listing.ifs.resize(f.devices.size());
    for (size_t i = 0; i < f.devices.size(); ++i) {
      const FakePcapDevice& d = f.devices[i];
      pcap_if_t& rec = listing.ifs[i];
      rec = pcap_if_t{};
      rec.name = const_cast<char*>(d.name.c_str());
      rec.description = d.description.empty() ? nullptr : const_cast<char*>(d.description.c_str());
      pcap_addr_t** tail = &rec.addresses;
      auto add = [&](const sockaddr_storage& ss) {
        listing.addrs.emplace_back();
        listing.socks.push_back(ss);
        pcap_addr_t& a = listing.addrs.back();
        a = pcap_addr_t{};
        a.addr = reinterpret_cast<sockaddr*>(&listing.socks.back());
        *tail = &a;
        tail = &a.next;
      };
      if (d.with_link_address) {
        sockaddr_storage ss{};
        ss.ss_family = AF_UNIX;  // any family that is not IP
        add(ss);
      }
      for (const std::string& text : d.addresses) {
        sockaddr_storage ss{};
        if (inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
          ss.ss_family = AF_INET;
        } else {
          inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
          ss.ss_family = AF_INET6;
        }
        add(ss);
      }
      if (i + 1 < f.devices.size()) rec.next = &listing.ifs[i + 1];
    }
    *out = listing.ifs.empty() ? nullptr : listing.ifs.data();
    return 0;
  }
  static void FreeAllDevs(pcap_if_t*) { Self().Record("freealldevs"); }

  static pcap_t* OpenLive(const char* device, int snaplen, int promisc, int ms, char* errbuf) {
    FakePcap& f = Self();
    f.Record("open_live " + std::string(device) + " " + std::to_string(snaplen) + " " +
             std::to_string(promisc) + " " + std::to_string(ms));
    if (!f.open_error.empty()) {
      CopyError(errbuf, f.open_error);
      return nullptr;
    }
    return f.NewHandle(device);
  }
  static pcap_t* Create(const char* device, char* errbuf) {
    FakePcap& f = Self();
    f.Record("create " + std::string(device));
    if (!f.open_error.empty()) {
      CopyError(errbuf, f.open_error);
      return nullptr;
    }
    return f.NewHandle(device);
  }
  static int SetSnaplen(pcap_t*, int n) {
    Self().Record("set_snaplen " + std::to_string(n));
    return 0;
  }
  static int SetPromisc(pcap_t*, int on) {
    Self().Record("set_promisc " + std::to_string(on));
    return 0;
  }
  static int SetTimeout(pcap_t*, int ms) {
    Self().Record("set_timeout " + std::to_string(ms));
    return 0;
  }
  static int SetBufferSize(pcap_t*, int bytes) {
    Self().Record("set_buffer_size " + std::to_string(bytes));
    return 0;
  }
  static int Activate(pcap_t* p) {
    FakePcap& f = Self();
    f.Record("activate");
    if (f.activate_status < 0) H(p)->error = f.activate_error;
    return f.activate_status;
  }
  static const char* StatusText(int status) {
    switch (status) {
      case PCAP_ERROR_NO_SUCH_DEVICE:
        return "No such device exists";
      case PCAP_ERROR_PERM_DENIED:
        return "You don't have permission to perform this capture on that device";
      default:
        return "Generic error";
    }
  }

  static int Datalink(pcap_t*) { return Self().link_type; }

  static int NextEx(pcap_t* p, pcap_pkthdr** header, const u_char** data) {
    FakePcap& f = Self();
    std::lock_guard lock(f.mu_);
    Handle* h = H(p);
    if (h->broken) return PCAP_ERROR_BREAK;
    if (f.reads_.empty()) return 0;
    FakeRead read = std::move(f.reads_.front());
    f.reads_.pop_front();
    if (read.rc != 1) {
      h->error = read.error;
      return read.rc;
    }
    h->data = std::move(read.frame);
    h->header = pcap_pkthdr{};
    h->header.ts.tv_sec = 1'700'000'000;
    h->header.ts.tv_usec = 250;
    h->header.caplen = static_cast<bpf_u_int32>(h->data.size());
    h->header.len = h->header.caplen;
    *header = &h->header;
    *data = h->data.data();
    return 1;
  }
  static void Close(pcap_t* p) {
    FakePcap& f = Self();
    f.Record("close " + H(p)->device);
    std::lock_guard lock(f.mu_);
    --f.open_handles_;
  }
  static char* GetErr(pcap_t* p) { return H(p)->error.data(); }
  static void BreakLoop(pcap_t* p) {
    FakePcap& f = Self();
    f.Record("breakloop");
    std::lock_guard lock(f.mu_);
    H(p)->broken = true;
  }
  static int LookupNet(const char* device, bpf_u_int32* net, bpf_u_int32* mask, char* errbuf) {
    FakePcap& f = Self();
    f.Record("lookupnet " + std::string(device));
    if (!f.netmask_known) {
      CopyError(errbuf, "no IPv4 address assigned");
      return -1;
    }
    *net = 0;
    *mask = 0xffffff00;
    return 0;
  }
  static int Compile(pcap_t* p, bpf_program*, const char* filter, int optimize, bpf_u_int32 mask) {
    FakePcap& f = Self();
    f.Record("compile " + std::string(filter) + " " + std::to_string(optimize) + " " +
             std::to_string(mask));
    if (f.compile_error.empty()) return 0;
    H(p)->error = f.compile_error;
    return -1;
  }
  static int SetFilter(pcap_t* p, bpf_program*) {
    FakePcap& f = Self();
    f.Record("setfilter");
    if (f.setfilter_error.empty()) return 0;
    H(p)->error = f.setfilter_error;
    return -1;
  }
  static void FreeCode(bpf_program*) { Self().Record("freecode"); }
  static int Stats(pcap_t*, pcap_stat* out) {
    *out = Self().counters;
    return 0;
  }
  static int SetNonblock(pcap_t*, int on, char*) {
    Self().Record("setnonblock " + std::to_string(on));
    return 0;
  }
  static void WaitForFrames(pcap_t*, int ms) {
    FakePcap& f = Self();
    {
      std::lock_guard lock(f.mu_);
      if (f.waits_ == 0) f.calls_.push_back("wait " + std::to_string(ms));  // once, not per poll
      ++f.waits_;
    }
    std::unique_lock lock(f.mu_);
    f.wake_.wait_for(lock, std::chrono::milliseconds(1));
  }

  struct Listing {
    std::vector<pcap_if_t> ifs;
    std::list<pcap_addr_t> addrs;  // stable addresses
    std::list<sockaddr_storage> socks;
  };

  static inline FakePcap* current_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> calls_;
  std::deque<FakeRead> reads_;
  std::list<std::unique_ptr<Handle>> handles_;
  std::list<Listing> listings_;
  int open_handles_ = 0;
  int waits_ = 0;
};

}  // namespace wf::testing
