#pragma once
// Error convention shared by every layer: functions that can fail return
// Result<T>; no exception crosses a layer boundary. TRY(expr) unwraps a
// Result or returns its error from the calling function.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarvik {

// What went wrong, for callers that act on more than the text (retry a
// time-out, sign out on a refused session). The text never encodes it.
enum class ErrorKind : std::uint8_t {
  http_status,    // a reply came back with a failure status: Error::http_status
  timeout,        // a time-out passed
  connect,        // no connection: name resolution, refused, unreachable, proxy
  tls,            // handshake or certificate refused
  body,           // a reply started but its body broke off or does not decode
  cancelled,      // the caller's cancellation token fired
  shutting_down,  // the application is exiting
};

// A failure: the text shown to the caller, plus, where a command rejects with
// a record instead of a text, that record already written as compact JSON,
// and where known, its kind.
struct Error {
  std::string message;
  std::optional<std::string> structured_json = std::nullopt;
  std::optional<ErrorKind> kind = std::nullopt;
  // The reply's status, with ErrorKind::http_status.
  std::optional<int> http_status = std::nullopt;

  bool operator==(const Error&) const = default;
  bool is(ErrorKind k) const { return kind == k; }
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(std::string message, ErrorKind kind) { return Error{std::move(message), std::nullopt, kind}; }
// A failure status of a reply that came back.
inline Error make_status_error(std::string message, int status) {
  return Error{std::move(message), std::nullopt, ErrorKind::http_status, status};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  Error& error() & { return std::get<1>(state_); }
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {}

  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace tarvik

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the contained value (statement expression, GCC and Clang).
#define TRY(...)                                             \
  ({                                                         \
    auto&& tarvik_try_result_ = (__VA_ARGS__);               \
    if (!tarvik_try_result_.has_value())                     \
      return std::move(tarvik_try_result_).error();          \
    std::move(tarvik_try_result_).value();                   \
  })
