#include "store/store.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "platform/make_dirs.h"
#include "store/key.h"
#include "store/internal/data_dir.h"
#include "store/internal/sqlite.h"

namespace wf::store {

const Error kErrNotFound("document not found");
const Error kErrPathNotFound("JSON path not found");
const Error kErrNullValue("path value is null");
const Error kErrInvalidParameter("invalid parameter");
const Error kErrNotArray("target is not an array");
const Error kErrArrayEmpty("array is empty");
const Error kErrIndexOutOfRange("array index out of range");
const Error kErrInvalidJson("invalid JSON format");
const Error kErrPathBlocked("path is blocked by a non-container value");
const Error kErrClosed("database is closed");

namespace {

using internal::Connection;
using internal::Sql;
using internal::Stmt;

// Reader connections opened at most; more concurrent readers wait for one.
constexpr int kMaxReaders = 16;

constexpr const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS store (\n"
    "  key TEXT PRIMARY KEY NOT NULL,\n"
    "  value JSON NOT NULL\n"
    ");";

// The JSON writer has no text for NaN or infinities; refuse them rather than
// store something that does not read back as the value given.
bool HasNonFinite(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::number_float:
      return !std::isfinite(v.get<double>());
    case json::Value::value_t::array:
    case json::Value::value_t::object:
      for (const auto& item : v) {
        if (HasNonFinite(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

Result<std::string> Marshal(const json::Value& v) {
  if (HasNonFinite(v)) return Error("json: unsupported value: non-finite number");
  return json::Encode(v);
}

const char* KindName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "bool";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::array:
      return "array";
    case json::Value::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// End offsets of the successive prefixes of a normalised path: for
// $.a[2].b they are the ends of "$.a", "$.a[2]" and "$.a[2].b".
std::vector<size_t> PrefixEnds(const std::string& path) {
  std::vector<size_t> ends;
  size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      if (i < path.size() && path[i] == '"') {
        size_t close = path.find('"', i + 1);
        if (close == std::string::npos) break;
        i = close + 1;
      } else {
        while (i < path.size() && path[i] != '.' && path[i] != '[') ++i;
      }
    } else if (path[i] == '[') {
      size_t close = path.find(']', i);
      if (close == std::string::npos) break;
      i = close + 1;
    } else {
      break;
    }
    ends.push_back(i);
  }
  return ends;
}

// After json_set, a path naming "one past the end" ([#]) names the element
// just appended as [#-1].
std::string AfterSetPath(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 4);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 3, "[#]") == 0) {
      out.append("[#-1]");
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// json_type of `path` in the document, std::nullopt when the path is absent.
Result<std::optional<std::string>> TypeAt(Connection& conn, std::string_view path,
                                          std::string_view doc_key) {
  Result<Stmt> stmt = conn.Prepare(Sql::kTypeAtPath);
  if (!stmt.ok()) return stmt.error();
  stmt->BindText(1, path);
  stmt->BindText(2, doc_key);
  Result<bool> row = stmt->Step();
  if (!row.ok()) return row.error();
  if (!*row) return kErrNotFound;
  if (stmt->ColumnIsNull(0)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(stmt->ColumnText(0)));
}

// The json_type at `after` once a placeholder is set at `path`, in the
// document of `doc_key` (kTypeAfterSetIn) or in a new one (kTypeAfterCreate,
// `doc_key` unused); std::nullopt when json_set cannot create the path.
Result<std::optional<std::string>> TypeAfterSet(Connection& conn, Sql which, std::string_view path,
                                                std::string_view after, std::string_view doc_key) {
  Result<Stmt> stmt = conn.Prepare(which);
  if (!stmt.ok()) return stmt.error();
  stmt->BindText(1, path);
  stmt->BindText(2, after);
  if (which == Sql::kTypeAfterSetIn) stmt->BindText(3, doc_key);
  Result<bool> row = stmt->Step();
  if (!row.ok()) return row.error();
  if (!*row) return kErrNotFound;
  if (stmt->ColumnIsNull(0)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(stmt->ColumnText(0)));
}

// Why json_set left the document unchanged: the deepest existing step of
// the path is a scalar or null (blocked), or an array too short for the index.
Error DiagnoseUnsetPath(Connection& conn, const std::string& path, std::string_view doc_key) {
  Result<std::optional<std::string>> root = TypeAt(conn, "$", doc_key);
  if (!root.ok()) return root.error();
  std::string parent_type = root->value_or("null");
  for (size_t end : PrefixEnds(path)) {
    Result<std::optional<std::string>> type = TypeAt(conn, path.substr(0, end), doc_key);
    if (!type.ok()) return type.error();
    if (!type->has_value()) {
      size_t start = path.find_last_of(".[", end - 1);
      bool index_step = start != std::string::npos && path[start] == '[';
      if (parent_type == "array" && index_step) return kErrIndexOutOfRange;
      return kErrPathBlocked;
    }
    parent_type = **type;
  }
  return kErrPathBlocked;
}

// Reads the array at `path` inside the writer's transaction.
Result<json::Value> ReadArray(Connection& conn, const std::string& path, std::string_view doc_key) {
  Result<Stmt> stmt = conn.Prepare(Sql::kReadArray);
  if (!stmt.ok()) return stmt.error();
  stmt->BindText(1, path);
  stmt->BindText(2, doc_key);
  Result<bool> row = stmt->Step();
  if (!row.ok()) return row.error();
  if (!*row) return kErrNotFound;
  if (stmt->ColumnIsNull(0)) return kErrPathNotFound;
  Result<json::Value> parsed = json::Decode(stmt->ColumnText(0));
  if (!parsed.ok() || !parsed->is_array()) return kErrNotArray;
  // json_extract unquotes strings, so a stored string such as "[1,2]" reads
  // like an array; the element operations would then report success and
  // change nothing. Its JSON type tells the two apart.
  Result<std::optional<std::string>> type = TypeAt(conn, path, doc_key);
  if (!type.ok()) return type.error();
  if (!type->has_value() || **type != "array") return kErrNotArray;
  return std::move(parsed).value();
}

// Runs a write statement with the given text binds; failures wrapped.
template <typename... Binds>
Status RunWrite(Connection& conn, Sql which, std::string_view context, const Binds&... binds) {
  Result<Stmt> stmt = conn.Prepare(which);
  if (!stmt.ok()) return Error::Wrap(context, stmt.error());
  int index = 0;
  auto bind = [&](const auto& v) {
    ++index;
    if constexpr (std::is_integral_v<std::decay_t<decltype(v)>>) {
      stmt->BindInt64(index, v);
    } else {
      stmt->BindText(index, v);
    }
  };
  (bind(binds), ...);
  Status s = stmt->Run();
  if (!s.ok()) return Error::Wrap(context, s.error());
  return OkStatus();
}

// The text json_set('{}', path, value) gives for a value already encoded,
// built here from the document json_set makes around the placeholder 0
// (`shape`): json_set puts a JSON value's text in as it stands, so the two
// are the same bytes. Built here, the value is copied once; given to
// json_set it is copied twice more (SQLite's NUL-terminated copy of the
// argument, then the result), which for a large value is most of the
// request's memory. std::nullopt when `shape` does not end in the
// placeholder and its closing brackets.
std::optional<std::string> DocumentAround(std::string_view shape, std::string_view value) {
  size_t end = shape.find_last_not_of("}]");
  if (end == std::string_view::npos || shape[end] != '0') return std::nullopt;
  if (end > 0 && shape[end - 1] != ':' && shape[end - 1] != '[') return std::nullopt;
  std::string document;
  document.reserve(shape.size() - 1 + value.size());
  document.append(shape.substr(0, end)).append(value).append(shape.substr(end + 1));
  return document;
}

// Creates the document of `doc_key` with `value` at `path`, which json_set
// can create (checked before). Runs no statement that takes the value as an
// argument: see DocumentAround.
Status CreateDocument(Connection& conn, std::string_view doc_key, const std::string& path,
                      std::string_view value) {
  constexpr std::string_view kContext = "failed to set path";
  std::optional<std::string> document;
  {
    Result<Stmt> stmt = conn.Prepare(Sql::kShapeOfCreate);
    if (!stmt.ok()) return Error::Wrap(kContext, stmt.error());
    stmt->BindText(1, path);
    Result<bool> row = stmt->Step();
    if (!row.ok()) return Error::Wrap(kContext, row.error());
    if (*row && !stmt->ColumnIsNull(0)) document = DocumentAround(stmt->ColumnText(0), value);
  }
  if (!document) return RunWrite(conn, Sql::kCreateDocument, kContext, doc_key, path, value);
  return RunWrite(conn, Sql::kReplaceDocument, kContext, doc_key, *document);
}

}  // namespace

Result<std::unique_ptr<Store>> NewStore(const std::string& data_dir) {
  std::string dir = data_dir.empty() ? internal::DefaultDataDir() : data_dir;
  if (Status s = platform::MakeDirs(dir); !s.ok()) {
    return Error::Wrap("failed to create data directory", s.error());
  }
  std::string db_path = internal::DatabasePath(dir, kDatabaseFileName);

  Result<std::unique_ptr<Connection>> conn = Connection::Open(db_path, /*create=*/true);
  if (!conn.ok()) return Error::Wrap("failed to open database", conn.error());
  if (Status s = (*conn)->Exec(kCreateTable); !s.ok()) {
    return Error::Wrap("failed to create table", s.error());
  }
  // WAL lets readers on other connections run while a write commits, and
  // costs one sync per commit; synchronous=FULL makes that sync part of
  // every commit, so an acknowledged write survives a crash of the process
  // and of the machine alike.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
    if (Status s = (*conn)->Exec(pragma); !s.ok()) {
      return Error::Wrap("failed to configure database", s.error());
    }
  }
  return std::unique_ptr<Store>(new Store(std::move(db_path), std::move(conn).value()));
}

Store::Store(std::string db_path, std::unique_ptr<Connection> writer)
    : db_path_(std::move(db_path)), writer_(std::move(writer)) {}

Store::~Store() { (void)Close(); }

Status Store::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return OkStatus();
  closed_ = true;
  // mu_ held exclusively means no reader holds a connection: all are idle.
  std::vector<std::unique_ptr<Connection>> readers;
  {
    wf::MutexLock pool_lock(pool_mu_);
    readers.swap(idle_readers_);
    open_readers_ = 0;
  }
  Status result = OkStatus();
  for (auto& reader : readers) {
    Status s = reader->Close();
    if (!s.ok() && result.ok()) result = s;
  }
  Status s = writer_->Close();
  if (!s.ok() && result.ok()) result = s;
  writer_.reset();
  return result;
}

Result<std::unique_ptr<Connection>> Store::AcquireReader() {
  wf::MutexLock lock(pool_mu_);
  while (idle_readers_.empty() && open_readers_ >= kMaxReaders) pool_cv_.Wait(pool_mu_);
  if (!idle_readers_.empty()) {
    std::unique_ptr<Connection> conn = std::move(idle_readers_.back());
    idle_readers_.pop_back();
    return conn;
  }
  ++open_readers_;
  lock.Unlock();
  Result<std::unique_ptr<Connection>> conn = Connection::Open(db_path_, /*create=*/false);
  if (!conn.ok()) {
    lock.Lock();
    --open_readers_;
    lock.Unlock();
    pool_cv_.NotifyOne();
  }
  return conn;
}

void Store::ReleaseReader(std::unique_ptr<Connection> conn) {
  {
    wf::MutexLock lock(pool_mu_);
    idle_readers_.push_back(std::move(conn));
  }
  pool_cv_.NotifyOne();
}

Result<std::optional<std::string>> Store::ReadOne(Sql which, std::string_view path,
                                                  std::string_view doc_key,
                                                  std::string_view context) {
  if (closed_) return Error::Wrap(context, kErrClosed);
  Result<std::unique_ptr<Connection>> reader = AcquireReader();
  if (!reader.ok()) return Error::Wrap(context, reader.error());
  Result<std::optional<std::string>> out = [&]() -> Result<std::optional<std::string>> {
    Result<Stmt> stmt = (*reader)->Prepare(which);
    if (!stmt.ok()) return Error::Wrap(context, stmt.error());
    int index = 1;
    if (!path.empty()) stmt->BindText(index++, path);
    stmt->BindText(index, doc_key);
    Result<bool> row = stmt->Step();
    if (!row.ok()) return Error::Wrap(context, row.error());
    if (!*row) return kErrNotFound;
    if (stmt->ColumnIsNull(0)) return std::optional<std::string>();
    return std::optional<std::string>(std::string(stmt->ColumnText(0)));
  }();
  ReleaseReader(std::move(reader).value());
  return out;
}

template <typename Fn>
Status Store::InTransaction(Fn&& body) {
  if (closed_) return Error::Wrap("failed to begin transaction", kErrClosed);
  Connection& conn = *writer_;
  {
    Result<Stmt> begin = conn.Prepare(Sql::kBegin);
    if (!begin.ok()) return Error::Wrap("failed to begin transaction", begin.error());
    if (Status s = begin->Run(); !s.ok())
      return Error::Wrap("failed to begin transaction", s.error());
  }
  Status result = body(conn);
  if (result.ok()) {
    Result<Stmt> commit = conn.Prepare(Sql::kCommit);
    result = commit.ok() ? commit->Run() : Status(commit.error());
  }
  if (!result.ok() && conn.InTransaction()) {
    Result<Stmt> rollback = conn.Prepare(Sql::kRollback);
    if (rollback.ok()) (void)rollback->Run();
  }
  return result;
}

Status Store::SetPath(std::string_view doc_key, std::string_view path, const json::Value& value) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  Result<std::string> text = Marshal(value);
  if (!text.ok()) return Error::Wrap("failed to marshal value", text.error());
  return SetPath(doc_key, path, json::Encoded{std::move(*text)});
}

