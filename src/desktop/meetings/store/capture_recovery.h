#pragma once
// The pure pieces of rebuilding a finished capture's status from its
// directory: the lifecycle lines of the manifest, their summary, the choice
// of the capture id and of the status time, and the assembly of the status.
// Nothing here reads or writes a file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::store {

// One manifest line read for its lifecycle meaning; every line with a text
// `type` reads as one, audio chunk lines included.
struct MeetingCaptureManifestLifecycleRecord {
  std::string type;
  std::optional<std::string> capture_id;
  std::optional<std::string> meeting_id;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureManifestLifecycleRecord&) const = default;
};

Result<MeetingCaptureManifestLifecycleRecord> read_manifest_lifecycle_record(std::string_view line);

struct CompletedCaptureManifestSummary {
  std::string meeting_id;  // not blank, as written
  std::string stopped_at;  // as written
  std::optional<std::string> capture_id;
  std::optional<std::string> started_at;

  bool operator==(const CompletedCaptureManifestSummary&) const = default;
};

// The last "capture_started" line decides the ids and the start, the last
// "capture_stopped" line the stop; a stop line's ids only fill gaps. None
// when no meeting id or no stop time is known.
std::optional<CompletedCaptureManifestSummary> completed_capture_manifest_summary(
    const std::vector<MeetingCaptureManifestLifecycleRecord>& records);

// The candidate when it is not blank, else the directory's last component
// (lossy UTF-8), else "".
std::string recovered_capture_id(const std::optional<std::string>& candidate, const MeetingCaptureOutput& output);

struct CompletedCaptureRecovery {
  std::string meeting_id;
  std::string provider = std::string(pipewire_capture_provider);
  std::string stopped_at;
  MeetingCaptureOutput output;
  std::optional<std::string> capture_id;
  std::optional<std::string> started_at;
  std::optional<MeetingCaptureTranscriptionStatus> transcription;
  std::optional<MeetingCaptureDiarizationStatus> diarization;
  std::optional<MeetingCaptureRollingSummaryStatus> rolling_summary;
  std::optional<MeetingCaptureNotesStatus> notes;
};

// The latest parseable `updated_at` of the four stages (a later stage wins a
// tie), exactly as written; the stop time when none parses.
std::string recovered_capture_updated_at(const CompletedCaptureRecovery& recovery);

// An idle status without live source data.
MeetingCaptureStatus completed_capture_status_from_recovery(CompletedCaptureRecovery recovery);

}  // namespace tarvik::desktop::meetings
