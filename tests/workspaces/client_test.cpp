// The client's construction, the kernel identity and relayed requests,
// against a kernel played by the local peer.

#include "workspaces/client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures.h"
#include "support/log_capture.h"

namespace tarvik::workspaces {
namespace {

using namespace std::chrono_literals;
using test::MemoryStore;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

// The issuer is compared as a URL: the case of scheme and host, an explicit :443 and trailing
// slashes make no difference, while the case of the path does. The audience is compared as plain
// text, so one added slash is enough to drop the credentials.
TEST(WorkspacesClient, StoredCredentialsStayOnlyForTheConfiguredIssuerAndAudience) {
  const Environment settings("https://kernel.example", "https://auth.example/api/auth", "https://aud.example");
  const struct {
    const char* issuer;
    const char* audience;
    bool kept;
  } cases[] = {
      {"https://auth.example/api/auth", "https://aud.example", true},
      {"https://auth.example/api/auth//", "https://aud.example", true},
      {"HTTPS://AUTH.example/api/auth", "https://aud.example", true},
      {"https://auth.example:443/api/auth", "https://aud.example", true},
      {"https://auth.example/api/AUTH", "https://aud.example", false},
      {"not a url", "https://aud.example", false},
      {"", "https://aud.example", false},
      {"https://auth.example/api/auth", "https://aud.example/", false},
  };
  for (const auto& c : cases) {
    // The expiry lies an hour ahead, so age plays no part and the issuer and audience set below
    // decide the outcome.
    auto credentials = test::credentials_for(settings, now_utc() + 1h);
    credentials.issuer = c.issuer;
    credentials.audience = c.audience;
    auto store = std::make_shared<MemoryStore>(credentials);
    auto client = Client::create(settings, store);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ((*client)->status(), c.kept) << c.issuer << " " << c.audience;
    // A mismatch has to clear the store exactly once, not merely report signed out; a match must
    // leave the store untouched.
    EXPECT_EQ(store->clears(), c.kept ? 0 : 1) << c.issuer;
  }
}

TEST(WorkspacesClient, InvalidSettingsAreRefusedBeforeTheStoreIsRead) {
  auto store = std::make_shared<MemoryStore>();
  // The audience is a single space, which counts as blank, so create() itself returns the error
  // and no client exists.
  auto client = Client::create(Environment("https://k", "https://i", " "), store);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "the Workspaces backend is not configured: the audience must not be blank");
}

TEST(WorkspacesClient, TheSettingsSummaryIsLoggedUnderWorkspaces) {
  // The capture has to exist before create() runs, because the summary is logged during that call.
  test_support::LogCapture logs;
  ASSERT_TRUE(Client::create(Environment("https://k/", "https://i", "a"), std::make_shared<MemoryStore>()));
  EXPECT_EQ(logs.with("kernel https://k issuer https://i audience a (kernel built-in default)").size(), 1u);
  EXPECT_EQ(logs.with("workspaces").size(), 1u);
}

// Plays both sides of the identity check on one peer: the kernel's routes lie under /kernel and
// the trusted issuer is /issuer on the same port. SetUp serves an identity that matches settings,
// so a test has to change a reply only when it wants a failure.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override { serve_identity(peer.url("/issuer"), "https://aud.example"); }
  // Calling this again replaces the earlier reply, which is how a test turns a matching kernel
  // into a mismatched one. The JSON leaves out runner_protocol_version and fixture on purpose of
  // coverage: reading it must fill in their defaults.
  void serve_identity(const std::string& issuer, const std::string& audience) {
    peer.on("GET", "/kernel/v1/identity",
            reply_json(200, R"({"environment":"dev","kernel_version":"1.2","client_protocol_version":3,"issuer":")" +
                                issuer + R"(","audience":")" + audience + R"("})"));
  }
  // Builds a new client with a new store and points the store member at that store, so a second
  // call leaves the member naming the newest one. The result is dereferenced at once, so settings
  // must be valid. Without credentials the client starts signed out.
  std::shared_ptr<Client> client(std::optional<StoredCredentials> credentials = std::nullopt) {
    store = std::make_shared<MemoryStore>(std::move(credentials));
    return *Client::create(settings, store);
  }
  size_t requests_to(std::string_view path) const {
    size_t n = 0;
    // Each comparison adds 0 or 1, so n ends as the number of requests with exactly this path.
    for (const auto& r : peer.requests()) n += r.path == path;
    return n;
  }

  // The peer must be declared before settings: members are initialized in declaration order, and
  // the initializer of settings asks the peer for its URLs.
  HttpPeer peer;
  Environment settings{peer.url("/kernel/"), peer.url("/issuer"), "https://aud.example"};
  std::shared_ptr<MemoryStore> store;
};

