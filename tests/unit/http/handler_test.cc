/*
 * Tests the shared route plumbing. Add wraps a handler with RouteTexts, which decide the log lines
 * and answer texts, and the handler drives an Exchange through bind, check, helper call, main call
 * and success. HandleName fails at whichever step its name selects, and LoggedBy captures what was
 * logged while a post runs. Each case uses a fresh FakeRouter.
 */
#include "http/handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "fakes/fake_router.h"

namespace wf::http {
namespace {

struct NameRequest {
  std::string Name;
};

// Name is read from the JSON key "name" and must be present. The record is built once and then
// shared by every call.
const json::Record<NameRequest>& NameRequestRecord() {
  static const auto kRecord = json::Record<NameRequest>("NameRequest")
                                  .Field("Name", "name", &NameRequest::Name, json::kRequired);
  return kRecord;
}

// A route written as the routes files write theirs: bind, check, a helper
// call, the main call, success. The name picks which step fails.
void HandleName(Exchange& ex) {
  // Each Exchange step returns true or empty once it has already answered, so the handler only has
  // to return.
  std::optional<NameRequest> body = ex.Bind(NameRequestRecord());
  if (!body) return;
  Status checked = body->Name == "bad" ? Status(Error("bad name")) : OkStatus();
  if (ex.Invalid(checked, "Name check failed", "Invalid name")) return;
  Status prepared = body->Name == "unprepared" ? Status(Error("no room")) : OkStatus();
  if (ex.Failed(prepared, "Failed to prepare")) return;
  Result<int> done = body->Name == "fail" ? Result<int>(Error("disk full")) : Result<int>(7);
  if (ex.Failed(done)) return;
  // The arguments fill the succeeded text in order. With "Successfully named: {} ({})", name "x"
  // and 7, the log reads "Successfully named: x (7)".
  ex.Succeeded(body->Name, *done);
  ex.Ok(R"({"n":1})");
}

const RouteTexts kFullTexts{.received = "Received name request",
                            .bad_body = "Failed to parse name request",
                            .failed = "Failed to name",
                            .succeeded = "Successfully named: {} ({})",
                            .ok = "Named"};
// A lookup whose failure is answered with another status and text.
const RouteTexts kLookupTexts{.received = "Received lookup",
                              .failed = "Failed to look up",
                              .failed_status = 404,
                              .failed_answer = "Not found",
                              .ok = "Found"};
// A route that logs nothing of its own.
const RouteTexts kQuietTexts{.failed_answer = "Failed to name", .ok = "Named"};

// The log records written while `call` runs, without their time prefix.
template <typename F>
std::vector<std::string> LoggedBy(F call) {
  // Without a log file every record goes to standard error.
  ::testing::internal::CaptureStderr();
  call();
  core::FlushLog();
  std::string text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // "YYYY/MM/DD HH:MM:SS message"
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    // A final line without a newline ends here, and a trailing newline ends the loop because start
    // reaches the text's size.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Builds the expected text with Response::Envelope itself. Note the argument order here is message
// then data.
std::string Envelope(int code, const std::string& message, const std::string& data = "null") {
  Response res;
  res.Envelope(code, message, data);
  return res.body;
}

TEST(HandlerTest, EachStepLogsAndAnswersInTheSharedShape) {
  const std::string required =
      "Key: 'NameRequest.Name' Error:Field validation for 'Name' failed on the 'required' tag";
  struct Case {
    const char* name;
    const RouteTexts* texts;
    std::string body;
    int status;
    std::string message;
    std::vector<std::string> log;
    std::string data = "null";
  };
  // Invalid answers 400 with its answer prefix but logs with its log prefix. Failed with its own
  // prefix uses it for both log and answer, otherwise it uses texts.failed. failed_status and
  // failed_answer change only the answer, not the log. Texts left empty log nothing.
  const Case cases[] = {
      {"empty body", &kFullTexts, "", 400, "EOF",
       {"Received name request", "Failed to parse name request: EOF"}},
      {"required field", &kFullTexts, "{}", 400, required,
       {"Received name request", "Failed to parse name request: " + required}},
      {"check", &kFullTexts, R"({"name":"bad"})", 400, "Invalid name: bad name",
       {"Received name request", "Name check failed: bad name"}},
      {"helper call", &kFullTexts, R"({"name":"unprepared"})", 500, "Failed to prepare: no room",
       {"Received name request", "Failed to prepare: no room"}},
      {"main call", &kFullTexts, R"({"name":"fail"})", 500, "Failed to name: disk full",
       {"Received name request", "Failed to name: disk full"}},
      {"success", &kFullTexts, R"({"name":"x"})", 200, "Named",
       {"Received name request", "Successfully named: x (7)"}, R"({"n":1})"},
      {"failure with its own answer", &kLookupTexts, R"({"name":"fail"})", 404,
       "Not found: disk full", {"Received lookup", "Failed to look up: disk full"}},
      {"quiet binding failure", &kQuietTexts, "[", 400, "unexpected EOF", {}},
      {"quiet failure", &kQuietTexts, R"({"name":"fail"})", 500, "Failed to name: disk full", {}},
      {"quiet success", &kQuietTexts, R"({"name":"x"})", 200, "Named", {}, R"({"n":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRouter router;
    Add(router, "POST", "/name", *c.texts, HandleName);
    Response res;
    std::vector<std::string> log = LoggedBy([&] { res = router.Post("/name", c.body); });
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, Envelope(c.status, c.message, c.data));
    EXPECT_EQ(log, c.log);
  }
}

TEST(HandlerTest, AddKeepsTheRoutesExecutionMode) {
  struct ExecRouter : Router {
    // Records only the execution mode each Add passes on.
    void Add(std::string, std::string, Handler, Exec exec) override { execs.push_back(exec); }
    void AddWebSocket(std::string, WebSocketRoute) override {}
    std::vector<Exec> execs;
  } router;
  Add(router, "GET", "/a", kQuietTexts, [](Exchange& ex) { ex.Ok(); });
  Add(router, "GET", "/b", kQuietTexts, [](Exchange& ex) { ex.Ok(); }, Exec::kInline);
  // Without an explicit mode Add registers kBlocking, and an explicit kInline is passed on
  // unchanged.
  EXPECT_EQ(router.execs, (std::vector<Exec>{Exec::kBlocking, Exec::kInline}));
}

}  // namespace
}  // namespace wf::http
