#include "store/routes.h"


#include <fmt/format.h>

#include <cstdint>
#include <functional>

#include "core/log.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::store {
namespace {

struct InitStoreRequest {
  std::string DataDir;
};
struct SetRequest {
  std::string Key;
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
  json::Value Value;
};
struct ArrayPopRequest {
  std::string Key;
};
struct ArrayInsertRequest {
  std::string Key;
  int64_t Index = 0;
  json::Value Value;
};
struct ArrayRemoveRequest {
  std::string Key;
  int64_t Index = 0;
};

// The texts of one keyed route. Formats take the key (and for the key line
// the document key and the path; for the success line also the index).
struct RouteTexts {
  const char* entry;
  const char* parse_failure;
  const char* key_line;
  const char* failure_line;
  int error_status;
  const char* error_prefix;
  const char* success_line;
  const char* success_message;
};

template <typename R>
int64_t IndexOf(const R& req) {
  if constexpr (requires { req.Index; }) {
    return req.Index;
  } else {
    return 0;
  }
}

// What a route's store call produced: the data of a success (encoded JSON),
// a store error, or a route-level 400 answered without a log line.
struct Outcome {
  std::string data = "null";
  std::optional<Error> error;
  std::optional<std::string> bad_request;
};

template <typename R>
using StoreCall =
    std::function<Outcome(Store&, const R&, std::string_view doc_key, std::string_view path)>;

// The frame the seven keyed routes share.
template <typename R>
void HandleKeyed(const http::Request& req, http::Response& resp, StoreService& service,
                 const RouteTexts& texts, const json::Record<R>& record, const StoreCall<R>& call) {
  core::LogLine(texts.entry);
  Store* store = service.store();
  if (store == nullptr) {
    resp.Envelope(503, "Store not initialized");
    return;
  }
  std::optional<internal::BodyBudget::Hold> hold;
  if (req.body.size() >= StoreService::kBudgetedBody) {
    hold.emplace(service.bodies().Acquire(req.body.size(), StoreService::kBodyWait));
    if (!hold->ok()) {
      resp.Envelope(503, "Store busy: too many large requests in progress");
      return;
    }
  }
  Result<R> bound = record.Bind(req.body);
  if (!bound.ok()) {
    core::LogLine(fmt::format(fmt::runtime(texts.parse_failure), bound.error().text()));
    resp.Envelope(400, bound.error().text());
    return;
  }
  const std::string& key = bound->Key;
  if (key.empty()) {
    resp.Envelope(400, "key cannot be empty");
    return;
  }
  // SQLite and the logs would cut the key at the NUL: refuse it.
  if (key.find('\0') != std::string::npos) {
    resp.Envelope(400, "key cannot contain a NUL character");
    return;
  }
  auto [doc_key, path] = SplitStoreKey(key);
  core::LogLine(fmt::format(fmt::runtime(texts.key_line), key, doc_key, path));
  Outcome outcome = call(*store, *bound, doc_key, path);
  if (outcome.bad_request) {
    resp.Envelope(400, *outcome.bad_request);
    return;
  }
  if (outcome.error) {
    core::LogLine(fmt::format(fmt::runtime(texts.failure_line), outcome.error->text()));
    resp.Envelope(texts.error_status, std::string(texts.error_prefix) + outcome.error->text());
    return;
  }
  core::LogLine(fmt::format(fmt::runtime(texts.success_line), key, IndexOf(*bound)));
  resp.Envelope(200, texts.success_message, outcome.data);
}

Outcome FromStatus(const Status& s) {
  Outcome o;
  if (!s.ok()) o.error = s.error();
  return o;
}

Outcome FromValue(const Result<json::Value>& r) {
  Outcome o;
  if (!r.ok()) {
    o.error = r.error();
  } else {
    o.data = json::Encode(*r);
  }
  return o;
}

template <typename R>
void AddKeyed(http::Router& router, StoreService& service, const char* method, const char* pattern,
              const RouteTexts& texts, const json::Record<R>& record, StoreCall<R> call) {
  router.Add(method, pattern,
             [&service, &texts, &record, call = std::move(call)](const http::Request& req,
                                                                 http::Response& resp) {
               HandleKeyed(req, resp, service, texts, record, call);
             });
}

void HandleInit(const http::Request& req, http::Response& resp, StoreService& service) {
  static const auto kRecord = json::Record<InitStoreRequest>("InitStoreRequest")
                                  .Field("DataDir", "dataDir", &InitStoreRequest::DataDir);
  core::Log("Received request to initialize Store");
  Result<InitStoreRequest> bound = kRecord.Bind(req.body);
  if (!bound.ok()) {
    core::Log("Failed to parse init store request: {}", bound.error().text());
    resp.Envelope(400, bound.error().text());
    return;
  }
  Error error("");
  switch (service.Init(bound->DataDir, &error)) {
    case StoreService::InitOutcome::kAlreadyInitialized:
      core::Log("Store already initialized");
      resp.Envelope(409, "Store already initialized");
      return;
    case StoreService::InitOutcome::kFailed:
      core::Log("Failed to initialize store: {}", error.text());
      resp.Envelope(500, "Failed to initialize store: " + error.text());
      return;
    case StoreService::InitOutcome::kCreated:
      break;
  }
  core::Log("Successfully initialized Store");
  json::Value data = json::Value::object();
  data["dataDir"] = bound->DataDir;
  resp.Envelope(200, "Store initialized successfully", json::Encode(data));
}

const RouteTexts kSetTexts{"Received request to set value",
                           "Failed to parse set request: {}",
                           "Setting key: {} (docKey: {}, path: {})",
                           "Failed to set value: {}",
                           500,
                           "Failed to set value: ",
                           "Successfully set value for key: {}",
                           "Value set successfully"};
const RouteTexts kGetTexts{"Received request to get value",
                           "Failed to parse get request: {}",
                           "Getting key: {} (docKey: {}, path: {})",
                           "Failed to get value: {}",
                           404,
                           "Value not found: ",
                           "Successfully retrieved value for key: {}",
                           "Value retrieved successfully"};
const RouteTexts kDeleteTexts{"Received request to delete value",
                              "Failed to parse delete request: {}",
                              "Deleting key: {} (docKey: {}, path: {})",
                              "Failed to delete value: {}",
                              500,
                              "Failed to delete value: ",
                              "Successfully deleted value for key: {}",
                              "Value deleted successfully"};
const RouteTexts kPushTexts{"Received request to push to array",
                            "Failed to parse array push request: {}",
                            "Pushing to array key: {} (docKey: {}, path: {})",
                            "Failed to push to array: {}",
                            500,
                            "Failed to push to array: ",
                            "Successfully pushed to array for key: {}",
                            "Value pushed to array successfully"};
const RouteTexts kPopTexts{"Received request to pop from array",
                           "Failed to parse array pop request: {}",
                           "Popping from array key: {} (docKey: {}, path: {})",
                           "Failed to pop from array: {}",
                           500,
                           "Failed to pop from array: ",
                           "Successfully popped from array for key: {}",
                           "Value popped from array successfully"};
const RouteTexts kInsertTexts{"Received request to insert into array",
                              "Failed to parse array insert request: {}",
                              "Inserting into array key: {} (docKey: {}, path: {})",
                              "Failed to insert into array: {}",
                              500,
                              "Failed to insert into array: ",
                              "Successfully inserted into array for key: {}[{}]",
                              "Value inserted into array successfully"};
const RouteTexts kRemoveTexts{"Received request to remove from array",
                              "Failed to parse array remove request: {}",
                              "Removing from array key: {} (docKey: {}, path: {})",
                              "Failed to remove from array: {}",
                              500,
                              "Failed to remove from array: ",
                              "Successfully removed from array for key: {}[{}]",
                              "Value removed from array successfully"};

}  // namespace

