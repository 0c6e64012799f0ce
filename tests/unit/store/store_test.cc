#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "json/json.h"

namespace wf::store {
namespace {

namespace fs = std::filesystem;
using json::Value;

Value J(const char* text) { return Value::parse(text); }

using testing::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = Open(); }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close().ok());
    }
  }

  std::unique_ptr<Store> Open() {
    Result<std::unique_ptr<Store>> s = NewStore(dir_.path() + "/data");
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? std::move(s).value() : nullptr;
  }

  // The whole document (or its error text).
  std::string Doc(const std::string& key) {
    Result<Value> v = store_->GetStore(key);
    return v.ok() ? json::Encode(*v) : "error: " + v.error().text();
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, SetPathThenReadBack) {
  struct Case {
    const char* name;
    const char* initial;  // document before the set, or nullptr for none
    const char* path;
    const char* value;
    const char* document;  // the whole document afterwards
  } cases[] = {
      {"new key, nested objects created", nullptr, "a.b", "1", R"({"a":{"b":1}})"},
      {"member added to existing object", R"({"x":1})", "y", R"("s")", R"({"x":1,"y":"s"})"},
      {"existing value replaced", R"({"x":{"y":2}})", "x", "[1,2]", R"({"x":[1,2]})"},
      {"index 0 of a missing array", nullptr, "items[0]", "true", R"({"items":[true]})"},
      {"array element replaced", R"({"a":[1,2]})", "a[1]", "3", R"({"a":[1,3]})"},
      {"one past the end appends", R"({"a":[1]})", "a[#]", "2", R"({"a":[1,2]})"},
      {"explicit $ path", R"({"a":1})", "$.b", "null", R"({"a":1,"b":null})"},
      {"object keys sorted", nullptr, "o", R"({"z":1,"a":{"y":2,"b":3}})",
       R"({"o":{"a":{"b":3,"y":2},"z":1}})"},
      {"numbers in shortest form", nullptr, "n", "[1.0,1.5,1e21,0.1,-0.0,123456789012]",
       R"({"n":[1,1.5,1e+21,0.1,-0,123456789012]})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = "doc" + std::to_string(n++);
    if (c.initial) {
      ASSERT_TRUE(store_->ReplaceStore(key, J(c.initial)).ok());
    }
    Status s = store_->SetPath(key, c.path, J(c.value));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(Doc(key), c.document);
  }
}

// A new document is written as the text SQLite's json_set('{}', path,
// json(value)) gives, byte for byte, whatever the path's keys hold.
TEST_F(StoreTest, NewDocumentIsTheTextJsonSetMakes) {
  struct Case {
    const char* path;
    const char* value;
  } cases[] = {
      {"a", "1"},
      {"a.b.c", R"({"x":[1,{"y":null}]})"},
      {"list[0]", R"("s")"},
      {"a.b[0]", "[[]]"},
      {"$", R"({"k":"v"})"},
      {"$", "7"},
      {"k0", "0"},
      {R"($."x:0")", "false"},
      {R"($."a}]0".b)", R"("}]0")"},
      {R"($."[0]")", "[0]"},
      {"u", R"("é <&>")"},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store_->db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  auto text_of = [db](const char* sql, const std::vector<std::string>& binds) {
    sqlite3_stmt* stmt = nullptr;
    std::string out = "(no row)";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::string("(error)");
    for (size_t i = 0; i < binds.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out = t ? reinterpret_cast<const char*>(t) : "(null)";
    }
    sqlite3_finalize(stmt);
    return out;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " = " + c.value);
    const std::string key = "doc" + std::to_string(n++);
    const std::string encoded = json::Encode(J(c.value));
    Status s = store_->SetPath(key, c.path, json::Encoded{encoded});
    ASSERT_TRUE(s.ok()) << s.error().text();
    const std::string path = c.path[0] == '$' ? c.path : std::string("$.") + c.path;
    EXPECT_EQ(text_of("SELECT value FROM store WHERE key = ?", {key}),
              text_of("SELECT json_set('{}', ?, json(?))", {path, encoded}));
  }
  sqlite3_close(db);
}

