/*
 * Pulls host names out of payloads without copying them: each returned view points into the input
 * and is valid only while that buffer lives. ParseTlsClientHello walks one record's ClientHello
 * fields to the server_name extension, and FindSniInTlsData scans a payload for records and tries
 * each ClientHello in turn. The HTTP helpers read a Host header or the target on the first line.
 */
#include "capture/host_extract.h"

#include <cstring>

#include <cstddef>

#include "capture/internal/bytes.h"

namespace wf::capture {

using internal::Be16;

namespace {

constexpr uint8_t kTlsHandshake = 22;
constexpr uint8_t kClientHello = 1;

std::string_view NameAt(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

std::string_view ParseTlsClientHello(std::span<const uint8_t> record) {
  const size_t size = record.size();
  if (size < 5 || record[0] != kTlsHandshake || record[1] != 3) return {};
  // Every bound below is checked against the record's declared length L,
  // which must itself fit in what was captured.
  const size_t l = Be16(&record[3]);
  // Offsets into h count from the start of the handshake message and are checked against l. The
  // smallest length accepted is 42.
  if (size < l + 5 || l < 42) return {};
  const uint8_t* h = record.data() + 5;
  if (h[0] != kClientHello) return {};

  // Byte 38 follows 1 type byte, 3 length bytes, 2 version bytes and 32 random bytes. With s = 32,
  // c = 2 and m = 1, the extensions length sits at h + 77 and the first extension at 79.
  const size_t s = h[38];  // Session ID length, after type, length, version, random.
  if (l < s + 41) return {};
  const size_t c = Be16(h + 39 + s);  // Cipher suites length.
  if (l < s + c + 42) return {};
  const size_t m = h[41 + s + c];  // Compression methods length.
  if (l < s + c + m + 44) return {};
  const size_t e = Be16(h + 42 + s + c + m);  // Extensions length.
  size_t p = 44 + s + c + m;
  const size_t end = p + e;
  if (end > l) return {};

  while (p + 4 <= end) {
    const uint16_t type = Be16(h + p);
    const size_t d = Be16(h + p + 2);
    const size_t next = p + 4 + d;
    // The data each extension declares must fit inside the record.
    if (next > l) return {};
    if (type == 0) {  // server_name
      // Inside server_name, a 2-byte list length at p + 4 is followed, from p + 6, by entries of a
      // 1-byte type, a 2-byte length and the name. Only type 0 returns; other entries are skipped.
      if (d < 2 || p + 6 > l) return {};
      const size_t list_end = p + 6 + Be16(h + p + 4);
      if (list_end > l) return {};
      size_t q = p + 6;
      while (q + 3 <= list_end) {
        const size_t k = Be16(h + q + 1);
        if (h[q] == 0) {  // host_name
          if (q + 3 + k > list_end) return {};
          // The name is returned exactly as sent. A zero length gives an empty view, which callers
          // treat as no name.
          return NameAt(h + q + 3, k);
        }
        q += 3 + k;
      }
    }
    p = next;
  }
  return {};
}

std::string_view FindSniInTlsData(std::span<const uint8_t> data) {
  const size_t n_total = data.size();
  size_t i = 0;
  // Only records captured in full are parsed. A record that holds a ClientHello without a name
  // moves the scan on to the next record, and a record ending exactly at the end of the data stops
  // it.
  while (n_total - i >= 5) {
    if (data[i] == kTlsHandshake && data[i + 1] == 3) {
      const size_t n = Be16(&data[i + 3]);
      if (n_total - i >= n + 5) {
        if (n > 0 && data[i + 5] == kClientHello) {
          std::string_view name = ParseTlsClientHello(data.subspan(i, n + 5));
          if (!name.empty()) return name;
        }
        if (i + n + 5 >= n_total) break;
        i += n + 5;
        continue;
      }
    }
    // Only a handshake byte can start a record: go straight to the next one.
    const void* next = std::memchr(&data[i + 1], kTlsHandshake, n_total - i - 1);
    if (next == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(next) - data.data());
  }
  return {};
}

// Lines are split on CRLF only, and the first line is checked too. The "host:" prefix matches in
// any letter case. The first non-empty value is returned after trimming, and a Host line with an
// empty value is skipped.
std::string_view ParseHttpHostHeader(std::string_view text) {
  while (true) {
    const size_t cut = text.find("\r\n");
    const std::string_view line = text.substr(0, cut);
    if (line.size() >= 5) {
      bool is_host = true;
      constexpr std::string_view kHost = "host:";
      for (size_t i = 0; i < kHost.size(); ++i) {
        char ch = line[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != kHost[i]) {
          is_host = false;
          break;
        }
      }
      if (is_host) {
        std::string_view value = internal::TrimSpace(line.substr(5));
        if (!value.empty()) return value;
      }
    }
    if (cut == std::string_view::npos) return {};
    text.remove_prefix(cut + 2);
  }
}

// Returns the second space-separated token of the first line for any method: "CONNECT
// example.com:443 HTTP/1.1" gives "example.com:443", and a GET line gives its path.
std::string_view ParseConnectHost(std::string_view text) {
  const std::string_view line = text.substr(0, text.find("\r\n"));
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view second = line.substr(first + 1);
  second = second.substr(0, second.find(' '));
  return internal::TrimSpace(second);
}

}  // namespace wf::capture
