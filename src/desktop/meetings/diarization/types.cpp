/*
 * Maps the diarization records to JSON and the mode setting to its status text. Each `json_schema`
 * pairs a key with a member pointer, and artifact schemas list members whose types bring schemas
 * of their own, such as segments or assignments.
 */
#include "desktop/meetings/diarization/types.h"

namespace tarvik::desktop::meetings::diarization {

// The texts are not the enumerator names: `auto_select` gives "auto" and `core_ml` gives "coreml".
std::string_view mode_status_text(MeetingDiarizationMode mode) {
  switch (mode) {
    case MeetingDiarizationMode::disabled: return "disabled";
    case MeetingDiarizationMode::auto_select: return "auto";
    case MeetingDiarizationMode::cpu: return "cpu";
    case MeetingDiarizationMode::core_ml: return "coreml";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new mode is not handled.
  return "disabled";
}

// A member added to the struct needs a field here too; otherwise `operator==` compares it while
// the JSON lacks it.
json::RecordSchema MeetingCaptureDiarizationSegment::json_schema() {
  using S = MeetingCaptureDiarizationSegment;
  return json::record<S>("MeetingCaptureDiarizationSegment")
      .field("raw_speaker", &S::raw_speaker)
      .field("speaker_label", &S::speaker_label)
      .field("start_seconds", &S::start_seconds)
      .field("end_seconds", &S::end_seconds);
}

// `warnings` alone is marked to be omitted; an empty `segments` is still written.
json::RecordSchema MeetingCaptureDiarizationArtifact::json_schema() {
  using A = MeetingCaptureDiarizationArtifact;
  return json::record<A>("MeetingCaptureDiarizationArtifact")
      .field("capture_id", &A::capture_id)
      .field("meeting_id", &A::meeting_id)
      .field("provider", &A::provider)
      .field("mode", &A::mode)
      .field("generated_at", &A::generated_at)
      .field("sample_rate", &A::sample_rate)
      .field("duration_seconds", &A::duration_seconds)
      .field("origin_started_at", &A::origin_started_at)
      .field("warnings", &A::warnings, json::omit_default)
      .field("segments", &A::segments);
}

json::RecordSchema MeetingSpeakerAttributionEvidence::json_schema() {
  using E = MeetingSpeakerAttributionEvidence;
  return json::record<E>("MeetingSpeakerAttributionEvidence").field("signal", &E::signal).field("detail", &E::detail);
}

json::RecordSchema MeetingSpeakerAttributionAssignment::json_schema() {
  using A = MeetingSpeakerAttributionAssignment;
  return json::record<A>("MeetingSpeakerAttributionAssignment")
      .field("speaker_label", &A::speaker_label)
      .field("display_name", &A::display_name)
      .field("confidence", &A::confidence)
      .field("evidence", &A::evidence, json::defaulted);
}

// This record is read from disk, so renaming a key would stop existing files from matching.
json::RecordSchema MeetingSpeakerAttributionArtifact::json_schema() {
  using A = MeetingSpeakerAttributionArtifact;
  return json::record<A>("MeetingSpeakerAttributionArtifact")
      .field("capture_id", &A::capture_id)
      .field("meeting_id", &A::meeting_id)
      .field("generated_at", &A::generated_at)
      .field("assignments", &A::assignments, json::defaulted);
}

}  // namespace tarvik::desktop::meetings::diarization