Status Store::SetPath(std::string_view doc_key, std::string_view path,
                      const json::Encoded& value) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  const std::string_view text = value.str();
  return InTransaction([&](Connection& conn) -> Status {
    int64_t count = 0;
    {
      Result<Stmt> stmt = conn.Prepare(Sql::kCountDocument);
      if (!stmt.ok()) return Error::Wrap("failed to check document existence", stmt.error());
      stmt->BindText(1, doc_key);
      Result<bool> row = stmt->Step();
      if (!row.ok()) return Error::Wrap("failed to check document existence", row.error());
      count = *row ? stmt->ColumnInt64(0) : 0;
    }
    // json_set leaves the document as it was when the path cannot be
    // created; that must not be reported as success. Whether it can does not
    // depend on the value, so it is asked with a placeholder: a huge value is
    // never parsed, neither here nor by the write.
    const std::string after = AfterSetPath(full_path);
    Result<std::optional<std::string>> type =
        count > 0 ? TypeAfterSet(conn, Sql::kTypeAfterSetIn, full_path, after, doc_key)
                  : TypeAfterSet(conn, Sql::kTypeAfterCreate, full_path, after, {});
    if (!type.ok()) return Error::Wrap("failed to set path", type.error());
    if (!type->has_value()) {
      // Diagnosed on the document as it stands: for a new key the empty
      // document the failed write creates (rolled back with it).
      if (count == 0) {
        Status created =
            RunWrite(conn, Sql::kCreateDocument, "failed to set path", doc_key, full_path, "0");
        if (!created.ok()) return created;
      }
      return Error::Wrap("failed to set path", DiagnoseUnsetPath(conn, full_path, doc_key));
    }
    return count > 0
               ? RunWrite(conn, Sql::kSetInDocument, "failed to set path", full_path, text, doc_key)
               : CreateDocument(conn, doc_key, full_path, text);
  });
}

