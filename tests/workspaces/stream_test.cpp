// Kernel streams against a WebSocket peer that writes raw frames: what each
// kind of message yields, the handshake's one header, and the failures.

#include "workspaces/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/http_peer.h"
#include "support/websocket_peer.h"
#include "workspaces/client.h"
#include "workspaces/fixtures.h"

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;
using test_support::WebSocketPeer;
using Session = WebSocketPeer::Session;

constexpr std::string_view issuer = "https://issuer.example";
constexpr std::string_view audience = "https://aud.example";

// Built from the same issuer and audience constants that the tests put in their Environment, so
// the peer's answer and the client's settings agree.
std::string identity_json() {
  return R"({"environment":"dev","kernel_version":"1","client_protocol_version":1,"issuer":")" + std::string(issuer) +
         R"(","audience":")" + std::string(audience) + R"("})";
}

// Every item until the end or the first failure, the failure last as "!text".
std::vector<std::string> drain(FrameStream& stream) {
  // next() answers in two layers: the outer one is empty on a failure, the inner one at the end of
  // the stream. An empty text message is a present but empty string, so it is kept as an item and
  // doesn't stop the loop.
  std::vector<std::string> items;
  while (true) {
    auto item = stream.next({});
    if (!item) {
      items.push_back("!" + item.error().message);
      return items;
    }
    if (!*item) return items;
    items.push_back(**item);
  }
}

class Streams : public ::testing::Test {
 protected:
  // The order matters: the settings need the running peer's URL, the credentials need the
  // settings, and the client needs both. The identity answer is registered before any client
  // exists to ask for it. A second call within one test replaces all four members, so don't hold
  // on to a peer or client from an earlier call.
  void start(WebSocketPeer::Script script, std::string token = "user-token") {
    kernel = std::make_unique<WebSocketPeer>(std::move(script));
    kernel->on_get("/kernel/v1/identity", 200, identity_json());
    settings.emplace(kernel->url("/kernel"), std::string(issuer), std::string(audience));
    store = std::make_shared<test::MemoryStore>(test::credentials_for(*settings, now_utc() + 1h, std::move(token)));
    client = *Client::create(*settings, store);
  }

  // Members are destroyed in reverse order, so the fixture lets go of its client before the peer
  // it talks to.
  std::unique_ptr<WebSocketPeer> kernel;
  std::optional<Environment> settings;
  std::shared_ptr<test::MemoryStore> store;
  std::shared_ptr<Client> client;
};

TEST_F(Streams, TextMessagesAreFramesAndEverythingElseIsSkippedUntilTheClose) {
  // The peer's script writes this through a reference, so it is read only after kernel.reset()
  // below.
  std::optional<std::pair<std::uint8_t, std::string>> answered_ping;
  start([&](Session& s) {
    s.text(R"({"seq":1})");
    s.binary("\x01\x02");
    s.ping("are-you-there");
    answered_ping = s.read_frame(2s);
    s.pong("unasked");
    s.text("");
    // 70000 is above 65535, the most a 16-bit frame length can hold, so a message of this size
    // goes past the short length forms.
    s.text(std::string(70000, 'x'));
    s.close(1011);  // even a code that signals an error ends it cleanly
    s.read_frame(2s);  // the close reply; then the peer hangs up
  });
  auto stream = client->attach("/streams/run-1?from=0");
  ASSERT_TRUE(stream) << stream.error().message;
  // The binary message, the ping and the pong leave no item behind, and the absence of a "!" item
  // shows that close code 1011 wasn't taken as a failure.
  EXPECT_EQ(drain(*stream), (std::vector<std::string>{R"({"seq":1})", "", std::string(70000, 'x')}));
  kernel.reset();
  ASSERT_TRUE(answered_ping);
  // 0xA is the pong opcode; the reply has to echo the ping's payload.
  EXPECT_EQ(answered_ping->first, 0xA);
  EXPECT_EQ(answered_ping->second, "are-you-there");
}

