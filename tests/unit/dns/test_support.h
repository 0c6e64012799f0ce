// What the DNS tests share: the fixture files, an outcome as one text, and
// the log lines a call writes.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "fakes/log_capture.h"

namespace wf::dns::test {

// A file of tests/fixtures/dns, as bytes.
inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(WF_FIXTURES) + "/dns/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "ok", or the error's text.
inline std::string ErrorOf(const wf::Status& s) { return s.ok() ? "ok" : s.error().text(); }
template <typename T>
std::string ErrorOf(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().text();
}

// The log lines written while `call` runs, without their time prefix
// ("YYYY/MM/DD HH:MM:SS ").
template <typename F>
std::vector<std::string> LoggedBy(F call) {
  testing::LogCapture capture;
  call();
  std::vector<std::string> lines;
  for (const std::string& line : capture.Lines("")) {
    lines.push_back(line.substr(std::min<size_t>(20, line.size())));
  }
  return lines;
}

}  // namespace wf::dns::test
