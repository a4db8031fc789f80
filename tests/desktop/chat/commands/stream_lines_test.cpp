// The stream's line splitter and its back-off, without a connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/chat/commands/stream.h"
#include "desktop/core/app/events.h"

namespace tarvik::desktop::chat {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Hands text buffers straight to the line splitter and compares the events it emits, the text it
// leaves and the last sequence number it reports; the back-off is stepped without any waiting.
// Buffer and number belong to the caller and are changed in place, so a second call goes on where
// the first stopped. This helper builds a patch in the very form the splitter writes, which lets
// the same string serve as input and as expected event.
std::string removed(int seq, const std::string& item = "i") {
  return R"({"type":"item_removed","seq":)" + std::to_string(seq) + R"(,"item_id":")" + item + R"("})";
}

std::vector<std::string> payloads(const RecordingEventSink& events) {
  std::vector<std::string> found;
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.event, "chat-patch");
    found.push_back(e.payload_json);
  }
  return found;
}

TEST(EmitChatPatchLines, EmitsCompleteLinesAndKeepsTheRest) {
  // In the second row, patches 2 and 3 are emitted, the last becomes 3 and the fragment {"ty waits
  // for more input. The fourth row emits 9 and then 2 but keeps 9: the number only rises, while
  // the lower patch still goes out.
  const struct {
    const char* name;
    std::string buffer;
    std::vector<std::string> emitted;
    std::string rest;
    std::int64_t last;
  } cases[] = {
      {"nothing complete", removed(4).substr(0, 10), {}, removed(4).substr(0, 10), 1},
      {"two lines and a fragment", removed(2) + "\n" + removed(3) + "\n{\"ty", {removed(2), removed(3)}, "{\"ty", 3},
      {"CR LF, blanks and white space", "\r\n \t\n" + removed(5) + "\r\n\n", {removed(5)}, "", 5},
      {"a lower seq is emitted, the last stays", removed(9) + "\n" + removed(2) + "\n", {removed(9), removed(2)}, "", 9},
      {"written again: type first, unknown keys gone",
       R"({"item_id":"x","junk":[1,{"a":2}],"seq":7,"type":"item_removed"})" "\n", {removed(7, "x")}, "", 7},
  };
  for (const auto& c : cases) {
    RecordingEventSink events;
    std::string buffer = c.buffer;
    // Starting below every seq in the table makes the first row telling: its last stays 1 because
    // the only patch is incomplete.
    std::int64_t last = 1;
    EXPECT_TRUE(emit_chat_patch_lines(events, buffer, last)) << c.name;
    EXPECT_THAT(payloads(events), ElementsAreArray(c.emitted)) << c.name;
    EXPECT_EQ(buffer, c.rest) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST(EmitChatPatchLines, ABadLineStopsThePassAndLeadsTheBuffer) {
  const struct {
    const char* name;
    std::string bad_line;
    std::string error_prefix;
  } cases[] = {
      {"not UTF-8", "{\"type\":\"item_removed\",\"seq\":9,\"item_id\":\"\xff\"}", "chat stream was not utf8: "},
      {"not JSON", "{oops", "invalid chat patch payload: "},
      {"unknown type", R"({"type":"mystery","seq":9})", "invalid chat patch payload: unknown variant `mystery`"},
      {"no seq", R"({"type":"item_removed","item_id":"i"})", "invalid chat patch payload: missing field `seq`"},
  };
  for (const auto& c : cases) {
    RecordingEventSink events;
    const std::string tail = c.bad_line + "\n" + removed(10) + "\n";
    std::string buffer = removed(1) + "\n" + removed(2) + "\n" + tail;
    std::int64_t last = 0;
    const Status outcome = emit_chat_patch_lines(events, buffer, last);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_THAT(outcome.error().message, ::testing::StartsWith(c.error_prefix)) << c.name;
    EXPECT_THAT(payloads(events), ElementsAre(removed(1), removed(2))) << c.name;
    EXPECT_EQ(buffer, tail) << c.name;
    // The bad line does not count, even where it carries a seq of 9.
    EXPECT_EQ(last, 2) << c.name;

    // Called again, it fails at once on the same line and emits nothing twice.
    EXPECT_FALSE(emit_chat_patch_lines(events, buffer, last)) << c.name;
    EXPECT_EQ(events.events().size(), 2u) << c.name;
  }
}

TEST(StreamBackoff, DoublesFromAQuarterSecondToFiveSecondsAndStartsOver) {
  StreamBackoff backoff;
  std::vector<platform::Clock::duration> waits;
  // Eight steps go past the cap: after 4 s doubling would give 8 s, but the wait stays at 5 s from
  // then on.
  for (int i = 0; i < 8; ++i) waits.push_back(backoff.next());
  EXPECT_THAT(waits, ElementsAre(250ms, 500ms, 1s, 2s, 4s, 5s, 5s, 5s));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 250ms);
}

}  // namespace
}  // namespace tarvik::desktop::chat
