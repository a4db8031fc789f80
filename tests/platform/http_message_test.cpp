#include "platform/http_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace tarvik::platform {
namespace {

using ::testing::ElementsAre;

TEST(HttpStatusText, GivesTheRegisteredReasonOrMarksTheCodeUnknown) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {511, "511 Network Authentication Required"},
      // Neighbours of registered codes and the ends of the range.
      {103, "103 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {512, "512 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {99, "99 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
}

TEST(HttpHeaders, LookUpWithoutCaseAndKeepEveryRepeatedValue) {
  HttpHeaders headers;
  headers.add("Set-Cookie", "a=1");
  headers.add("Content-Type", "application/json");
  headers.add("set-cookie", "b=2");
  EXPECT_EQ(headers.get("content-type"), "application/json");
  EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
  EXPECT_THAT(headers.get_all("Set-Cookie"), ElementsAre("a=1", "b=2"));
  EXPECT_EQ(headers.get("Content-Typ"), std::nullopt);
  EXPECT_TRUE(headers.get_all("X-Missing").empty());

  headers.remove("SET-cookie");
  EXPECT_TRUE(headers.get_all("Set-Cookie").empty());
  EXPECT_EQ(headers.entries().size(), 1u);
}

TEST(HttpRequest, AuthorizationAndContentTypeAreSetOnce) {
  auto request = HttpRequest::post("http://127.0.0.1/")
                     .bearer_auth("first")
                     .basic_auth("Aladdin", "open sesame")
                     .form({{"a", "b"}})
                     .json_text("{}");
  EXPECT_THAT(request.headers().get_all("Authorization"), ElementsAre("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
  EXPECT_THAT(request.headers().get_all("Content-Type"), ElementsAre("application/json"));
  EXPECT_EQ(request.body(), "{}");

  // A user without a password still gets the colon.
  EXPECT_EQ(HttpRequest::get("http://127.0.0.1/").basic_auth("user", std::nullopt).headers().get("authorization"),
            "Basic dXNlcjo=");
}

TEST(HttpRequest, BodyReplacesAnEarlierContentLength) {
  auto request = HttpRequest::post("http://127.0.0.1/").header("content-length", "0").json_text(R"({"a":1})");
  EXPECT_TRUE(request.headers().get_all("Content-Length").empty());
  EXPECT_EQ(request.body(), R"({"a":1})");
}

TEST(HttpRequest, QueryAndFormPairsKeepTheirOrderAndCannotAddPairs) {
  auto request = HttpRequest::get("http://127.0.0.1/").query({{"a", "1"}}).query({}).query({{"b", "x y"}, {"a", "&c=3"}});
  EXPECT_EQ(request.encoded_query(), "a=1&b=x+y&a=%26c%3D3");
  auto form = HttpRequest::post("http://127.0.0.1/").form({{"grant_type", "password"}, {"password", "p+ss w=rd&x"}});
  EXPECT_EQ(form.body(), "grant_type=password&password=p%2Bss+w%3Drd%26x");
  EXPECT_EQ(form.headers().get("Content-Type"), "application/x-www-form-urlencoded");
}

struct Sample {
  std::string id;
  std::uint32_t count = 0;
  static json::RecordSchema json_schema() {
    return json::record<Sample>("Sample").field("id", &Sample::id).field("count", &Sample::count);
  }
};

TEST(HttpResponse, TextRefusesInvalidUtf8ButBytesStayAvailable) {
  const HttpResponse valid(200, {}, "caf\xc3\xa9");
  ASSERT_TRUE(valid.text());
  EXPECT_EQ(*valid.text(), "caf\xc3\xa9");

  for (const std::string body : {"caf\xe9", "\xc3", "\xed\xa0\x80" /* a surrogate */}) {
    const HttpResponse invalid(200, {}, body);
    auto text = invalid.text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "error decoding response body");
    EXPECT_EQ(text.error().kind, ErrorKind::body);
    EXPECT_EQ(invalid.bytes(), body);
  }
}

TEST(HttpResponse, JsonReadsRecordsAndPassesTheCodecsTextOn) {
  auto read = HttpResponse(200, {}, R"({"id":"n1","count":3})").json<Sample>();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "n1");
  EXPECT_EQ(read->count, 3u);

  auto missing = HttpResponse(200, {}, R"({"id":"n1"})").json<Sample>();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `count` at line 1 column 11");
}

TEST(HttpResult, TryKeepsTheKindBetweenHttpResultsAndIntoResult) {
  const auto failing = []() -> HttpResult<int> { return make_http_error(ErrorKind::timeout, "operation timed out"); };
  const auto through_http = [&]() -> HttpResult<std::string> {
    const int n = TRY(failing());
    return std::to_string(n);
  };
  const auto through_result = [&]() -> Result<std::string> {
    const int n = TRY(failing());
    return std::to_string(n);
  };
  EXPECT_EQ(through_http().error().kind, ErrorKind::timeout);
  EXPECT_EQ(through_result().error(), make_error("operation timed out", ErrorKind::timeout));
  const Result<int> converted = HttpResult<int>(7);
  EXPECT_EQ(*converted, 7);
}

}  // namespace
}  // namespace tarvik::platform
