// The three control-plane failure texts as real replies produce them through
// the one call, and the status the second one carries beside its text.

#include "desktop/core/control_plane/call.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

// The smallest record that can tell the reading rules apart: id is required and must be a string,
// while members the schema does not name are skipped.
struct Record {
  std::string id;
  static json::RecordSchema json_schema() { return json::record<Record>("Record").field("id", &Record::id); }
};

// A GET of /v2/records without the session's bearer: these tests are about
// reading the reply.
ControlPlaneRequest records_request(std::string_view label, JsonErrorStyle style = JsonErrorStyle::reader) {
  // The label comes back in the failure texts, so "load records" here is what the expected
  // messages below repeat.
  return {.path = control_plane_path("/v2/records"),
          .label = label,
          .policy = {.json_style = style},
          .session_bearer = false};
}

// The base URL of a peer that has gone: nothing listens there any more.
std::string closed_base_url() {
  // The address is taken while the peer is still listening; the peer is destroyed on return, so
  // only the text of its URL survives.
  HttpPeer gone;
  return gone.url("/");
}

// Runs calls against a live local peer. The peer is declared before the state that points at it,
// so it is built first and destroyed last.
class ReplyForms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/"))); }

  // Registers the reply and makes the call in one step. Tests call this repeatedly for the same
  // route, relying on the newest reply being the one served.
  Result<Record> fetch(test_support::Reply reply, JsonErrorStyle style = JsonErrorStyle::reader) {
    peer_.on("GET", "/v2/records", std::move(reply));
    return call_record<Record>(state_, records_request("load records", style));
  }

  HttpPeer peer_;
  AppState state_{"/out", DesktopDistribution::employee};
};

TEST_F(ReplyForms, SuccessIsDecoded) {
  // The status is 201 rather than 200, and the body has a member the record does not know; neither
  // may stop the decoding.
  auto record = fetch(reply_json(201, R"({"id":"r1","extra":[1]})"));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->id, "r1");
}

TEST(ReplyFormsWithoutPeer, TransportFailure) {
  AppState state("/out", DesktopDistribution::employee);
  const std::string base = closed_base_url();
  ASSERT_TRUE(state.set_control_plane_base_url(base));
  auto reply = call_empty(state, records_request("load records"));
  ASSERT_FALSE(reply);
  // The base ends in a slash and the path begins with one, yet the URL in the text has a single
  // slash between them.
  EXPECT_EQ(reply.error().message,
            "failed to contact control-plane: error sending request for url (" + base + "v2/records)");
}

TEST_F(ReplyForms, FailureStatusCarriesTheWholeBody) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  // The body is repeated exactly, including leading spaces and the final newline, and an empty
  // body leaves the text ending in "): ". A status without a registered reason still gets a text
  // in its place.
  const Case cases[] = {
      {reply_text(500, "  upstream exploded\n"),
       "control-plane load records failed (500 Internal Server Error):   upstream exploded\n"},
      // Invalid UTF-8 is replaced, the rest kept.
      {reply_text(401, "caf\xe9 \xff!", "application/octet-stream"),
       "control-plane load records failed (401 Unauthorized): caf\ufffd \ufffd!"},
      {reply_status(404), "control-plane load records failed (404 Not Found): "},
      {reply_text(599, "odd"), "control-plane load records failed (599 <unknown status code>): odd"},
      // A body that never arrives whole does not hide the status.
      {reply_text(403, "partial").broken_off(),
       "control-plane load records failed (403 Forbidden): <unreadable response body>"},
  };
  for (const Case& c : cases) {
    // The cases are const, so fetch receives a copy of the reply and c.reply.status can still be
    // compared afterwards.
    auto record = fetch(c.reply);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, c.text);
    // Kind and status are checked apart from the text, so callers can branch on them without
    // parsing the message.
    EXPECT_TRUE(record.error().is(ErrorKind::http_status));
    EXPECT_EQ(record.error().http_status, c.reply.status);
  }
}

