/*
 * Decides which transcript segments are worth putting in a prompt and how strong the transcript is
 * as a whole. Texts are split into lowercase tokens, and counts of long or numeric tokens drive
 * both the per-segment filter and the overall signal. Separately, segments with the same words,
 * different sources and agreeing times are treated as one utterance captured twice, and one copy
 * is dropped. The prompt selection applies both filters, the signal is computed from what it
 * leaves, and the visible transcript uses a milder mix of the two.
 */
#include "desktop/meetings/notes/transcript_quality.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/notes/unicode_text.h"

namespace tarvik::desktop::meetings::notes {

namespace {

using Reason = MeetingTranscriptPromptExclusionReason;
using Segment = MeetingCaptureTranscriptSegment;

// Tokens up to this length count as filler unless they hold a digit: "plan" does not count as
// content, "plans" and "q3" do.
constexpr std::size_t short_token_characters = 4;
constexpr std::int64_t min_echo_overlap_ms = 1500;
// Applies when at least one of the two segments lacks a usable end time, so that no overlap can be
// measured.
constexpr std::int64_t max_echo_start_gap_ms = 2000;

bool contains_digit(std::string_view token) {
  return unicode::any_character(token, [](char32_t c) { return unicode::is_digit(c); });
}

bool is_content_token(std::string_view token) {
  // The length is in characters, not bytes: "über" takes five bytes in UTF-8 but is four
  // characters long, so it stays a short token.
  return unicode::character_count(token) > short_token_characters || contains_digit(token);
}

std::size_t distinct_content_tokens(const std::vector<std::string>& tokens) {
  // The views point into `tokens`, which outlives this local set.
  std::unordered_set<std::string_view> distinct;
  for (const std::string& token : tokens)
    if (is_content_token(token)) distinct.insert(token);
  return distinct.size();
}

std::optional<std::int64_t> epoch_milliseconds(std::string_view text) {
  const std::optional<Timestamp> instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return unix_seconds(*instant) * 1000 +
         std::chrono::duration_cast<std::chrono::milliseconds>(instant->subsecond()).count();
}

bool echo_times_agree(const TranscriptEchoFingerprint& a, const TranscriptEchoFingerprint& b) {
  // Without both start times there is nothing to measure, so equal sequence numbers stand in for
  // agreement.
  if (!a.started_at_ms || !b.started_at_ms) return a.sequence == b.sequence;
  const bool intervals = a.ended_at_ms && b.ended_at_ms && *a.ended_at_ms - *a.started_at_ms > 0 &&
                         *b.ended_at_ms - *b.started_at_ms > 0;
  if (!intervals) return std::llabs(*a.started_at_ms - *b.started_at_ms) <= max_echo_start_gap_ms;
  // Segments at 10-14 s and 12-18 s overlap by 2000 ms, half of the shorter one's 4000 ms, and
  // agree. Both limits must hold: with two valid intervals, a segment under 1.5 s can't reach the
  // minimum overlap, so short replies repeated on two sources are both kept.
  const std::int64_t overlap =
      std::min(*a.ended_at_ms, *b.ended_at_ms) - std::max(*a.started_at_ms, *b.started_at_ms);
  const std::int64_t shorter = std::min(*a.ended_at_ms - *a.started_at_ms, *b.ended_at_ms - *b.started_at_ms);
  return overlap > 0 && overlap >= min_echo_overlap_ms &&
         static_cast<double>(overlap) / static_cast<double>(shorter) >= 0.5;
}

bool is_echo_pair(const TranscriptEchoFingerprint& a, const TranscriptEchoFingerprint& b) {
  return a.source != b.source && !a.normalized_text.empty() && !b.normalized_text.empty() &&
         echo_times_agree(a, b) && a.normalized_text == b.normalized_text;
}

// Ranks the copies of an echo. Sources with other names share the lowest rank, so between two of
// them the order in the transcript decides.
int source_priority(std::string_view source) {
  if (source == "system_audio") return 2;
  if (source == "microphone") return 1;
  return 0;
}

}  // namespace

std::size_t MeetingTranscriptPromptSelection::excluded_count_for(Reason reason) const {
  return static_cast<std::size_t>(std::ranges::count(excluded, reason, &MeetingTranscriptPromptExcludedSegment::reason));
}

std::vector<std::string> transcript_text_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::string_view word : unicode::split_on_white_space(text)) {
    std::string kept;
    for (std::size_t at = 0; at < word.size();) {
      const unicode::Character c = unicode::character_at(word, at);
      // Punctuation inside a word is removed without splitting it: "it's" gives "its" and "10:30"
      // gives "1030". A word made of punctuation alone gives no token.
      if (unicode::is_letter_or_digit(c.code_point)) kept.append(c.bytes);
      at += c.bytes.size();
    }
    if (!kept.empty()) tokens.push_back(unicode::lowercase(kept));
  }
  return tokens;
}

