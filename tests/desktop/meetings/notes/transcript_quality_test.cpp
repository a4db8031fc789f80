/*
 * Pins how transcript segments are judged before notes are made from them. Text is broken into
 * lower-cased tokens, which help decide whether a segment is left out and whether two segments are
 * one utterance heard twice. The prompt selection applies both checks, the visible list keeps
 * short replies that the prompt drops, and the signal grades a transcript as empty, sparse or
 * useful. Several cases sit right on a limit, with a partner just past it.
 */
#include "desktop/meetings/notes/transcript_quality.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::meetings::notes {
namespace {

using Reason = MeetingTranscriptPromptExclusionReason;
using Signal = MeetingTranscriptSignal;

// An empty time stands for an unknown one. The sequence matters in the echo cases whose times
// cannot be parsed, so those pass it explicitly.
MeetingCaptureTranscriptSegment segment(std::string source, std::string text, std::string started_at = "",
                                        std::string ended_at = "", std::uint64_t sequence = 1) {
  MeetingCaptureTranscriptSegment s;
  s.source = std::move(source);
  s.sequence = sequence;
  s.relative_path = "mic/000001.wav";
  s.started_at = std::move(started_at);
  s.ended_at = std::move(ended_at);
  s.text = std::move(text);
  return s;
}

std::string at(std::string clock) { return "2025-01-01T" + clock + "+00:00"; }

// Marks inside a word vanish without splitting it, so "re-run" becomes one token, and a word made
// only of marks gives none. The Japanese sentence has no blanks to split at and stays one token.
// In the Greek word the first sigma becomes σ and the last ς.
TEST(TranscriptTokens, KeepLettersAndDigitsOfEveryScriptLowerCased) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(transcript_text_tokens("Let's re-run Q3!"), (Tokens{"lets", "rerun", "q3"}));
  EXPECT_EQ(transcript_text_tokens("Café ÉTÉ"), (Tokens{"café", "été"}));
  EXPECT_EQ(transcript_text_tokens("Привет, МИР"), (Tokens{"привет", "мир"}));
  EXPECT_EQ(transcript_text_tokens("会議を始めます。"), (Tokens{"会議を始めます"}));
  // The full mapping, not a character-by-character one.
  EXPECT_EQ(transcript_text_tokens("STRASSE ΣΟΦΟΣ"), (Tokens{"strasse", "σοφος"}));
  // Words split at every White_Space character, the no-break space included.
  EXPECT_EQ(transcript_text_tokens("one\u00a0two\u3000three -- ..."), (Tokens{"one", "two", "three"}));
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores. An empty reason means the text stays in the prompt.
struct ReasonCase {
  const char* name;
  const char* text;
  std::optional<Reason> reason;
};

class TranscriptExclusionReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(TranscriptExclusionReason, FirstMatchWins) {
  EXPECT_EQ(prompt_exclusion_reason(GetParam().text), GetParam().reason);
}

// Many cases are best read in pairs. "okay" goes and "hello" stays; "yeah sure" goes, but "ok 42"
// stays because of its digit. Two short words go, three stay, and five go again when none of them
// carries content. Ten tokens of repeated "thank you" go, while nine stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptExclusionReason,
    ::testing::Values(ReasonCase{"empty", "", Reason::empty_text}, ReasonCase{"blanks", "  \u00a0 ", Reason::empty_text},
                      ReasonCase{"dots", "...", Reason::punctuation_only},
                      ReasonCase{"marks", "?!", Reason::punctuation_only},
                      ReasonCase{"cjk_punctuation", "。、！", Reason::punctuation_only},
                      ReasonCase{"ok", "ok", Reason::low_signal}, ReasonCase{"okay", "okay", Reason::low_signal},
                      ReasonCase{"yeah_sure", "yeah sure", Reason::low_signal},
                      ReasonCase{"hello", "hello", std::nullopt}, ReasonCase{"ok_42", "ok 42", std::nullopt},
                      ReasonCase{"q3", "q3", std::nullopt}, ReasonCase{"three_short", "yeah ok sure", std::nullopt},
                      ReasonCase{"five_short", "yeah ok sure yes um", Reason::low_signal},
                      ReasonCase{"with_content", "yeah ok sure right", std::nullopt},
                      ReasonCase{"thank_you_five_times", "thank you thank you thank you thank you thank you",
                                 Reason::low_signal},
                      ReasonCase{"nine_tokens", "thank you thank you thank you thank you thank", std::nullopt},
                      // Characters, not bytes: "да" is two short letters, "привет" six.
                      ReasonCase{"cyrillic_short", "да", Reason::low_signal},
                      ReasonCase{"cyrillic_word", "привет", std::nullopt},
                      ReasonCase{"cyrillic_sentence", "Давайте обсудим бюджет", std::nullopt},
                      ReasonCase{"japanese", "予算について話しましょう", std::nullopt},
                      ReasonCase{"arabic_indic_digit", "٣", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The segments share 3500 ms, from 10:00:00.500 to 10:00:04.000, well over half of the shorter
// one's 3700 ms, and their tokens are equal despite the capital and the exclamation mark.
TEST(TranscriptEchoes, MicrophoneCopyOfOverlappingSpeechIsDropped) {
  const std::vector segments{
      segment("microphone", "Let's ship it today", at("10:00:00.000"), at("10:00:04.000")),
      segment("system_audio", "let's ship it today!", at("10:00:00.500"), at("10:00:04.200")),
  };
  EXPECT_EQ(transcript_echo_duplicate_indices(segments), (std::set<std::size_t>{0}));
  const auto selection = meeting_transcript_prompt_selection(segments);
  ASSERT_EQ(selection.selected.size(), 1u);
  // The selection holds pointers to the caller's segments, so the vector must outlive it and must
  // not be reallocated meanwhile.
  EXPECT_EQ(selection.selected[0], &segments[1]);
  EXPECT_EQ(selection.excluded_count_for(Reason::echo_duplicate), 1u);
  EXPECT_EQ(selection.excluded[0].reason, Reason::echo_duplicate);
  EXPECT_EQ(selection.excluded[0].started_at, at("10:00:00.000"));
}

struct EchoCase {
  const char* name;
  MeetingCaptureTranscriptSegment first;
  MeetingCaptureTranscriptSegment second;
  std::set<std::size_t> dropped;
};

class TranscriptEchoTable : public ::testing::TestWithParam<EchoCase> {};

TEST_P(TranscriptEchoTable, ComparesSourcesTimesAndWords) {
  EXPECT_EQ(transcript_echo_duplicate_indices({GetParam().first, GetParam().second}), GetParam().dropped);
}

const std::string words = "the budget review";

// With both ends known, the overlap must reach 1500 ms as well as half of the shorter segment:
// 1499 ms fails even though it covers the whole microphone segment. Without ends the starts may
// lie up to 2000 ms apart, and with unreadable times equal sequence numbers decide. Between
// microphone and system audio the microphone copy goes whatever the order; between the other two
// sources the later entry goes. Tokens must match exactly, so "review" and "reviews" differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptEchoTable,
    ::testing::Values(
        // Overlap 1500 ms of a 1500 ms segment: exactly the minimum.
        EchoCase{"overlap_1500", segment("microphone", words, at("10:00:00.000"), at("10:00:01.500")),
                 segment("system_audio", words, at("10:00:00.000"), at("10:00:03.000")), {0}},
        EchoCase{"overlap_1499", segment("microphone", words, at("10:00:00.000"), at("10:00:01.499")),
                 segment("system_audio", words, at("10:00:00.000"), at("10:00:03.000")), {}},
        // Overlap 2 s but less than half of the shorter 5 s.
        EchoCase{"overlap_below_half", segment("microphone", words, at("10:00:00"), at("10:00:05")),
                 segment("system_audio", words, at("10:00:03"), at("10:00:08.5")), {}},
        EchoCase{"no_end_2000_apart", segment("microphone", words, at("10:00:00")),
                 segment("system_audio", words, at("10:00:02")), {0}},
        EchoCase{"no_end_2001_apart", segment("microphone", words, at("10:00:00")),
                 segment("system_audio", words, at("10:00:02.001")), {}},
        EchoCase{"unparseable_times_same_sequence", segment("microphone", words, "soon", "", 4),
                 segment("system_audio", words, "later", "", 4), {0}},
        EchoCase{"unparseable_times_other_sequence", segment("microphone", words, "soon", "", 4),
                 segment("system_audio", words, "soon", "", 5), {}},
        EchoCase{"same_source", segment("microphone", words, at("10:00:00")),
                 segment("microphone", words, at("10:00:00")), {}},
        EchoCase{"other_sources_keep_the_earlier", segment("phone", words, at("10:00:00")),
                 segment("room", words, at("10:00:00")), {1}},
        EchoCase{"system_first_survives", segment("system_audio", words, at("10:00:00")),
                 segment("microphone", words, at("10:00:00")), {1}},
        EchoCase{"other_words", segment("microphone", words, at("10:00:00")),
                 segment("system_audio", "the budget reviews", at("10:00:00")), {}},
        EchoCase{"no_tokens", segment("microphone", "...", at("10:00:00")),
                 segment("system_audio", "...", at("10:00:00")), {}},
        EchoCase{"unicode_words_compared_lower_cased", segment("microphone", "Бюджет утверждён", at("10:00:00")),
                 segment("system_audio", "бюджет УТВЕРЖДЁН.", at("10:00:01")), {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptSignal, EmptySparseAndUseful) {
  EXPECT_EQ(meeting_transcript_signal({}), Signal::empty);
  EXPECT_EQ(meeting_transcript_signal({segment("microphone", "  "), segment("microphone", "...")}), Signal::empty);
  // Tokens, but nothing selected.
  EXPECT_EQ(meeting_transcript_signal({segment("microphone", "ok"), segment("microphone", "yeah")}), Signal::sparse);
  // Selected segments with 20 tokens, only three distinct content words.
  const std::vector repetitive{segment("microphone", "budget review budget review budget review budget review"),
                               segment("microphone", "timeline timeline and the and the"),
                               segment("microphone", "and the and the and the")};
  // The tokens add up as 8 + 6 + 6, and the content words are budget, review and timeline, so
  // length gained by repetition does not make a transcript useful.
  EXPECT_EQ(signal_for_prompt_segments({&repetitive[0], &repetitive[1], &repetitive[2]}), Signal::sparse);
  // These two segments hold 8 + 7 = 15 tokens, fewer than the repetitive ones, yet grade higher
  // with more distinct words.
  EXPECT_EQ(meeting_transcript_signal({segment("microphone", "We agreed the budget for the launch campaign"),
                                       segment("system_audio", "Maria will draft the contract before Friday")}),
            Signal::useful);
}

TEST(TranscriptSignal, MeetingsInOtherScriptsAreNotEmpty) {
  EXPECT_EQ(meeting_transcript_signal({segment("microphone", "Мы утвердили бюджет на запуск кампании"),
                                       segment("system_audio", "Мария подготовит договор до пятницы")}),
            Signal::useful);
  // Each Japanese sentence is a single token, so the two segments give two tokens in all. The
  // check asks only that they are not taken for an empty transcript.
  EXPECT_NE(meeting_transcript_signal({segment("microphone", "予算を承認しました。"),
                                       segment("system_audio", "金曜日までに契約書を作成します。")}),
            Signal::empty);
}

TEST(TranscriptSignal, SignalOfTheSelectionCountsTokensOfTheGivenSegments) {
  const std::vector segments{segment("microphone", "alpha bravo charlie delta echo")};
  EXPECT_EQ(signal_for_prompt_segments({}), Signal::empty);
  EXPECT_EQ(signal_for_prompt_segments({&segments[0]}), Signal::useful);
}

// The two "ok" segments start together, so the microphone copy goes as an echo, while the other
// stays although the prompt would drop it as low signal. The blank and the "?!" segments hold no
// tokens and go, which leaves two of the five, in their original order.
TEST(TranscriptVisibleSegments, KeepLowSignalButDropEchoesAndEmptyText) {
  std::vector segments{
      segment("microphone", "ok", at("10:00:00")),
      segment("system_audio", "ok", at("10:00:00")),
      segment("microphone", "   "),
      segment("microphone", "?!"),
      segment("microphone", "Привет всем"),
  };
  const auto visible = meeting_transcript_visible_segments(segments);
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].source, "system_audio");
  EXPECT_EQ(visible[1].text, "Привет всем");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