TEST_F(StoreTest, ValuesReadBackEqual) {
  const char* values[] = {
      R"("dark")", "true", "false", "0", "-12.25", "1e-7", R"({"b":[1,{"c":"<&>"}],"a":"\u00e9"})",
      "[]",        "{}"};
  for (const char* text : values) {
    SCOPED_TRACE(text);
    Value v = J(text);
    ASSERT_TRUE(store_->SetPath("doc", "v", v).ok());
    Result<Value> got = store_->GetPath("doc", "v");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(json::Encode(*got), json::Encode(v));
  }
}

TEST_F(StoreTest, RootReplacedByScalar) {
  ASSERT_TRUE(store_->SetPath("doc", "a", J("1")).ok());
  ASSERT_TRUE(store_->SetPath("doc", "$", J("5")).ok());
  Result<Value> root = store_->GetPath("doc", "$");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(json::Encode(*root), "5");
  Result<Value> doc = store_->GetStore("doc");
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(doc.error().Is(kErrInvalidJson));
  EXPECT_EQ(doc.error().text().rfind("invalid JSON format: ", 0), 0u) << doc.error().text();
}

TEST_F(StoreTest, ReadErrors) {
  ASSERT_TRUE(store_->ReplaceStore("doc", J(R"({"n":null,"s":"x"})")).ok());
  struct Case {
    const char* key;
    const char* path;
    const Error* fixed;  // expected fixed error, or nullptr to compare text
    const char* text;
  } cases[] = {
      {"doc", "n", &kErrNullValue, "path value is null"},
      {"doc", "missing", &kErrPathNotFound, "JSON path not found"},
      {"doc", "s.deeper", &kErrPathNotFound, "JSON path not found"},
      {"nodoc", "a", &kErrNotFound, "document not found"},
      {"", "a", &kErrInvalidParameter, "invalid parameter"},
      {"doc", "", &kErrInvalidParameter, "invalid parameter"},
      {"doc", "[0]", nullptr, "failed to get path: JSON path error near '[0]'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.path);
    Result<Value> got = store_->GetPath(c.key, c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.text);
    if (c.fixed) {
      EXPECT_TRUE(got.error().Is(*c.fixed));
    }
  }
  EXPECT_TRUE(store_->GetStore("nodoc").error().Is(kErrNotFound));
  EXPECT_TRUE(store_->GetStore("").error().Is(kErrInvalidParameter));
}

// Failed writes leave the document exactly as it was.
TEST_F(StoreTest, FailedWritesRollBack) {
  const std::string before = R"({"a":5,"l":[1,2],"n":null})";
  ASSERT_TRUE(store_->ReplaceStore("doc", J(before.c_str())).ok());
  struct Case {
    const char* name;
    std::function<Status()> write;
    const char* text;
    const Error* fixed;
  } cases[] = {
      {"set through a number", [&] { return store_->SetPath("doc", "a.b", J("1")); },
       "failed to set path: path is blocked by a non-container value", &kErrPathBlocked},
      {"set through null", [&] { return store_->SetPath("doc", "n.b", J("1")); },
       "failed to set path: path is blocked by a non-container value", &kErrPathBlocked},
      {"set past the end of an array", [&] { return store_->SetPath("doc", "l[5]", J("1")); },
       "failed to set path: array index out of range", &kErrIndexOutOfRange},
      {"set with a malformed path", [&] { return store_->SetPath("doc", "[0]", J("1")); },
       "failed to set path: JSON path error near '[0]'", nullptr},
      {"delete the root", [&] { return store_->DeletePath("doc", "$"); },
       "failed to delete path: NOT NULL constraint failed: store.value", nullptr},
      {"push onto a number", [&] { return store_->ArrayPush("doc", "a", J("1")); },
       "target is not an array", &kErrNotArray},
      {"insert out of range", [&] { return store_->ArrayInsert("doc", "l", 3, J("1")); },
       "array index out of range", &kErrIndexOutOfRange},
      {"non-finite number", [&] { return store_->SetPath("doc", "x", Value(std::nan(""))); },
       "failed to marshal value: json: unsupported value: non-finite number", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = c.write();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.text);
    if (c.fixed) {
      EXPECT_TRUE(s.error().Is(*c.fixed));
    }
    EXPECT_EQ(Doc("doc"), before);
  }
  // A set that fails on a new key creates no document.
  Status s = store_->SetPath("fresh", "x[#]", J("1"));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(kErrPathBlocked)) << s.error().text();
  EXPECT_TRUE(store_->GetStore("fresh").error().Is(kErrNotFound));
}

