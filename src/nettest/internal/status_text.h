// The words of an HTTP answer's status: standard reason phrases, the reason
// a status line carries, and a HEAD result's details. No I/O; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf::nettest::internal {

// The standard reason phrase of an HTTP status code, empty when unknown.
std::string_view StatusPhrase(int64_t code);
// The reason phrase of an HTTP/1.x status line ("HTTP/1.1 404 Not Found\r\n"
// gives "Not Found"); empty when the line carries none or is no status line.
std::string ReasonOfStatusLine(std::string_view line);
// "HTTP HEAD response: 404 404 Not Found": the code, then the code with the
// server's reason phrase, or the standard phrase when it sent none.
std::string HeadDetails(int64_t code, std::string_view reason);

}  // namespace wf::nettest::internal
