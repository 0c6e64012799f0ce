#include "nettest/routes.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "json/bind.h"
#include "json/json.h"
#include "nettest/text.h"

namespace wf::nettest {
namespace {

struct TestRequest {
  std::optional<std::vector<Target>> Targets;
  int64_t Timeout = 0;
};

const json::Record<TestRequest>& TestRequestRecord() {
  static const auto* target = new json::Record<Target>(
      json::Record<Target>("Target")
          .Field("Address", "address", &Target::Address)
          .Field("Port", "port", &Target::Port)
          .Field("Type", "type", &Target::Type));
  static const auto* record = new json::Record<TestRequest>(
      json::Record<TestRequest>("TestRequest")
          .Field("Targets", "targets", &TestRequest::Targets, *target, "[]Target", json::kRequired)
          .Field("Timeout", "timeout", &TestRequest::Timeout));
  return *record;
}

// Whole seconds as nanoseconds stop at what a 64-bit count of nanoseconds
// holds (about 292 years); beyond that the product would wrap around.
constexpr int64_t kMaxTimeoutSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;

void HandleTest(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received network connectivity test request");
  Result<TestRequest> body = TestRequestRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse network test request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  const std::vector<Target>& targets = *body->Targets;
  if (targets.empty()) {
    core::Log("No targets specified for network test");
    res.Envelope(400, "At least one target must be specified");
    return;
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].Address.empty()) {
      core::Log("Target {} has empty address", i);
      res.Envelope(400, fmt::format("Target {}: address cannot be empty", i));
      return;
    }
  }
  int64_t seconds = body->Timeout > 0 ? std::min(body->Timeout, kMaxTimeoutSeconds) : 5;
  core::Log("Starting network connectivity test for {} targets with timeout {}", targets.size(),
            FormatSeconds(seconds));
  TestResponse response = manager.TestConnectivity(targets, std::chrono::seconds(seconds));
  core::Log("Network test completed: {}/{} targets successful", response.Summary.Success,
            response.Summary.Total);
  res.Envelope(200, "Network connectivity test completed", EncodeTestResponse(response));
}

}  // namespace

std::string EncodeTestResponse(const TestResponse& response) {
  json::Writer w;
  w.BeginObject().Key("results").BeginArray();
  for (const TestResult& r : response.Results) {
    w.BeginObject();
    w.Key("address").String(r.Address);
    w.Key("port").Int(r.Port);
    w.Key("type").String(r.Type);
    w.Key("success").Bool(r.Success);
    w.Key("responseTime").Int(r.ResponseTime);
    if (!r.Error.empty()) w.Key("error").String(r.Error);
    if (!r.Details.empty()) w.Key("details").String(r.Details);
    w.EndObject();
  }
  w.EndArray();
  const TestSummary& s = response.Summary;
  w.Key("summary").BeginObject();
  w.Key("total").Int(s.Total).Key("success").Int(s.Success).Key("failed").Int(s.Failed);
  w.Key("successRate").Double(s.SuccessRate);
  w.EndObject();
  w.Key("timestamp").String(core::FormatRfc3339(response.Timestamp));
  w.EndObject();
  return w.Take();
}

void RegisterNetworkRoutes(http::Router& router, Manager& manager) {
  router.Add("POST", "/network/test", [&manager](const http::Request& req, http::Response& res) {
    HandleTest(manager, req, res);
  });
}

}  // namespace wf::nettest