TEST_F(Kernel, TheIdentityIsReadWithItsDefaults) {
  auto identity = client()->refresh_identity();
  ASSERT_TRUE(identity) << identity.error().message;
  // The two fields absent from the served JSON come out as 0 and null, and the fields are written
  // in a fixed order.
  EXPECT_EQ(json::to_string(*identity),
            R"({"environment":"dev","kernel_version":"1.2","client_protocol_version":3,"runner_protocol_version":0,"issuer":")" +
                peer.url("/issuer") + R"(","audience":"https://aud.example","fixture":null})");
  // The identity is asked for without a token, so it can be read before anyone signs in.
  EXPECT_EQ(peer.requests().back().header("Authorization"), std::nullopt);
}

TEST_F(Kernel, TheIdentityCheckComparesIssuerThenAudience) {
  const std::string issuer = peer.url("/issuer");
  const struct {
    std::string issuer, audience;
    std::optional<std::string> failure;
  } cases[] = {
      {issuer + "/", "https://aud.example", std::nullopt},
      {"HTTP://127.0.0.1:" + std::to_string(peer.port()) + "/issuer", "https://aud.example",
       "the kernel at " + peer.url("/kernel") + " serves issuer HTTP://127.0.0.1:" + std::to_string(peer.port()) +
           "/issuer, but this build trusts " + issuer},
      {issuer, "https://aud.example/",
       "the kernel at " + peer.url("/kernel") + " serves issuer https://aud.example/, but this build trusts https://aud.example"},
      {"https://other", "https://other-aud",
       "the kernel at " + peer.url("/kernel") + " serves issuer https://other, but this build trusts " + issuer},
  };
  for (const auto& c : cases) {
    // The leading values are fillers; the rows vary just the issuer and the audience.
    const WorkspacesStatus checked = check_identity(settings, {"e", "v", 1, 0, c.issuer, c.audience, std::nullopt});
    ASSERT_EQ(checked.has_value(), !c.failure) << c.issuer;
    if (c.failure) {
      EXPECT_EQ(checked.error().message, *c.failure);
    }
  }
}

TEST_F(Kernel, TheIdentityFailuresAndTheCache) {
  // One client is kept for the whole test, since the cache under test belongs to the client and a
  // new one would start empty.
  auto kernel = client();
  ASSERT_TRUE(kernel->identity());
  ASSERT_TRUE(kernel->identity());
  EXPECT_EQ(requests_to("/kernel/v1/identity"), 1u) << "cached";

  peer.on("GET", "/kernel/v1/identity", reply_json(404, R"({"error":"x"})"));
  // This answer comes from the cache, so the 404 now set up on the peer is not met until
  // refresh_identity() goes past the cache on the next line.
  EXPECT_TRUE(kernel->identity()) << "a failed refresh keeps the cache";
  EXPECT_EQ(kernel->refresh_identity().error().message,
            "the kernel refused the request with HTTP 404: the kernel did not report its identity");
  // Asked again after the refresh has really failed: the identity fetched at the start is still
  // there.
  EXPECT_TRUE(kernel->identity());

  // The reply is valid JSON with status 200 but lacks required fields such as issuer, so it fails
  // while being decoded, before any comparison with the settings.
  peer.on("GET", "/kernel/v1/identity", reply_json(200, R"({"environment":"dev"})"));
  EXPECT_EQ(kernel->refresh_identity().error().message,
            "the kernel returned something unusable: error decoding response body");

  serve_identity("https://other", "https://aud.example");
  EXPECT_EQ(kernel->refresh_identity().error().what, WorkspacesError::Kind::identity_mismatch);
  // The count is taken after the mismatch, so the single extra request below can be put down to
  // identity() finding its cache empty and fetching again. That fetch meets the same foreign
  // issuer and fails too.
  const size_t before = requests_to("/kernel/v1/identity");
  EXPECT_FALSE(kernel->identity()) << "a mismatch empties the cache";
  EXPECT_EQ(requests_to("/kernel/v1/identity"), before + 1);
}

