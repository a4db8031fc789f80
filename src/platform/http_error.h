#pragma once
// Failures of the HTTP client keep their class next to their display text,
// so callers can retry a time-out but not a refused certificate. An
// HttpError is a tarvik::Error: TRY on an HttpResult inside a function
// returning Result<T> passes the text on and drops the class.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"

namespace tarvik::platform {

enum class HttpErrorKind {
  timeout,    // the client's total time-out passed
  connect,    // no connection: name resolution, refused, unreachable, proxy
  tls,        // handshake or certificate refused
  body,       // the response started but its body broke off or does not decode
  cancelled,  // the caller's cancellation token fired
  other,      // bad URL, too many redirects, anything else
};

struct HttpError : Error {
  HttpErrorKind kind = HttpErrorKind::other;
  // libcurl's own explanation, for diagnostics; never holds headers or bodies.
  std::string detail;
};

// The general kind of an HTTP failure class, which survives TRY.
inline std::optional<ErrorKind> error_kind_of(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::timeout:
      return ErrorKind::timeout;
    case HttpErrorKind::connect:
      return ErrorKind::connect;
    case HttpErrorKind::tls:
      return ErrorKind::tls;
    case HttpErrorKind::body:
      return ErrorKind::body;
    case HttpErrorKind::cancelled:
      return ErrorKind::cancelled;
    case HttpErrorKind::other:
      break;
  }
  return std::nullopt;
}

inline HttpError make_http_error(HttpErrorKind kind, std::string message, std::string detail = {}) {
  HttpError error;
  error.message = std::move(message);
  error.Error::kind = error_kind_of(kind);
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

// Result<T> whose failure is an HttpError.
template <class T>
class [[nodiscard]] HttpResult {
 public:
  using value_type = T;

  HttpResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  HttpResult(HttpError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  HttpError& error() & { return std::get<1>(state_); }
  const HttpError& error() const& { return std::get<1>(state_); }
  HttpError&& error() && { return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The same outcome without the class of failure.
  operator Result<T>() && {
    if (has_value()) return std::move(*this).value();
    return static_cast<Error&&>(std::move(*this).error());
  }

 private:
  std::variant<T, HttpError> state_;
};

template <>
class [[nodiscard]] HttpResult<void> {
 public:
  using value_type = void;

  HttpResult() = default;
  HttpResult(HttpError error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {}

  HttpError& error() & { return *error_; }
  const HttpError& error() const& { return *error_; }
  HttpError&& error() && { return std::move(*error_); }

  operator Status() && {
    if (has_value()) return ok();
    return static_cast<Error&&>(std::move(*error_));
  }

 private:
  std::optional<HttpError> error_;
};

using HttpStatus = HttpResult<void>;

}  // namespace tarvik::platform
