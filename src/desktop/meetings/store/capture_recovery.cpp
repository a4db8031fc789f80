/*
 * Turns parsed manifest lines and recovered stage statuses into one idle MeetingCaptureStatus.
 * Lines are read into records, the records are folded into a summary, and the caller fills a
 * CompletedCaptureRecovery from it and from the stages. The last step consumes that recovery,
 * choosing the capture id and the update time while its parts are still intact.
 */
#include "desktop/meetings/store/capture_recovery.h"

#include <filesystem>

#include "base/text.h"
#include "base/time.h"

namespace tarvik::desktop::meetings::store {

json::RecordSchema MeetingCaptureManifestLifecycleRecord::json_schema() {
  using R = MeetingCaptureManifestLifecycleRecord;
  return json::record<R>("MeetingCaptureManifestLifecycleRecord")
      .field("type", &R::type)
      .field("capture_id", &R::capture_id)
      .field("meeting_id", &R::meeting_id)
      .field("started_at", &R::started_at)
      .field("stopped_at", &R::stopped_at);
}

Result<MeetingCaptureManifestLifecycleRecord> read_manifest_lifecycle_record(std::string_view line) {
  return json::from_text<MeetingCaptureManifestLifecycleRecord>(line);
}

std::optional<CompletedCaptureManifestSummary> completed_capture_manifest_summary(
    const std::vector<MeetingCaptureManifestLifecycleRecord>& records) {
  std::optional<std::string> meeting_id, capture_id, started_at, stopped_at;
  for (const MeetingCaptureManifestLifecycleRecord& record : records) {
    // A start overwrites all three values even with absent ones, so an id filled in by an earlier
    // stop does not survive it.
    if (record.type == "capture_started") {
      meeting_id = record.meeting_id;
      capture_id = record.capture_id;
      started_at = record.started_at;
    } else if (record.type == "capture_stopped") {
      // Also overwritten when absent: if the last stop line carries no time, the summary is none.
      stopped_at = record.stopped_at;
      if (!meeting_id) meeting_id = record.meeting_id;
      if (!capture_id) capture_id = record.capture_id;
    }
  }
  // Trimming only tests for blankness; the id is handed on with its spaces.
  if (!meeting_id || trim_whitespace(*meeting_id).empty() || !stopped_at) return std::nullopt;
  return CompletedCaptureManifestSummary{std::move(*meeting_id), std::move(*stopped_at), std::move(capture_id),
                                         std::move(started_at)};
}

std::string recovered_capture_id(const std::optional<std::string>& candidate, const MeetingCaptureOutput& output) {
  if (candidate && !trim_whitespace(*candidate).empty()) return *candidate;
  // A trailing separator names no component of its own; the root has none.
  std::filesystem::path directory(output.directory);
  // "/captures/m1/" has an empty filename, so its parent "/captures/m1" is used and gives "m1".
  if (directory.filename().empty()) directory = directory.parent_path();
  return utf8_lossy(directory.filename().native());
}

std::string recovered_capture_updated_at(const CompletedCaptureRecovery& recovery) {
  // Pointers into the recovery, in stage order; that order settles ties below.
  const std::string* candidates[] = {
      recovery.transcription ? &recovery.transcription->updated_at : nullptr,
      recovery.diarization ? &recovery.diarization->updated_at : nullptr,
      recovery.rolling_summary ? &recovery.rolling_summary->updated_at : nullptr,
      recovery.notes ? &recovery.notes->updated_at : nullptr,
  };
  const std::string* latest_text = nullptr;
  std::optional<Timestamp> latest;
  for (const std::string* text : candidates) {
    if (text == nullptr) continue;
    const std::optional<Timestamp> instant = parse_rfc3339(*text);
    // Only a strictly earlier time is skipped, so an equal one replaces the choice. With
    // transcription at 10:05 and both diarization and notes at 10:09, the text from notes is
    // returned.
    if (!instant || (latest && *instant < *latest)) continue;
    latest = instant;
    latest_text = text;
  }
  return latest_text != nullptr ? *latest_text : recovery.stopped_at;
}

MeetingCaptureStatus completed_capture_status_from_recovery(CompletedCaptureRecovery recovery) {
  MeetingCaptureStatus status;
  // The id and the update time are computed before the moves below, because they read the output,
  // the stop time and the stage statuses that those moves empty.
  status.capture_id = recovered_capture_id(recovery.capture_id, recovery.output);
  status.updated_at = recovered_capture_updated_at(recovery);
  status.meeting_id = std::move(recovery.meeting_id);
  status.phase = MeetingCapturePhase::idle;
  status.provider = std::move(recovery.provider);
  status.started_at = std::move(recovery.started_at);
  status.stopped_at = std::move(recovery.stopped_at);
  status.output = std::move(recovery.output);
  status.transcription = std::move(recovery.transcription);
  status.diarization = std::move(recovery.diarization);
  status.rolling_summary = std::move(recovery.rolling_summary);
  status.notes = std::move(recovery.notes);
  return status;
}

}  // namespace tarvik::desktop::meetings
