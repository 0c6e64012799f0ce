/*
 * Maps Winsock, Win32 and WinHTTP failure codes and secure-failure flag words to short lowercase
 * reason texts. WinHttpErrorText sends the certificate-related codes through SecureFailureText, so
 * they read like a reported secure failure.
 */
#include "nettest/internal/windows_error_text.h"

#include <fmt/format.h>

#include <utility>

namespace wf::nettest::internal::windows {

// Each Winsock code and the Win32 code paired with it fall through to the same text.
std::string_view SocketErrorText(uint32_t code) {
  switch (code) {
    case 10013: return "permission denied";                        // WSAEACCES
    case 10024: return "too many open files";                      // WSAEMFILE
    case 10047: return "address family not supported by protocol";  // WSAEAFNOSUPPORT
    case 10048: return "address already in use";                   // WSAEADDRINUSE
    case 10049: return "cannot assign requested address";          // WSAEADDRNOTAVAIL
    case 10050: return "network is down";                          // WSAENETDOWN
    case 10051:                                                    // WSAENETUNREACH
    case 1231: return "network is unreachable";                    // ERROR_NETWORK_UNREACHABLE
    case 10053: return "software caused connection abort";         // WSAECONNABORTED
    case 10054: return "connection reset by peer";                 // WSAECONNRESET
    case 10055: return "no buffer space available";                // WSAENOBUFS
    case 10060:                                                    // WSAETIMEDOUT
    case 121: return "connection timed out";                       // ERROR_SEM_TIMEOUT
    case 10061:                                                    // WSAECONNREFUSED
    case 1225: return "connection refused";                        // ERROR_CONNECTION_REFUSED
    case 10064: return "host is down";                             // WSAEHOSTDOWN
    case 10065:                                                    // WSAEHOSTUNREACH
    case 1232: return "no route to host";                          // ERROR_HOST_UNREACHABLE
    // The empty result tells the caller that there is no text for this code.
    default: return "";
  }
}

std::string WinHttpErrorText(uint32_t code) {
  switch (code) {
    case 12001: return "out of handles";
    case 12002: return "operation timed out";
    case 12004: return "internal error";
    case 12005: return "invalid URL";
    case 12006: return "unsupported protocol scheme";
    case 12007: return "no such host";
    case 12017: return "operation cancelled";
    case 12029: return "could not connect to server";
    case 12030: return "connection closed abnormally";
    // These certificate codes reuse SecureFailureText with a single flag bit. Each reads like a
    // SECURE_FAILURE report carrying only that bit.
    case 12037: return SecureFailureText(0x20);
    case 12038: return SecureFailureText(0x10);
    case 12044: return "server asks for a client certificate";
    case 12045: return SecureFailureText(0x8);
    case 12057: return SecureFailureText(0x1);
    case 12152: return "malformed HTTP response";
    case 12157: return "TLS handshake failed";
    case 12169: return SecureFailureText(0x2);
    case 12170: return SecureFailureText(0x4);
    // This code gets the bare prefix, without the colon and details.
    case 12175: return "SSL certificate problem";
    // Any unlisted code, inside or outside the WinHTTP range, keeps its number in the text.
    default: return fmt::format("WinHTTP error {}", code);
  }
}

std::string SecureFailureText(uint32_t flags) {
  // The table order, not the bit value, sets the order of joined texts. For example, 0x18 gives
  // "SSL certificate problem: certificate signed by unknown authority, certificate name does not
  // match the host".
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {
      {0x8, "certificate signed by unknown authority"},
      {0x10, "certificate name does not match the host"},
      {0x20, "certificate has expired or is not yet valid"},
      {0x4, "certificate revoked"},
      {0x1, "certificate revocation check failed"},
      {0x2, "invalid certificate"},
      {0x80000000u, "TLS channel error"},
  };
  std::string out = "SSL certificate problem";
  bool first = true;
  for (const auto& [bit, text] : kFlags) {
    // Bits missing from the table are ignored. Flags with no known bit, 0 included, give just "SSL
    // certificate problem".
    if ((flags & bit) == 0) continue;
    // The first matching text follows a colon, and each later one follows a comma.
    out += first ? ": " : ", ";
    out += text;
    first = false;
  }
  return out;
}

}  // namespace wf::nettest::internal::windows
