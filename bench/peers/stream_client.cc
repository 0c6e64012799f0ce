// Benchmark client for bench/process_stream.sh: subscribes to one process's
// WebSocket stream, starts the process with one POST, and counts messages
// until the "exit" message. Works against the service and its Node.js peer.
//
//   stream_client PORT NAME BODY_JSON          measure; prints "lines seconds"
//   stream_client PORT NAME --idle SECONDS     subscribe, then never read
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "stream_client: %s\n", what.c_str());
  std::exit(1);
}

// Connects to the loopback address. TCP_NODELAY sends the small request writes immediately instead
// of letting Nagle's algorithm hold them.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// write may accept only part of the buffer, so it loops until every byte is sent. A zero or
// negative return ends the program.
void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) Die("write");
    off += static_cast<size_t>(n);
  }
}

// Reads until the end of the HTTP head; returns bytes read past it.
std::string ReadHead(int fd, std::string* head) {
  // Reads in 4 KB chunks until the blank line ending the head. Bytes read past it belong to what
  // follows, e.g. WebSocket frames arriving in the same segment as the 101, and are returned
  // rather than lost.
  std::string buf;
  char tmp[4096];
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n <= 0) Die("read head");
    buf.append(tmp, static_cast<size_t>(n));
  }
  *head = buf.substr(0, end);
  return buf.substr(end + 4);
}

// Sends a fixed WebSocket handshake. The only check on the answer is that the status line contains
// " 101 ".
int Subscribe(int port, const std::string& name, std::string* rest) {
  int fd = Connect(port);
  SendAll(fd,
          "GET /process/" + name + "/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  *rest = ReadHead(fd, &head);
  if (head.find(" 101 ") == std::string::npos) Die("upgrade refused: " + head);
  return fd;
}

// Uses a fresh connection with Connection: close and reads only the response head. Success is
// judged solely by " 200 " in the status line.
void Start(int port, const std::string& body) {
  int fd = Connect(port);
  SendAll(fd,
          "POST /process/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string head;
  (void)ReadHead(fd, &head);
  if (head.find(" 200 ") == std::string::npos) Die("start failed: " + head);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die("usage: stream_client PORT NAME BODY_JSON | PORT NAME --idle SECONDS");
  const int port = std::atoi(argv[1]);
  const std::string name = argv[2];
  std::string buf;
  // buf starts with any frame bytes that came in with the handshake answer.
  int fd = Subscribe(port, name, &buf);

  if (std::string(argv[3]) == "--idle") {
    // A subscriber that reads nothing: its socket buffers fill and stay full.
    int small = 4096;
    // A small receive buffer makes the socket fill sooner.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::printf("subscribed\n");
    std::fflush(stdout);
    // Sleeps for argv[4] seconds, or 60 when it is absent.
    std::this_thread::sleep_for(std::chrono::seconds(argc > 4 ? std::atoi(argv[4]) : 60));
    return 0;
  }

  // Give the server a moment to register the subscriber before the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The clock starts before the POST, so the time includes starting the process.
  const auto t0 = std::chrono::steady_clock::now();
  Start(port, argv[3]);

  long lines = 0;
  bool exited = false;
  std::vector<char> tmp(1 << 20);
  size_t pos = 0;
  while (!exited) {
    // Parse every complete frame in buf[pos..].
    for (;;) {
      if (buf.size() - pos < 2) break;
      auto b0 = static_cast<unsigned char>(buf[pos]);
      auto b1 = static_cast<unsigned char>(buf[pos + 1]);
      size_t hdr = 2;
      // The mask bit is dropped and no masking key is read, so frames are taken as unmasked.
      // Length 126 means a 2-byte big-endian length follows, e.g. 0x01 0x00 gives 256 with a
      // 4-byte header. Length 127 means an 8-byte length follows, with a 10-byte header.
      uint64_t len = b1 & 0x7F;
      if (len == 126) {
        if (buf.size() - pos < 4) break;
        len = (static_cast<unsigned char>(buf[pos + 2]) << 8) |
              static_cast<unsigned char>(buf[pos + 3]);
        hdr = 4;
      } else if (len == 127) {
        if (buf.size() - pos < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf[pos + 2 + i]);
        hdr = 10;
      }
      // An incomplete header or payload stops parsing until more bytes are read.
      if (buf.size() - pos < hdr + len) break;
      const int opcode = b0 & 0x0F;
      // Text frames containing "type":"exit" end the run. Every other text frame counts as one
      // line. A close frame (opcode 8) is fatal, and other opcodes are skipped.
      if (opcode == 1) {
        std::string_view payload(buf.data() + pos + hdr, len);
        if (payload.find("\"type\":\"exit\"") != std::string_view::npos) {
          exited = true;
        } else {
          ++lines;
        }
      } else if (opcode == 8) {
        Die("closed by server");
      }
      pos += hdr + len;
      if (exited) break;
    }
    if (exited) break;
    // The consumed prefix is erased once per read rather than once per frame, keeping parsing
    // linear in the bytes received.
    if (pos > 0) {
      buf.erase(0, pos);
      pos = 0;
    }
    ssize_t n = read(fd, tmp.data(), tmp.size());
    // End of stream or an error before the exit message is fatal, and the message reports how many
    // lines arrived.
    if (n <= 0) Die("read failed after " + std::to_string(lines) + " lines");
    buf.append(tmp.data(), static_cast<size_t>(n));
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %.3f\n", lines, secs);
  close(fd);
  return 0;
}