Result<json::Value> Store::GetPath(std::string_view doc_key, std::string_view path) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::shared_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  Result<std::optional<std::string>> text =
      ReadOne(Sql::kReadAtPath, full_path, doc_key, "failed to get path");
  lock.unlock();
  if (!text.ok()) return text.error();
  if (!text->has_value()) return kErrPathNotFound;
  Result<json::Value> value = json::Decode(**text);
  if (!value.ok()) return Error::Wrap("failed to unmarshal value", value.error());
  if (value->is_null()) return kErrNullValue;
  return value;
}

Status Store::DeletePath(std::string_view doc_key, std::string_view path) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  return InTransaction([&](Connection& conn) -> Status {
    if (Status s = RunWrite(conn, Sql::kRemovePath, "failed to delete path", full_path, doc_key);
        !s.ok()) {
      return s;
    }
    if (conn.Changes() == 0) return kErrNotFound;
    return OkStatus();
  });
}

Status Store::ReplaceStore(std::string_view doc_key, const json::Value& document) {
  if (doc_key.empty() || !document.is_object()) return kErrInvalidParameter;
  Result<std::string> text = Marshal(document);
  if (!text.ok()) return Error::Wrap("failed to marshal document", text.error());
  return ReplaceStore(doc_key, json::Encoded{std::move(*text)});
}

