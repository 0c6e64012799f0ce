#include "store/internal/sqlite.h"

#include <utility>

namespace wf::store::internal {
namespace {

// How long a statement waits on a database locked by another connection or
// process before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// wf_json(text): the text of a value the service's encoder wrote (valid,
// minified JSON), marked as JSON for SQLite's json functions, which then
// take it as it is. json() would parse it first, at about 16 bytes a value:
// half a gigabyte for an array of 30 million numbers.
constexpr unsigned int kJsonSubtype = 'J';
void EncodedJson(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, argv[0]);
  sqlite3_result_subtype(ctx, kJsonSubtype);
}

constexpr const char* kSqlTexts[] = {
    // BEGIN IMMEDIATE takes the write lock up front, so a database locked by
    // another process is waited for by the busy handler instead of failing at
    // the first write of a transaction that already read.
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT COUNT(*) FROM store WHERE key = ?",
    "UPDATE store SET value = json_set(value, ?, wf_json(?)) WHERE key = ?",
    "INSERT INTO store (key, value) VALUES (?, json_set('{}', ?, wf_json(?)))",
    "UPDATE store SET value = json_remove(value, ?) WHERE key = ?",
    "INSERT OR REPLACE INTO store (key, value) VALUES (?, wf_json(?))",
    "SELECT value FROM store WHERE key = ?",
    "SELECT json_extract(value, ?) FROM store WHERE key = ?",
    "UPDATE store SET value = json_insert(value, ? || '[#]', wf_json(?)) WHERE key = ?",
    "UPDATE store SET value = json_remove(value, ? || '[' || ? || ']') WHERE key = ?",
    "SELECT value -> ? FROM store WHERE key = ?",
    "SELECT json_type(value, ?) FROM store WHERE key = ?",
    "SELECT json_type(json_set(value, ?, 0), ?) FROM store WHERE key = ?",
    "SELECT json_type(json_set('{}', ?, 0), ?)",
    "SELECT json_set('{}', ?, 0)",
};
static_assert(sizeof(kSqlTexts) / sizeof(kSqlTexts[0]) == static_cast<size_t>(Sql::kCount_));

}  // namespace

const char* SqlText(Sql which) { return kSqlTexts[static_cast<size_t>(which)]; }

Stmt::~Stmt() {
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Stmt::BindText(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Stmt::BindInt64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return conn_->LastError();
}

Status Stmt::Run() {
  for (;;) {
    Result<bool> row = Step();
    if (!row.ok()) return row.error();
    if (!*row) return OkStatus();
  }
}

bool Stmt::ColumnIsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Stmt::ColumnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Stmt::ColumnText(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, bool create) {
  // Each connection is used by one thread at a time (the store's locks see
  // to that), so SQLite's own per-connection mutex is not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return err;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  int function_flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
#ifdef SQLITE_RESULT_SUBTYPE
  function_flags |= SQLITE_RESULT_SUBTYPE;
#endif
  rc = sqlite3_create_function_v2(db, "wf_json", 1, function_flags, nullptr, EncodedJson, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Error err(sqlite3_errmsg(db));
    sqlite3_close(db);
    return err;
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  if (db_ != nullptr) (void)Close();
}

Status Connection::Exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return OkStatus();
  Error err(msg != nullptr ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return err;
}

Result<Stmt> Connection::Prepare(Sql which) {
  sqlite3_stmt*& slot = stmts_[static_cast<size_t>(which)];
  if (slot == nullptr) {
    int rc = sqlite3_prepare_v3(db_, SqlText(which), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(slot);
      slot = nullptr;
      return LastError();
    }
  }
  return Stmt(this, slot);
}

Error Connection::LastError() const { return Error(sqlite3_errmsg(db_)); }

Status Connection::Close() {
  for (sqlite3_stmt*& stmt : stmts_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return Error(sqlite3_errmsg(db_));
  db_ = nullptr;
  return OkStatus();
}

}  // namespace wf::store::internal
