/*
 * Derives the paths of a capture from its directory by joining fixed names to it, so two calls
 * with the same directory give the same record.
 */
#include "desktop/meetings/capture/layout.h"

#include "base/text.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;

namespace {
// A Unix path may hold bytes that are no UTF-8; replacing them keeps the record valid text, but
// such text no longer opens the original file.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }
}  // namespace

meetings::MeetingCaptureOutput capture_output_for_directory(const fs::path& directory) {
  const auto joined = [&](std::string_view name) { return path_text(directory / name); };
  return meetings::MeetingCaptureOutput{
      .directory = path_text(directory),
      .manifest_path = joined(manifest_file_name),
      .microphone_directory = joined(microphone_chunk_directory),
      .system_audio_directory = joined(system_audio_chunk_directory),
      .transcript_path = joined(transcript_file_name),
      .diarization_input_path = joined("speaker_diarization_input.wav"),
      .diarization_path = joined("speaker_diarization.json"),
      .speaker_transcript_path = joined("speaker_transcript.json"),
      .speaker_attribution_path = joined("speaker_attribution.json"),
      .rolling_summary_path = joined("meeting_rolling_summary.json"),
      .notes_path = joined("meeting_notes.json"),
  };
}

// The name is replaced on a copy, so the temporary file shares the transcript's directory and a
// rename between them stays on one file system.
fs::path transcript_temp_path(const fs::path& transcript_path) {
  return fs::path(transcript_path).replace_filename(temp_transcript_file_name);
}

}  // namespace tarvik::desktop::meetings::capture