Status Store::ReplaceStore(std::string_view doc_key, const json::Encoded& document) {
  if (doc_key.empty() || !document.is_object()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  const std::string_view text = document.str();
  if (closed_) return Error::Wrap("failed to save document", kErrClosed);
  // One statement in autocommit mode: atomic and committed on return.
  return RunWrite(*writer_, Sql::kReplaceDocument, "failed to save document", doc_key, text);
}

Result<json::Value> Store::GetStore(std::string_view doc_key) {
  if (doc_key.empty()) return kErrInvalidParameter;
  std::shared_lock lock(mu_);
  Result<std::optional<std::string>> text =
      ReadOne(Sql::kReadDocument, "", doc_key, "failed to query document");
  lock.unlock();
  if (!text.ok()) return text.error();
  Result<json::Value> value = json::Decode(text->value_or(""));
  if (!value.ok()) return Error::WithDetail(kErrInvalidJson, value.error().text());
  if (!value->is_object()) {
    return Error::WithDetail(kErrInvalidJson, std::string("json: cannot unmarshal ") +
                                                  KindName(*value) + " into value of type object");
  }
  return value;
}

Status Store::ArrayPush(std::string_view doc_key, std::string_view path, const json::Value& value) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  Result<std::string> text = Marshal(value);
  if (!text.ok()) return Error::Wrap("failed to marshal value", text.error());
  return InTransaction([&](Connection& conn) -> Status {
    // json_insert silently does nothing unless an array is there, so check
    // it as the other array operations do (by its JSON type alone).
    Result<std::optional<std::string>> type = TypeAt(conn, full_path, doc_key);
    if (!type.ok()) return type.error();
    if (!type->has_value() || **type == "null") return kErrPathNotFound;
    if (**type != "array") return kErrNotArray;
    return RunWrite(conn, Sql::kAppendToArray, "failed to push to array", full_path, *text,
                    doc_key);
  });
}