// A slow kernel: the cache stays locked across the fetch, so a caller that
// comes meanwhile waits and then reads the cache; a caller whose token fires
// stops waiting for the lock, or for its own fetch, within milliseconds.
TEST_F(Kernel, TheIdentityCacheIsLockedAcrossItsFetchAndEveryWaitForItCanBeCancelled) {
  auto kernel = client();
  // The three times depend on each other: the token fires at 50 ms, the call must return within
  // 250 ms, and the reply takes 400 ms. Returning in time therefore shows that the caller did not
  // simply sit out the reply. Changing one of them means keeping that order.
  peer.on("GET", "/kernel/v1/identity",
          reply_json(200, R"({"environment":"dev","kernel_version":"1.2","client_protocol_version":3,"issuer":")" +
                              peer.url("/issuer") + R"(","audience":"https://aud.example"})")
              .after(400ms));
  const auto cancelled_after_50ms = [](Client& asking, const char* what) {
    platform::CancellationToken cancel;
    // The thread cancels its own copy of the token, so the test relies on copies sharing one
    // state.
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(50ms);
      cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const WorkspacesResult<KernelIdentity> outcome = asking.identity(cancel);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the checks and the return, because destroying a thread that is still joinable
    // ends the process.
    canceller.join();
    EXPECT_FALSE(outcome) << what;
    EXPECT_LT(took, 250ms) << what;
    // Success yields an empty string, so a caller can tell it from a cancelled call by comparing
    // with "".
    return outcome ? std::string() : outcome.error().message;
  };

  auto fetching = std::async(std::launch::async, [&] { return kernel->identity(); });
  // Waits until the request has reached the peer, which proves that the background call is inside
  // its fetch and holds the lock. Without this the next call might take the lock itself and test
  // the wrong wait.
  ASSERT_TRUE(peer.wait_for_requests(1, 2s));
  EXPECT_EQ(cancelled_after_50ms(*kernel, "waiting for the lock"),
            "cannot reach the Workspaces backend: workspaces identity lock: cancelled");
  // Asked without a token while the first fetch is normally still running, so it waits for the
  // lock and then finds the stored identity.
  const WorkspacesResult<KernelIdentity> waited = kernel->identity();
  ASSERT_TRUE(waited) << waited.error().message;
  ASSERT_TRUE(fetching.get());
  EXPECT_EQ(requests_to("/kernel/v1/identity"), 1u) << "the waiter read what the fetch stored";

  // A new client has its own empty cache and a free lock, so this time the cancellation strikes
  // the fetch itself. The peer still counts that request, as the second.
  auto fresh = client();
  EXPECT_NE(cancelled_after_50ms(*fresh, "fetching"), "");
  EXPECT_EQ(requests_to("/kernel/v1/identity"), 2u);
  ASSERT_TRUE(fresh->identity()) << "a cancelled fetch stored nothing";
  EXPECT_EQ(requests_to("/kernel/v1/identity"), 3u);
}

