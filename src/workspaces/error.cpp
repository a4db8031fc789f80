/*
 * Builds the errors of the Workspaces client. Each public function fixes one kind and its message;
 * the kind then picks the general ErrorKind, so callers that know only the base Error can still
 * tell a timeout from a refusal. Messages are formatted before the payload strings are moved into
 * the error's fields, an order that has to stay. OAuthErrorDetail cleans up provider texts when it
 * is built, which lets display() assume that a present code or description is not blank.
 */
#include "workspaces/error.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"

namespace tarvik::workspaces {
namespace {

// The view points into `text`, so the kept part is copied out before the parameter dies. "  x "
// gives "x"; three spaces give none, just like an absent value.
std::optional<std::string> trimmed_or_none(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view kept = trim_whitespace(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// The first `limit` code points of UTF-8 text; a byte that begins no
// sequence counts as one.
std::string first_characters(std::string text, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on the
  // first byte of the character after the limit, so no sequence is split: "aéb" with limit 2 is
  // bytes a, C3, A9, b; the count reaches 2 at C3 and the text is cut to 3 bytes, "aé".
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      text.resize(i);
      break;
    }
    ++count;
  }
  return text;
}

using Kind = WorkspacesError::Kind;

// The kind every caller understands, kept when the error becomes a
// command's failure.
ErrorKind general_kind(Kind kind) {
  switch (kind) {
    case Kind::not_configured:
    case Kind::identity_mismatch:
    case Kind::provider_unsupported:
    case Kind::not_signed_in: return ErrorKind::failed_precondition;
    case Kind::unreachable:
    case Kind::provider_unavailable:
    case Kind::stream_failed: return ErrorKind::unavailable;
    case Kind::provider_invalid:
    case Kind::no_refresh_token:
    case Kind::kernel_invalid: return ErrorKind::body;
    case Kind::provider_refused:
    case Kind::kernel_refused: return ErrorKind::http_status;
    case Kind::callback_rejected: return ErrorKind::invalid_argument;
    case Kind::sign_in_timed_out: return ErrorKind::timeout;
    case Kind::sign_in_cancelled: return ErrorKind::cancelled;
  }
  // Reached only by a value outside the enumerators, since each of them returns above. A new Kind
  // needs its own case or it silently ends up here.
  return ErrorKind::failed_precondition;
}

WorkspacesError make(Kind kind, std::string message) {
  WorkspacesError error;
  error.what = kind;
  error.message = std::move(message);
  error.kind = general_kind(kind);
  return error;
}

WorkspacesError with_text(WorkspacesError::Kind kind, std::string_view form, std::string text) {
  // The form arrives as a parameter, so fmt checks it at run time: one that asks for more than the
  // single argument throws instead of failing to compile.
  WorkspacesError error = make(kind, fmt::format(fmt::runtime(form), text));
  error.text = std::move(text);
  return error;
}

}  // namespace

OAuthErrorDetail::OAuthErrorDetail(std::optional<std::string> error, std::optional<std::string> description)
    : error_(trimmed_or_none(std::move(error))), description_(trimmed_or_none(std::move(description))) {
  // Trimming came first, in the initializers, so leading white space does not use up the limit.
  if (description_) description_ = first_characters(std::move(*description_), oauth_description_limit);
}

std::string OAuthErrorDetail::display() const {
  // A description without a code is not shown, though description() still returns it. The leading
  // space of the other results lets them follow a status number directly.
  if (!error_) return "";
  if (!description_) return fmt::format(" ({})", *error_);
  return fmt::format(" ({}: {})", *error_, *description_);
}

WorkspacesError not_configured(std::string text) {
  return with_text(Kind::not_configured, "the Workspaces backend is not configured: {}", std::move(text));
}
WorkspacesError unreachable(std::string text) {
  return with_text(Kind::unreachable, "cannot reach the Workspaces backend: {}", std::move(text));
}
WorkspacesError identity_mismatch(std::string kernel_url, std::string expected, std::string actual) {
  // The placeholders take the actual issuer before the expected one, the reverse of the parameter
  // order.
  WorkspacesError error = make(Kind::identity_mismatch, fmt::format("the kernel at {} serves issuer {}, but this build trusts {}",
                                                                     kernel_url, actual, expected));
  error.kernel_url = std::move(kernel_url);
  error.expected = std::move(expected);
  error.actual = std::move(actual);
  return error;
}
WorkspacesError provider_unsupported(std::string capability) {
  return with_text(Kind::provider_unsupported, "the sign-in provider does not support {}", std::move(capability));
}
WorkspacesError provider_unavailable(std::string text) {
  return with_text(Kind::provider_unavailable, "the sign-in provider is unavailable: {}", std::move(text));
}
WorkspacesError provider_invalid(std::string text) {
  return with_text(Kind::provider_invalid, "the sign-in provider returned something unusable: {}", std::move(text));
}
WorkspacesError provider_refused(std::uint16_t status, OAuthErrorDetail detail) {
  // Status 400 with code "invalid_grant" and no description ends the message in "HTTP 400
  // (invalid_grant)"; with an empty detail it ends at the number.
  WorkspacesError error =
      make(Kind::provider_refused, fmt::format("the sign-in provider refused the request with HTTP {}{}", status,
                                               detail.display()));
  // The number is stored twice: `status` belongs to this type, `http_status` to the base that
  // general code reads.
  error.status = status;
  error.http_status = status;
  error.detail = std::move(detail);
  return error;
}
WorkspacesError callback_rejected() { return make(Kind::callback_rejected, "the sign-in response was rejected"); }
WorkspacesError sign_in_timed_out() { return make(Kind::sign_in_timed_out, "sign-in was not completed in time"); }
WorkspacesError sign_in_cancelled() { return make(Kind::sign_in_cancelled, "sign-in was cancelled"); }
WorkspacesError no_refresh_token() {
  return make(Kind::no_refresh_token, "the sign-in provider issued no refresh token");
}
WorkspacesError not_signed_in() { return make(Kind::not_signed_in, "not signed in to Workspaces"); }
WorkspacesError kernel_refused(std::uint16_t status, std::string body) {
  // The body goes into both the message and `text` at full length, so a long reply makes a long
  // message.
  WorkspacesError error =
      make(Kind::kernel_refused, fmt::format("the kernel refused the request with HTTP {}: {}", status, body));
  error.status = status;
  error.http_status = status;
  error.text = std::move(body);
  return error;
}
WorkspacesError kernel_invalid(std::string text) {
  return with_text(Kind::kernel_invalid, "the kernel returned something unusable: {}", std::move(text));
}
WorkspacesError stream_failed(std::string text) {
  return with_text(Kind::stream_failed, "the Workspaces stream failed: {}", std::move(text));
}

}  // namespace tarvik::workspaces
