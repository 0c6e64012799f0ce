// Local peers for the forwarder tests: targets the forwarders relay to and
// blocking clients with bounded waits. Everything binds to loopback.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"

namespace wf::forward::testing {

using Fd = platform::UniqueFd;

// True when the host has the IPv6 loopback address.
bool HaveIpv6Loopback();
// A non-loopback address of this host ("192.0.2.2"), or empty when it has none.
std::string NonLoopbackAddress();

// A listening socket on `host` ("127.0.0.1", "::1"), port chosen by the kernel.
Fd Listen(const std::string& host, int backlog, uint16_t* port);
// A port on 127.0.0.1 where nothing listens (bound once, then closed).
uint16_t ClosedPort();

// Blocking client socket with 10-second send and receive time-outs; invalid
// (and errno set) when the connection fails.
Fd Connect(const std::string& host, uint16_t port);
bool SendAll(int fd, const void* data, size_t size);
// Reads until end of stream; false on an error or time-out.
bool ReadToEnd(int fd, std::string* out);
bool ReadExactly(int fd, size_t size, std::string* out);

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull);
std::string RandomBytes(size_t size, uint32_t seed);

// Echoes every connection (many at once, on one thread) and passes a
// half-close on: after the client's end of stream it ends its own sending
// side once everything read was written back.
class EchoServer {
 public:
  explicit EchoServer(const std::string& host = "127.0.0.1");
  ~EchoServer();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Loop();
  Fd listener_;
  Fd wake_[2];  // pipe that ends Loop
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// One connection at a time: reads until the client ends its sending side,
// then answers the FNV-1a hash of what it read (8 bytes, little endian)
// followed by `answer`, and closes.
class HashThenAnswerServer {
 public:
  explicit HashThenAnswerServer(std::string answer);
  ~HashThenAnswerServer();
  uint16_t port() const { return port_; }

 private:
  Fd listener_;
  uint16_t port_ = 0;
  std::string answer_;
  std::thread thread_;
};

// Connects to a listener of backlog 0 until its accept queue is full; the
// kernel then drops further SYNs to it. The returned sockets hold the queue.
std::vector<Fd> FillAcceptQueue(const std::string& host, uint16_t port);

// The number of descriptors this process has open.
int OpenDescriptors();

// A listener whose accept queue is full and which never accepts: a new
// connection to it stays in its dial (the SYN is dropped and retried) until
// the system's connect time-out, minutes away.
class StalledListener {
 public:
  StalledListener();
  uint16_t port() const { return port_; }

 private:
  Fd listener_;
  std::vector<Fd> fillers_;
  uint16_t port_ = 0;
};

}  // namespace wf::forward::testing
