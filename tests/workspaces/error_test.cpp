#include "workspaces/error.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::workspaces {
namespace {

TEST(WorkspacesError, EveryKindShowsItsText) {
  const struct {
    WorkspacesError error;
    const char* text;
  } cases[] = {
      {not_configured("the audience must not be blank"),
       "the Workspaces backend is not configured: the audience must not be blank"},
      {unreachable("error sending request for url (http://x/)"),
       "cannot reach the Workspaces backend: error sending request for url (http://x/)"},
      {identity_mismatch("https://kernel", "https://trusted", "https://served"),
       "the kernel at https://kernel serves issuer https://served, but this build trusts https://trusted"},
      {provider_unsupported("PKCE S256"), "the sign-in provider does not support PKCE S256"},
      {provider_unavailable("down"), "the sign-in provider is unavailable: down"},
      {provider_invalid("client_id must not be blank"),
       "the sign-in provider returned something unusable: client_id must not be blank"},
      {provider_refused(400, OAuthErrorDetail("invalid_grant", "expired")),
       "the sign-in provider refused the request with HTTP 400 (invalid_grant: expired)"},
      {provider_refused(401, OAuthErrorDetail("invalid_client", std::nullopt)),
       "the sign-in provider refused the request with HTTP 401 (invalid_client)"},
      {provider_refused(500, {}), "the sign-in provider refused the request with HTTP 500"},
      {callback_rejected(), "the sign-in response was rejected"},
      {sign_in_timed_out(), "sign-in was not completed in time"},
      {sign_in_cancelled(), "sign-in was cancelled"},
      {no_refresh_token(), "the sign-in provider issued no refresh token"},
      {not_signed_in(), "not signed in to Workspaces"},
      {kernel_refused(404, "the kernel did not report its identity"),
       "the kernel refused the request with HTTP 404: the kernel did not report its identity"},
      {kernel_invalid("error decoding response body"),
       "the kernel returned something unusable: error decoding response body"},
      {stream_failed("failed to parse header value"), "the Workspaces stream failed: failed to parse header value"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message, c.text);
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
