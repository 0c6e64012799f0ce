// The host's addresses from getifaddrs, and their changes from rtnetlink.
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
#include <thread>

#include "capture/local_address.h"

namespace wf::capture {
namespace {

// Text forms of every address of every interface, as getifaddrs lists them.
std::vector<std::string> ListHostAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      out.push_back(AddressText(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4)));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      out.push_back(AddressText(std::span<const uint8_t>(sin6->sin6_addr.s6_addr, 16)));
    }
  }
  freeifaddrs(list);
  return out;
}

Error SystemError(const char* what) {
  return Error(std::string("address watch: ") + what + ": " + std::strerror(errno));
}

class NetlinkWatcher : public HostAddressWatcher {
 public:
  NetlinkWatcher(LiveAddresses& target, int netlink_fd, int stop_fd)
      : target_(target), netlink_fd_(netlink_fd), stop_fd_(stop_fd) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~NetlinkWatcher() override {
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof(one));
    thread_.join();
    close(netlink_fd_);
    close(stop_fd_);
  }

 private:
  void Loop() {
    // Notifications only say that something changed; the set is listed
    // anew, so a lost or coalesced message (ENOBUFS) loses nothing.
    alignas(nlmsghdr) char buf[16384];
    while (true) {
      pollfd fds[2] = {{netlink_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool changed = false;
      // Drain everything queued, then rebuild once.
      while (true) {
        ssize_t n = recv(netlink_fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) {
          if (errno == ENOBUFS) changed = true;  // messages were lost
          if (errno == EINTR) continue;
          break;
        }
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<size_t>(n));
             h = NLMSG_NEXT(h, n)) {
          if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
        }
      }
      if (changed) target_.Replace(LocalAddressSet::Host());
    }
  }

  LiveAddresses& target_;
  const int netlink_fd_;
  const int stop_fd_;
  std::thread thread_;
};

}  // namespace

IpAddress ParseAddress(const std::string& text) {
  IpAddress address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.size = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.size = 16;
  }
  return address;
}

LocalAddressSet LocalAddressSet::Host() { return LocalAddressSet(ListHostAddresses()); }

Result<std::unique_ptr<HostAddressWatcher>> HostAddressWatcher::Start(LiveAddresses& target) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return SystemError("netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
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
  // Subscribed first, listed second: a change between the two is either in
  // the listing or reported afterwards.
  target.Replace(LocalAddressSet::Host());
  return std::unique_ptr<HostAddressWatcher>(std::make_unique<NetlinkWatcher>(target, fd, stop));
}

}  // namespace wf::capture
