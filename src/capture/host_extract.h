// Host names found in packet payloads: the TLS ClientHello server name, the
// HTTP Host header and the target of a request's first line.
//
// Every result is a view into the input (empty when nothing was found), so
// no extractor allocates; copy the view before the input buffer goes away.
// Each extractor makes a single forward pass and never reads past its input.
//
// Thread safety: pure functions, callable from every capture worker at once.

#ifndef WF_CAPTURE_HOST_EXTRACT_H_
#define WF_CAPTURE_HOST_EXTRACT_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace wf::capture {

// The server name of the ClientHello in `record`, which must start with one
// TLS handshake record. All bounds come from the record's declared length,
// which must fit in `record`. Example: a ClientHello for a.example gives
// "a.example".
std::string_view ParseTlsClientHello(std::span<const uint8_t> record);

// Scans `data` (a TCP payload) for TLS handshake records and gives the first
// ClientHello server name found, skipping whole records and otherwise moving
// on one byte at a time.
std::string_view FindSniInTlsData(std::span<const uint8_t> data);

// The trimmed value of the first non-empty "Host:" line (name compared
// without regard to case; lines split at "\r\n"). Keeps case and any port:
// "HOST:  shop.example:8080\r\n" gives "shop.example:8080".
std::string_view ParseHttpHostHeader(std::string_view text);

// The trimmed second space-separated field of the first line:
// "CONNECT shop.example:443 HTTP/1.1" gives "shop.example:443"; a first line
// without a space, or with an empty second field, gives empty text.
std::string_view ParseConnectHost(std::string_view text);

}  // namespace wf::capture

#endif  // WF_CAPTURE_HOST_EXTRACT_H_
