#pragma once
// The model's answer made into the notes record: texts cleaned but never
// rewritten (white space collapsed), blank entries and case-insensitive
// repeats dropped, untitled or empty sections and task recaps dropped,
// enumerated values kept only when known. Then the notes meet the
// transcript's signal. Pure but for the clock (`generated_at`).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/notes/notes_model_output.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::notes {

// The summary of notes whose answer gave none; it counts as generic.
inline constexpr std::string_view default_meeting_notes_summary = "Tarvik generated meeting notes from the transcript.";
// The summary of notes replaced because a sparse transcript gave nothing real.
inline constexpr std::string_view sparse_transcript_notes_summary =
    "The captured transcript did not contain enough usable meeting content to produce operational notes.";
inline constexpr std::string_view no_speech_notes_summary = "No speech was detected in the captured transcript.";

inline constexpr std::string_view meeting_notes_section_kind_values[] = {"general", "key_points", "task_list"};
inline constexpr std::string_view follow_up_source_values[] = {"explicit", "implied"};
inline constexpr std::string_view follow_up_confidence_values[] = {"high", "medium"};

// White_Space runs collapsed to one space, both ends trimmed; empty or
// absent gives absent.
std::optional<std::string> normalize_text(std::optional<std::string_view> text);

// Each entry normalised, blank ones dropped, and of entries equal after
// lower-casing only the first kept (in its own case), in input order.
std::vector<std::string> normalize_text_vec(std::vector<std::string> texts);

// The normalised text lower-cased when it is one of `allowed` (lower-case
// values), else absent. Inner white space is collapsed, never removed:
// "Task_List" is accepted, "task list" is not.
std::optional<std::string> normalize_enum_text(std::optional<std::string_view> text,
                                               std::span<const std::string_view> allowed);

// Items whose text normalises to nothing are dropped with their children;
// the children go through normalize_text_vec. With a limit the walk stops
// once that many items are taken.
std::vector<MeetingCaptureNotesItem> normalize_notes_items(std::vector<MeetingNotesModelItem> items,
                                                           std::optional<std::size_t> limit = std::nullopt);
// The same rule over notes items, which are copied.
std::vector<MeetingCaptureNotesItem> normalize_notes_items(const std::vector<MeetingCaptureNotesItem>& items,
                                                           std::optional<std::size_t> limit = std::nullopt);

// Sections without a title, marked "task_list" (tasks belong to the
// follow-ups) or left without items are dropped; an unknown or missing kind
// is "general".
std::vector<MeetingCaptureNotesSection> normalize_notes_model_sections(std::vector<MeetingNotesModelSection> sections);

// None when the task is blank; otherwise every text normalised, `source`
// kept only as "explicit"/"implied" and `confidence` as "high"/"medium".
std::optional<MeetingCaptureNotesActionItem> normalize_notes_action_item(MeetingCaptureNotesActionItem follow_up);

// Reads the answer (failure: "failed to parse meeting notes response: {}")
// and normalises every list on its own; follow-ups keep the first of each
// task (compared lower-cased). Not yet checked against the signal.
Result<MeetingCaptureNotes> meeting_notes_from_model_value(const MeetingCaptureTranscriptionTarget& target,
                                                          std::string model, const json::Value& value);

// A sparse transcript whose notes have a blank or generic summary gets the
// sparse-transcript notes in their place; otherwise the notes must pass
// validate_meeting_capture_notes for the signal, and are returned unchanged:
// its incomplete-notes error (invalid_argument) is the only failure.
Result<MeetingCaptureNotes> normalize_notes_for_signal(const MeetingCaptureTranscriptionTarget& target,
                                                                      MeetingCaptureNotes notes,
                                                                      MeetingTranscriptSignal signal);

// Notes of the target with this model and summary (taken as given), made
// now, every list empty.
MeetingCaptureNotes blank_meeting_capture_notes(const MeetingCaptureTranscriptionTarget& target, std::string model,
                                                std::string summary);
// The notes of a transcript without speech.
MeetingCaptureNotes empty_meeting_capture_notes(const MeetingCaptureTranscriptionTarget& target, std::string model);

}  // namespace tarvik::desktop::meetings
