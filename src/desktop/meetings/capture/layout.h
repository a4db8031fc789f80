#pragma once
// The paths of one capture directory, from the directory alone. Pure path
// arithmetic: nothing here touches the file system.

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::string_view manifest_file_name = "manifest.jsonl";
inline constexpr std::string_view microphone_chunk_directory = "mic";
inline constexpr std::string_view system_audio_chunk_directory = "system";
inline constexpr std::string_view transcript_file_name = "transcript_segments.jsonl";
inline constexpr std::string_view transcription_attempts_file_name = "transcription_attempts.jsonl";
inline constexpr std::string_view temp_transcript_file_name = "transcript_segments.jsonl.tmp";

// Every path of the record is the directory joined with its fixed name, as
// text with invalid UTF-8 replaced by U+FFFD; `directory` is the directory
// itself.
meetings::MeetingCaptureOutput capture_output_for_directory(const std::filesystem::path& directory);

// "transcript_segments.jsonl.tmp" beside the transcript.
std::filesystem::path transcript_temp_path(const std::filesystem::path& transcript_path);

}  // namespace tarvik::desktop::meetings::capture
