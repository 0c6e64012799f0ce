/*
 * Tests the route table that maps a method and a path pattern to a target, where a ":name" segment
 * captures one non-empty path segment as a parameter. Table builds a shared fixture. The tests
 * check that Find prefers a static segment over a parameter and fills params, and that it rejects
 * a wrong method and extra, missing or doubled segments. They also check that the exact-path
 * shortcut agrees with the full scan, and that TrailingSlashRedirect offers the slashless path
 * only when a route for the same method matches it.
 */
#include "http/internal/route_table.h"

#include <gtest/gtest.h>

namespace wf::http::internal {
namespace {

// "/process/list" is added after "/process/:id", so when the first test expects "list", that
// result comes from static segments winning, not from the order routes were added.
RouteTable<std::string> Table() {
  RouteTable<std::string> t;
  t.Add("GET", "/process/:id", "info");
  t.Add("GET", "/process/list", "list");
  t.Add("GET", "/process/:id/ws", "ws");
  t.Add("POST", "/store/get", "get");
  t.Add("GET", "/health", "health");
  t.Add("GET", "/dns/status/:interface", "dns");
  return t;
}

TEST(RouteTableTest, FindsStaticBeforeParameterAndFillsParams) {
  auto t = Table();
  struct Case {
    std::string method, path, want;
    std::string param_name, param_value;
  } cases[] = {
      {"GET", "/process/list", "list", "", ""},
      {"GET", "/process/core", "info", "id", "core"},
      {"GET", "/process/core/ws", "ws", "id", "core"},
      {"GET", "/dns/status/eth0", "dns", "interface", "eth0"},
      {"POST", "/store/get", "get", "", ""},
      {"GET", "/store/get", "", "", ""},      // wrong method
      {"GET", "/process/", "", "", ""},       // empty parameter
      {"GET", "/process/a/b", "", "", ""},
      {"GET", "/health/", "", "", ""},
      {"GET", "//health", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = t.Find(c.method, c.path);
    // An empty want means no route may match, and Find reports that with a null target rather than
    // an empty string.
    if (c.want.empty()) {
      EXPECT_EQ(m.target, nullptr);
      continue;
    }
    ASSERT_NE(m.target, nullptr);
    EXPECT_EQ(*m.target, c.want);
    // Only cases that name a parameter check the captured value; static routes leave params
    // unchecked here.
    if (!c.param_name.empty()) EXPECT_EQ(m.params[c.param_name], c.param_value);
  }
}

// Paths equal to a pattern without parameters take a shortcut; it must
// agree with the full scan.
TEST(RouteTableTest, ExactPathAgreesWithTheScan) {
  RouteTable<std::string> t;
  t.Add("GET", "/item/:id", "item");
  t.Add("POST", "/item/new", "create");
  // Registering the same method and path twice keeps the first target, as the lookup of "/dup"
  // below expects.
  t.Add("GET", "/dup", "first");
  t.Add("GET", "/dup", "second");
  t.Add("GET", "/a/", "slash");

  // "/item/new" is static only under POST, so a GET falls through to the parameter route and
  // captures id = "new".
  auto m = t.Find("GET", "/item/new");  // static only for another method
  ASSERT_NE(m.target, nullptr);
  EXPECT_EQ(*m.target, "item");
  EXPECT_EQ(m.params["id"], "new");
  m = t.Find("POST", "/item/new");
  ASSERT_NE(m.target, nullptr);
  EXPECT_EQ(*m.target, "create");
  EXPECT_TRUE(m.params.empty());
  m = t.Find("GET", "/dup");
  ASSERT_NE(m.target, nullptr);
  EXPECT_EQ(*m.target, "first");
  m = t.Find("GET", "/a/");
  ASSERT_NE(m.target, nullptr);
  EXPECT_EQ(*m.target, "slash");
  // A trailing slash is significant to Find: "/a/" is registered but "/a" matches nothing.
  EXPECT_EQ(t.Find("GET", "/a").target, nullptr);
}

TEST(RouteTableTest, TrailingSlashRedirectOnlyForTheSameMethod) {
  auto t = Table();
  EXPECT_EQ(t.TrailingSlashRedirect("GET", "/health/"), "/health");
  EXPECT_EQ(t.TrailingSlashRedirect("POST", "/store/get/"), "/store/get");
  // "/store/get" exists only for POST, so a GET with a trailing slash gets no redirect (empty
  // result).
  EXPECT_EQ(t.TrailingSlashRedirect("GET", "/store/get/"), "");
  // Parameter patterns count too: "/process/x/ws" matches "/process/:id/ws".
  EXPECT_EQ(t.TrailingSlashRedirect("GET", "/process/x/ws/"), "/process/x/ws");
  EXPECT_EQ(t.TrailingSlashRedirect("GET", "/"), "");
  EXPECT_EQ(t.TrailingSlashRedirect("GET", "/nothing/"), "");
}

}  // namespace
}  // namespace wf::http::internal
