#include "store/key.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::store {
namespace {

using namespace std::string_literals;

// The whole grammar over one table: what a key is refused for, or how it
// splits, whether it names the whole document, and the JSON path the store
// uses for its path.
TEST(StoreKeyTest, Grammar) {
  struct Case {
    std::string key;
    const char* error;  // null when the key is accepted
    const char* doc_key;
    const char* path;
    bool whole_document;
    const char* json_path;  // of a non-empty path
  } cases[] = {
      {"", "key cannot be empty"},
      {"a\0b"s, "key cannot contain a NUL character"},
      {"doc.a\0"s, "key cannot contain a NUL character"},
      {"\0"s, "key cannot contain a NUL character"},
      // Only the first dot splits; later dots stay in the path.
      {"settings.ui.theme", nullptr, "settings", "ui.theme", false, "$.ui.theme"},
      {"settings", nullptr, "settings", "", true},
      {"settings.", nullptr, "settings", "", true},
      {".theme", nullptr, "", "theme", false, "$.theme"},
      {".", nullptr, "", "", true},
      {"a..b", nullptr, "a", ".b", false, "$..b"},
      {"profiles.list[0]", nullptr, "profiles", "list[0]", false, "$.list[0]"},
      // "$" is the root: the whole document, set through a path.
      {"doc.$", nullptr, "doc", "$", true, "$"},
      {"doc.$.a", nullptr, "doc", "$.a", false, "$.a"},
      {"doc.$[1]", nullptr, "doc", "$[1]", false, "$[1]"},
      {"doc.$$", nullptr, "doc", "$$", false, "$$"},  // SQLite's to refuse
      {"doc.a$", nullptr, "doc", "a$", false, "$.a$"},
      // An index first reads as a member of the root, which SQLite refuses.
      {"doc.[0]", nullptr, "doc", "[0]", false, "$.[0]"},
      {"doc. ", nullptr, "doc", " ", false, "$. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    Result<StoreKey> key = StoreKey::Parse(c.key);
    if (c.error != nullptr) {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(key->text(), c.key);
    EXPECT_EQ(key->doc_key(), c.doc_key);
    EXPECT_EQ(key->path(), c.path);
    EXPECT_EQ(key->names_whole_document(), c.whole_document);
    if (c.json_path != nullptr) {
      EXPECT_EQ(StoreKey::JsonPath(key->path()), c.json_path);
    }
  }
}

// The views point into the key's own text, so a copy outlives the text it
// was parsed from and the key it was copied from.
TEST(StoreKeyTest, CopiesOwnTheirText) {
  std::string text = "doc.a.b";
  Result<StoreKey> parsed = StoreKey::Parse(text);
  ASSERT_TRUE(parsed.ok());
  StoreKey copy = *parsed;
  text.assign("zzzzzzz");
  parsed = Error("gone");
  EXPECT_EQ(copy.doc_key(), "doc");
  EXPECT_EQ(copy.path(), "a.b");
}

}  // namespace
}  // namespace wf::store