TEST_F(StoreTest, DeletePath) {
  ASSERT_TRUE(store_->ReplaceStore("doc", J(R"({"a":{"b":1,"c":2}})")).ok());
  ASSERT_TRUE(store_->DeletePath("doc", "a.b").ok());
  EXPECT_EQ(Doc("doc"), R"({"a":{"c":2}})");
  EXPECT_TRUE(store_->DeletePath("doc", "nothing").ok());
  EXPECT_EQ(Doc("doc"), R"({"a":{"c":2}})");
  EXPECT_TRUE(store_->DeletePath("nodoc", "a").error().Is(kErrNotFound));
  EXPECT_TRUE(store_->DeletePath("doc", "").error().Is(kErrInvalidParameter));
}

TEST_F(StoreTest, ReplaceStoreNeedsAnObject) {
  EXPECT_TRUE(store_->ReplaceStore("doc", J("[1]")).error().Is(kErrInvalidParameter));
  EXPECT_TRUE(store_->ReplaceStore("doc", Value()).error().Is(kErrInvalidParameter));
  EXPECT_TRUE(store_->ReplaceStore("", Value::object()).error().Is(kErrInvalidParameter));
  ASSERT_TRUE(store_->ReplaceStore("doc", J(R"({"b":1,"a":[true]})")).ok());
  ASSERT_TRUE(store_->ReplaceStore("doc", J(R"({"c":1})")).ok());
  EXPECT_EQ(Doc("doc"), R"({"c":1})");
}

// The outcome of a Status-returning operation in the table's terms.
Result<Value> Done(const Status& s) {
  if (!s.ok()) return s.error();
  return Value("ok");
}

