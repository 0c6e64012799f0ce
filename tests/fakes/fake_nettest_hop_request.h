// A HopRequest (nettest/internal/winhttp_hop.h) that records the steps it is
// asked for and fails the ones it is told to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nettest/internal/winhttp_hop.h"

namespace wf::testing {

class FakeHopRequest : public nettest::internal::HopRequest {
 public:
  // Error codes by step name ("open", "disable-redirects", "send"); a step
  // not named succeeds.
  explicit FakeHopRequest(std::map<std::string, uint32_t> failures = {})
      : failures_(std::move(failures)) {}

  uint32_t Open(const nettest::internal::HttpUrl& url) override {
    opened_host = url.host;
    return Step("open");
  }
  uint32_t DisableRedirects() override { return Step("disable-redirects"); }
  void LimitWaits(int milliseconds) override {
    steps.push_back("limit-waits " + std::to_string(milliseconds));
  }
  uint32_t Send() override { return Step("send"); }

  std::vector<std::string> steps;  // in the order asked
  std::string opened_host;

 private:
  uint32_t Step(const std::string& name) {
    steps.push_back(name);
    auto it = failures_.find(name);
    return it == failures_.end() ? 0 : it->second;
  }

  std::map<std::string, uint32_t> failures_;
};

}  // namespace wf::testing
