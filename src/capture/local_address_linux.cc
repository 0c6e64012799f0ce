// The host's addresses from getifaddrs, and their changes from rtnetlink
// address notifications.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/internal/address_os.h"
#include "capture/internal/pcap.h"

namespace wf::capture::internal {
namespace {

// Call this right after the failing call: errno is read here, which is why Subscribe builds the
// error before close() can change errno.
Error SystemError(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

class NetlinkChanges : public AddressChanges {
 public:
  NetlinkChanges(int netlink_fd, int stop_fd) : netlink_fd_(netlink_fd), stop_fd_(stop_fd) {}
  ~NetlinkChanges() override {
    close(netlink_fd_);
    close(stop_fd_);
  }

  // Notifications only say that something changed; the set is listed anew,
  // so a lost or coalesced message (ENOBUFS) loses nothing.
  Wake Wait() override {
    // The buffer is aligned for nlmsghdr so that message headers can be read in place.
    alignas(nlmsghdr) char buf[16384];
    while (true) {
      pollfd fds[2] = {{netlink_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // This waits with no timeout. An interrupted poll is retried, and any other failure ends the
      // watch as a stop.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Wake::kStopped;
      }
      // The stop descriptor is checked before draining, so Stop wins even while notifications are
      // queued.
      if (fds[1].revents != 0) return Wake::kStopped;
      bool changed = false;
      // Drain everything queued, then report once.
      while (true) {
        // With MSG_DONTWAIT, an empty queue ends the drain with an error instead of blocking.
        ssize_t n = recv(netlink_fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) {
          if (errno == ENOBUFS) changed = true;  // messages were lost
          if (errno == EINTR) continue;
          break;
        }
        // NLMSG_NEXT lowers `n` by each message's aligned length, so the walk stays within the
        // bytes received.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<size_t>(n));
             h = NLMSG_NEXT(h, n)) {
          if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
        }
      }
      // When only other message types arrived, the loop polls again without waking the caller.
      if (changed) return Wake::kMaybeChanged;
    }
  }

  // The eventfd is never read, so it stays readable and every later Wait also returns kStopped.
  void Stop() override {
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof(one));
  }

 private:
  const int netlink_fd_;
  const int stop_fd_;
};

class LinuxAddressOs : public AddressOs {
 public:
  std::optional<std::vector<std::string>> List() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<std::string> out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      IpAddress ip = FromSockaddr(it->ifa_addr);
      if (!ip.empty()) out.push_back(AddressText(ip));
    }
    freeifaddrs(list);
    return out;
  }

  Result<std::unique_ptr<AddressChanges>> Subscribe() override {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return SystemError("netlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The socket joins only the IPv4 and IPv6 address groups, so route and link messages are not
    // delivered.
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      Error err = SystemError("netlink bind");
      close(fd);
      return err;
    }
    int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
      Error err = SystemError("eventfd");
      close(fd);
      return err;
    }
    return std::unique_ptr<AddressChanges>(std::make_unique<NetlinkChanges>(fd, stop));
  }
};

}  // namespace

AddressOs& SystemAddressOs() {
  static LinuxAddressOs os;
  return os;
}

bool ParseAddressText(const std::string& text, int size, uint8_t* out) {
  // inet_pton returns 1 only on success. Any `size` other than 4 is parsed as IPv6.
  return inet_pton(size == 4 ? AF_INET : AF_INET6, text.c_str(), out) == 1;
}

}  // namespace wf::capture::internal
