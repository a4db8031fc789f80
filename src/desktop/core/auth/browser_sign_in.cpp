#include "desktop/core/auth/browser_sign_in.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace tarvik::desktop::auth {

namespace {

constexpr std::size_t random_text_bytes = 32;

constexpr std::string_view page_head = R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>)";
constexpr std::string_view page_style =
    "</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#091117;"
    "color:#eef5f8;font-family:system-ui,sans-serif}main{max-width:560px;padding:28px;border:1px solid "
    "rgba(255,255,255,.12);border-radius:16px;background:#101921}p{color:#9ab0ba;line-height:1.6}</style>"
    "</head><body><main><h1>";
constexpr std::string_view page_after_heading = "</h1><p>";
constexpr std::string_view page_tail = "</p></main></body></html>";

std::string_view status_line(CallbackStatus status) {
  switch (status) {
    case CallbackStatus::ok:
      return "HTTP/1.1 200 OK";
    case CallbackStatus::bad_request:
      break;
  }
  return "HTTP/1.1 400 Bad Request";
}

}  // namespace

std::string pkce_verifier_from_bytes(std::string_view random_bytes) { return base64url_encode(random_bytes); }

std::string pkce_s256_challenge(std::string_view verifier) {
  const Sha256Digest digest = sha256(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkcePair new_pkce_pair() {
  std::string verifier = pkce_verifier_from_bytes(secure_random_bytes(random_text_bytes));
  std::string challenge = pkce_s256_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string new_sign_in_state() { return base64url_encode(secure_random_bytes(random_text_bytes)); }

Result<platform::Deadline> desktop_auth_deadline(Timestamp expires_at, Timestamp now,
                                                 platform::Clock::time_point monotonic_now) {
  if (expires_at <= now) return make_error("desktop Google sign-in flow already expired");
  const auto remaining =
      std::chrono::seconds(expires_at.seconds() - now.seconds()) + (expires_at.subsecond() - now.subsecond());
  const auto wait = std::min<std::chrono::nanoseconds>(remaining, longest_sign_in_wait);
  return platform::Deadline::at(monotonic_now + std::chrono::duration_cast<platform::Clock::duration>(wait));
}

std::string html_escape(std::string_view text) { return escape_html_text(text, HtmlApostrophe::kept); }

std::string callback_response_body(std::string_view title, std::string_view message) {
  const std::string escaped_title = html_escape(title);
  return fmt::format("{}{}{}{}{}{}{}", page_head, escaped_title, page_style, escaped_title, page_after_heading,
                     html_escape(message), page_tail);
}

CallbackPage CallbackPage::complete() {
  return {CallbackStatus::ok, "Tarvik sign-in complete", "You can return to Tarvik."};
}

CallbackPage CallbackPage::failed(std::string message) {
  return {CallbackStatus::bad_request, "Tarvik sign-in failed", std::move(message)};
}

std::string callback_response(const CallbackPage& page) {
  const std::string body = callback_response_body(page.title, page.message);
  return fmt::format(
      "{}\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{}",
      status_line(page.status), body.size(), body);
}

}  // namespace tarvik::desktop::auth
