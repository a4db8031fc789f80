/*
 * Describes the status records of a meeting capture as JSON and holds the small operations on
 * them. Each json_schema pairs the JSON names with pointers to members, so the names in quotes are
 * the external format and can differ from the C++ names. MeetingCaptureStatus is the outermost
 * record, with fields for the output paths, the later processing stages and the two audio sources.
 * The transcription counters are kept per source and reached by the source's name.
 */
#include "desktop/meetings/records/capture_status.h"

#include <filesystem>

namespace tarvik::desktop::meetings {

// The sample rate, channel count and last error carry null_when_none; the other fields are listed
// without it.
json::RecordSchema MeetingCaptureSourceStatus::json_schema() {
  using S = MeetingCaptureSourceStatus;
  return json::record<S>("MeetingCaptureSourceStatus")
      .field("available", &S::available)
      .field("active", &S::active)
      .field("level", &S::level)
      .field("peak_level", &S::peak_level)
      .field("observed_audio", &S::observed_audio)
      .field("frame_count", &S::frame_count)
      .field("sample_rate", &S::sample_rate, json::null_when_none)
      .field("channel_count", &S::channel_count, json::null_when_none)
      .field("last_error", &S::last_error, json::null_when_none);
}

// The paths of one capture's artifacts: the audio directories first, then the files of
// transcription, diarization, summary and notes. None of them carries null_when_none.
json::RecordSchema MeetingCaptureOutput::json_schema() {
  using O = MeetingCaptureOutput;
  return json::record<O>("MeetingCaptureOutput")
      .field("directory", &O::directory)
      .field("manifest_path", &O::manifest_path)
      .field("microphone_directory", &O::microphone_directory)
      .field("system_audio_directory", &O::system_audio_directory)
      .field("transcript_path", &O::transcript_path)
      .field("diarization_input_path", &O::diarization_input_path)
      .field("diarization_path", &O::diarization_path)
      .field("speaker_transcript_path", &O::speaker_transcript_path)
      .field("speaker_attribution_path", &O::speaker_attribution_path)
      .field("rolling_summary_path", &O::rolling_summary_path)
      .field("notes_path", &O::notes_path);
}

// Puts the status file beside the artifact: "a/b/notes.md" with "status.json" gives
// "a/b/status.json". Works on the text of the path alone, without touching the disk. An artifact
// path that ends in a slash has no file name to replace, so the status name is simply added.
std::string stage_status_path(std::string_view artifact_path, std::string_view status_file_name) {
  return std::filesystem::path(artifact_path).replace_filename(status_file_name).string();
}

// The counters of a single audio source; TranscriptionSourceSummary holds one such set for each of
// its two sources.
json::RecordSchema MeetingCaptureTranscriptionSourceStats::json_schema() {
  using S = MeetingCaptureTranscriptionSourceStats;
  return json::record<S>("MeetingCaptureTranscriptionSourceStats")
      .field("audio_chunks", &S::audio_chunks)
      .field("skipped_chunks", &S::skipped_chunks)
      .field("failed_chunks", &S::failed_chunks)
      .field("segments", &S::segments);
}

// Answers a pointer into this summary, valid only as long as the summary itself, or null for an
// unknown name. The match is exact and case-sensitive, and the names are the same as the JSON keys
// in the schema below.
MeetingCaptureTranscriptionSourceStats* TranscriptionSourceSummary::stats_of(std::string_view source) {
  if (source == "microphone") return &microphone;
  if (source == "system_audio") return &system_audio;
  return nullptr;
}

// An unknown source is ignored without an error, here and in the three methods that follow. Each
// call raises one counter of one source, so a chunk that should count as both audio and failed
// needs two calls. The totals in MeetingCaptureTranscriptionStatus are separate fields and are not
// changed here.
void TranscriptionSourceSummary::record_audio_chunk(std::string_view source) {
  if (auto* stats = stats_of(source)) ++stats->audio_chunks;
}
void TranscriptionSourceSummary::record_skipped_chunk(std::string_view source) {
  if (auto* stats = stats_of(source)) ++stats->skipped_chunks;
}
void TranscriptionSourceSummary::record_failed_chunk(std::string_view source) {
  if (auto* stats = stats_of(source)) ++stats->failed_chunks;
}
void TranscriptionSourceSummary::record_segment(std::string_view source) {
  if (auto* stats = stats_of(source)) ++stats->segments;
}

json::RecordSchema TranscriptionSourceSummary::json_schema() {
  using S = TranscriptionSourceSummary;
  // The only schema here whose name differs from its C++ type. Renaming the type does not change
  // it.
  return json::record<S>("MeetingCaptureTranscriptionSourceSummary")
      .field("microphone", &S::microphone)
      .field("system_audio", &S::system_audio);
}

// Carries the four totals next to source_summary, which splits the same four counts by source.
// Nothing here ties the two together, so code that updates one has to update the other.
json::RecordSchema MeetingCaptureTranscriptionStatus::json_schema() {
  using S = MeetingCaptureTranscriptionStatus;
  return json::record<S>("MeetingCaptureTranscriptionStatus")
      .field("capture_id", &S::capture_id)
      .field("meeting_id", &S::meeting_id)
      .field("phase", &S::phase)
      .field("provider", &S::provider)
      .field("model", &S::model)
      .field("transcript_path", &S::transcript_path)
      .field("audio_chunks", &S::audio_chunks)
      .field("skipped_chunks", &S::skipped_chunks)
      .field("failed_chunks", &S::failed_chunks)
      .field("segments", &S::segments)
      .field("source_summary", &S::source_summary)
      .field("started_at", &S::started_at, json::null_when_none)
      .field("updated_at", &S::updated_at)
      .field("error", &S::error, json::null_when_none);
}

// Has the fields common to the stage records: ids, phase, times and error, plus the model and the
// path of the result. Only started_at and error carry null_when_none.
json::RecordSchema MeetingCaptureNotesStatus::json_schema() {
  using S = MeetingCaptureNotesStatus;
  return json::record<S>("MeetingCaptureNotesStatus")
      .field("capture_id", &S::capture_id)
      .field("meeting_id", &S::meeting_id)
      .field("phase", &S::phase)
      .field("model", &S::model)
      .field("notes_path", &S::notes_path)
      .field("started_at", &S::started_at, json::null_when_none)
      .field("updated_at", &S::updated_at)
      .field("error", &S::error, json::null_when_none);
}

// Like the notes record, with a version and a count of processed segments added.
json::RecordSchema MeetingCaptureRollingSummaryStatus::json_schema() {
  using S = MeetingCaptureRollingSummaryStatus;
  return json::record<S>("MeetingCaptureRollingSummaryStatus")
      .field("capture_id", &S::capture_id)
      .field("meeting_id", &S::meeting_id)
      .field("phase", &S::phase)
      .field("model", &S::model)
      .field("summary_path", &S::summary_path)
      .field("version", &S::version)
      .field("processed_segment_count", &S::processed_segment_count)
      .field("started_at", &S::started_at, json::null_when_none)
      .field("updated_at", &S::updated_at)
      .field("error", &S::error, json::null_when_none);
}

// Unlike the notes and summary records it names two results, the diarization and the transcript
// with speakers, and it has a provider and a mode in place of a model.
json::RecordSchema MeetingCaptureDiarizationStatus::json_schema() {
  using S = MeetingCaptureDiarizationStatus;
  return json::record<S>("MeetingCaptureDiarizationStatus")
      .field("capture_id", &S::capture_id)
      .field("meeting_id", &S::meeting_id)
      .field("phase", &S::phase)
      .field("provider", &S::provider)
      .field("mode", &S::mode)
      .field("diarization_path", &S::diarization_path)
      .field("speaker_transcript_path", &S::speaker_transcript_path)
      .field("started_at", &S::started_at, json::null_when_none)
      .field("updated_at", &S::updated_at)
      .field("error", &S::error, json::null_when_none);
}

// Sets only the three given values. Everything else, the phase included, keeps the record's
// default member values, so a change to those defaults changes what this returns. The strings are
// taken by value and moved in.
MeetingCaptureStatus MeetingCaptureStatus::idle_for(std::string meeting_id, std::string provider,
                                                    std::string updated_at) {
  MeetingCaptureStatus status;
  status.meeting_id = std::move(meeting_id);
  status.provider = std::move(provider);
  status.updated_at = std::move(updated_at);
  return status;
}

// The start time and the error carry null_when_none; stopped_at, the output and the stage records
// are listed without it.
json::RecordSchema MeetingCaptureStatus::json_schema() {
  using S = MeetingCaptureStatus;
  return json::record<S>("MeetingCaptureStatus")
      .field("capture_id", &S::capture_id)
      .field("meeting_id", &S::meeting_id)
      .field("phase", &S::phase)
      .field("provider", &S::provider)
      .field("started_at", &S::started_at, json::null_when_none)
      .field("stopped_at", &S::stopped_at)
      .field("updated_at", &S::updated_at)
      .field("output", &S::output)
      .field("transcription", &S::transcription)
      .field("diarization", &S::diarization)
      .field("rolling_summary", &S::rolling_summary)
      .field("notes", &S::notes)
      .field("microphone", &S::microphone)
      .field("system_audio", &S::system_audio)
      .field("error", &S::error, json::null_when_none);
}

// A capture that is ending still counts as unfinished. Any phase not listed counts as finished,
// and because of the default branch compilers do not normally warn about a missing case, so a new
// phase in which a capture is still going on must be added here by hand.
bool is_unfinished(MeetingCapturePhase phase) {
  switch (phase) {
    case MeetingCapturePhase::requesting_permissions:
    case MeetingCapturePhase::recording:
    case MeetingCapturePhase::paused:
    case MeetingCapturePhase::ending:
      return true;
    default:
      return false;
  }
}

}  // namespace tarvik::desktop::meetings
