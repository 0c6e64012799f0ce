// The document store: JSON documents in one SQLite database file, addressed by
// document key and JSON path (SQLite's path syntax: "$", ".name", "[n]",
// "[#]"), with array operations.
//
// All JSON path work is done by SQLite's JSON functions; the store adds path
// normalisation (StoreKey::JsonPath, store/key.h: a path not starting with
// "$" gets "$." in front), existence and kind checks, array bounds checks,
// transactions and its error texts.
// Values go in through json::Encode (keys ascending, shortest round-trip
// numbers) and come back through json::Decode, so what is stored reads back
// equal.
//
// Durability: a write returns success only after its transaction committed to
// the file (WAL journal, synchronous=FULL).
//
// Thread contract: every method may be called from any thread. Writers
// (everything that changes data, and Close) are serialised by one
// reader/writer lock held for the whole transaction; GetPath and GetStore
// share it and run in parallel on pooled reader connections. Lock order:
// mu_ before pool_mu_. Only the store's own SQLite connections are used
// under them: no callbacks, no logging.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "json/json.h"
#include "store/internal/rw_lock.h"

namespace wf::store {

namespace internal {
class Connection;
enum class Sql;
}  // namespace internal

inline constexpr char kDatabaseFileName[] = "wrenfold_store.db";

// Fixed errors, compared with Error::Is.
extern const Error kErrNotFound;          // "document not found"
extern const Error kErrPathNotFound;      // "JSON path not found"
extern const Error kErrNullValue;         // "path value is null"
extern const Error kErrInvalidParameter;  // "invalid parameter"
extern const Error kErrNotArray;          // "target is not an array"
extern const Error kErrArrayEmpty;        // "array is empty"
extern const Error kErrIndexOutOfRange;   // "array index out of range"
extern const Error kErrInvalidJson;       // "invalid JSON format"
// SetPath through a value that cannot hold the next path step (a.b when a is
// 5, or null): SQLite would silently leave the document as it was.
extern const Error kErrPathBlocked;  // "path is blocked by a non-container value"
// Any operation after Close (wrapped in the operation's context).
extern const Error kErrClosed;  // "database is closed"

class Store;

// Opens (creating when missing) `data_dir`/wrenfold_store.db; an empty
// `data_dir` means TMPDIR, else /tmp. Missing directories are created with
// mode 0755. Errors: "failed to create data directory: ...",
// "failed to open database: ...", "failed to create table: ..." (a file that
// is not a database fails here with SQLite's reason),
// "failed to configure database: ...".
[[nodiscard]] Result<std::unique_ptr<Store>> NewStore(const std::string& data_dir);

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& db_path() const { return db_path_; }

  // Closes every connection; later calls fail with kErrClosed in their
  // context. Closing twice is no error.
  [[nodiscard]] Status Close();

  // Sets `value` at `path`, creating the document (from {}) and missing
  // objects along the path. "$" replaces the whole document. Errors:
  // kErrInvalidParameter; "failed to set path: " + SQLite's message, or +
  // kErrPathBlocked / kErrIndexOutOfRange when the path cannot be created.
  [[nodiscard]] Status SetPath(std::string_view doc_key, std::string_view path,
                               const json::Value& value);
  // SetPath with the value already encoded (json::Encoded's text): a large
  // value is never held as a tree.
  [[nodiscard]] Status SetPath(std::string_view doc_key, std::string_view path,
                               const json::Encoded& value);
  // The value at `path`. Errors: kErrNotFound, kErrPathNotFound,
  // kErrNullValue, kErrInvalidParameter, "failed to get path: ...".
  [[nodiscard]] Result<json::Value> GetPath(std::string_view doc_key, std::string_view path);
  // Removes `path`; a missing path in an existing document is no error.
  // Errors: kErrNotFound, kErrInvalidParameter, "failed to delete path: ...".
  [[nodiscard]] Status DeletePath(std::string_view doc_key, std::string_view path);
  // Replaces the whole document by `document`, which must be an object.
  // Errors: kErrInvalidParameter, "failed to save document: ...".
  [[nodiscard]] Status ReplaceStore(std::string_view doc_key, const json::Value& document);
  [[nodiscard]] Status ReplaceStore(std::string_view doc_key, const json::Encoded& document);
  // The whole document as an object. Errors: kErrNotFound,
  // kErrInvalidParameter, "invalid JSON format: ..." when the root is not an
  // object, "failed to query document: ...".
  [[nodiscard]] Result<json::Value> GetStore(std::string_view doc_key);

  // Array operations. The array at `path` is checked first: kErrNotFound (no
  // document), kErrPathNotFound (missing or JSON null), kErrNotArray.
  [[nodiscard]] Status ArrayPush(std::string_view doc_key, std::string_view path,
                                 const json::Value& value);
  // Removes and returns the last element; kErrArrayEmpty on [].
  [[nodiscard]] Result<json::Value> ArrayPop(std::string_view doc_key, std::string_view path);
  // 0 <= index <= length (length appends), else kErrIndexOutOfRange. The
  // array is rewritten through the generic model.
  [[nodiscard]] Status ArrayInsert(std::string_view doc_key, std::string_view path, int64_t index,
                                   const json::Value& value);
  // 0 <= index < length, else kErrIndexOutOfRange.
  [[nodiscard]] Status ArrayRemoveAt(std::string_view doc_key, std::string_view path,
                                     int64_t index);

 private:
  friend Result<std::unique_ptr<Store>> NewStore(const std::string& data_dir);
  Store(std::string db_path, std::unique_ptr<internal::Connection> writer);

  // Borrows a reader connection, opening one when none is idle and fewer
  // than the pool's limit are open; waits otherwise. Caller holds mu_ shared.
  [[nodiscard]] Result<std::unique_ptr<internal::Connection>> AcquireReader();
  void ReleaseReader(std::unique_ptr<internal::Connection> conn);
  // Runs the one-row read `which` (bound: path when not empty, then key) on
  // a reader connection. Returns the column's text, std::nullopt for SQL
  // NULL, kErrNotFound for no row, other failures wrapped in `context`.
  // Caller holds mu_ shared.
  [[nodiscard]] Result<std::optional<std::string>> ReadOne(internal::Sql which,
                                                           std::string_view path,
                                                           std::string_view doc_key,
                                                           std::string_view context);

  // Runs `body` in a transaction on the writer connection; commits on
  // success, rolls back on any failure. Caller holds mu_ exclusively.
  template <typename Fn>
  Status InTransaction(Fn&& body);

  // Constant after construction.
  const std::string db_path_;

  // Writer-preferring, so reads cannot starve writes.
  internal::RwLock mu_;
  // Guarded by mu_ (exclusive for writes, shared for reads of the flag).
  std::unique_ptr<internal::Connection> writer_;
  bool closed_ = false;

  wf::Mutex pool_mu_;
  wf::CondVar pool_cv_;
  // Guarded by pool_mu_.
  std::vector<std::unique_ptr<internal::Connection>> idle_readers_ WF_GUARDED_BY(pool_mu_);
  int open_readers_ WF_GUARDED_BY(pool_mu_) = 0;
};

}  // namespace wf::store
