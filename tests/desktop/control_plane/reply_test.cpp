// The three control-plane failure texts as real replies produce them, and
// the status the second one carries beside its text.

#include "desktop/control_plane/reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/control_plane/request.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

struct Record {
  std::string id;
  static json::RecordSchema json_schema() { return json::record<Record>("Record").field("id", &Record::id); }
};

class ReplyForms : public ::testing::Test {
 protected:
  Result<Record> fetch(test_support::Reply reply, JsonErrorStyle style = JsonErrorStyle::reader) {
    peer_.on("GET", "/v2/records", std::move(reply));
    const auto answer = TRY(send_control_plane_request(client_, HttpRequest::get(peer_.url("/v2/records"))));
    return parse_json_response<Record>(answer, "load records", style);
  }

  HttpPeer peer_;
  platform::HttpClient client_ = *http_client_with_timeout(5s);
};

TEST_F(ReplyForms, SuccessIsDecoded) {
  auto record = fetch(reply_json(201, R"({"id":"r1","extra":[1]})"));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->id, "r1");
}

TEST_F(ReplyForms, TransportFailure) {
  std::string closed_url;
  {
    HttpPeer gone;
    closed_url = gone.url("/v2/records");
  }
  auto reply = send_control_plane_request(client_, HttpRequest::get(closed_url));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "failed to contact control-plane: error sending request for url (" + closed_url + ")");
}

TEST_F(ReplyForms, FailureStatusCarriesTheWholeBody) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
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
    auto record = fetch(c.reply);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, c.text);
    EXPECT_TRUE(record.error().is(ErrorKind::http_status));
    EXPECT_EQ(record.error().http_status, c.reply.status);
  }
}

TEST_F(ReplyForms, InvalidJsonInEitherStyle) {
  struct Case {
    test_support::Reply reply;
    std::string reader;
    std::string client = "error decoding response body";
  };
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

TEST_F(ReplyForms, BodyThatRunsOutOfTimeIsUnreadable) {
  const auto client = *http_client_with_timeout(300ms);
  peer_.on("GET", "/slow", test_support::reply_parts(502, {"first ", "second"}, "text/plain").with_gaps(3s));
  const auto reply = send_control_plane_request(client, HttpRequest::get(peer_.url("/slow")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(expect_success(*reply, "sync").error().message,
            "control-plane sync failed (502 Bad Gateway): <unreadable response body>");
}

// ---- the status beside the text -------------------------------------------------------------

TEST(FailureStatus, CarriesTheStatusWhateverTheLabelAndBodyHold) {
  struct Case {
    std::string label;
    int status;
    std::string body;
  };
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
    const Status failure = expect_success(reply, c.label);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().message, status_failure_text(c.label, c.status, c.body));
    EXPECT_TRUE(failure.error().is(ErrorKind::http_status)) << c.label;
    EXPECT_EQ(failure.error().http_status, c.status) << c.label;
  }
}

TEST(FailureStatus, OtherFailuresCarryNoStatus) {
  HttpPeer peer;
  peer.on("GET", "/v2/records", reply_json(200, "{"));
  const auto client = *http_client_with_timeout(5s);
  const auto reply = send_control_plane_request(client, HttpRequest::get(peer.url("/v2/records")));
  ASSERT_TRUE(reply);
  const auto invalid = parse_json_response<Record>(*reply, "load records", JsonErrorStyle::reader);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().http_status, std::nullopt);
  std::string closed_url;
  {
    HttpPeer gone;
    closed_url = gone.url("/v2/records");
  }
  const auto contact = send_control_plane_request(client, HttpRequest::get(closed_url));
  ASSERT_FALSE(contact);
  EXPECT_EQ(contact.error().http_status, std::nullopt);
  EXPECT_TRUE(contact.error().is(ErrorKind::connect));
}

TEST(FailureStatus, CarriesEveryStatusTheFormatterWrites) {
  for (int status = 100; status <= 999; ++status) {
    if (status >= 200 && status < 300) continue;
    const ControlPlaneReply reply{.status = status, .body = std::string(" failed (200 OK): ")};
    const Status failure = expect_success(reply, "load (odd) failed (x)");
    ASSERT_FALSE(failure) << status;
    ASSERT_EQ(failure.error().http_status, status);
  }
}

}  // namespace
}  // namespace tarvik::desktop