// Up to two tokens are low signal when none is content, as in "okay". Three or four short tokens
// are kept, since "we can go" may matter; five or more are not. With some content, only long
// repetitive text is caught: 10 tokens with 2 distinct content tokens are low signal (5 * 2 <=
// 10), with 3 they are not.
bool transcript_segment_is_low_signal(const std::vector<std::string>& tokens) {
  const std::size_t total = tokens.size();
  if (total == 0) return false;
  const std::size_t distinct_content = distinct_content_tokens(tokens);
  if (total <= 2) return distinct_content == 0;
  if (distinct_content == 0) return total >= 5;
  return total >= 10 && 5 * distinct_content <= total;
}

std::optional<Reason> prompt_exclusion_reason(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return Reason::empty_text;
  // This has to come before the token test, because transcript_segment_is_low_signal returns false
  // for an empty list and "..." would otherwise pass as usable.
  if (!unicode::any_character(trimmed, [](char32_t c) { return unicode::is_letter_or_digit(c); }))
    return Reason::punctuation_only;
  const std::vector<std::string> tokens = transcript_text_tokens(trimmed);
  if (!tokens.empty() && transcript_segment_is_low_signal(tokens)) return Reason::low_signal;
  return std::nullopt;
}

TranscriptEchoFingerprint TranscriptEchoFingerprint::from_segment(const Segment& segment) {
  std::string normalized;
  // Joining the tokens with single spaces makes "Hello, world!" and "hello world" compare equal,
  // so differences in case and punctuation don't hide an echo.
  for (const std::string& token : transcript_text_tokens(segment.text)) {
    if (!normalized.empty()) normalized += ' ';
    normalized += token;
  }
  return {.started_at_ms = epoch_milliseconds(segment.started_at),
          .ended_at_ms = epoch_milliseconds(segment.ended_at),
          .source = segment.source,
          .normalized_text = std::move(normalized),
          .sequence = segment.sequence};
}

std::set<std::size_t> transcript_echo_duplicate_indices(const std::vector<Segment>& segments) {
  std::vector<TranscriptEchoFingerprint> fingerprints;
  fingerprints.reserve(segments.size());
  for (const Segment& segment : segments) fingerprints.push_back(TranscriptEchoFingerprint::from_segment(segment));

  // Only segments with the same words can echo each other: pairs are looked
  // for within those groups, in transcript order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> same_words;
  // The map's keys are views into the fingerprints' strings, so that vector must not grow or
  // change from here on. Indices are added in ascending order, which makes j the earlier segment
  // of a pair below.
  for (std::size_t i = 0; i < fingerprints.size(); ++i)
    if (!fingerprints[i].normalized_text.empty()) same_words[fingerprints[i].normalized_text].push_back(i);
  std::set<std::size_t> dropped;
  for (const auto& [words, group] : same_words) {
    for (std::size_t a = 0; a < group.size(); ++a) {
      for (std::size_t b = a + 1; b < group.size(); ++b) {
        const std::size_t j = group[a], k = group[b];
        // Pairs are compared even if one side has already been dropped, so the result doesn't
        // depend on the order in which groups or pairs are visited.
        if (!is_echo_pair(fingerprints[j], fingerprints[k])) continue;
        // The copy from the better source survives; at a tie the earlier one.
        dropped.insert(source_priority(fingerprints[j].source) >= source_priority(fingerprints[k].source) ? k : j);
      }
    }
  }
  return dropped;
}

