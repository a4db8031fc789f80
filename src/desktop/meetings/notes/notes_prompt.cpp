/*
 * Builds the text prompt for the final notes and fits it to a token budget.
 * notes_prompt_within_budget first writes the prompt with every segment; only if its estimate is
 * too high does it start again from a prefix with a budget note and pass the tokens left to the
 * line selection. The selection favours the newest lines, then samples earlier ones, and cuts
 * single lines that are too long. Sizes are estimates made from the text alone, so prefix, lines
 * and whole prompt must be measured with the same function.
 */
#include "desktop/meetings/notes/notes_prompt.h"

#include <algorithm>
#include <ranges>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/notes/unicode_text.h"

namespace tarvik::desktop::meetings::notes {

namespace {

constexpr std::uint64_t chars_per_token = 3;
// Added to the fixed cost of a line about to be cut, so that the first try aims somewhat below the
// cap.
constexpr std::uint64_t line_cut_safety_tokens = 8;
// The share the newest lines may use before earlier ones are sampled.
constexpr std::uint64_t newest_lines_share_percent = 60;

std::string_view signal_rule(MeetingTranscriptSignal signal) {
  switch (signal) {
    case MeetingTranscriptSignal::empty:
      return "- The transcript is empty; return a concise no-speech summary and leave unsupported arrays empty.";
    case MeetingTranscriptSignal::sparse:
      return "- The transcript appears sparse or low-signal. If it cannot support operational notes, say that plainly "
             "in summary and leave unsupported arrays empty.";
    case MeetingTranscriptSignal::useful:
      return "- The transcript has usable meeting content. Return a contentful summary plus at least one visible "
             "operational detail.";
  }
  // Reached only for a value outside the cases above; the prompt then has an empty line in place
  // of the rule.
  return {};
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

bool includes_rolling_summary(const std::optional<MeetingCaptureRollingSummary>& rolling_summary) {
  // A summary without recoverable detail counts as none. The prefix and the
  // rolling_summary_included flag both ask here, so they agree.
  return rolling_summary && summary_has_recoverable_detail(*rolling_summary);
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// A heading and "- {}" for each non-blank entry, only when there is one.
void append_text_list(std::string& out, std::string_view heading, const std::vector<std::string>& entries) {
  // all_of is true for an empty list, so that case also returns without a heading.
  if (std::ranges::all_of(entries, is_blank)) return;
  append_line(out, heading);
  for (const std::string& entry : entries)
    if (!is_blank(entry)) append_line(out, "- " + entry);
}

void append_key_points(std::string& out, const std::vector<MeetingCaptureNotesItem>& key_points) {
  const bool any_visible = std::ranges::any_of(key_points, [](const MeetingCaptureNotesItem& point) {
    return !is_blank(point.text) || !std::ranges::all_of(point.children, is_blank);
  });
  if (!any_visible) return;
  append_line(out, "Key points:");
  // A point without text is left out with its children, even though they
  // made the heading appear.
  for (const MeetingCaptureNotesItem& point : key_points) {
    if (is_blank(point.text)) continue;
    append_line(out, "- " + point.text);
    for (const std::string& child : point.children)
      if (!is_blank(child)) append_line(out, "  - " + child);
  }
}

void append_rolling_briefing(std::string& out, const MeetingCaptureRollingSummary& summary) {
  append_line(out, "Provisional rolling briefing context:");
  append_line(out, "- Use this as context for continuity, but ground final notes in the transcript segments below.");
  append_line(out, "Summary: " + summary.summary);
  append_key_points(out, summary.key_points);
  append_text_list(out, "Risks:", summary.risks);
  append_text_list(out, "Open questions:", summary.open_questions);
  out += '\n';
}

// The text's first `count` characters (code points).
std::string_view first_characters(std::string_view text, std::size_t count) {
  // Whole characters are counted but their bytes are summed, so the cut cannot fall inside a
  // multi-byte character: the first 2 characters of "né!" take 3 bytes.
  std::size_t bytes = 0;
  for (const unicode::Character& c : unicode::characters(text)) {
    if (count-- == 0) break;
    bytes += c.bytes.size();
  }
  return text.substr(0, bytes);
}

std::string_view trim_end_white_space(std::string_view text) {
  // Marks the end of the last character that is not white space. It stays 0 for text made only of
  // white space, which gives an empty view.
  std::size_t keep = 0;
  std::size_t bytes = 0;
  for (const unicode::Character& c : unicode::characters(text)) {
    bytes += c.bytes.size();
    if (!unicode::is_white_space(c.code_point)) keep = bytes;
  }
  return text.substr(0, keep);
}

std::string cut_text(std::string_view text, std::uint64_t allowance) {
  // The marker's size comes out of the allowance. If the allowance is no larger than the marker,
  // none of the text is kept and the result is the marker alone, which can exceed the allowance;
  // the caller therefore measures the finished line again.
  const std::uint64_t kept = allowance > notes_line_cut_marker.size() ? allowance - notes_line_cut_marker.size() : 0;
  std::string out(trim_end_white_space(first_characters(text, kept)));
  out += notes_line_cut_marker;
  return out;
}

// Plain unsigned subtraction would wrap to a huge budget when b is larger.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::uint64_t estimate_meeting_notes_prompt_tokens(std::string_view text) {
  const std::uint64_t characters = unicode::character_count(text);
  const std::uint64_t words = unicode::split_on_white_space(text).size();
  // Characters are divided by three and rounded up, but the word count wins when words are very
  // short: "a b c d" has 7 characters, giving 3, and 4 words, so the estimate is 4.
  return std::max((characters + chars_per_token - 1) / chars_per_token, words);
}

std::string meeting_notes_transcript_line(const MeetingCaptureTranscriptSegment& segment, std::string_view text) {
  // The text is passed apart from the segment so that the same layout serves full, cut and empty
  // lines. The line break is part of the line and so of its estimate.
  return fmt::format("- [{} - {}] {}: {}\n", segment.started_at, segment.ended_at,
                     segment.speaker_label ? std::string_view(*segment.speaker_label) : unknown_speaker_label, text);
}

std::string meeting_notes_prompt_prefix(const MeetingCaptureTranscriptionTarget& target, MeetingTranscriptSignal signal,
                                        const std::optional<MeetingCaptureRollingSummary>& rolling_summary,
                                        std::optional<std::string_view> budget_note) {
  std::string out;
  append_line(out, "Meeting ID: " + target.meeting_id);
  append_line(out, "Capture ID: " + target.capture_id);
  out += '\n';
  append_line(out, "Generation rules:");
  append_line(out, signal_rule(signal));
  // The quoted sentence is the same as default_meeting_notes_summary, so a change to one calls for
  // a change to the other.
  append_line(out, "- Never return a generic summary such as \"Tarvik generated meeting notes from the transcript.\"");
  append_line(out, "- For every object in `sections`, include `section_kind` as one of `general`, `key_points`, or "
                   "`task_list`.");
  append_line(out, "- Put actionable follow-ups in `follow_ups`; if a task recap section is included, mark it "
                   "`section_kind: \"task_list\"` so it is not duplicated in visible summary sections.");
  out += '\n';
  if (budget_note) {
    append_line(out, "Input budget note:");
    append_line(out, *budget_note);
    out += '\n';
  }
  if (includes_rolling_summary(rolling_summary)) append_rolling_briefing(out, *rolling_summary);
  // This heading has to stay last, as callers append transcript lines directly after the prefix.
  append_line(out, "Transcript segments:");
  return out;
}

std::optional<BudgetedMeetingNotesSegment> budgeted_meeting_notes_segment(
    std::size_t index, const MeetingCaptureTranscriptSegment& segment, std::uint64_t budget) {
  // Applies even to a short line that would fit in what is left.
  if (budget < min_notes_line_budget_tokens) return std::nullopt;
  // Keeps one long line from using up a large budget.
  const std::uint64_t cap = std::min(budget, max_notes_line_budget_tokens);
  std::string line = meeting_notes_transcript_line(segment, segment.text);
  if (const std::uint64_t estimate = estimate_meeting_notes_prompt_tokens(line); estimate <= cap)
    return BudgetedMeetingNotesSegment{std::move(line), index, estimate, false};
  const std::uint64_t overhead =
      estimate_meeting_notes_prompt_tokens(meeting_notes_transcript_line(segment, "")) + line_cut_safety_tokens;
  // Also guards the subtraction below, which would wrap if the overhead were larger than the cap.
  if (cap <= overhead) return std::nullopt;
  // Each try that still does not fit loses a quarter of its characters.
  for (std::uint64_t allowance = (cap - overhead) * chars_per_token; allowance > 0; allowance = allowance * 3 / 4) {
    // With a cap of 100 and an overhead of 30 the allowances run 210, 157, 117 and so on down to
    // 0. Retries matter for texts of short words, where the word count outweighs the character
    // count. If the text is within the allowance, the line is the full one already found too big,
    // so it fails again and a smaller allowance follows; a line returned from here has therefore
    // been cut.
    const bool longer = unicode::character_count(segment.text) > allowance;
    line = meeting_notes_transcript_line(segment, longer ? cut_text(segment.text, allowance) : segment.text);
    if (const std::uint64_t estimate = estimate_meeting_notes_prompt_tokens(line); estimate <= cap)
      return BudgetedMeetingNotesSegment{std::move(line), index, estimate, true};
  }
  return std::nullopt;
}

std::string notes_prompt_from_segments(const MeetingCaptureTranscriptionTarget& target,
                                       const std::vector<const MeetingCaptureTranscriptSegment*>& segments,
                                       MeetingTranscriptSignal signal,
                                       const std::optional<MeetingCaptureRollingSummary>& rolling_summary) {
  std::string prompt = meeting_notes_prompt_prefix(target, signal, rolling_summary, std::nullopt);
  for (const MeetingCaptureTranscriptSegment* segment : segments)
    prompt += meeting_notes_transcript_line(*segment, segment->text);
  return prompt;
}

std::vector<BudgetedMeetingNotesSegment> select_budgeted_meeting_notes_segments(
    const std::vector<const MeetingCaptureTranscriptSegment*>& segments, std::uint64_t remaining) {
  std::vector<BudgetedMeetingNotesSegment> kept;
  if (segments.empty()) return kept;
  // Kept for the last resort below, after `remaining` may have been spent.
  const std::uint64_t all_remaining = remaining;
  std::set<std::size_t> chosen;
  const auto keep = [&](BudgetedMeetingNotesSegment line) {
    chosen.insert(line.index);
    kept.push_back(std::move(line));
  };
  if (remaining >= min_notes_line_budget_tokens) {
    // With 1000 tokens remaining the newest lines get 600. The minimum raises a share too small
    // for even one line, and the outer min keeps the share within what remains.
    std::uint64_t tail = std::min(remaining, std::max(min_notes_line_budget_tokens,
                                                      remaining * newest_lines_share_percent / 100));
    for (std::size_t i = segments.size(); i-- > 0 && tail >= min_notes_line_budget_tokens;) {
      std::optional<BudgetedMeetingNotesSegment> line = budgeted_meeting_notes_segment(i, *segments[i], tail);
      // A line that cannot fit is passed over rather than ending the walk, so an older, shorter
      // one may still use the space. The skipped line stays unchosen and can be sampled below with
      // a larger budget.
      if (!line) continue;
      // Both budgets pay for the line. As tail starts no higher than remaining and both fall by
      // the same amount, a line that fits tail also fits remaining.
      tail = saturating_sub(tail, line->estimated_tokens);
      remaining = saturating_sub(remaining, line->estimated_tokens);
      keep(std::move(*line));
    }
    std::vector<std::size_t> earlier;
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (!chosen.contains(i)) earlier.push_back(i);
    const std::size_t samples = std::min(earlier.size(), max_sampled_earlier_notes_lines);
    for (std::size_t k = 0; k < samples && remaining >= min_notes_line_budget_tokens; ++k) {
      // Spreads the picks evenly: 4 samples from 10 earlier lines take positions 0, 2, 5 and 7.
      // There are never more samples than lines, so no position repeats or runs past the end, and
      // with 0 samples the division is not reached.
      const std::size_t i = earlier[k * earlier.size() / samples];
      std::optional<BudgetedMeetingNotesSegment> line = budgeted_meeting_notes_segment(i, *segments[i], remaining);
      if (!line) continue;
      remaining = saturating_sub(remaining, line->estimated_tokens);
      keep(std::move(*line));
    }
  }
  // When neither pass kept a line, the newest segment is tried once more with the whole budget,
  // since its share may have been too small to hold even a cut line. The result can still be
  // empty.
  if (kept.empty()) {
    const std::size_t last = segments.size() - 1;
    if (std::optional<BudgetedMeetingNotesSegment> line =
            budgeted_meeting_notes_segment(last, *segments[last], all_remaining))
      kept.push_back(std::move(*line));
  }
  // Lines were gathered newest first and then by sample; sorting by index puts them back in
  // transcript order.
  std::ranges::sort(kept, {}, &BudgetedMeetingNotesSegment::index);
  return kept;
}

MeetingNotesBudgetedPrompt notes_prompt_within_budget(
    const MeetingCaptureTranscriptionTarget& target,
    const std::vector<const MeetingCaptureTranscriptSegment*>& segments, MeetingTranscriptSignal signal,
    const std::optional<MeetingCaptureRollingSummary>& rolling_summary, std::uint64_t max_input_tokens) {
  MeetingNotesBudgetedPrompt result{.prompt = notes_prompt_from_segments(target, segments, signal, rolling_summary),
                                    .max_input_tokens = max_input_tokens,
                                    .prompt_transcript_rows = segments.size(),
                                    .rolling_summary_included = includes_rolling_summary(rolling_summary)};
  result.estimated_prompt_tokens = estimate_meeting_notes_prompt_tokens(result.prompt);
  // Without segments there is nothing to leave out, so the prompt is returned even when it is over
  // the limit.
  if (segments.empty() || result.estimated_prompt_tokens <= max_input_tokens) {
    result.selected_prompt_rows = segments.size();
    return result;
  }
  result.prompt = meeting_notes_prompt_prefix(target, signal, rolling_summary, notes_input_budget_note);
  // The prefix is measured with the budget note already in it, so the note's cost is covered. If
  // the prefix alone uses up the limit, this gives 0, no line is selected and the prompt is the
  // prefix only.
  const std::uint64_t remaining =
      saturating_sub(max_input_tokens, estimate_meeting_notes_prompt_tokens(result.prompt));
  const std::vector<BudgetedMeetingNotesSegment> lines = select_budgeted_meeting_notes_segments(segments, remaining);
  for (const BudgetedMeetingNotesSegment& line : lines) {
    result.prompt += line.line;
    if (line.truncated) ++result.truncated_prompt_rows;
  }
  // Measured afresh on the joined text, because each line's estimate was rounded up on its own and
  // their sum could differ.
  result.estimated_prompt_tokens = estimate_meeting_notes_prompt_tokens(result.prompt);
  result.selected_prompt_rows = lines.size();
  result.omitted_prompt_rows = saturating_sub(segments.size(), lines.size());
  return result;
}

}  // namespace tarvik::desktop::meetings
