/*
 * Declares how a transcript, its segments and its speaker turns map to JSON, and builds the
 * relative path of an audio chunk. Each schema binds a key to a member pointer, so the key strings
 * are the stored format: renaming a member is harmless, while renaming a key changes what is
 * written.
 */
#include "desktop/meetings/records/transcript.h"

#include <fmt/format.h>

namespace tarvik::desktop::meetings {

json::RecordSchema MeetingCaptureTranscriptSegment::json_schema() {
  using S = MeetingCaptureTranscriptSegment;
  // The two level fields carry an option of their own, so a missing level is written as an
  // explicit null.
  return json::record<S>("MeetingCaptureTranscriptSegment")
      .field("source", &S::source)
      .field("sequence", &S::sequence)
      .field("relative_path", &S::relative_path)
      .field("started_at", &S::started_at)
      .field("ended_at", &S::ended_at)
      .field("model", &S::model)
      .field("speaker_label", &S::speaker_label)
      .field("speaker_display_name", &S::speaker_display_name)
      .field("speaker_attribution_confidence", &S::speaker_attribution_confidence)
      .field("text", &S::text)
      .field("rms_dbfs", &S::rms_dbfs, json::null_when_none)
      .field("peak_dbfs", &S::peak_dbfs, json::null_when_none);
}

std::string chunk_relative_path(std::string_view chunk_directory, std::uint64_t sequence) {
  // The sequence is padded with zeros to six digits: directory "mic" and sequence 7 give
  // "mic/000007.wav". Six is a minimum width, so 1234567 is written in full, but names then no
  // longer sort in numeric order.
  return fmt::format("{}/{:06}.wav", chunk_directory, sequence);
}

json::RecordSchema MeetingCaptureSpeakerTranscriptTurn::json_schema() {
  using T = MeetingCaptureSpeakerTranscriptTurn;
  return json::record<T>("MeetingCaptureSpeakerTranscriptTurn")
      .field("speaker_label", &T::speaker_label)
      .field("speaker_display_name", &T::speaker_display_name)
      .field("speaker_attribution_confidence", &T::speaker_attribution_confidence)
      .field("started_at", &T::started_at)
      .field("ended_at", &T::ended_at)
      .field("start_seconds", &T::start_seconds)
      .field("end_seconds", &T::end_seconds)
      .field("text", &T::text)
      .field("segment_count", &T::segment_count);
}

json::RecordSchema MeetingCaptureTranscript::json_schema() {
  using T = MeetingCaptureTranscript;
  // Without speaker turns the key is left out altogether, whereas segments has no such option.
  return json::record<T>("MeetingCaptureTranscript")
      .field("capture_id", &T::capture_id)
      .field("meeting_id", &T::meeting_id)
      .field("transcript_path", &T::transcript_path)
      .field("segments", &T::segments)
      .field("speaker_turns", &T::speaker_turns, json::omit_default)
      .field("speaker_label_warning", &T::speaker_label_warning);
}

}  // namespace tarvik::desktop::meetings
