// Texts of WebSocket read failures as clients of this service know them:
// "websocket: close 1000 (normal)", with ": reason" when one was given.
#pragma once

#include <string>

namespace wf::http::internal {

inline std::string CloseErrorText(int code, const std::string& text) {
  const char* name = nullptr;
  switch (code) {
    case 1000: name = "normal"; break;
    case 1001: name = "going away"; break;
    case 1002: name = "protocol error"; break;
    case 1003: name = "unsupported data"; break;
    case 1005: name = "no status"; break;
    case 1006: name = "abnormal closure"; break;
    case 1007: name = "invalid payload data"; break;
    case 1008: name = "policy violation"; break;
    case 1009: name = "message too big"; break;
    case 1010: name = "mandatory extension missing"; break;
    case 1011: name = "internal server error"; break;
    case 1012: name = "service restart"; break;
    case 1013: name = "try again later"; break;
    case 1015: name = "TLS handshake"; break;
    default: break;
  }
  std::string out = "websocket: close " + std::to_string(code);
  if (name != nullptr) out += std::string(" (") + name + ")";
  if (!text.empty()) out += ": " + text;
  return out;
}

}  // namespace wf::http::internal