TEST_F(ReplyForms, InvalidJsonInEitherStyle) {
  // The reader style names the problem and its position, while the client style has one fixed
  // text. The default below covers every case but the broken body, where both styles agree.
  struct Case {
    test_support::Reply reply;
    std::string reader;
    std::string client = "error decoding response body";
  };
  // Columns count characters from 1 and point at where reading stopped. The object {"name":"x"} is
  // 12 characters long and the missing id is noticed at its closing brace, hence column 12. In
  // {"id":"a"} {} the first object ends at 10 and a space follows, so the trailing brace is also
  // at 12. An empty body stops at column 0.
  const Case cases[] = {
      {reply_json(200, "{"), "EOF while parsing an object at line 1 column 1"},
      {reply_json(200, R"({"name":"x"})"), "missing field `id` at line 1 column 12"},
      {reply_json(200, R"({"id":"a"} {})"), "trailing characters at line 1 column 12"},
      {reply_status(204), "EOF while parsing a value at line 1 column 0"},
      // The body broke off: the client's own text in both styles.
      {reply_json(200, R"({"id":"a"})").broken_off(), "request or response body error",
       "request or response body error"},
  };
  for (const Case& c : cases) {
    auto reader = fetch(c.reply, JsonErrorStyle::reader);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, "invalid control-plane JSON for load records: " + c.reader);
    auto client_style = fetch(c.reply, JsonErrorStyle::http_client);
    ASSERT_FALSE(client_style);
    EXPECT_EQ(client_style.error().message, "invalid control-plane JSON for load records: " + c.client);
  }
}

// A list long enough to be checked in spans beside the pool answers as
// reading and writing it does, whichever span holds what it does not write.
TEST_F(ReplyForms, ALongListIsAnsweredAsItsRecordsWrite) {
  // Each row ends in a comma, so a body is complete only once a last record and the closing
  // bracket follow. The 20000 rows come to over 400 kilobytes.
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += R"({"id":"record )" + std::to_string(i) + R"("},)";
  // The bodies differ in where and how they depart from a plain list: not at all, a wrong type in
  // the last record, no closing bracket, or something put into the middle.
  const std::string cases[] = {
      "[" + rows + R"({"id":"last"}])",
      "[" + rows + R"({"id":1}])",
      "[" + rows + R"({"id":"last"})",
      "[" + rows.substr(0, rows.size() / 2) + R"({"id":"x","more":1},)" + rows.substr(rows.size() / 2) +
          R"({"id":"last"}])",
  };
  // Whole, or in parts with gaps, its spans checked while the rest arrives.
  const auto in_parts = [](const std::string& body) {
    std::vector<std::string> parts;
    // Adding one keeps the step above zero and the number of parts at eight or fewer: 100 bytes
    // give a step of 13, seven full parts and one of 9.
    const std::size_t part = body.size() / 8 + 1;
    for (std::size_t at = 0; at < body.size(); at += part) parts.push_back(body.substr(at, part));
    return test_support::reply_parts(200, std::move(parts), "application/json").with_gaps(5ms);
  };
  for (const std::string& body : cases) {
    for (const bool parted : {false, true}) {
      // The end of the body and the way it was sent identify the failing case without printing the
      // whole body.
      SCOPED_TRACE(body.substr(body.size() - 40) + (parted ? " in parts" : " whole"));
      peer_.on("GET", "/v2/records", parted ? in_parts(body) : reply_json(200, body));
      const auto answered =
          call_record<TranscodedReply<std::vector<Record>>>(state_, records_request("load records"));
      // No expected answer is written out. Reading the same text in one piece decides whether the
      // call should succeed and, if not, which message and position it must report.
      const auto read = json::from_text<std::vector<Record>>(body);
      ASSERT_EQ(answered.has_value(), read.has_value());
      if (read) {
        // The text must be what writing the records anew gives, which need not be the bytes that
        // arrived.
        EXPECT_EQ(answered->json.text, json::to_string(*read));
      } else {
        EXPECT_EQ(answered.error().message, "invalid control-plane JSON for load records: " + read.error().message);
      }
    }
  }
  // Broken off before its last byte: the client's own text.
  peer_.on("GET", "/v2/records", in_parts(cases[0]).broken_off());
  const auto broken = call_record<TranscodedReply<std::vector<Record>>>(state_, records_request("load records"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid control-plane JSON for load records: request or response body error");
}

TEST_F(ReplyForms, BodyThatRunsOutOfTimeIsUnreadable) {
  // The status and first part arrive at once, but the second part is 3 seconds away and the call
  // gives up after 300 milliseconds. The status is kept, and the part already received is dropped
  // in favour of the placeholder.
  peer_.on("GET", "/slow", test_support::reply_parts(502, {"first ", "second"}, "text/plain").with_gaps(3s));
  const auto reply = call_empty(state_, {.path = control_plane_path("/slow"),
                                         .timeout = 300ms,
                                         .label = "sync",
                                         .session_bearer = false});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "control-plane sync failed (502 Bad Gateway): <unreadable response body>");
}

// An id of a megabyte makes a URL no server takes: the call is refused
// before anything is sent, saying why, and its text stays short.
TEST_F(ReplyForms, AnIdOfAMegabyteIsRefusedBeforeSending) {
  // 1 << 20 is 1048576 characters, sixteen times the 65536 bytes the message names as the limit.
  // The message leaves out the URL, which would otherwise make it a megabyte long.
  const std::string id(1 << 20, 'i');
  const auto reply = call_empty(state_, {.path = control_plane_path("/v2/records/{id}", {{"id", id}}),
                                         .label = "load record",
                                         .session_bearer = false});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "failed to contact control-plane: builder error: URL longer than 65536 bytes");
  // The peer would have recorded a request on any route, so an empty list shows that the refusal
  // came before sending.
  EXPECT_TRUE(peer_.requests().empty());
}