Result<json::Value> Store::ArrayPop(std::string_view doc_key, std::string_view path) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  json::Value last;
  Status s = InTransaction([&](Connection& conn) -> Status {
    Result<json::Value> array = ReadArray(conn, full_path, doc_key);
    if (!array.ok()) return array.error();
    if (array->empty()) return kErrArrayEmpty;
    last = std::move(array->back());
    int64_t index = static_cast<int64_t>(array->size()) - 1;
    return RunWrite(conn, Sql::kRemoveElement, "failed to pop from array", full_path, index,
                    doc_key);
  });
  if (!s.ok()) return s.error();
  return last;
}

Status Store::ArrayInsert(std::string_view doc_key, std::string_view path, int64_t index,
                          const json::Value& value) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  Result<std::string> text = Marshal(value);
  if (!text.ok()) return Error::Wrap("failed to marshal value", text.error());
  return InTransaction([&](Connection& conn) -> Status {
    Result<json::Value> array = ReadArray(conn, full_path, doc_key);
    if (!array.ok()) return array.error();
    if (index < 0 || index > static_cast<int64_t>(array->size())) return kErrIndexOutOfRange;
    // The element goes in as it reads back, like every other stored value.
    Result<json::Value> element = json::Decode(*text);
    if (!element.ok()) return Error::Wrap("failed to marshal new array", element.error());
    array->insert(array->begin() + index, std::move(element).value());
    Result<std::string> new_text = Marshal(*array);
    if (!new_text.ok()) return Error::Wrap("failed to marshal new array", new_text.error());
    return RunWrite(conn, Sql::kSetInDocument, "failed to insert into array", full_path, *new_text,
                    doc_key);
  });
}

Status Store::ArrayRemoveAt(std::string_view doc_key, std::string_view path, int64_t index) {
  if (doc_key.empty() || path.empty()) return kErrInvalidParameter;
  std::unique_lock lock(mu_);
  std::string full_path = StoreKey::JsonPath(path);
  return InTransaction([&](Connection& conn) -> Status {
    Result<json::Value> array = ReadArray(conn, full_path, doc_key);
    if (!array.ok()) return array.error();
    if (index < 0 || index >= static_cast<int64_t>(array->size())) return kErrIndexOutOfRange;
    return RunWrite(conn, Sql::kRemoveElement, "failed to remove from array", full_path, index,
                    doc_key);
  });
}

}  // namespace wf::store
