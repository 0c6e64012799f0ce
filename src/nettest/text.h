// Pure text and value rules of the connectivity tester: which method a target
// gets, how endpoints and URLs are written, error texts in the dialer's style,
// status phrases and the summary. No I/O; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nettest/tester.h"

namespace wf::nettest {

// The method a target runs: its type when not empty, else by port
// (0 "ping", 80 "http", 443 "https", anything else "tcp").
std::string ChooseMethod(const Target& target);

// A whole number of seconds as a duration text: "0s", "5s", "1m30s", "1h0m0s".
std::string FormatSeconds(int64_t seconds);

// The address as a URL or endpoint host: an address with a colon (an IPv6
// literal) in brackets, an already bracketed one unchanged.
std::string BracketHost(std::string_view address);
// The address without surrounding brackets, as the resolver wants it.
std::string BareHost(std::string_view address);
// "host:port", with an IPv6 literal in brackets ("[::1]:80").
std::string JoinHostPort(std::string_view address, int64_t port);

// "http://host" or "https://host" when the port is the scheme's default,
// else "scheme://host:port". A zone index of an IPv6 literal is written
// "%25" as URLs require.
std::string BuildUrl(bool tls, std::string_view address, int64_t port);

// The standard reason phrase of an HTTP status code, empty when unknown.
std::string_view StatusPhrase(int64_t code);
// The reason phrase of an HTTP/1.x status line ("HTTP/1.1 404 Not Found\r\n"
// gives "Not Found"); empty when the line carries none or is no status line.
std::string ReasonOfStatusLine(std::string_view line);
// "HTTP HEAD response: 404 404 Not Found": the code, then the code with the
// server's reason phrase, or the standard phrase when it sent none.
std::string HeadDetails(int64_t code, std::string_view reason);

// A system error text in lower case at its start ("Connection refused" gives
// "connection refused"); acronyms ("SSL ...") are kept.
std::string LowerFirst(std::string_view text);

// Counts successes; the rate is success / total * 100 (0 for no targets).
TestSummary Summarize(const std::vector<TestResult>& results);

}  // namespace wf::nettest
