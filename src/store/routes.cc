/*
 * Turns HTTP requests under /store into calls on a store that is created on demand. POST
 * /store/init goes through StoreService::Init, which opens the store outside its mutex and then
 * publishes the pointer atomically. The other seven routes share one frame, HandleKeyed. It checks
 * that the store exists, binds the body with a per-request Record and parses the dotted key. It
 * then logs the key, runs the route's StoreCall and maps the returned Outcome to a 400, the
 * frame's failure answer or a success. The route closures keep references to the service, the
 * texts and the records, so all of them must outlive the router.
 */
#include "store/routes.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>

#include "core/log.h"
#include "http/handler.h"
#include "json/bind.h"
#include "json/json.h"
#include "store/key.h"

namespace wf::store {
namespace {

struct InitStoreRequest {
  std::string DataDir;
};
struct SetRequest {
  std::string Key;
  // Keeping the value as text lets the route call the SetPath and ReplaceStore overloads that take
  // json::Encoded, which skip Marshal and never build a tree.
  json::Encoded Value;  // kept as text: a huge value never becomes a tree
};
struct GetRequest {
  std::string Key;
};
struct DeleteRequest {
  std::string Key;
};
struct ArrayPushRequest {
  std::string Key;
  // Unlike Set, this is a full tree; the store runs Marshal on it, and Marshal refuses NaN and
  // infinities.
  json::Value Value;
};
struct ArrayPopRequest {
  std::string Key;
};
struct ArrayInsertRequest {
  std::string Key;
  // Passed to the store unchanged; the store, not the route, checks its range against the array's
  // size.
  int64_t Index = 0;
  json::Value Value;
};
struct ArrayRemoveRequest {
  std::string Key;
  int64_t Index = 0;
};

// A function-local static is built once, on first call, and lives for the program. The route
// closures depend on that, because they capture the returned reference.
const json::Record<InitStoreRequest>& InitStoreRequestRecord() {
  static const auto kRecord = json::Record<InitStoreRequest>("InitStoreRequest")
                                  .Field("DataDir", "dataDir", &InitStoreRequest::DataDir);
  return kRecord;
}

const json::Record<SetRequest>& SetRequestRecord() {
  static const auto kRecord = json::Record<SetRequest>("SetRequest")
                                  .Field("Key", "key", &SetRequest::Key)
                                  .Field("Value", "value", &SetRequest::Value);
  return kRecord;
}

const json::Record<GetRequest>& GetRequestRecord() {
  static const auto kRecord =
      json::Record<GetRequest>("GetRequest").Field("Key", "key", &GetRequest::Key);
  return kRecord;
}

const json::Record<DeleteRequest>& DeleteRequestRecord() {
  static const auto kRecord =
      json::Record<DeleteRequest>("DeleteRequest").Field("Key", "key", &DeleteRequest::Key);
  return kRecord;
}

const json::Record<ArrayPushRequest>& ArrayPushRequestRecord() {
  static const auto kRecord = json::Record<ArrayPushRequest>("ArrayPushRequest")
                                  .Field("Key", "key", &ArrayPushRequest::Key)
                                  .Field("Value", "value", &ArrayPushRequest::Value);
  return kRecord;
}

const json::Record<ArrayPopRequest>& ArrayPopRequestRecord() {
  static const auto kRecord =
      json::Record<ArrayPopRequest>("ArrayPopRequest").Field("Key", "key", &ArrayPopRequest::Key);
  return kRecord;
}

const json::Record<ArrayInsertRequest>& ArrayInsertRequestRecord() {
  static const auto kRecord = json::Record<ArrayInsertRequest>("ArrayInsertRequest")
                                  .Field("Key", "key", &ArrayInsertRequest::Key)
                                  .Field("Index", "index", &ArrayInsertRequest::Index)
                                  .Field("Value", "value", &ArrayInsertRequest::Value);
  return kRecord;
}

const json::Record<ArrayRemoveRequest>& ArrayRemoveRequestRecord() {
  static const auto kRecord = json::Record<ArrayRemoveRequest>("ArrayRemoveRequest")
                                  .Field("Key", "key", &ArrayRemoveRequest::Key)
                                  .Field("Index", "index", &ArrayRemoveRequest::Index);
  return kRecord;
}

// A keyed route: the frame's texts, plus the line logged once the key is
// parsed (a format taking the key, the document key and the path). The
// success line takes the key and, where the request has one, the index.
struct KeyedTexts {
  http::RouteTexts texts;
  const char* key_line;
};

// The requires-expression picks Index for the insert and remove requests and 0 for the rest. Only
// those two routes' success lines have a second placeholder to show it.
template <typename R>
int64_t IndexOf(const R& req) {
  if constexpr (requires { req.Index; }) {
    return req.Index;
  } else {
    return 0;
  }
}

// What a route's store call produced: the data of a success (encoded JSON),
// a store error, or a route's own 400 answered without a log line.
struct Outcome {
  // A success from FromStatus carries no value, so its data is the JSON null.
  std::string data = "null";
  Status status;
  // HandleKeyed checks this before status, so a route's own refusal never reaches the store-error
  // path.
  std::optional<std::string> bad_request;
};

// std::function gives every route's lambda, whatever its closure type, the one parameter type
// AddKeyed takes.
template <typename R>
using StoreCall = std::function<Outcome(Store&, const R&, const StoreKey&)>;

// The frame the seven keyed routes share.
template <typename R>
void HandleKeyed(http::Exchange& ex, StoreService& service, const KeyedTexts& keyed,
                 const json::Record<R>& record, const StoreCall<R>& call) {
  Store* store = service.store();
  // This check comes before Bind, so the body is not read while the store is absent.
  if (store == nullptr) return ex.Refuse(503, "Store not initialized");
  std::optional<R> bound = ex.Bind(record);
  if (!bound) return;
  // A key the grammar refuses is answered with the bare reason, unlogged.
  Result<StoreKey> key = StoreKey::Parse(std::move(bound->Key));
  if (ex.Invalid(key, {})) return;
  // key_line is a runtime const char*, hence fmt::runtime, and it must have exactly three
  // placeholders. For example, "settings.ui.theme" on set logs "Setting key: settings.ui.theme
  // (docKey: settings, path: ui.theme)".
  core::LogLine(
      fmt::format(fmt::runtime(keyed.key_line), key->text(), key->doc_key(), key->path()));
  // The attempt is logged before the call, so a failing store call still leaves the key line in
  // the log.
  Outcome outcome = call(*store, *bound, *key);
  if (outcome.bad_request) return ex.Refuse(400, *outcome.bad_request);
  if (ex.Failed(outcome.status)) return;
  ex.Succeeded(key->text(), IndexOf(*bound));
  ex.Ok(outcome.data);
}

Outcome FromStatus(Status s) {
  Outcome o;
  o.status = std::move(s);
  return o;
}

// On error, data stays "null" and only status is used; on success, the returned value is encoded
// as the answer's data.
Outcome FromValue(const Result<json::Value>& r) {
  Outcome o;
  if (!r.ok()) {
    o.status = r.error();
  } else {
    o.data = json::Encode(*r);
  }
  return o;
}

Outcome BadRequest(std::string message) {
  Outcome o;
  o.bad_request = std::move(message);
  return o;
}

template <typename R>
void AddKeyed(http::Router& router, StoreService& service, const char* method, const char* pattern,
              const KeyedTexts& keyed, const json::Record<R>& record, StoreCall<R> call) {
  // call is moved into the closure, but service, keyed and record are captured by reference. keyed
  // is one of the namespace-scope KeyedTexts, and record is a function-local static.
  http::Add(router, method, pattern, keyed.texts,
            [&service, &keyed, &record, call = std::move(call)](http::Exchange& ex) {
              HandleKeyed(ex, service, keyed, record, call);
            });
}

const http::RouteTexts kInitTexts{
    .received = "Received request to initialize Store",
    .bad_body = "Failed to parse init store request",
    .failed = "Failed to initialize store",
    .succeeded = "Successfully initialized Store",
    .ok = "Store initialized successfully"};

void HandleInit(http::Exchange& ex, StoreService& service) {
  std::optional<InitStoreRequest> bound = ex.Bind(InitStoreRequestRecord());
  if (!bound) return;
  // A placeholder that Init overwrites only when it returns kFailed.
  Error error("");
  switch (service.Init(bound->DataDir, &error)) {
    case StoreService::InitOutcome::kAlreadyInitialized:
      // Both an existing store and an init still opening it are answered with 409.
      return ex.Refuse(409, "Store already initialized", "Store already initialized");
    case StoreService::InitOutcome::kFailed:
      if (ex.Failed(Status(error))) return;
      break;
    case StoreService::InitOutcome::kCreated:
      break;
  }
  ex.Succeeded();
  // The answer echoes dataDir exactly as sent. An empty dataDir is echoed empty, even though
  // NewStore then opens its default directory.
  json::Value data = json::Value::object();
  data["dataDir"] = bound->DataDir;
  ex.Ok(json::Encode(data));
}

const KeyedTexts kSetTexts{{.received = "Received request to set value",
                            .bad_body = "Failed to parse set request",
                            .failed = "Failed to set value",
                            .succeeded = "Successfully set value for key: {}",
                            .ok = "Value set successfully"},
                           "Setting key: {} (docKey: {}, path: {})"};
// Get is the only route that sets failed_status and failed_answer, so its store errors are
// answered 404 "Value not found".
const KeyedTexts kGetTexts{{.received = "Received request to get value",
                            .bad_body = "Failed to parse get request",
                            .failed = "Failed to get value",
                            .failed_status = 404,
                            .failed_answer = "Value not found",
                            .succeeded = "Successfully retrieved value for key: {}",
                            .ok = "Value retrieved successfully"},
                           "Getting key: {} (docKey: {}, path: {})"};
const KeyedTexts kDeleteTexts{{.received = "Received request to delete value",
                               .bad_body = "Failed to parse delete request",
                               .failed = "Failed to delete value",
                               .succeeded = "Successfully deleted value for key: {}",
                               .ok = "Value deleted successfully"},
                              "Deleting key: {} (docKey: {}, path: {})"};
const KeyedTexts kPushTexts{{.received = "Received request to push to array",
                             .bad_body = "Failed to parse array push request",
                             .failed = "Failed to push to array",
                             .succeeded = "Successfully pushed to array for key: {}",
                             .ok = "Value pushed to array successfully"},
                            "Pushing to array key: {} (docKey: {}, path: {})"};
const KeyedTexts kPopTexts{{.received = "Received request to pop from array",
                            .bad_body = "Failed to parse array pop request",
                            .failed = "Failed to pop from array",
                            .succeeded = "Successfully popped from array for key: {}",
                            .ok = "Value popped from array successfully"},
                           "Popping from array key: {} (docKey: {}, path: {})"};
// The success line takes the index as its second argument. For example, key "list.items" with
// index 2 logs "Successfully inserted into array for key: list.items[2]".
const KeyedTexts kInsertTexts{{.received = "Received request to insert into array",
                               .bad_body = "Failed to parse array insert request",
                               .failed = "Failed to insert into array",
                               .succeeded = "Successfully inserted into array for key: {}[{}]",
                               .ok = "Value inserted into array successfully"},
                              "Inserting into array key: {} (docKey: {}, path: {})"};
const KeyedTexts kRemoveTexts{{.received = "Received request to remove from array",
                               .bad_body = "Failed to parse array remove request",
                               .failed = "Failed to remove from array",
                               .succeeded = "Successfully removed from array for key: {}[{}]",
                               .ok = "Value removed from array successfully"},
                              "Removing from array key: {} (docKey: {}, path: {})"};

}  // namespace

StoreService::InitOutcome StoreService::Init(const std::string& data_dir, Error* error) {
  {
    wf::MutexLock lock(mu_);
    // initializing_ is set under the lock, so a second Init arriving during the open returns
    // kAlreadyInitialized instead of opening a second store.
    if (owned_ != nullptr || initializing_) return InitOutcome::kAlreadyInitialized;
    initializing_ = true;
  }
  // Opened outside mu_: a slow disk must not hold the lock. Concurrent
  // inits see initializing_ and answer "already initialized".
  Result<std::unique_ptr<Store>> created = NewStore(data_dir);
  wf::MutexLock lock(mu_);
  // This is cleared on both outcomes, so after kFailed a later Init can try again.
  initializing_ = false;
  if (!created.ok()) {
    *error = created.error();
    return InitOutcome::kFailed;
  }
  // owned_ is filled before store_ is published. The release store pairs with the acquire load in
  // store(), so a thread that sees the pointer also sees the fully built Store.
  owned_ = std::move(created).value();
  store_.store(owned_.get(), std::memory_order_release);
  return InitOutcome::kCreated;
}

// The pointer stays published after Close. Later calls reach Store, which reports kErrClosed, and
// a second Close returns OkStatus because Store::Close checks closed_.
Status StoreService::Close() {
  Store* s = store();
  if (s == nullptr) return OkStatus();
  return s->Close();
}

void RegisterStoreRoutes(http::Router& router, StoreService& service) {
  http::Add(router, "POST", "/store/init", kInitTexts,
            [&service](http::Exchange& ex) { HandleInit(ex, service); });
  // For "settings", path() is empty, so the value replaces the whole document. "settings.$" names
  // the whole document as well, but goes through SetPath with "$", so it too must be an object.
  // "settings.ui.theme" becomes SetPath("settings", "ui.theme").
  AddKeyed<SetRequest>(
      router, service, "PUT", "/store/set", kSetTexts, SetRequestRecord(),
      [](Store& store, const SetRequest& r, const StoreKey& key) {
        // A root that is not an object would break every later read of the
        // document, also when it is set through the path "$".
        if (key.names_whole_document() && !r.Value.is_object()) {
          return BadRequest("value must be a JSON object when setting a document");
        }
        if (key.path().empty()) return FromStatus(store.ReplaceStore(key.doc_key(), r.Value));
        return FromStatus(store.SetPath(key.doc_key(), key.path(), r.Value));
      });
  AddKeyed<GetRequest>(
      router, service, "POST", "/store/get", kGetTexts, GetRequestRecord(),
      [](Store& store, const GetRequest&, const StoreKey& key) {
        // An empty path reads the whole document through GetStore, which refuses a root that is
        // not an object. Otherwise GetPath reports a missing path or a null value as an error.
        return FromValue(key.path().empty() ? store.GetStore(key.doc_key())
                                            : store.GetPath(key.doc_key(), key.path()));
      });
  AddKeyed<DeleteRequest>(
      router, service, "POST", "/store/delete", kDeleteTexts, DeleteRequestRecord(),
      [](Store& store, const DeleteRequest&, const StoreKey& key) {
        // This is refused here as 400, before the store is touched. DeletePath answers
        // kErrNotFound when no row changed.
        if (key.path().empty()) {
          return BadRequest("cannot delete entire document, must specify a path");
        }
        return FromStatus(store.DeletePath(key.doc_key(), key.path()));
      });
  AddKeyed<ArrayPushRequest>(
      router, service, "POST", "/store/array/push", kPushTexts, ArrayPushRequestRecord(),
      [](Store& store, const ArrayPushRequest& r, const StoreKey& key) {
        // An empty path, as in key "list", is sent on to the store. The store answers
        // kErrInvalidParameter, which goes through the frame's failure answer rather than a route
        // 400.
        return FromStatus(store.ArrayPush(key.doc_key(), key.path(), r.Value));
      });
  AddKeyed<ArrayPopRequest>(
      router, service, "POST", "/store/array/pop", kPopTexts, ArrayPopRequestRecord(),
      [](Store& store, const ArrayPopRequest&, const StoreKey& key) {
        // The popped element becomes the answer's data through FromValue.
        return FromValue(store.ArrayPop(key.doc_key(), key.path()));
      });
  AddKeyed<ArrayInsertRequest>(
      router, service, "POST", "/store/array/insert", kInsertTexts, ArrayInsertRequestRecord(),
      [](Store& store, const ArrayInsertRequest& r, const StoreKey& key) {
        // Insert accepts an index from 0 up to the array's size, and the size itself places the
        // value at the end. Remove, below, refuses an index equal to the size.
        return FromStatus(store.ArrayInsert(key.doc_key(), key.path(), r.Index, r.Value));
      });
  AddKeyed<ArrayRemoveRequest>(
      router, service, "POST", "/store/array/remove", kRemoveTexts, ArrayRemoveRequestRecord(),
      [](Store& store, const ArrayRemoveRequest& r, const StoreKey& key) {
        return FromStatus(store.ArrayRemoveAt(key.doc_key(), key.path(), r.Index));
      });
}

}  // namespace wf::store