TEST_F(Streams, TheHandshakeCarriesTheBearerTokenAndNothingOfItsOwn) {
  start([](Session& s) {
    s.close(1000);
    s.read_frame(2s);  // the close reply; then the peer hangs up
  });
  auto stream = client->attach("/streams/run-1?from=0");
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(drain(*stream).empty());
  const std::vector<std::string> handshakes = kernel->handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  const std::string& head = handshakes[0];
  // rfind with position 0 can match only at the start, so this is a prefix test. The base path
  // /kernel is put before the attached path, and the query is kept.
  EXPECT_EQ(head.rfind("GET /kernel/streams/run-1?from=0 HTTP/1.1\r\n", 0), 0u) << head;
  // The line breaks on both sides pin the whole header line, so a longer value or a different
  // header ending in the same name wouldn't match.
  EXPECT_NE(head.find("\r\nAuthorization: Bearer user-token\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(kernel->port()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  EXPECT_EQ(head.find("Origin"), std::string::npos) << head;
  EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
}

TEST_F(Streams, ReadFailuresCarryTheLayersText) {
  // Each script sends "before" first, so a case shows both that earlier frames are still delivered
  // and that the failure follows them as the second and last item.
  struct Case {
    const char* name;
    WebSocketPeer::Script script;
  };
  const std::vector<Case> cases = {
      {"a drop without a close", [](Session& s) { s.text("before"); }},
      {"invalid UTF-8", [](Session& s) {
         s.text("before");
         // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
         s.text("\xc3\x28");
         s.read_frame(2s);  // the client's close, then the peer hangs up
       }},
      {"an oversize message", [](Session& s) {
         s.text("before");
         // Announces a text message of 2^40 bytes, one tebibyte.
         s.header_only(0x1, std::uint64_t{1} << 40);
         s.read_frame(2s);  // the client's close, then the peer hangs up
       }},
      {"a masked frame from the server", [](Session& s) {
         s.text("before");
         // 0x81 is a final text frame, and 0x82 is the mask bit plus length 2. Two header bytes,
         // four key bytes and "hi" make 8; the count is spelled out because the literal holds
         // NULs, at which a plain C string would end.
         s.raw(std::string_view("\x81\x82\x00\x00\x00\x00hi", 8));
         s.read_frame(2s);  // the client's close, then the peer hangs up
       }},
  };
  for (const Case& c : cases) {
    start(c.script);
    auto stream = client->attach("/streams/x");
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().message;
    const std::vector<std::string> items = drain(*stream);
    ASSERT_EQ(items.size(), 2u) << c.name;
    EXPECT_EQ(items[0], "before") << c.name;
    EXPECT_EQ(items[1].rfind("!the Workspaces stream failed: ", 0), 0u) << c.name << ": " << items[1];
    // The text after the prefix comes from the layer below and differs by case, so the test asks
    // only that there is some.
    EXPECT_GT(items[1].size(), std::string_view("!the Workspaces stream failed: ").size()) << c.name;
  }
}

TEST_F(Streams, AnAttachFailsAtTheFirstStepThatRefuses) {
  start([](Session& s) { s.close(1000); });
  EXPECT_EQ(client->attach("https://elsewhere/streams").error().message,
            "the Workspaces backend is not configured: https://elsewhere/streams is not a relative kernel path");

  // The new client finds the store already empty. The older client shares that store but was
  // created before the clear, and it is used again below.
  store->clear();
  auto signed_out = *Client::create(*settings, store);
  EXPECT_EQ(signed_out->attach("/streams/x").error().message, "not signed in to Workspaces");

  kernel->refuse_upgrades("401 Unauthorized");
  EXPECT_EQ(client->attach("/streams/x").error().message, "the Workspaces stream failed: HTTP error: 401 Unauthorized");
  // The count covers all three attempts: the bad path and the missing sign-in never reached the
  // peer, and the 401 was met once.
  EXPECT_EQ(kernel->handshakes().size(), 1u) << "nothing is retried";
}

TEST_F(Streams, ATokenThatIsNoHeaderValueIsNeverSent) {
  // The last token needs its explicit length of 5, since the string would otherwise stop at the
  // NUL after "bad".
  for (const std::string& token : {std::string("bad\r\nX-Injected: 1"), std::string("bad\nx"), std::string("bad\0x", 5)}) {
    start([](Session& s) { s.close(1000); }, token);
    EXPECT_EQ(client->attach("/streams/x").error().message, "the Workspaces stream failed: failed to parse header value");
    EXPECT_TRUE(kernel->handshakes().empty());
  }
}

TEST_F(Streams, ACancelledReadEndsAtOnceAndDropsTheConnection) {
  bool dropped = false;
  start([&](Session& s) {
    s.text("one");
    dropped = s.closed_within(5s);
  });
  auto stream = client->attach("/streams/x");
  ASSERT_TRUE(stream);
  // Taking the only message first leaves the next read with nothing to return, so it has to wait
  // until it is cancelled.
  EXPECT_EQ(stream->next({}).value(), std::optional<std::string>("one"));
  platform::CancellationToken cancel;
  // The thread holds its own copy of the token; cancelling that copy must also reach the one
  // passed to next().
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto ended = stream->next(cancel);
  canceller.join();
  // The cancel comes after 50ms and the peer would wait up to 5s, so finishing within 1s shows
  // that the cancel ended the read, not the peer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // A cancelled read looks like a clean end: a success with no item, not an error.
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  { FrameStream gone = std::move(*stream); }
  // The stream was moved into a scope that has just closed, which destroyed it while the peer was
  // still up to notice. The peer goes next, before the flag its script writes is read.
  kernel.reset();
  EXPECT_TRUE(dropped);
}

// wss against a TLS peer that answers the upgrade with 401: reaching that
// answer shows the TLS handshake passed.
TEST(SecureStreams, TheCertificateIsCheckedAgainstTheTrustedRoots) {
  test_support::HttpPeer kernel(test_support::PeerTls{{}});
  kernel.on("GET", "/streams/x", test_support::reply_json(401, "{}"));
  const std::string url = "wss://localhost:" + std::to_string(kernel.port()) + "/streams/x";

  // No CA bundle is passed here, so the peer's certificate has no trusted root behind it.
  auto untrusted = open_frame_stream(url, SecretValue("t"), {});
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("certificate verify failed"), std::string::npos) << untrusted.error().message;
  EXPECT_TRUE(kernel.requests().empty()) << "nothing was sent over an untrusted connection";

  auto trusted = open_frame_stream(url, SecretValue("t"), {}, StreamSeam{kernel.ca_bundle_path()});
  ASSERT_FALSE(trusted);
  EXPECT_EQ(trusted.error().message, "the Workspaces stream failed: HTTP error: 401 Unauthorized");
  // One request in total, so the untrusted attempt added none.
  ASSERT_EQ(kernel.requests().size(), 1u);
  EXPECT_EQ(kernel.requests().back().header("Authorization"), "Bearer t");
}

// wss end to end: the identity over https and the stream over wss from the
// WebSocket peer over TLS, both trusted through the client's CA seam. The
// peer hangs up without TLS's closing alert: after a close message that is
// the end, without one a failure.
TEST(SecureStreams, FramesFlowOverTlsThroughTheClientsTrustSeam) {
  // Counts stream connections across runs of the script: the first makes it 1 and gets a close
  // message, the second makes it 2 and returns right after the text.
  std::atomic<int> connections = 0;
  WebSocketPeer kernel(
      [&](Session& s) {
        s.text(R"({"over":"tls"})");
        if (++connections > 1) return;
        s.close(1000);
        s.read_frame(2s);  // the close reply; then the peer hangs up
      },
      test_support::PeerTls{});
  kernel.on_get("/kernel/v1/identity", 200, identity_json());
  const Environment settings("https://localhost:" + std::to_string(kernel.port()) + "/kernel", std::string(issuer),
                             std::string(audience));
  platform::HttpClientOptions seam;
  seam.ca_bundle_path = kernel.ca_bundle_path();
  auto store = std::make_shared<test::MemoryStore>(test::credentials_for(settings, now_utc() + 1h, "user-token"));
  auto client = Client::create(settings, store, seam);
  ASSERT_TRUE(client) << client.error().message;

  auto stream = (*client)->attach("/streams/run-1");
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(drain(*stream), (std::vector<std::string>{R"({"over":"tls"})"}));
  // Checked before the second attach, which would add another handshake.
  ASSERT_EQ(kernel.handshakes().size(), 1u);
  EXPECT_EQ(kernel.handshakes()[0].rfind("GET /kernel/streams/run-1 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(kernel.handshakes()[0].find("\r\nAuthorization: Bearer user-token\r\n"), std::string::npos);

  auto dropped = (*client)->attach("/streams/run-1");
  ASSERT_TRUE(dropped) << dropped.error().message;
  EXPECT_EQ(drain(*dropped),
            (std::vector<std::string>{R"({"over":"tls"})", "!the Workspaces stream failed: stream truncated"}));
}

// The same CA trusted, the certificate names only another host: the TLS
// handshake fails with the layer's text, before anything is sent.
TEST(SecureStreams, ACertificateForAnotherHostNameIsRefused) {
  // The certificate names neither of the hosts tried below, one a DNS name and one an IP address,
  // though both lead to this peer.
  WebSocketPeer kernel([](Session& s) { s.text("never"); }, test_support::PeerTls{{"kernel.other.example"}, true});
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    const std::string url = "wss://" + host + ":" + std::to_string(kernel.port()) + "/streams/x";
    // The peer's CA is passed in, so an unknown root can't be the reason for the refusal; only the
    // host name is left to fail.
    auto stream = open_frame_stream(url, SecretValue("t"), {}, StreamSeam{kernel.ca_bundle_path()});
    ASSERT_FALSE(stream) << host;
    EXPECT_EQ(stream.error().what, WorkspacesError::Kind::stream_failed) << host;
    EXPECT_EQ(stream.error().message.rfind("the Workspaces stream failed: certificate verify failed", 0), 0u)
        << host << ": " << stream.error().message;
  }
  EXPECT_TRUE(kernel.handshakes().empty()) << "no request, no token over the connection";
}

}  // namespace
}  // namespace tarvik::workspaces