// A redirect to another origin is not followed: neither the bearer, nor the
// body, nor the trust header goes there, and the redirect's status fails
// the call. One within the origin is still followed.
TEST(Redirects, AReplyPointingToAnotherOriginFailsWithItsStatus) {
  HttpPeer home;
  // A different loopback address makes this another host, not just another port. It answers both
  // routes with success, so a redirect wrongly followed would turn the expected failure into a
  // success.
  HttpPeer away("127.0.0.2");
  away.on("GET", "/v2/records", reply_json(200, R"({"id":"away"})"));
  away.on("POST", "/v2/records", reply_status(204));
  home.on("GET", "/v2/records", test_support::reply_redirect(302, away.url("/v2/records")));
  // A 307 keeps the method and body when followed, unlike the usual handling of a 302, so this is
  // the redirect that could carry the posted body along.
  home.on("POST", "/v2/records", test_support::reply_redirect(307, away.url("/v2/records")));
  home.on("GET", "/v2/moved", test_support::reply_redirect(302, "/v2/here"));
  home.on("GET", "/v2/here", reply_json(200, R"({"id":"home"})"));
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.set_control_plane_base_url(home.url("/")));
  // The requests in this test leave session_bearer at its default, so this token goes out with
  // them and is there to be leaked if a redirect is followed.
  ASSERT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
  const auto request = [](platform::HttpMethod method, std::string_view path) {
    return ControlPlaneRequest{.method = method, .path = control_plane_path(path), .label = "load records"};
  };

  auto record = call_record<Record>(state, request(HttpMethod::get, "/v2/records"));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "control-plane load records failed (302 Found): ");
  EXPECT_EQ(record.error().http_status, 302);
  ControlPlaneRequest post = request(HttpMethod::post, "/v2/records");
  post.body = JsonBody{R"({"secret":"s"})"};
  auto posted = call_empty(state, post);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message, "control-plane load records failed (307 Temporary Redirect): ");
  // Checked after both the GET and the POST, so it covers both redirects.
  EXPECT_TRUE(away.requests().empty());

  auto moved = call_record<Record>(state, request(HttpMethod::get, "/v2/moved"));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->id, "home");
  const auto seen = home.requests();
  // Two refused redirects took one request each and the followed one took two, which makes four.
  // Index 3 is the request to /v2/here, and it still carries the bearer because the origin did not
  // change.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].header("Authorization"), "Bearer desk-token");
}

// ---- the status beside the text -------------------------------------------------------------

// The status failure of a reply that came back, as the shared policy words it.
Error status_failure_of(std::string_view label, const ControlPlaneReply& reply) {
  return status_failure(records_request(label), reply);
}

TEST(FailureStatus, CarriesTheStatusWhateverTheLabelAndBodyHold) {
  struct Case {
    std::string label;
    int status;
    std::string body;
  };
  // Labels and bodies imitate the message's own wording, so a status parsed back out of the text
  // would often be wrong. The label "sync failed (404 of them)" with status 401 gives "sync failed
  // (404 of them) failed (401 Unauthorized): ", and the error must still say 401.
  const Case cases[] = {
      {"load Google connector status", 401, R"({"error":"expired"})"},
      {"", 403, ""},
      {"load (beta) tasks", 404, "(none)"},
      {"retry failed (twice)", 500, "x"},
      {"sync failed (404 of them)", 401, ""},
      {"sync", 401, "x failed (403 Forbidden): "},
      {"relay", 502, "upstream failed (403 Forbidden): no"},
      {"odd", 599, ""},
  };
  for (const Case& c : cases) {
    const ControlPlaneReply reply{.status = c.status, .body = c.body};
    const Error failure = status_failure_of(c.label, reply);
    EXPECT_EQ(failure.message,
              fmt::format("control-plane {} failed ({}): {}", c.label, platform::status_text(c.status), c.body));
    EXPECT_TRUE(failure.is(ErrorKind::http_status)) << c.label;
    EXPECT_EQ(failure.http_status, c.status) << c.label;
  }
}

