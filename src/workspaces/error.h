#pragma once
// The one failure type of the Workspaces client. Each kind says which party
// failed (the local settings, the sign-in provider, the kernel, the stream)
// and carries only texts and numbers; its message is the display text the
// commands reject with, fixed at construction, and its Error part also
// holds the matching ErrorKind (a refusal: http_status with the status). OAuthErrorDetail is the code
// and description read from an OAuth error reply.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarvik::workspaces {

class OAuthErrorDetail {
 public:
  OAuthErrorDetail() = default;
  // Both trimmed of Unicode white space, an empty one dropped; the
  // description cut to its first 200 characters (not bytes).
  OAuthErrorDetail(std::optional<std::string> error, std::optional<std::string> description);

  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& description() const { return description_; }
  // "" without a code, " (code)" or " (code: description)".
  std::string display() const;

  bool operator==(const OAuthErrorDetail&) const = default;

 private:
  std::optional<std::string> error_;
  std::optional<std::string> description_;
};

inline constexpr std::size_t oauth_description_limit = 200;

struct WorkspacesError : Error {
  enum class Kind : std::uint8_t {
    not_configured,
    unreachable,
    identity_mismatch,
    provider_unsupported,
    provider_unavailable,
    provider_invalid,
    provider_refused,
    callback_rejected,
    sign_in_timed_out,
    sign_in_cancelled,
    no_refresh_token,
    not_signed_in,
    kernel_refused,
    kernel_invalid,
    stream_failed,
  };

  Kind what = Kind::not_configured;
  // The payload text of the kinds that carry one (kernel_refused: the body).
  std::string text;
  // provider_refused and kernel_refused.
  std::uint16_t status = 0;
  OAuthErrorDetail detail;
  // identity_mismatch.
  std::string kernel_url, expected, actual;
};

WorkspacesError not_configured(std::string text);
WorkspacesError unreachable(std::string text);
WorkspacesError identity_mismatch(std::string kernel_url, std::string expected, std::string actual);
WorkspacesError provider_unsupported(std::string capability);
WorkspacesError provider_unavailable(std::string text);
WorkspacesError provider_invalid(std::string text);
WorkspacesError provider_refused(std::uint16_t status, OAuthErrorDetail detail);
WorkspacesError callback_rejected();
WorkspacesError sign_in_timed_out();
WorkspacesError sign_in_cancelled();
WorkspacesError no_refresh_token();
WorkspacesError not_signed_in();
WorkspacesError kernel_refused(std::uint16_t status, std::string body);
WorkspacesError kernel_invalid(std::string text);
WorkspacesError stream_failed(std::string text);

template <class T>
using WorkspacesResult = Result<T, WorkspacesError>;
using WorkspacesStatus = Result<void, WorkspacesError>;

}  // namespace tarvik::workspaces
