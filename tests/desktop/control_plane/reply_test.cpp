// The three control-plane failure texts as real replies produce them, and
// reading the status back out of the second one.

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
  EXPECT_EQ(reply.error().message, "failed to contact control-plane: error sending request");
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
    EXPECT_EQ(control_plane_failure_status(record.error().message), c.reply.status);
  }
}

TEST_F(ReplyForms, InvalidJsonInEitherStyle) {
  struct Case {
    test_support::Reply reply;
    std::string reader;
  };
  const Case cases[] = {
      {reply_json(200, "{"), "EOF while parsing an object at line 1 column 1"},
      {reply_json(200, R"({"name":"x"})"), "missing field `id` at line 1 column 12"},
      {reply_json(200, R"({"id":"a"} {})"), "trailing characters at line 1 column 12"},
      {reply_status(204), "EOF while parsing a value at line 1 column 0"},
      // The body broke off: the client's own text in both styles.
      {reply_json(200, R"({"id":"a"})").broken_off(), "error decoding response body"},
  };
  for (const Case& c : cases) {
    auto reader = fetch(c.reply, JsonErrorStyle::reader);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, "invalid control-plane JSON for load records: " + c.reader);
    auto client_style = fetch(c.reply, JsonErrorStyle::http_client);
    ASSERT_FALSE(client_style);
    EXPECT_EQ(client_style.error().message, "invalid control-plane JSON for load records: error decoding response body");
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

// ---- reading the status back ----------------------------------------------------------------

TEST(FailureStatus, ReadsTheStatusWhateverTheLabelAndBodyHold) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"control-plane load Google connector status failed (401 Unauthorized): {\"error\":\"expired\"}", 401},
      {"control-plane  failed (403 Forbidden): ", 403},
      {"control-plane load (beta) tasks failed (404 Not Found): (none)", 404},
      {"control-plane retry failed (twice) failed (500 Internal Server Error): x", 500},
      {"control-plane sync failed (404 of them) failed (401 Unauthorized): ", 401},
      {"control-plane sync failed (401 Unauthorized):x failed (403 Forbidden): ", 403},
      {"control-plane relay failed (502 Bad Gateway): upstream failed (403 Forbidden): no", 502},
      {"control-plane odd failed (599 <unknown status code>): ", 599},
      // Not of that form.
      {"control-plane x failed (401 Forbidden): body", std::nullopt},
      {"control-plane x failed (401 Unauthorized) body", std::nullopt},
      {"control-plane x failed (1000 <unknown status code>): ", std::nullopt},
      {"control-plane x failed (+401 Unauthorized): ", std::nullopt},
      {"control-plane x failed ( 401 Unauthorized): ", std::nullopt},
      {"failed to contact control-plane: error sending request", std::nullopt},
      {"invalid control-plane JSON for x failed (401 Unauthorized): y", std::nullopt},
      {"Google Calendar list failed (401 Unauthorized): ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(control_plane_failure_status(text), status) << text;
}

TEST(FailureStatus, ReadsBackEveryStatusTheFormatterWrites) {
  for (int status = 100; status <= 999; ++status) {
    const std::string text = status_failure_text("load (odd) failed (x)", status, " failed (200 OK): ");
    ASSERT_EQ(control_plane_failure_status(text), status) << text;
  }
}

}  // namespace
}  // namespace tarvik::desktop
