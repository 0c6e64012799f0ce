/*
 * Serves POST /network/test. The body is bound through a JSON record that marks "targets" required
 * and takes an optional "timeout" in whole seconds. The targets are then checked, and any bad
 * request is refused with 400 before a target is tested. The manager's blocking TestConnectivity
 * runs the targets, and EncodeTestResponse writes its answer as JSON.
 */
#include "nettest/routes.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "http/handler.h"
#include "json/bind.h"
#include "json/json.h"
#include "nettest/internal/target_rules.h"

namespace wf::nettest {
namespace {

// The request as sent. Timeout is in whole seconds and is not yet defaulted or capped.
struct TestRequest {
  std::optional<std::vector<Target>> Targets;
  int64_t Timeout = 0;
};

const json::Record<TestRequest>& TestRequestRecord() {
  static const auto kRecord =
      json::Record<TestRequest>("TestRequest")
          .Field("Targets", "targets", &TestRequest::Targets,
                 json::Record<Target>("Target")
                     .Field("Address", "address", &Target::Address)
                     .Field("Port", "port", &Target::Port)
                     .Field("Type", "type", &Target::Type),
                 "[]Target", json::kRequired)
          .Field("Timeout", "timeout", &TestRequest::Timeout);
  return kRecord;
}

const http::RouteTexts kTestTexts{
    .received = "Received network connectivity test request",
    .bad_body = "Failed to parse network test request",
    .succeeded = "Network test completed: {}/{} targets successful",
    .ok = "Network connectivity test completed"};

// Whole seconds as nanoseconds stop at what a 64-bit count of nanoseconds
// holds (about 292 years); beyond that the product would wrap around.
constexpr int64_t kMaxTimeoutSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;

void HandleTest(Manager& manager, http::Exchange& ex) {
  std::optional<TestRequest> body = ex.Bind(TestRequestRecord());
  // An empty result from Bind ends the handler, with no further answer given here.
  if (!body) return;
  const std::vector<Target>& targets = *body->Targets;
  if (targets.empty()) {
    return ex.Refuse(400, "At least one target must be specified",
                     "No targets specified for network test");
  }
  // All addresses are checked before any test starts. The first empty one, counted from 0, refuses
  // the whole request, e.g. "Target 2: address cannot be empty".
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].Address.empty()) {
      return ex.Refuse(400, fmt::format("Target {}: address cannot be empty", i),
                       fmt::format("Target {} has empty address", i));
    }
  }
  // A timeout of zero or below means 5 seconds, and so does an absent field, since it defaults to
  // 0. Larger values are capped so the nanosecond conversion below cannot wrap; e.g. the int64
  // maximum becomes 9223372036 seconds.
  int64_t seconds = body->Timeout > 0 ? std::min(body->Timeout, kMaxTimeoutSeconds) : 5;
  core::Log("Starting network connectivity test for {} targets with timeout {}", targets.size(),
            internal::FormatSeconds(seconds));
  // Blocks this handler's thread until every target has a result, or until the manager shuts down.
  TestResponse response = manager.TestConnectivity(targets, std::chrono::seconds(seconds));
  ex.Succeeded(response.Summary.Success, response.Summary.Total);
  ex.Ok(EncodeTestResponse(response));
}

}  // namespace

// Keys come in a fixed order. responseTime stays a count of nanoseconds, and successRate is the
// percentage that Summarize computed.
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
  http::Add(router, "POST", "/network/test", kTestTexts,
            [&manager](http::Exchange& ex) { HandleTest(manager, ex); });
}

}  // namespace wf::nettest
