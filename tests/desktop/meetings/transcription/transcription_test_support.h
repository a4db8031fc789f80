/*
 * Builds the inputs of the transcription tests on disk, in the registry and as text. CaptureDir
 * owns the paths, and its output is what capture_status should be given when a registered capture
 * has to match the target. The line helpers return one JSON object without a newline, so callers
 * add it before passing the text to CaptureDir::write.
 */
#pragma once
// Helpers of the transcription tests: a capture directory, the registry set
// to given statuses, and transcript lines.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::transcription::testing {

// A capture directory "meeting-capture-1" with "mic" and "system".
struct CaptureDir {
  // Members are initialised in declaration order, and directory needs temp just as output needs
  // directory; reordering them would read an unset member.
  platform::TempDir temp = platform::TempDir::create("transcription-test-").value();
  std::filesystem::path directory = temp.path() / "meeting-capture-1";
  meetings::MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);

  // Creates meeting-capture-1 along with its subfolders but no transcript, so a test that never
  // calls write sees a missing file.
  CaptureDir() {
    std::filesystem::create_directories(directory / "mic");
    std::filesystem::create_directories(directory / "system");
  }
  // A failed write aborts the whole test program, so no test goes on with a missing or old file.
  void write(const std::filesystem::path& file, std::string_view text) const {
    if (!platform::write_file(file, text, 0600)) std::abort();
  }
  meetings::MeetingCaptureTranscriptionTarget target(std::string capture_id = "meeting-capture-1",
                                                     std::string meeting_id = "meeting-1") const {
    return {std::move(capture_id), std::move(meeting_id), output, std::nullopt};
  }
};

inline meetings::MeetingCaptureStatus capture_status(std::string capture_id, std::string meeting_id,
                                                     meetings::MeetingCapturePhase phase,
                                                     std::optional<meetings::MeetingCaptureOutput> output) {
  // The fixed 2020 time fails the tests' recency check, so a recent update time cannot have been
  // copied from here.
  auto status = meetings::MeetingCaptureStatus::idle_for(std::move(meeting_id), "pipewire_meeting_capture",
                                                         "2020-01-01T00:00:00+00:00");
  status.capture_id = std::move(capture_id);
  status.phase = phase;
  status.output = std::move(output);
  return status;
}

// Replaces both the active capture and the completed ones, so nothing from an earlier call
// remains.
inline void reset_registry(meetings::capture::Pipeline& pipeline, std::optional<meetings::MeetingCaptureStatus> active,
                           std::vector<meetings::MeetingCaptureStatus> completed = {}) {
  auto registry = pipeline.registry.lock();
  // ASSERT needs a void function and returns only from this one; the calling test carries on after
  // a failure.
  ASSERT_TRUE(registry);
  (*registry)->active = std::move(active);
  (*registry)->completed.clear();
  // The key is copied before the status is moved into the entry, because a pair builds its first
  // member first.
  for (auto& status : completed) (*registry)->completed.emplace(status.meeting_id, std::move(status));
}

// Lines of a transcript about chunk `sequence` of the microphone.
inline std::string segment_line(int sequence, std::string_view model = "local/whisper-small.en-q5_1",
                                std::string_view started_at = "2026-03-01T10:00:00+00:00") {
  // Doubled braces print as single ones, and {0:06} pads with zeros: sequence 1 gives
  // mic/000001.wav. Arguments are inserted without JSON escaping, so a quote or backslash in one
  // would break the line.
  return fmt::format(R"({{"type":"transcript_segment","capture_id":"c","meeting_id":"m","source":"microphone",)"
                     R"("sequence":{0},"audio_path":"/a","relative_path":"mic/{0:06}.wav","started_at":"{2}",)"
                     R"("ended_at":"e","model":"{1}","text":"words","rms_dbfs":-20.5,"peak_dbfs":-3.0}})",
                     sequence, model, started_at);
}
inline std::string failed_line(int sequence, std::string_view error = "x") {
  return fmt::format(R"({{"type":"transcript_failed_audio_chunk","source":"microphone","sequence":{0},)"
                     R"("relative_path":"mic/{0:06}.wav","error":"{1}"}})",
                     sequence, error);
}
inline std::string skipped_line(int sequence, std::string_view reason = "silence") {
  return fmt::format(R"({{"type":"transcript_skipped_audio_chunk","source":"microphone","sequence":{0},)"
                     R"("relative_path":"mic/{0:06}.wav","reason":"{1}"}})",
                     sequence, reason);
}

}  // namespace tarvik::desktop::meetings::transcription::testing
