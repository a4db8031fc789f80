/*
 * Maps the speaker transcript and its segments to JSON records and loads the transcript of a
 * capture through the shared optional-file reader. The schemas drive the parsing, so a change to a
 * field here changes which files can be read.
 */
#include "desktop/meetings/store/speaker_transcript.h"

#include "desktop/meetings/store/json_files.h"

namespace tarvik::desktop::meetings::store {

// The quoted names are the keys in the file; renaming a member is free, renaming a key breaks the
// match with transcripts already on disk.
json::RecordSchema MeetingCaptureSpeakerTranscriptSegment::json_schema() {
  using S = MeetingCaptureSpeakerTranscriptSegment;
  return json::record<S>("MeetingCaptureSpeakerTranscriptSegment")
      .field("source", &S::source)
      .field("sequence", &S::sequence)
      .field("relative_path", &S::relative_path)
      .field("started_at", &S::started_at)
      .field("ended_at", &S::ended_at)
      .field("start_seconds", &S::start_seconds)
      .field("end_seconds", &S::end_seconds)
      .field("speaker_label", &S::speaker_label)
      .field("text", &S::text);
}

// The counts are stored values, not derived from the lists: nothing here checks that turn_count
// equals the size of turns, so code that needs the real length must ask the list.
json::RecordSchema MeetingCaptureSpeakerTranscript::json_schema() {
  using T = MeetingCaptureSpeakerTranscript;
  return json::record<T>("MeetingCaptureSpeakerTranscript")
      .field("capture_id", &T::capture_id)
      .field("meeting_id", &T::meeting_id)
      .field("provider", &T::provider)
      .field("mode", &T::mode)
      .field("generated_at", &T::generated_at)
      .field("warning", &T::warning)
      .field("raw_segment_count", &T::raw_segment_count, json::defaulted)
      .field("speaker_labeled_segment_count", &T::speaker_labeled_segment_count, json::defaulted)
      .field("unknown_speaker_segment_count", &T::unknown_speaker_segment_count, json::defaulted)
      .field("turn_count", &T::turn_count, json::defaulted)
      .field("segments", &T::segments, json::omit_default)
      .field("turns", &T::turns, json::omit_default);
}

Result<std::optional<MeetingCaptureSpeakerTranscript>> read_meeting_capture_speaker_transcript(
    const MeetingCaptureOutput& output) {
  // A missing file is a success holding an empty optional, so callers have to check the result
  // first and the optional inside it second.
  return read_optional_json_file<MeetingCaptureSpeakerTranscript>(output.speaker_transcript_path,
                                                                  "failed to read meeting speaker transcript {}: {}",
                                                                  "failed to parse meeting speaker transcript {}: {}");
}

}  // namespace tarvik::desktop::meetings
