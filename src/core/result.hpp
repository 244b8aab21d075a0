// SPDX-License-Identifier: MIT
#pragma once
// Errors are values. An Error carries the exact text the player may see; the
// kind lets a caller tell apart the few failures it must treat differently.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace telvo {

enum class ErrorKind {
  Other,
  NotFound,   // the server answered 404
  Timeout,    // a transport time-out
  Network,    // no connection, reset, name resolution, TLS
  Aborted,    // the receiver stopped the transfer on purpose
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
};

inline Error makeError(std::string message, ErrorKind kind = ErrorKind::Other) {
  return Error{std::move(message), kind};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};


}  // namespace telvo
