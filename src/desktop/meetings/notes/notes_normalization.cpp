/*
 * Cleans a model answer into a notes record and then fits the record to the transcript's signal.
 * meeting_notes_from_model_value reads the answer and sends each field through the
 * normalized_field overload for its type; the text cleaning underneath ends in normalize_text,
 * which decides what counts as blank. normalize_notes_for_signal is a separate later step that the
 * caller has to make, since the first one does not validate. The blank-notes builder serves both
 * the sparse and the no-speech case.
 */
#include "desktop/meetings/notes/notes_normalization.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "desktop/meetings/notes/notes_validation.h"
#include "desktop/meetings/notes/unicode_text.h"

namespace tarvik::desktop::meetings::notes {

namespace {

std::string now_text() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

MeetingNotesSectionKind section_kind_from(const std::optional<std::string>& written) {
  // An absent kind equals neither literal below, so missing, unknown and plain "general" values
  // all end at the last return.
  const std::optional<std::string> kind = normalize_enum_text(written, meeting_notes_section_kind_values);
  if (kind == "key_points") return MeetingNotesSectionKind::key_points;
  if (kind == "task_list") return MeetingNotesSectionKind::task_list;
  return MeetingNotesSectionKind::general;
}

// The item rule over model items (their children moved) or notes items
// (copied).
template <class Items, class TakeChildren>
std::vector<MeetingCaptureNotesItem> normalize_items(Items& items, std::optional<std::size_t> limit,
                                                     TakeChildren take_children) {
  std::vector<MeetingCaptureNotesItem> out;
  for (auto& item : items) {
    // The limit counts items kept, not items visited: with limit 2, the texts "a", " ", "b", "c"
    // give "a" and "b". It is tested before the item is touched, so a limit of 0 gives an empty
    // list.
    if (limit && out.size() == *limit) break;
    std::optional<std::string> text = normalize_text(item.text);
    if (!text) continue;
    out.push_back({std::move(*text), normalize_text_vec(take_children(item))});
  }
  return out;
}

std::vector<MeetingCaptureNotesActionItem> normalize_follow_ups(std::vector<MeetingCaptureNotesActionItem> follow_ups) {
  std::vector<MeetingCaptureNotesActionItem> out;
  std::unordered_set<std::string> tasks_seen;
  for (MeetingCaptureNotesActionItem& follow_up : follow_ups) {
    std::optional<MeetingCaptureNotesActionItem> normalized = normalize_notes_action_item(std::move(follow_up));
    // The null test must come first, as the key is made from the task. insert reports true only
    // for a new key, so of "Send report" and "send REPORT" the first stays with its own owner and
    // status, and nothing of the second is merged in.
    if (normalized && tasks_seen.insert(unicode::lowercase(normalized->task)).second)
      out.push_back(std::move(*normalized));
  }
  return out;
}

// One field of a model answer as the notes hold it.
std::string normalized_field(const std::optional<std::string>& summary) {
  // The overloads are picked by the type of the model field, so a field of a new type needs one
  // here. A blank summary is treated like an absent one and gets the default.
  return normalize_text(summary).value_or(std::string(default_meeting_notes_summary));
}
std::vector<std::string> normalized_field(std::vector<std::string> texts) {
  return normalize_text_vec(std::move(texts));
}
std::vector<MeetingCaptureNotesSection> normalized_field(std::vector<MeetingNotesModelSection> sections) {
  return normalize_notes_model_sections(std::move(sections));
}
std::vector<MeetingCaptureNotesActionItem> normalized_field(std::vector<MeetingCaptureNotesActionItem> follow_ups) {
  return normalize_follow_ups(std::move(follow_ups));
}

}  // namespace

std::optional<std::string> normalize_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string collapsed = unicode::collapse_white_space(*text);
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

std::vector<std::string> normalize_text_vec(std::vector<std::string> texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys_seen;
  for (const std::string& text : texts) {
    std::optional<std::string> normalized = normalize_text(text);
    // Only the lower-cased form goes into the set, while the output keeps the entry's own case:
    // "Budget", " budget " and "" give just "Budget".
    if (normalized && keys_seen.insert(unicode::lowercase(*normalized)).second) out.push_back(std::move(*normalized));
  }
  return out;
}

std::optional<std::string> normalize_enum_text(std::optional<std::string_view> text,
                                               std::span<const std::string_view> allowed) {
  const std::optional<std::string> normalized = normalize_text(text);
  if (!normalized) return std::nullopt;
  std::string lowered = unicode::lowercase(*normalized);
  // The match is exact after lower-casing, so an entry of `allowed` holding a capital letter could
  // not be matched.
  if (std::ranges::find(allowed, lowered) == allowed.end()) return std::nullopt;
  return lowered;
}

std::vector<MeetingCaptureNotesItem> normalize_notes_items(std::vector<MeetingNotesModelItem> items,
                                                           std::optional<std::size_t> limit) {
  // The lambda returns by value, so the moved children land in a new vector. That is fine here
  // because the items belong to this call; the overload below must copy from its const items.
  return normalize_items(items, limit, [](MeetingNotesModelItem& item) { return std::move(item.children); });
}

std::vector<MeetingCaptureNotesItem> normalize_notes_items(const std::vector<MeetingCaptureNotesItem>& items,
                                                           std::optional<std::size_t> limit) {
  return normalize_items(items, limit, [](const MeetingCaptureNotesItem& item) { return item.children; });
}

std::vector<MeetingCaptureNotesSection> normalize_notes_model_sections(std::vector<MeetingNotesModelSection> sections) {
  std::vector<MeetingCaptureNotesSection> out;
  for (MeetingNotesModelSection& section : sections) {
    std::optional<std::string> title = normalize_text(section.title);
    if (!title) continue;
    const MeetingNotesSectionKind kind = section_kind_from(section.section_kind);
    // Dropped before the items are looked at, so bullets of a task recap are not carried over into
    // the follow-ups.
    if (kind == MeetingNotesSectionKind::task_list) continue;
    std::vector<MeetingCaptureNotesItem> items = normalize_notes_items(std::move(section.items));
    // Tested after normalising, so a section whose bullets all have blank texts goes too, even if
    // those bullets had children.
    if (items.empty()) continue;
    out.push_back({std::move(*title), kind, std::move(items)});
  }
  return out;
}

std::optional<MeetingCaptureNotesActionItem> normalize_notes_action_item(MeetingCaptureNotesActionItem follow_up) {
  std::optional<std::string> task = normalize_text(follow_up.task);
  if (!task) return std::nullopt;
  // An unlisted value clears only its own field and the follow-up stays: a confidence of "High"
  // becomes "high", while "low" becomes absent.
  return MeetingCaptureNotesActionItem{
      .task = std::move(*task),
      .owner = normalize_text(follow_up.owner),
      .source = normalize_enum_text(follow_up.source, follow_up_source_values),
      .confidence = normalize_enum_text(follow_up.confidence, follow_up_confidence_values),
      .urgency = normalize_text(follow_up.urgency),
      .dependency = normalize_text(follow_up.dependency),
      .status = normalize_text(follow_up.status),
      .blocker = normalize_text(follow_up.blocker),
  };
}

Result<MeetingCaptureNotes> meeting_notes_from_model_value(const MeetingCaptureTranscriptionTarget& target,
                                                          std::string model, const json::Value& value) {
  Result<MeetingNotesModelOutput> read = read_meeting_notes_model_output(value);
  if (!read) return make_error(fmt::format("failed to parse meeting notes response: {}", read.error().message));
  MeetingNotesModelOutput& output = *read;
  MeetingCaptureNotes notes;
  notes.capture_id = target.capture_id;
  notes.meeting_id = target.meeting_id;
  notes.notes_path = target.output.notes_path;
  notes.model = std::move(model);
  notes.generated_at = now_text();
  visit_meeting_notes_fields<MeetingCaptureNotes, MeetingNotesModelOutput>(
      [&](std::string_view, NotesFileRule, auto into, auto from) {
        // The visitor pairs the members of the two records that share a key. Each is moved out of
        // the answer, so `output` must not be read after this walk.
        notes.*into = normalized_field(std::move(output.*from));
      });
  return notes;
}

Result<MeetingCaptureNotes> normalize_notes_for_signal(const MeetingCaptureTranscriptionTarget& target,
                                                       MeetingCaptureNotes notes, MeetingTranscriptSignal signal) {
  const bool real_summary = !trim_whitespace(notes.summary).empty() && !is_generic_meeting_notes_summary(notes.summary);
  if (signal == MeetingTranscriptSignal::sparse && !real_summary)
    return blank_meeting_capture_notes(target, std::move(notes.model), std::string(sparse_transcript_notes_summary));
  if (Status valid = validate_meeting_capture_notes(notes, signal); !valid) return std::move(valid).error();
  return notes;
}

MeetingCaptureNotes blank_meeting_capture_notes(const MeetingCaptureTranscriptionTarget& target, std::string model,
                                                std::string summary) {
  // Fields not set below keep their default values. The summary is stored without normalising.
  MeetingCaptureNotes notes;
  notes.capture_id = target.capture_id;
  notes.meeting_id = target.meeting_id;
  notes.notes_path = target.output.notes_path;
  notes.model = std::move(model);
  notes.generated_at = now_text();
  notes.summary = std::move(summary);
  return notes;
}

MeetingCaptureNotes empty_meeting_capture_notes(const MeetingCaptureTranscriptionTarget& target, std::string model) {
  return blank_meeting_capture_notes(target, std::move(model), std::string(no_speech_notes_summary));
}

}  // namespace tarvik::desktop::meetings