std::pair<std::string_view, std::string_view> SplitStoreKey(std::string_view key) {
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) return {key, {}};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

StoreService::InitOutcome StoreService::Init(const std::string& data_dir, Error* error) {
  {
    wf::MutexLock lock(mu_);
    if (owned_ != nullptr || initializing_) return InitOutcome::kAlreadyInitialized;
    initializing_ = true;
  }
  // Opened outside mu_: a slow disk must not hold the lock. Concurrent
  // inits see initializing_ and answer "already initialized".
  Result<std::unique_ptr<Store>> created = NewStore(data_dir);
  wf::MutexLock lock(mu_);
  initializing_ = false;
  if (!created.ok()) {
    *error = created.error();
    return InitOutcome::kFailed;
  }
  owned_ = std::move(created).value();
  store_.store(owned_.get(), std::memory_order_release);
  return InitOutcome::kCreated;
}

Status StoreService::Close() {
  Store* s = store();
  if (s == nullptr) return OkStatus();
  return s->Close();
}

void RegisterStoreRoutes(http::Router& router, StoreService& service) {
  static const auto kSetRecord = json::Record<SetRequest>("SetRequest")
                                     .Field("Key", "key", &SetRequest::Key)
                                     .Field("Value", "value", &SetRequest::Value);
  static const auto kGetRecord =
      json::Record<GetRequest>("GetRequest").Field("Key", "key", &GetRequest::Key);
  static const auto kDeleteRecord =
      json::Record<DeleteRequest>("DeleteRequest").Field("Key", "key", &DeleteRequest::Key);
  static const auto kPushRecord = json::Record<ArrayPushRequest>("ArrayPushRequest")
                                      .Field("Key", "key", &ArrayPushRequest::Key)
                                      .Field("Value", "value", &ArrayPushRequest::Value);
  static const auto kPopRecord =
      json::Record<ArrayPopRequest>("ArrayPopRequest").Field("Key", "key", &ArrayPopRequest::Key);
  static const auto kInsertRecord = json::Record<ArrayInsertRequest>("ArrayInsertRequest")
                                        .Field("Key", "key", &ArrayInsertRequest::Key)
                                        .Field("Index", "index", &ArrayInsertRequest::Index)
                                        .Field("Value", "value", &ArrayInsertRequest::Value);
  static const auto kRemoveRecord = json::Record<ArrayRemoveRequest>("ArrayRemoveRequest")
                                        .Field("Key", "key", &ArrayRemoveRequest::Key)
                                        .Field("Index", "index", &ArrayRemoveRequest::Index);

  router.Add("POST", "/store/init", [&service](const http::Request& req, http::Response& resp) {
    HandleInit(req, resp, service);
  });

  AddKeyed<SetRequest>(
      router, service, "PUT", "/store/set", kSetTexts, kSetRecord,
      [](Store& store, const SetRequest& r, std::string_view doc, std::string_view path) {
        // "$" names the whole document, as an empty path does: a root that
        // is not an object would break every later read of the document.
        if (!path.empty() && path != "$") return FromStatus(store.SetPath(doc, path, r.Value));
        if (!r.Value.is_object()) {
          Outcome o;
          o.bad_request = "value must be a JSON object when setting a document";
          return o;
        }
        if (!path.empty()) return FromStatus(store.SetPath(doc, path, r.Value));
        return FromStatus(store.ReplaceStore(doc, r.Value));
      });
  AddKeyed<GetRequest>(
      router, service, "POST", "/store/get", kGetTexts, kGetRecord,
      [](Store& store, const GetRequest&, std::string_view doc, std::string_view path) {
        return FromValue(path.empty() ? store.GetStore(doc) : store.GetPath(doc, path));
      });
  AddKeyed<DeleteRequest>(
      router, service, "POST", "/store/delete", kDeleteTexts, kDeleteRecord,
      [](Store& store, const DeleteRequest&, std::string_view doc, std::string_view path) {
        if (path.empty()) {
          Outcome o;
          o.bad_request = "cannot delete entire document, must specify a path";
          return o;
        }
        return FromStatus(store.DeletePath(doc, path));
      });
  AddKeyed<ArrayPushRequest>(
      router, service, "POST", "/store/array/push", kPushTexts, kPushRecord,
      [](Store& store, const ArrayPushRequest& r, std::string_view doc, std::string_view path) {
        return FromStatus(store.ArrayPush(doc, path, r.Value));
      });
  AddKeyed<ArrayPopRequest>(
      router, service, "POST", "/store/array/pop", kPopTexts, kPopRecord,
      [](Store& store, const ArrayPopRequest&, std::string_view doc, std::string_view path) {
        return FromValue(store.ArrayPop(doc, path));
      });
  AddKeyed<ArrayInsertRequest>(
      router, service, "POST", "/store/array/insert", kInsertTexts, kInsertRecord,
      [](Store& store, const ArrayInsertRequest& r, std::string_view doc, std::string_view path) {
        return FromStatus(store.ArrayInsert(doc, path, r.Index, r.Value));
      });
  AddKeyed<ArrayRemoveRequest>(
      router, service, "POST", "/store/array/remove", kRemoveTexts, kRemoveRecord,
      [](Store& store, const ArrayRemoveRequest& r, std::string_view doc, std::string_view path) {
        return FromStatus(store.ArrayRemoveAt(doc, path, r.Index));
      });
}

}  // namespace wf::store
