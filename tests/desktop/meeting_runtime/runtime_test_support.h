#pragma once
// Helpers of the capture runtime tests: a workspace with captures written as
// the recorder writes them, and a capture registry and in-progress sets
// emptied around every test (they live for the whole process).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/meeting_capture/layout.h"
#include "desktop/meeting_capture/manifest.h"
#include "desktop/meeting_capture/private_files.h"
#include "desktop/meeting_capture/registry.h"
#include "desktop/meeting_capture/stages.h"
#include "platform/files.h"

namespace tarvik::desktop::meeting_runtime::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view started_at = "2025-01-01T10:00:00+00:00";
inline constexpr std::string_view old_time = "2000-01-01T00:00:00+00:00";

inline void clear_process_state() {
  auto registry = meeting_capture::capture_registry().lock().value();
  registry->active.reset();
  registry->completed.clear();
  for (auto* set : {&meeting_capture::transcription_in_progress, &meeting_capture::rolling_summary_in_progress,
                    &meeting_capture::notes_generation_in_progress})
    set().lock().value()->clear();
}

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() { clear_process_state(); }
  ~RuntimeTest() override { clear_process_state(); }

  // A capture with a start, one chunk and, when `stop` is given, a stop.
  meetings::MeetingCaptureOutput write_capture(std::string_view capture_id, std::string_view meeting_id,
                                               std::optional<std::string_view> stop = "2025-01-01T10:30:00+00:00") {
    return write_capture_in(captures, capture_id, meeting_id, stop);
  }
  static meetings::MeetingCaptureOutput write_capture_in(const fs::path& root, std::string_view capture_id,
                                                         std::string_view meeting_id,
                                                         std::optional<std::string_view> stop) {
    const meetings::MeetingCaptureOutput output = meeting_capture::prepare_capture_output(root, capture_id).value();
    meeting_capture::CaptureStartedRecord started;
    started.capture_id = capture_id;
    started.meeting_id = meeting_id;
    started.started_at = started_at;
    EXPECT_TRUE(meeting_capture::append_manifest_record(output.manifest_path, started));
    meeting_capture::AudioChunkRecord chunk;
    chunk.capture_id = capture_id;
    chunk.meeting_id = meeting_id;
    chunk.source = meeting_capture::microphone_source;
    chunk.sequence = 1;
    chunk.relative_path = "mic/000001.wav";
    chunk.path = output.directory + "/" + chunk.relative_path;
    chunk.started_at = started_at;
    chunk.ended_at = "2025-01-01T10:00:10+00:00";
    chunk.frame_count = 160000;
    chunk.byte_count = 320044;
    EXPECT_TRUE(platform::write_file(chunk.path, "RIFF", 0600));
    EXPECT_TRUE(meeting_capture::append_manifest_record(output.manifest_path, chunk));
    if (stop) {
      meeting_capture::CaptureStoppedRecord stopped;
      stopped.capture_id = capture_id;
      stopped.meeting_id = meeting_id;
      stopped.stopped_at = *stop;
      EXPECT_TRUE(meeting_capture::append_manifest_record(output.manifest_path, stopped));
    }
    return output;
  }

  // A status of the kind the lifecycle keeps, last changed long ago.
  static meetings::MeetingCaptureStatus status_of(std::string_view capture_id, std::string_view meeting_id,
                                                  meetings::MeetingCapturePhase phase,
                                                  std::optional<meetings::MeetingCaptureOutput> output) {
    meetings::MeetingCaptureStatus status;
    status.capture_id = capture_id;
    status.meeting_id = meeting_id;
    status.phase = phase;
    status.provider = std::string(meetings::pipewire_capture_provider);
    status.started_at = std::string(started_at);
    status.updated_at = std::string(old_time);
    status.output = std::move(output);
    return status;
  }

  static void set_active(meetings::MeetingCaptureStatus status) {
    meeting_capture::capture_registry().lock().value()->active = std::move(status);
  }
  static void set_completed(meetings::MeetingCaptureStatus status) {
    auto registry = meeting_capture::capture_registry().lock().value();
    registry->completed.insert_or_assign(status.meeting_id, std::move(status));
  }
  static std::optional<meetings::MeetingCaptureStatus> completed_entry(const std::string& meeting_id) {
    auto registry = meeting_capture::capture_registry().lock().value();
    const auto entry = registry->completed.find(meeting_id);
    if (entry == registry->completed.end()) return std::nullopt;
    return entry->second;
  }
  static std::optional<meetings::MeetingCaptureStatus> active_status() {
    return meeting_capture::capture_registry().lock().value()->active;
  }

  platform::TempDir temp = platform::TempDir::create("capture-runtime-").value();
  fs::path workspace = temp.path() / "output";
  fs::path captures = workspace / "meetings" / "captures";
};

}  // namespace tarvik::desktop::meeting_runtime::testing