TEST(FailureStatus, OtherFailuresCarryNoStatus) {
  HttpPeer peer;
  peer.on("GET", "/v2/records", reply_json(200, "{"));
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("/")));
  const auto invalid = call_record<Record>(state, records_request("load records"));
  ASSERT_FALSE(invalid);
  // The reply did have a status, 200, but the failure lies in its body, so the error carries none
  // rather than a misleading 200.
  EXPECT_EQ(invalid.error().http_status, std::nullopt);

  AppState gone("/out", DesktopDistribution::employee);
  ASSERT_TRUE(gone.set_control_plane_base_url(closed_base_url()));
  const auto contact = call_empty(gone, records_request("load records"));
  ASSERT_FALSE(contact);
  EXPECT_EQ(contact.error().http_status, std::nullopt);
  // With no reply there is no status to carry; the kind is what tells a caller that the peer was
  // not reached.
  EXPECT_TRUE(contact.error().is(ErrorKind::connect));
}

TEST(FailureStatus, CarriesEveryStatusTheFormatterWrites) {
  for (int status = 100; status <= 999; ++status) {
    // The 2xx range is left out because those replies count as success, which leaves 800 statuses.
    // The body names 200 each time, so the number cannot have come from there.
    if (status >= 200 && status < 300) continue;
    const ControlPlaneReply reply{.status = status, .body = std::string(" failed (200 OK): ")};
    const Error failure = status_failure_of("load (odd) failed (x)", reply);
    ASSERT_EQ(failure.http_status, status);
  }
}

// ---- the URL checked before the call ---------------------------------------------------------

TEST(CheckedUrl, ParsesAsTheUrlStandardReadsIt) {
  struct Case {
    std::string_view url;
    std::string_view text;  // empty: accepted
  };
  // An address without a scheme or with a port above 65535 is refused with the parser's reason.
  // The mailto address does parse, but its path takes no segments, so its refusal has no reason
  // after it.
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/crm/actions/%2E%2E/chat", ""},
      {"https://cp.example/v1/crm/companies/a%2Fb", ""},
      // A scheme of its own with a path that starts with '/' takes segments.
      {"crm:/v1/crm/actions/a/chat", ""},
      {"mailto:someone/v1/crm/actions/a/chat", "invalid control-plane URL"},
      {"/v1/crm/actions/a/chat", "invalid control-plane URL: relative URL without a base"},
      {"http://host:99999/v1/crm/companies/c", "invalid control-plane URL: invalid port number"},
      {"http:///v1/crm/companies/c", ""},  // the path's first segment becomes the host
      {"http://[::1/v1/crm/companies/c", "invalid control-plane URL: invalid IPv6 address"},
  };
  for (const Case& c : cases) {
    const Status checked = check_control_plane_url(c.url);
    // An accepted URL is turned into the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.text) << c.url;
  }
}

TEST(CheckedUrl, ARefusedUrlSendsNothingAndAnUncheckedOneIsTheClientsToRefuse) {
  AppState state("/out", DesktopDistribution::employee);
  // Setting the base does not reject a mailto address, so the refusal is left to the call itself.
  ASSERT_TRUE(state.set_control_plane_base_url("mailto:someone"));
  ControlPlaneRequest request = records_request("load records");
  request.check_url = true;
  const auto checked = call_empty(state, request);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "invalid control-plane URL");
  // The same request is sent again with only the flag changed. The failure now comes from the HTTP
  // client and is worded as a failed contact; just the prefix is compared, since the rest is the
  // client's own text.
  request.check_url = false;
  const auto unchecked = call_empty(state, request);
  ASSERT_FALSE(unchecked);
  EXPECT_TRUE(unchecked.error().message.starts_with("failed to contact control-plane: ")) << unchecked.error().message;
}

}  // namespace
}  // namespace tarvik::desktop