// The selected entries point into `segments`: the caller's vector must outlive the selection and
// must not be resized meanwhile. Excluded entries carry the reason and where the segment came
// from, but not its text.
MeetingTranscriptPromptSelection meeting_transcript_prompt_selection(const std::vector<Segment>& segments) {
  const std::set<std::size_t> echoes = transcript_echo_duplicate_indices(segments);
  MeetingTranscriptPromptSelection selection;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    std::optional<Reason> reason = prompt_exclusion_reason(segment.text);
    // The text's own reason wins, so a low-signal segment that is also an echo is counted as low
    // signal and each excluded segment has a single reason.
    if (!reason && echoes.contains(i)) reason = Reason::echo_duplicate;
    if (!reason) {
      selection.selected.push_back(&segment);
      continue;
    }
    selection.excluded.push_back({.source = segment.source,
                                  .relative_path = segment.relative_path,
                                  .started_at = segment.started_at,
                                  .ended_at = segment.ended_at,
                                  .sequence = segment.sequence,
                                  .reason = *reason});
  }
  return selection;
}

MeetingTranscriptSignal signal_for_prompt_segments(const std::vector<const Segment*>& segments) {
  std::vector<std::string> tokens;
  for (const Segment* segment : segments)
    for (std::string& token : transcript_text_tokens(segment->text)) tokens.push_back(std::move(token));

  const std::size_t total = tokens.size();
  if (total == 0) return MeetingTranscriptSignal::empty;
  const std::size_t content =
      static_cast<std::size_t>(std::ranges::count_if(tokens, [](const std::string& t) { return is_content_token(t); }));
  const std::size_t distinct = std::unordered_set<std::string_view>(tokens.begin(), tokens.end()).size();
  const std::size_t distinct_content = distinct_content_tokens(tokens);
  // The first three tests catch too little material, the last two repetition. Four long words said
  // once plus one short word said 16 times pass the first four tests, but 20 tokens with 5
  // distinct ones meet total >= 4 * distinct and are sparse.
  const bool sparse = total < 5 || content < 4 || distinct_content < 4 ||
                      (content >= 8 && content >= 3 * distinct_content) || (total >= 12 && total >= 4 * distinct);
  return sparse ? MeetingTranscriptSignal::sparse : MeetingTranscriptSignal::useful;
}

MeetingTranscriptSignal meeting_transcript_signal(const std::vector<Segment>& segments) {
  const bool any_token =
      std::ranges::any_of(segments, [](const Segment& s) { return !transcript_text_tokens(s.text).empty(); });
  if (!any_token) return MeetingTranscriptSignal::empty;
  const MeetingTranscriptPromptSelection selection = meeting_transcript_prompt_selection(segments);
  // Speech was found but none of it is usable, for example a lone "okay". Passing the empty
  // selection on would give `empty`, for which validate_meeting_capture_notes accepts any notes;
  // `sparse` still demands a real summary.
  if (selection.selected.empty()) return MeetingTranscriptSignal::sparse;
  return signal_for_prompt_segments(selection.selected);
}

std::vector<Segment> meeting_transcript_visible_segments(std::vector<Segment> segments) {
  // Echoes must be found before the loop, which moves segments out of the vector.
  const std::set<std::size_t> echoes = transcript_echo_duplicate_indices(segments);
  std::vector<Segment> visible;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::optional<Reason> reason = prompt_exclusion_reason(segments[i].text);
    // Low-signal lines are left out of prompts but stay visible here, unless they are echoes;
    // empty and punctuation-only ones are dropped in both places.
    if ((!reason || *reason == Reason::low_signal) && !echoes.contains(i)) visible.push_back(std::move(segments[i]));
  }
  return visible;
}

}  // namespace tarvik::desktop::meetings
