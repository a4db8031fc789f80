// The control plane's meeting completion records: the attempt a model is,
// the bodies byte for byte, the reply forms, and the failure message of an
// error body.

#include "desktop/meetings/completion/completion_records.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::desktop::meetings::completion {
namespace {

// The comparison is exact: a different case, a space at either end or a leading tilde already
// makes the model a primary attempt, as does an empty name.
TEST(NotesCompletionAttempt, OnlyTheExactFallbackModelIsTheFallback) {
  struct Case {
    std::string model;
    MeetingNotesCompletionAttempt attempt;
  };
  const Case cases[] = {
      {"deepseek/deepseek-v4-flash", MeetingNotesCompletionAttempt::fallback},
      {"DeepSeek/deepseek-v4-flash", MeetingNotesCompletionAttempt::primary},
      {" deepseek/deepseek-v4-flash", MeetingNotesCompletionAttempt::primary},
      {"deepseek/deepseek-v4-flash ", MeetingNotesCompletionAttempt::primary},
      {"~deepseek/deepseek-v4-flash", MeetingNotesCompletionAttempt::primary},
      {"z-ai/glm-5.3-flash", MeetingNotesCompletionAttempt::primary},
      {"", MeetingNotesCompletionAttempt::primary},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_completion_attempt_for_model(c.model), c.attempt) << c.model;
}

TEST(CompletionBodies, AreCompactWithTheContextAsOneEscapedString) {
  // Quotes, line breaks, tabs and backslashes have to come out escaped, while é stays as it is.
  // The expected bodies are raw strings, so their backslashes are really part of the JSON.
  const std::string context = "Line one said \"hi\".\n\nSecond paragraph\twith a tab\\ and é.";
  EXPECT_EQ(json::to_string(MeetingNotesCompletionRequest{context, MeetingNotesCompletionAttempt::fallback}),
            R"({"context":"Line one said \"hi\".\n\nSecond paragraph\twith a tab\\ and é.","attempt":"fallback"})");
  EXPECT_EQ(json::to_string(MeetingNotesCompletionRequest{"c", MeetingNotesCompletionAttempt::primary}),
            R"({"context":"c","attempt":"primary"})");
  // The spaces around the text survive, so the context is not trimmed on its way into the body.
  EXPECT_EQ(json::to_string(MeetingRollingSummaryCompletionRequest{"  kept  "}), R"({"context":"  kept  "})");
}

TEST(CompletionReply, IsReadInEitherKeyOrderOrAsTwoStrings) {
  // In an object the keys may come in either order, and an unknown one such as usage is ignored.
  // In an array the position decides: content first, then model. White space around the body does
  // no harm.
  const char* accepted[] = {
      R"({"content":"notes","model":"m-1"})",
      R"({"model":"m-1","content":"notes","usage":{"tokens":3}})",
      R"(["notes","m-1"])",
      " \n{\"content\":\"notes\",\"model\":\"m-1\"}\n ",
  };
  for (const char* body : accepted) {
    auto reply = read_meeting_completion_response(body);
    ASSERT_TRUE(reply) << body << ": " << reply.error().message;
    EXPECT_EQ(*reply, (MeetingNotesCompletionResponse{"notes", "m-1"})) << body;
  }
}

TEST(CompletionReply, RefusesEveryOtherShape) {
  struct Case {
    std::string body;
    std::string error_start;
  };
  // Null counts as a wrong type, not as a missing field. Arrays fail differently by length: one
  // element is reported as an invalid length, a third element as trailing characters.
  const Case cases[] = {
      {R"({"content":"notes"})", "missing field `model`"},
      {R"({"model":"m"})", "missing field `content`"},
      {R"({"content":"a","model":"m","content":"b"})", "duplicate field `content`"},
      {R"({"content":7,"model":"m"})", "invalid type"},
      {R"({"content":"a","model":null})", "invalid type"},
      {R"({"content":"a","model":"m"} trailing)", "trailing characters"},
      {R"(["notes"])", "invalid length 1, expected struct MeetingNotesCompletionResponse"},
      {R"(["notes","m",""])", "trailing characters"},
      {R"("notes")", "invalid type: string \"notes\", expected struct MeetingNotesCompletionResponse"},
      {"", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    auto reply = read_meeting_completion_response(c.body);
    ASSERT_FALSE(reply) << c.body;
    // Only the start is compared, so whatever detail follows in the message can differ between
    // cases.
    EXPECT_TRUE(reply.error().message.starts_with(c.error_start)) << c.body << ": " << reply.error().message;
  }
}

TEST(CompletionFailureMessage, IsTheStringErrorMemberElseTheWholeText) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Only a string under error at the top level of an object is taken out. An empty string still
  // counts, so the message is then empty and not the whole body. A nested object, a null, an array
  // or plain text comes back unchanged, including its final line break.
  const Case cases[] = {
      {R"({"error":"model overloaded","code":"busy","detail":{"retry":true}})", "model overloaded"},
      {R"({"detail":"x","error":""})", ""},
      {R"({"error":{"message":"nested"}})", R"({"error":{"message":"nested"}})"},
      {R"({"error":null})", R"({"error":null})"},
      {R"([{"error":"in an array"}])", R"([{"error":"in an array"}])"},
      {"upstream timed out\n", "upstream timed out\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(meeting_completion_failure_message(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace tarvik::desktop::meetings::completion
