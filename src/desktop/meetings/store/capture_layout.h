#pragma once
// The files of a capture directory that its path record does not name: the
// stage statuses beside their artifacts, the lease ledger and the repair
// files inside the directory. Pure path arithmetic.

#include <string>
#include <string_view>

#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::store {

inline constexpr std::string_view processing_leases_file_name = "meeting_processing_leases.json";

std::string diarization_status_path(const MeetingCaptureOutput& output);
std::string meeting_notes_status_path(const MeetingCaptureOutput& output);
std::string meeting_rolling_summary_status_path(const MeetingCaptureOutput& output);
std::string meeting_processing_leases_path(const MeetingCaptureOutput& output);
std::string transcript_repair_preview_path(const MeetingCaptureOutput& output);
std::string transcript_repair_preview_attempts_path(const MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings
