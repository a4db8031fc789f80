#pragma once
// Error convention shared by every layer: functions that can fail return
// Result<T>, or Result<T, E> where callers need more than an Error holds; no
// exception crosses a layer boundary. TRY(expr) unwraps a Result or returns
// its error from the calling function.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarvik {

// What went wrong, for callers that act on more than the text (retry a
// time-out, sign out on a refused session, stop after a lost lease). The
// producer sets it; callers branch on it and never on the text, which may be
// reworded freely. The transport kinds first, then the domain kinds.
enum class ErrorKind : std::uint8_t {
  http_status,    // a reply came back with a failure status: Error::http_status
  timeout,        // a time-out passed
  connect,        // no connection: name resolution, refused, unreachable, proxy
  tls,            // handshake or certificate refused
  body,           // a reply started but its body broke off or does not decode
  cancelled,      // the caller's cancellation token fired
  shutting_down,  // the application is exiting
  invalid_argument,     // the value given breaks its rules, whatever the state
  failed_precondition,  // the state refuses the call until fixed: not configured, not signed in
  unavailable,          // a service or peer could not be used just now
  aborted,              // another party took the work over: a lost processing lease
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

// Error or a failure type that refines it (HttpError, LlmError). A derived
// failure is an Error: TRY passes its Error part, kind included, on to a
// function returning Result<T>.
template <class E>
concept ErrorType = std::derived_from<E, Error>;

template <class T, ErrorType E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  // The same outcome with only the base part of a derived failure.
  template <ErrorType D>
    requires(!std::same_as<D, E> && std::derived_from<D, E>)
  Result(Result<T, D>&& other) : Result(take(std::move(other))) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  template <class D>
  static Result take(Result<T, D>&& other) {
    if (other.has_value()) return std::move(other).value();
    return static_cast<E&&>(std::move(other).error());
  }

  std::variant<T, E> state_;
};

template <ErrorType E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  template <ErrorType D>
    requires(!std::same_as<D, E> && std::derived_from<D, E>)
  Result(Result<void, D>&& other) {
    if (!other.has_value()) error_ = static_cast<E&&>(std::move(other).error());
  }

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {}

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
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
