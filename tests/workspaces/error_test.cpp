#include "workspaces/error.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::workspaces {
namespace {

// The text the commands reject with, and the general kind callers branch on.
TEST(WorkspacesError, EveryKindShowsItsTextAndItsGeneralKind) {
  using enum ErrorKind;
  const struct {
    WorkspacesError error;
    const char* text;
    ErrorKind kind;
  } cases[] = {
      {not_configured("the audience must not be blank"),
       "the Workspaces backend is not configured: the audience must not be blank", failed_precondition},
      {unreachable("error sending request for url (http://x/)"),
       "cannot reach the Workspaces backend: error sending request for url (http://x/)", unavailable},
      {identity_mismatch("https://kernel", "https://trusted", "https://served"),
       "the kernel at https://kernel serves issuer https://served, but this build trusts https://trusted",
       failed_precondition},
      {provider_unsupported("PKCE S256"), "the sign-in provider does not support PKCE S256", failed_precondition},
      {provider_unavailable("down"), "the sign-in provider is unavailable: down", unavailable},
      {provider_invalid("client_id must not be blank"),
       "the sign-in provider returned something unusable: client_id must not be blank", body},
      {provider_refused(400, OAuthErrorDetail("invalid_grant", "expired")),
       "the sign-in provider refused the request with HTTP 400 (invalid_grant: expired)", http_status},
      {provider_refused(401, OAuthErrorDetail("invalid_client", std::nullopt)),
       "the sign-in provider refused the request with HTTP 401 (invalid_client)", http_status},
      {provider_refused(500, {}), "the sign-in provider refused the request with HTTP 500", http_status},
      {callback_rejected(), "the sign-in response was rejected", invalid_argument},
      {sign_in_timed_out(), "sign-in was not completed in time", timeout},
      {sign_in_cancelled(), "sign-in was cancelled", cancelled},
      {no_refresh_token(), "the sign-in provider issued no refresh token", body},
      {not_signed_in(), "not signed in to Workspaces", failed_precondition},
      {kernel_refused(404, "the kernel did not report its identity"),
       "the kernel refused the request with HTTP 404: the kernel did not report its identity", http_status},
      {kernel_invalid("error decoding response body"),
       "the kernel returned something unusable: error decoding response body", body},
      {stream_failed("failed to parse header value"), "the Workspaces stream failed: failed to parse header value",
       unavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.text);
    EXPECT_EQ(c.error.kind, c.kind) << c.text;
    EXPECT_EQ(c.error.http_status, c.kind == http_status ? std::optional<int>(c.error.status) : std::nullopt) << c.text;
  }
}

// What a command body does with a client's failure: its Error part, kind
// and status included, becomes the command's failure.
TEST(WorkspacesError, BecomesACommandFailureWithItsKind) {
  const auto command = [](WorkspacesError failure) -> Result<int> { return WorkspacesResult<int>(std::move(failure)); };
  const Result<int> refused = command(kernel_refused(503, "busy"));
  EXPECT_EQ(refused.error(), make_status_error("the kernel refused the request with HTTP 503: busy", 503));
  const Result<int> signed_out = command(not_signed_in());
  EXPECT_TRUE(signed_out.error().is(ErrorKind::failed_precondition));
  EXPECT_EQ(signed_out.error().message, "not signed in to Workspaces");
}

TEST(OAuthErrorDetail, TrimsDropsBlanksAndCutsTheDescription) {
  const OAuthErrorDetail blanks(" \n invalid_grant \t", "   ");
  EXPECT_EQ(blanks.error(), "invalid_grant");
  EXPECT_EQ(blanks.description(), std::nullopt);
  EXPECT_EQ(blanks.display(), " (invalid_grant)");

  const OAuthErrorDetail no_code(std::nullopt, "  why it failed ");
  EXPECT_EQ(no_code.description(), "why it failed");
  EXPECT_EQ(no_code.display(), "");
  EXPECT_EQ(provider_refused(400, no_code).message, "the sign-in provider refused the request with HTTP 400");

  const OAuthErrorDetail long_text("e", std::string(250, 'd'));
  EXPECT_EQ(long_text.description(), std::string(200, 'd'));

  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\xC3\xA9";  // é
  EXPECT_EQ(OAuthErrorDetail("e", two_byte).description(), two_byte) << "200 characters, 400 bytes: kept whole";
  EXPECT_EQ(OAuthErrorDetail("e", two_byte + "\xC3\xA9").description(), two_byte);

  // The cut is not trimmed again: a blank where it falls stays.
  const std::string cut_at_blank = std::string(199, 'x') + " tail";
  EXPECT_EQ(OAuthErrorDetail("e", cut_at_blank).description(), std::string(199, 'x') + " ");
  EXPECT_EQ(OAuthErrorDetail("", "d").error(), std::nullopt);
}

TEST(WorkspacesError, AnAudienceMismatchStillReadsServesIssuer) {
  const WorkspacesError error = identity_mismatch("http://127.0.0.1:9", "https://aud", "https://aud/");
  EXPECT_EQ(error.message, "the kernel at http://127.0.0.1:9 serves issuer https://aud/, but this build trusts https://aud");
  EXPECT_EQ(error.what, WorkspacesError::Kind::identity_mismatch);
}

}  // namespace
}  // namespace tarvik::workspaces