TEST_F(StoreTest, ArrayOperations) {
  using Op = std::function<Result<Value>(Store&, const std::string& key)>;
  struct Case {
    const char* name;
    const char* list;  // value of member "l" before, or nullptr for no document
    Op op;
    const char* result;  // encoded result, or the error text
    const char* after;   // whole document afterwards
  } cases[] = {
      {"push appends", "[1]",
       [](Store& s, const std::string& k) {
         return Done(s.ArrayPush(k, "l", J(R"({"b":1,"a":2})")));
       },
       R"("ok")", R"({"l":[1,{"a":2,"b":1}]})"},
      {"push on missing document", nullptr,
       [](Store& s, const std::string& k) { return Done(s.ArrayPush(k, "l", J("1"))); },
       "document not found", "error: document not found"},
      {"push on missing path", "[1]",
       [](Store& s, const std::string& k) { return Done(s.ArrayPush(k, "m", J("1"))); },
       "JSON path not found", R"({"l":[1]})"},
      {"push on null", "null",
       [](Store& s, const std::string& k) { return Done(s.ArrayPush(k, "l", J("1"))); },
       "JSON path not found", R"({"l":null})"},
      {"push on a string", R"("[1]")",
       [](Store& s, const std::string& k) { return Done(s.ArrayPush(k, "l", J("1"))); },
       "target is not an array", R"({"l":"[1]"})"},
      {"push on an object", R"({})",
       [](Store& s, const std::string& k) { return Done(s.ArrayPush(k, "l", J("1"))); },
       "target is not an array", R"({"l":{}})"},
      {"pop returns the last", "[1,2,3]",
       [](Store& s, const std::string& k) { return s.ArrayPop(k, "l"); }, "3", R"({"l":[1,2]})"},
      {"pop on empty", "[]", [](Store& s, const std::string& k) { return s.ArrayPop(k, "l"); },
       "array is empty", R"({"l":[]})"},
      {"pop on an object", R"({"x":1})",
       [](Store& s, const std::string& k) { return s.ArrayPop(k, "l"); }, "target is not an array",
       R"({"l":{"x":1}})"},
      {"pop on missing path", "[1]",
       [](Store& s, const std::string& k) { return s.ArrayPop(k, "m"); }, "JSON path not found",
       R"({"l":[1]})"},
      {"pop on missing document", nullptr,
       [](Store& s, const std::string& k) { return s.ArrayPop(k, "l"); }, "document not found",
       "error: document not found"},
      {"pop without path", "[1]", [](Store& s, const std::string& k) { return s.ArrayPop(k, ""); },
       "invalid parameter", R"({"l":[1]})"},
      {"insert at the end", "[1,2]",
       [](Store& s, const std::string& k) { return Done(s.ArrayInsert(k, "l", 2, J(R"("x")"))); },
       R"("ok")", R"({"l":[1,2,"x"]})"},
      {"insert at the front", R"([1,{"b":1,"a":1.0}])",
       [](Store& s, const std::string& k) { return Done(s.ArrayInsert(k, "l", 0, J("0"))); },
       R"("ok")", R"({"l":[0,1,{"a":1,"b":1}]})"},
      {"insert past the end", "[1,2]",
       [](Store& s, const std::string& k) { return Done(s.ArrayInsert(k, "l", 3, J("0"))); },
       "array index out of range", R"({"l":[1,2]})"},
      {"insert at -1", "[1,2]",
       [](Store& s, const std::string& k) { return Done(s.ArrayInsert(k, "l", -1, J("0"))); },
       "array index out of range", R"({"l":[1,2]})"},
      {"remove first", "[1,2]",
       [](Store& s, const std::string& k) { return Done(s.ArrayRemoveAt(k, "l", 0)); }, R"("ok")",
       R"({"l":[2]})"},
      {"remove at length", "[1,2]",
       [](Store& s, const std::string& k) { return Done(s.ArrayRemoveAt(k, "l", 2)); },
       "array index out of range", R"({"l":[1,2]})"},
      // A string whose text is an array must not be taken for one.
      {"pop on a string", R"("[1,2]")",
       [](Store& s, const std::string& k) { return s.ArrayPop(k, "l"); }, "target is not an array",
       R"({"l":"[1,2]"})"},
      {"insert into a string", R"("[1]")",
       [](Store& s, const std::string& k) { return Done(s.ArrayInsert(k, "l", 0, J("0"))); },
       "target is not an array", R"({"l":"[1]"})"},
      {"remove on a number", "7",
       [](Store& s, const std::string& k) { return Done(s.ArrayRemoveAt(k, "l", 0)); },
       "target is not an array", R"({"l":7})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = "doc" + std::to_string(n++);
    if (c.list) {
      Value doc = Value::object();
      doc["l"] = J(c.list);
      ASSERT_TRUE(store_->ReplaceStore(key, doc).ok());
    }
    Result<Value> r = c.op(*store_, key);
    EXPECT_EQ(r.ok() ? json::Encode(*r) : r.error().text(), c.result);
    EXPECT_EQ(Doc(key), c.after);
  }
}

TEST_F(StoreTest, RowsPersistAcrossReopen) {
  ASSERT_TRUE(store_->SetPath("prefs", "ui.theme", J(R"("dark")")).ok());
  ASSERT_TRUE(store_->Close().ok());
  EXPECT_TRUE(fs::exists(dir_.path() + "/data/wrenfold_store.db"));
  store_ = Open();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(Doc("prefs"), R"({"ui":{"theme":"dark"}})");
}

TEST_F(StoreTest, OperationsAfterCloseFail) {
  ASSERT_TRUE(store_->Close().ok());
  EXPECT_TRUE(store_->Close().ok());
  Status set = store_->SetPath("d", "a", J("1"));
  EXPECT_EQ(set.error().text(), "failed to begin transaction: database is closed");
  EXPECT_EQ(store_->GetPath("d", "a").error().text(), "failed to get path: database is closed");
  EXPECT_EQ(store_->GetStore("d").error().text(), "failed to query document: database is closed");
  EXPECT_TRUE(store_->ReplaceStore("d", Value::object()).error().Is(kErrClosed));
  store_.reset();
}

TEST(NewStoreTest, OpenErrors) {
  TempDir dir;
  {
    std::ofstream(dir.path() + "/wrenfold_store.db")
        << "this is not a database, just some text that is long enough";
    Result<std::unique_ptr<Store>> s = NewStore(dir.path());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "failed to create table: file is not a database");
  }
  {
    std::ofstream(dir.path() + "/file") << "x";
    Result<std::unique_ptr<Store>> s = NewStore(dir.path() + "/file/sub");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(),
              "failed to create data directory: mkdir " + dir.path() + "/file: not a directory");
  }
  {
    // Missing ancestors are created.
    Result<std::unique_ptr<Store>> s = NewStore(dir.path() + "/x/y/z/");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ((*s)->db_path(), dir.path() + "/x/y/z/wrenfold_store.db");
    EXPECT_EQ(fs::status(dir.path() + "/x/y").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
  }
}

