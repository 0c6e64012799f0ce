// Error values shared by every subsystem.
//
// An Error carries a text and an optional cause. Wrapping builds
// "context: inner text" and keeps the inner error as the cause, so callers can
// still recognise a fixed error further down the chain with Is().
// Fixed errors of a module are constants created once; two Errors are the same
// fixed error when they share the same node (identity, not text).
//
// Errors are immutable and cheap to copy; safe to share across threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace wf {

class Error {
 public:
  explicit Error(std::string text);

  // "context: inner" with `inner` kept as the cause.
  static Error Wrap(std::string_view context, const Error& inner);
  // "base: detail" with the fixed error `base` kept as the cause, for a fixed
  // error that carries a detail (e.g. "invalid JSON format: <parser text>").
  static Error WithDetail(const Error& base, std::string_view detail);

  const std::string& text() const { return node_->text; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error or any error in its cause chain is `fixed`
  // (compared by identity).
  bool Is(const Error& fixed) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Node> node_;
};

// Either a value or an Error. `Result<void>` (alias Status) carries no value.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}       // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}   // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

  bool ok() const { return err_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<const Error> err_;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

}  // namespace wf