// The path is trimmed, put behind the base path /kernel and keeps its query: " /v1/things?x=1 " is
// sent as /kernel/v1/things?x=1.
TEST_F(Kernel, RelayedRequestsCarryTheTokenAndReturnAnyStatus) {
  auto kernel = client(test::credentials_for(settings, now_utc() + 1h, "tok-1"));
  peer.on("POST", "/kernel/v1/things", reply_json(201, R"({"b":1, "a":[2]})"));
  auto created = kernel->request(KernelMethod::post, " /v1/things?x=1 ", json::parse(R"({"name":"n"})").value());
  ASSERT_TRUE(created) << created.error().message;
  // The odd space and the order of b before a survive, so the body is passed on as the kernel
  // wrote it and not parsed and written anew.
  EXPECT_EQ(json::to_string(*created), R"({"status":201,"body":{"b":1, "a":[2]}})");
  const auto sent = peer.requests().back();
  EXPECT_EQ(sent.target, "/kernel/v1/things?x=1");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, R"({"name":"n"})");

  // A row with a failure text expects an error; a row with an answer expects that JSON; the
  // redirect row has neither and is checked by status alone. A 404 with a JSON body is a normal
  // result, an empty or blank body becomes null, and a body that is not JSON is an error.
  const struct {
    test_support::Reply reply;
    std::optional<std::string> answer;
    std::string failure;
  } cases[] = {
      {reply_status(204), R"({"status":204,"body":null})", ""},
      {reply_text(200, " \n ", "text/plain"), R"({"status":200,"body":null})", ""},
      {reply_json(404, R"({"error":"missing"})"), R"({"status":404,"body":{"error":"missing"}})", ""},
      {test_support::reply_redirect(302, "/elsewhere"), std::nullopt, ""},
      {reply_text(502, "<html>bad gateway</html>", "text/html"), std::nullopt,
       "the kernel returned something unusable: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    peer.on("GET", "/kernel/v1/x", c.reply);
    auto reply = kernel->request(KernelMethod::get, "/v1/x", std::nullopt);
    if (!c.failure.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    if (c.answer) {
      EXPECT_EQ(json::to_string(*reply), *c.answer);
    } else {
      EXPECT_EQ(reply->status, 302) << "redirects are not followed";
    }
    // These requests have no body, so they must not announce a type for one.
    EXPECT_EQ(peer.requests().back().header("Content-Type"), std::nullopt);
  }

  peer.on("GET", "/kernel/v1/x", reply_status(204));
  // The JSON value false is a body like any other, and its text is 5 bytes long. A test of the
  // value's truth instead of its presence would lose it.
  ASSERT_TRUE(kernel->request(KernelMethod::get, "/v1/x", json::parse("false").value()));
  // The peer does not read a GET's body: its length and type show it was sent.
  EXPECT_EQ(peer.requests().back().header("Content-Length"), "5") << "a GET carries a body too";
  EXPECT_EQ(peer.requests().back().header("Content-Type"), "application/json");
  // A JSON null counts the same as passing no body at all.
  ASSERT_TRUE(kernel->request(KernelMethod::get, "/v1/x", json::Value()));
  EXPECT_EQ(peer.requests().back().header("Content-Length"), std::nullopt) << "null sends no body";
}

TEST_F(Kernel, ARelayedRequestChecksPathIdentityThenToken) {
  auto signed_out = client();
  const size_t before = peer.requests().size();
  // The path lacks its leading slash. Being refused before anything is sent, it leaves the peer's
  // request count unchanged.
  EXPECT_EQ(signed_out->request(KernelMethod::get, "v1/x", std::nullopt).error().message,
            "the Workspaces backend is not configured: v1/x is not a relative kernel path");
  EXPECT_EQ(peer.requests().size(), before);
  EXPECT_EQ(signed_out->request(KernelMethod::get, "/v1/x", std::nullopt).error().message, "not signed in to Workspaces");
  EXPECT_EQ(requests_to("/kernel/v1/identity"), 1u) << "the identity comes first, without a token";

  const Environment nowhere("http://127.0.0.1:1", peer.url("/issuer"), "https://aud.example");
  // The store is empty here as well, so getting unreachable and not "not signed in" confirms that
  // the identity is fetched before the token is looked for.
  auto unreachable_kernel = *Client::create(nowhere, std::make_shared<MemoryStore>());
  auto failed = unreachable_kernel->request(KernelMethod::get, "/v1/x", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what, WorkspacesError::Kind::unreachable);
}

// Methods match in any letter case but are not trimmed, whereas paths are. The message shows the
// method with just its ASCII letters raised, so héad is reported as HéAD.
TEST(RelayedRequests, MethodsAndPathsAreCheckedAsWritten) {
  const struct {
    const char* method;
    std::optional<KernelMethod> parsed;
    const char* failure;
  } methods[] = {
      {"get", KernelMethod::get, ""},         {"Post", KernelMethod::post, ""},
      {"PATCH", KernelMethod::patch, ""},     {"delete", KernelMethod::del, ""},
      {"put", std::nullopt, "PUT is not a Workspaces request method"},
      {" get", std::nullopt, " GET is not a Workspaces request method"},
      {"", std::nullopt, " is not a Workspaces request method"},
      {"héad", std::nullopt, "HéAD is not a Workspaces request method"},
  };
  for (const auto& c : methods) {
    auto parsed = parse_method(c.method);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.method;
    if (c.parsed) {
      EXPECT_EQ(*parsed, *c.parsed);
    } else {
      EXPECT_EQ(parsed.error().message, c.failure);
    }
  }
  // Queries, percent escapes, fragments, colons and a segment that starts with one dot are all
  // accepted.
  for (const char* path : {"/", "/v1/x?y=%20#f", " /v1/x \t", "/a:b/.c"})
    EXPECT_TRUE(relative_path(path)) << path;
  // Two dots in a row are refused even inside a name, as in /v1/a..b, and so are a double leading
  // slash, a backslash and inner white space, U+00A0 included. The literals with \xA0 are split
  // before the b because b is a hex digit and would otherwise be read as part of the escape.
  const struct {
    const char* path;
    // The path as the message shows it, after trimming: two spaces become an empty text.
    const char* shown;
  } refused[] = {{"v1/x", "v1/x"},   {"//v1", "//v1"},     {"/v1/../x", "/v1/../x"}, {"/v1/a..b", "/v1/a..b"},
                 {"/v1\\x", "/v1\\x"}, {"/v1/a b", "/v1/a b"}, {"/v1/a\xC2\xA0" "b", "/v1/a\xC2\xA0" "b"}, {"  ", ""}};
  for (const auto& c : refused) {
    auto checked = relative_path(c.path);
    ASSERT_FALSE(checked) << c.path;
    EXPECT_EQ(checked.error().message,
              std::string("the Workspaces backend is not configured: ") + c.shown + " is not a relative kernel path");
  }
}

}  // namespace
}  // namespace tarvik::workspaces