TEST(NewStoreTest, EmptyDirectoryMeansTmpdir) {
  TempDir dir;
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  Result<std::unique_ptr<Store>> s = NewStore("");
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ((*s)->db_path(), dir.path() + "/wrenfold_store.db");
  EXPECT_TRUE(fs::exists((*s)->db_path()));
}

// Writers are serialised for the whole read-check-write: no push is lost,
// while readers keep reading.
TEST_F(StoreTest, ConcurrentPushesLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPushes = 200;
  ASSERT_TRUE(store_->ReplaceStore("doc", J(R"({"list":[]})")).ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPushes; ++i) {
        if (!store_->ArrayPush("doc", "list", Value(t * 1000 + i)).ok()) ++failures;
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPushes; ++i) {
        Result<Value> v = store_->GetPath("doc", "list");
        if (!v.ok() || !v->is_array()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Result<Value> list = store_->GetPath("doc", "list");
  ASSERT_TRUE(list.ok());
  std::set<int> seen;
  for (const Value& v : *list) seen.insert(v.get<int>());
  EXPECT_EQ(list->size(), size_t{kThreads * kPushes});
  EXPECT_EQ(seen.size(), size_t{kThreads * kPushes});
}

// Another connection (another process, in real life) holds a write
// transaction: the store's readers still read the last committed state, and
// a store write waits for the lock instead of failing.
TEST_F(StoreTest, ReadersRunWhileAnotherWriterHoldsATransaction) {
  ASSERT_TRUE(store_->SetPath("doc", "a", J("1")).ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_->db_path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; UPDATE store SET value = json_set(value, '$.b', 2) "
                         "WHERE key = 'doc'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(Doc("doc"), R"({"a":1})");
  Result<Value> a = store_->GetPath("doc", "a");
  ASSERT_TRUE(a.ok()) << a.error().text();

  // The store's own write waits (busy timeout) until the other commits.
  Status write_status = OkStatus();
  std::thread writer([&] { write_status = store_->SetPath("doc", "c", J("3")); });
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  writer.join();
  sqlite3_close(other);
  ASSERT_TRUE(write_status.ok()) << write_status.error().text();
  EXPECT_EQ(Doc("doc"), R"({"a":1,"b":2,"c":3})");
}

}  // namespace
}  // namespace wf::store
