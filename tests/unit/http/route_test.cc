#include "http/route.h"

#include <gtest/gtest.h>

namespace wf::http {
namespace {

TEST(RequestTest, QueryParametersAreDecodedAndFirstWins) {
  Request r;
  r.query = "filePath=%2Ftmp%2Fa+b&x=1&filePath=second&empty=&bad=%zz&flag";
  EXPECT_EQ(r.Query("filePath"), "/tmp/a b");
  EXPECT_EQ(r.Query("empty"), "");
  // "%zz" is not a valid escape, so the value comes back unchanged instead of failing.
  EXPECT_EQ(r.Query("bad"), "%zz");
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("missing"), std::nullopt);
}

TEST(ResponseTest, EnvelopeKeepsKeyOrderAndEscapes) {
  Response res;
  res.Envelope(503, "Store <not> & initialized");
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body,
            R"({"code":503,"data":null,"message":"Store \u003cnot\u003e \u0026 initialized"})");
  res.Envelope(200, "ok", R"({"a":1})");
  EXPECT_EQ(res.body, R"({"code":200,"data":{"a":1},"message":"ok"})");
  EXPECT_EQ(res.content_type, "application/json; charset=utf-8");
}

}  // namespace
}  // namespace wf::http
