/*
 * Builds file paths from a MeetingCaptureOutput without touching the disk. A stage's status path
 * is derived from that stage's own artifact path, so it follows the artifact, while the lease
 * ledger and the repair files hang off the capture directory through joined().
 */
#include "desktop/meetings/store/capture_layout.h"

#include <filesystem>

#include "base/text.h"

namespace tarvik::desktop::meetings::store {

namespace fs = std::filesystem;

namespace {

// The name must stay relative, since path's `/` drops the directory before an absolute one.
// "/c/m1" and "/c/m1/" give the same result.
std::string joined(std::string_view directory, std::string_view name) {
  return utf8_lossy((fs::path(directory) / name).native());
}

}  // namespace

std::string diarization_status_path(const MeetingCaptureOutput& output) {
  return stage_status_path(output.diarization_path, diarization_status_file_name);
}

std::string meeting_notes_status_path(const MeetingCaptureOutput& output) {
  return stage_status_path(output.notes_path, notes_status_file_name);
}

std::string meeting_rolling_summary_status_path(const MeetingCaptureOutput& output) {
  return stage_status_path(output.rolling_summary_path, rolling_summary_status_file_name);
}

std::string meeting_processing_leases_path(const MeetingCaptureOutput& output) {
  return joined(output.directory, processing_leases_file_name);
}

std::string transcript_repair_preview_path(const MeetingCaptureOutput& output) {
  return joined(output.directory, "transcript_repair_preview.jsonl");
}

std::string transcript_repair_preview_attempts_path(const MeetingCaptureOutput& output) {
  return joined(output.directory, "transcript_repair_preview_attempts.jsonl");
}

}  // namespace tarvik::desktop::meetings
