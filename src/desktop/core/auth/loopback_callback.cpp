#include "desktop/core/auth/loopback_callback.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/url.h"

namespace tarvik::desktop::auth {

namespace {

using platform::CancellationToken;
using platform::Deadline;

// How long the browser may take to accept the page once it is sent.
constexpr std::chrono::milliseconds page_write_limit{5000};

const platform::LoopbackTexts& sign_in_texts() {
  // Never destroyed: a wait still ending on a worker (its command already
  // answered a cancellation) may read them while the process exits.
  static const platform::LoopbackTexts& texts = *new platform::LoopbackTexts{
      .bind = "failed to bind Google sign-in callback listener: {}",
      .inspect = "failed to bind Google sign-in callback listener: {}",
      .accept = "failed to accept Google sign-in callback: {}",
      .accept_timed_out = "timed out waiting for Google sign-in callback",
      .read = "failed to read Google sign-in callback: {}",
      .read_timed_out = "timed out reading Google sign-in callback",
      .write = "failed to write Google sign-in callback response",
      .cancelled = std::string(cancelled_sign_in_text),
  };
  return texts;
}

std::string_view request_line(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The target of "METHOD TARGET VERSION" as a URL on the loopback origin.
std::optional<platform::Url> request_target(std::string_view line) {
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(first_space + 1);
  target = target.substr(0, target.find(' '));
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto url = platform::Url::parse("http://127.0.0.1" + std::string(target));
  if (!url) return std::nullopt;
  return std::move(*url);
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs)
    if (name == key) return &value;
  return nullptr;
}

CallbackVerdict refuse(std::string failure, std::string page_message) {
  return {std::nullopt, make_error(std::move(failure)), CallbackPage::failed(std::move(page_message))};
}

CallbackVerdict unreadable(std::string failure) {
  return refuse(std::move(failure), "The desktop sign-in callback could not be read.");
}

}  // namespace

// ---- connection and listener ----------------------------------------------------

Result<std::string> CallbackConnection::read_request(Deadline deadline, const CancellationToken& cancel) {
  return connection_.read_head(callback_read_limit, deadline, cancel, sign_in_texts());
}

Status CallbackConnection::write_page(const CallbackPage& page) {
  TRY(connection_.write_all(callback_response(page), page_write_limit, sign_in_texts()));
  connection_.shut_down_writing();
  return ok();
}

Result<CallbackListener> CallbackListener::bind_loopback() {
  return CallbackListener(TRY(platform::LoopbackListener::bind(sign_in_texts())));
}

std::string CallbackListener::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}{}", port(), callback_path);
}

Result<CallbackConnection> CallbackListener::accept(Deadline deadline, const CancellationToken& cancel) const {
  return CallbackConnection(TRY(listener_.accept(deadline, cancel, sign_in_texts())));
}

// ---- verdict --------------------------------------------------------------------

CallbackVerdict judge_callback_request(std::string_view request, std::string_view expected_state) {
  if (!is_valid_utf8(request)) return unreadable("Google sign-in callback was not valid UTF-8");
  if (request.empty()) return unreadable("Google sign-in callback request was empty");
  const auto target = request_target(request_line(request));
  if (!target) return unreadable("invalid Google sign-in callback request");
  if (target->path() != callback_path)
    return refuse("Google sign-in callback path did not match",
                  "The callback path did not match the desktop sign-in request.");
  auto pairs = platform::parse_query(target->query().value_or(""), platform::QueryEncoding::form);
  if (!pairs) return unreadable("invalid Google sign-in callback request");
  const std::string* state = first_value(*pairs, "state");
  if (state == nullptr || !constant_time_equal(*state, expected_state))
    return refuse("Google sign-in callback state did not match",
                  "The callback state did not match the desktop sign-in request.");
  if (const std::string* error = first_value(*pairs, "error")) {
    const std::string* description = first_value(*pairs, "error_description");
    return refuse(fmt::format("Google sign-in was rejected: {}", description ? *description : *error),
                  description ? *description : "The auth service rejected the desktop sign-in callback.");
  }
  const std::string* code = first_value(*pairs, "code");
  if (code == nullptr || code->empty())
    return refuse("Google sign-in callback did not include a code", "The callback did not include a sign-in code.");
  return {*code, std::nullopt, CallbackPage::complete()};
}

Result<std::string> await_desktop_auth_callback(const CallbackListener& listener, std::string_view expected_state,
                                                Deadline deadline, const CancellationToken& cancel) {
  // Browsers open connections ahead of use and may close one unused; such a
  // connection carries no request and is not the callback.
  CallbackConnection connection = TRY(listener.accept(deadline, cancel));
  std::string request = TRY(connection.read_request(deadline, cancel));
  while (request.empty()) {
    connection = TRY(listener.accept(deadline, cancel));
    request = TRY(connection.read_request(deadline, cancel));
  }
  CallbackVerdict verdict = judge_callback_request(request, expected_state);
  const Status answered = connection.write_page(verdict.page);
  // The reason the sign-in failed matters more than a browser that left.
  if (verdict.failure) return std::move(*verdict.failure);
  if (!answered) return answered.error();
  return std::move(*verdict.code);
}

}  // namespace tarvik::desktop::auth
