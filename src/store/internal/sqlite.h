// A small owning wrapper over one SQLite connection and its prepared
// statements. Internal to the store.
//
// Statements are prepared on first use and kept for the life of the
// connection; every value reaches SQL as a bound parameter. A Statement is
// borrowed through a Stmt handle that resets it and clears its bindings when
// it goes out of scope, so no statement keeps a read snapshot open.
//
// Thread contract: a Connection (and its statements) is used by one thread at
// a time; the owner provides the exclusion. Different connections are
// independent.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::store::internal {

// The statements the store runs. The texts live in sqlite.cc.
enum class Sql {
  kBegin,
  kCommit,
  kRollback,
  kCountDocument,    // key
  kSetInDocument,    // path, value JSON, key
  kCreateDocument,   // key, path, value JSON
  kRemovePath,       // path, key
  kReplaceDocument,  // key, document JSON
  kReadDocument,     // key
  kReadArray,        // path, key
  kAppendToArray,    // path, value JSON, key
  kRemoveElement,    // path, index, key
  kReadAtPath,       // path, key
  kTypeAtPath,       // path, key
  // The json_type at the second path once a placeholder is set at the first:
  // whether a SetPath can create its path, asked without the value itself.
  kTypeAfterSetIn,   // path, path after the set, key
  kTypeAfterCreate,  // path, path after the set
  // A new document with the placeholder 0 set at the path.
  kShapeOfCreate,  // path
  kCount_,
};

// The text of a statement, for tools that must run exactly the same SQL.
const char* SqlText(Sql which);

class Connection;

// A borrowed prepared statement. Binds are 1-based like SQLite's.
class Stmt {
 public:
  Stmt(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Stmt(Stmt&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // The text is not copied: it must outlive this Stmt (the bindings are
  // cleared when the Stmt goes out of scope).
  void BindText(int index, std::string_view text);
  void BindInt64(int index, int64_t value);

  // Runs one step: true when a row is available, false when done.
  [[nodiscard]] Result<bool> Step();
  // Runs to completion, ignoring rows.
  [[nodiscard]] Status Run();

  bool ColumnIsNull(int col) const;
  int64_t ColumnInt64(int col) const;
  std::string_view ColumnText(int col) const;

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens `path` with the busy wait set. `create` allows creating the file.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> Open(const std::string& path,
                                                                bool create);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection if Close was not called.
  ~Connection();

  // Runs SQL text without parameters (schema and pragmas only).
  [[nodiscard]] Status Exec(const char* sql);
  // The prepared statement for `which`, preparing it on first use.
  [[nodiscard]] Result<Stmt> Prepare(Sql which);

  int64_t Changes() const { return sqlite3_changes64(db_); }
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // The connection's current error as an Error value.
  Error LastError() const;

  // Finalizes the statements and closes the handle; returns SQLite's error
  // when the close fails.
  [[nodiscard]] Status Close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::array<sqlite3_stmt*, static_cast<size_t>(Sql::kCount_)> stmts_{};
};

}  // namespace wf::store::internal
