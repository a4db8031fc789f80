/*
 * Checks the parts of a browser sign-in that need neither a browser nor a network: the PKCE
 * verifier and challenge, the random state, the deadline of the flow and the page sent back to the
 * browser. Random values are tested by shape and distinctness, the rest against exact results. The
 * response test takes its expected bodies from callback_response_body, whose full text the
 * escaping test pins first.
 */
#include "desktop/core/auth/browser_sign_in.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tarvik::desktop::auth {
namespace {

using namespace std::chrono_literals;

TEST(Pkce, MatchesTheRfc7636Example) {
  constexpr std::array<std::uint8_t, 32> octets{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The explicit size lets the raw bytes pass as a string_view without relying on a terminator. 32
  // bytes are 256 bits, which at 6 bits per character need 43 characters without padding; a
  // SHA-256 digest is also 32 bytes, so the challenge has the same length.
  const std::string verifier =
      pkce_verifier_from_bytes(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_s256_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAndStatesAreUrlSafeAndDistinct) {
  const PkcePair first = new_pkce_pair();
  const PkcePair second = new_pkce_pair();
  EXPECT_EQ(first.verifier.size(), 43u);
  EXPECT_EQ(first.challenge, pkce_s256_challenge(first.verifier));
  EXPECT_NE(first.verifier, second.verifier);
  const std::string state = new_sign_in_state();
  EXPECT_EQ(state.size(), 43u);
  EXPECT_NE(state, new_sign_in_state());
  for (const std::string& text : {first.verifier, first.challenge, state})
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
}

// The wait is expires_at minus now, capped at 600 s and added to the monotonic reading. With 601 s
// left the wait is 600 s, while 30.5 s and 1 ns come through unrounded.
TEST(DesktopAuthDeadline, RemainingTimeCappedAtTenMinutes) {
  const Timestamp now = *parse_rfc3339("2030-01-01T12:00:00Z");
  const platform::Clock::time_point monotonic{std::chrono::hours(5)};
  const std::pair<Timestamp, platform::Clock::duration> cases[] = {
      {now + 601s, 600s}, {now + 600s, 600s}, {now + 30500ms, 30500ms}, {now + 1ns, 1ns}};
  for (const auto& [expires_at, wait] : cases) {
    auto deadline = desktop_auth_deadline(expires_at, now, monotonic);
    ASSERT_TRUE(deadline) << deadline.error().message;
    EXPECT_EQ(deadline->time() - monotonic, wait);
  }
  // An expiry equal to now already counts as expired, so the smallest accepted remainder is the 1
  // ns case above.
  for (const Timestamp expired : {now, now - 1s}) {
    auto deadline = desktop_auth_deadline(expired, now, monotonic);
    ASSERT_FALSE(deadline);
    EXPECT_EQ(deadline.error().message, "desktop Google sign-in flow already expired");
  }
}

TEST(CallbackPages, EscapeOutsideText) {
  EXPECT_EQ(html_escape("a&<b>\"c'"), "a&amp;&lt;b&gt;&quot;c'");
  // Escaping is not idempotent: an entity in the input has its ampersand escaped again, so text
  // must go through exactly once.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(callback_response_body("T<1>", "<script>alert(\"x\")</script>"),
            R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>T&lt;1&gt;</title><style>)"
            "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#091117;color:#eef5f8;"
            "font-family:system-ui,sans-serif}main{max-width:560px;padding:28px;border:1px solid "
            "rgba(255,255,255,.12);border-radius:16px;background:#101921}p{color:#9ab0ba;line-height:1.6}</style>"
            "</head><body><main><h1>T&lt;1&gt;</h1><p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</p>"
            "</main></body></html>");
}

TEST(CallbackPages, ResponsesCarryTheirLengthAndClose) {
  const std::string complete = callback_response(CallbackPage::complete());
  const std::string body = callback_response_body("Tarvik sign-in complete", "You can return to Tarvik.");
  EXPECT_EQ(complete, "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                          std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
  // Nine characters here take 10 bytes in UTF-8 and 14 once & becomes &amp;. The header has to
  // count the bytes of the escaped body, not its characters.
  const std::string failed = callback_response(CallbackPage::failed("Niño & co"));
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 400 Bad Request\r\n")) << failed;
  const std::string failed_body = callback_response_body("Tarvik sign-in failed", "Niño & co");
  EXPECT_TRUE(failed.ends_with("\r\n\r\n" + failed_body));
  EXPECT_NE(failed.find("content-length: " + std::to_string(failed_body.size()) + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::desktop::auth
