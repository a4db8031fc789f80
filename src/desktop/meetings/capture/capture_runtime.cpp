/*
 * Starts, pauses, resumes, ends and reports meeting captures, with one recorder and at most one
 * active capture in the registry. The functions that take a pipeline lock the registry first; the
 * helpers that take a recorder and a registry rely on the caller holding that lock. Recorder
 * snapshots are copied into the active status, and a failure found there ends the capture. A
 * capture that ends moves from the active slot to the completed map, keyed by meeting id, where
 * later status queries find it.
 */
#include "desktop/meetings/capture/capture_runtime.h"

#include <cmath>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/uuid.h"
#include "desktop/core/common/paths.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/recorder.h"
#include "desktop/meetings/capture/recording_claim.h"
#include "desktop/meetings/capture/registry.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureSourceStatus;
using meetings::MeetingCaptureStatus;

namespace {

// Goes into the error field of a capture that is recording all the same, so an error text alone
// does not mean the capture failed; the phase tells.
constexpr std::string_view microphone_only_notice =
    "System audio is not available; Tarvik is recording microphone audio only.";
constexpr std::string_view silent_system_audio_notice =
    "Computer audio did not produce usable audio during this recording.";
constexpr std::string_view start_failed_fallback = "Meeting audio capture could not start.";
// The peak level above which a source counts as having carried sound.
constexpr double observed_audio_threshold = 0.0001;

// A fresh answer for a meeting that has no active capture; it is not stored in the registry.
MeetingCaptureStatus idle_status(std::string_view meeting_id) {
  return MeetingCaptureStatus::idle_for(std::string(meeting_id), std::string(meetings::pipewire_capture_provider),
                                        capture_status_time_now());
}

// One source's part of a snapshot, so that microphone and system audio go through the same
// copy_reading. The error is held by reference, so a reading must not outlive the snapshot it was
// made from.
struct SourceReading {
  const std::optional<std::string>& error;
  double level;
  double peak_level;
  std::uint64_t frame_count;
  std::uint32_t sample_rate;
  std::uint32_t channel_count;
  bool available;
  bool recording;
};

// The recorder's zero becomes an absent value in the status, so readers do not mistake it for a
// real rate or channel count.
std::optional<std::uint32_t> present_when_nonzero(std::uint32_t value) {
  return value == 0 ? std::nullopt : std::optional(value);
}

void copy_reading(MeetingCaptureSourceStatus& source, const SourceReading& reading, bool running) {
  source.last_error = reading.error;
  source.sample_rate = present_when_nonzero(reading.sample_rate);
  source.channel_count = present_when_nonzero(reading.channel_count);
  source.level = reading.level;
  source.peak_level = reading.peak_level;
  source.frame_count = reading.frame_count;
  source.available = reading.available;
  // The peak is the highest level since the start: whether the source ever
  // carried sound.
  source.observed_audio = reading.peak_level > observed_audio_threshold && reading.frame_count != 0 &&
                          std::isfinite(reading.peak_level);
  // Uses the observed_audio just set, so a source that records pure silence is not active until
  // its first sound. After that it stays active through quiet stretches, because the peak does not
  // fall back with the level.
  source.active = running && reading.recording && source.observed_audio;
}

bool is_running_or_paused(MeetingCapturePhase phase) {
  return phase == MeetingCapturePhase::recording || phase == MeetingCapturePhase::paused;
}

// The meeting's capture was recording or paused: it records again.
MeetingCaptureStatus resume_active(Recorder& recorder, MeetingCaptureStatus& active) {
  // Only a paused recorder is resumed; for a capture already recording, the call just refreshes
  // the status. The phase is set before the refresh, so that a recorder error can still turn it
  // into failed.
  if (active.phase == MeetingCapturePhase::paused) recorder.resume();
  active.phase = MeetingCapturePhase::recording;
  active.updated_at = capture_status_time_now();
  refresh_active_status(recorder, active);
  return active;
}

// The status travels with the claim on the capture root. Whoever drops this value without moving
// the claim out lets the root go, which is what happens after a failed start.
struct NewCapture {
  MeetingCaptureStatus status;
  platform::FileLock claim;
};

// Claims the capture root and starts the recorder for a new capture of the
// meeting; the status says how it went (phase "recording" or "failed").
Result<NewCapture> start_new_capture(Recorder& recorder, std::string_view meeting_id, const fs::path& capture_root) {
  // Made before the claim, because the claim and the output are both tied to this id.
  const std::string capture_id = "meeting-capture-" + Uuid::new_v4().to_string();
  // Claimed before the output is prepared, so a refused claim leaves nothing of this capture in
  // the root. From here on, an early return releases the claim with the local.
  Result<platform::FileLock> claim = claim_capture_root(capture_root, meeting_id, capture_id);
  if (!claim) return std::move(claim).error();
  auto output = prepare_capture_output(capture_root, capture_id);
  if (!output) return std::move(output).error();

  MeetingCaptureStatus status;
  status.capture_id = capture_id;
  status.meeting_id = std::string(meeting_id);
  status.provider = std::string(meetings::pipewire_capture_provider);
  status.started_at = capture_status_time_now();
  status.updated_at = *status.started_at;
  status.output = std::move(*output);
  status.phase = MeetingCapturePhase::requesting_permissions;

  // A recorder that will not start is returned as a failed status, not as an error, so that the
  // caller can keep it in the registry. Errors of this function mean that the claim or the output
  // could not be had.
  if (Status started = recorder.start(capture_id, meeting_id, capture_root / capture_id); !started) {
    status.phase = MeetingCapturePhase::failed;
    status.error = started.error().message;
    return NewCapture{std::move(status), std::move(*claim)};
  }
  status.phase = MeetingCapturePhase::recording;
  // Needs status.output to be set by now, since the refresh takes over a recorder error only for a
  // status with an output. The phase may therefore be failed after this line although the recorder
  // started.
  refresh_active_status(recorder, status);
  if (status.system_audio.last_error) status.error = std::string(microphone_only_notice);
  return NewCapture{std::move(status), std::move(*claim)};
}

// The end of the active capture after its last refresh: the system audio's
// silence named, the recorder stopped (its last chunks and the stop line
// written), phase "idle" with its stop time, the capture kept as the
// meeting's completed entry and the root's claim let go. A failed capture
// ends the same way; its error stays. A stop that could not keep the last
// samples (a full disk) ends it all the same, with that failure as its error.
MeetingCaptureStatus finish_active_capture(Recorder& recorder, CaptureRegistry& registry) {
  // The caller must make sure that a capture is active, as the optional is read unchecked. The
  // exchange empties the slot at once, so references to the active status are no longer usable
  // after this call.
  MeetingCaptureStatus status = *std::exchange(registry.active, std::nullopt);
  auto& system_audio = status.system_audio;
  // Only a source that was available and reported no error of its own gets the silence notice; a
  // real error is more telling and stays.
  if (system_audio.available && !system_audio.last_error && !system_audio.observed_audio)
    system_audio.last_error = std::string(silent_system_audio_notice);
  // An error already in the status wins over the stop's failure, as it came first.
  if (Status stopped = recorder.stop(); !stopped && !status.error) status.error = std::move(stopped).error().message;
  // Let go only after the stop, which still writes into the capture's directory.
  registry.claim.reset();
  status.phase = MeetingCapturePhase::idle;
  status.microphone.active = false;
  status.system_audio.active = false;
  status.updated_at = capture_status_time_now();
  status.stopped_at = status.updated_at;
  platform::log::info(capture_runtime_log_target, "meeting capture ended",
                      {{"meeting_id", status.meeting_id}, {"capture_id", status.capture_id}});
  // Replaces an older entry of the same meeting, so the map holds the last ended capture per
  // meeting.
  registry.completed.insert_or_assign(status.meeting_id, status);
  return status;
}

}  // namespace

// May end the capture and empty registry.active, so callers must test the slot again before
// reading it.
void refresh_active_capture(Recorder& recorder, CaptureRegistry& registry) {
  if (!registry.active) return;
  MeetingCaptureStatus& active = *registry.active;
  // Taken before the refresh, which may overwrite the phase. Only the step from recording or
  // paused to failed ends the capture here; a status that was already failed, such as one kept
  // from a failed start, is left in place.
  const bool was_recording = is_running_or_paused(active.phase);
  refresh_active_status(recorder, active);
  if (!was_recording || active.phase != MeetingCapturePhase::failed) return;
  // Logged before the finish, because the reference to the active status does not survive it.
  platform::log::warn(capture_runtime_log_target, "meeting capture ended by its recorder's failure",
                      {{"meeting_id", active.meeting_id},
                       {"capture_id", active.capture_id},
                       {"error", active.error.value_or("")}});
  finish_active_capture(recorder, registry);
}

// Both sources are filled from one snapshot, so their readings belong to the same moment. This
// only marks a failure in the status; ending the capture is left to refresh_active_capture or
// end_active_capture.
void refresh_active_status(Recorder& recorder, MeetingCaptureStatus& status) {
  const NativeSnapshot snap = recorder.snapshot();
  status.updated_at = capture_status_time_now();
  copy_reading(status.microphone,
               {snap.microphone_error, snap.microphone_level, snap.microphone_peak_level, snap.microphone_frame_count,
                snap.microphone_sample_rate, snap.microphone_channel_count, snap.microphone_available,
                snap.microphone_recording},
               snap.running);
  copy_reading(status.system_audio,
               {snap.system_audio_error, snap.system_audio_level, snap.system_audio_peak_level,
                snap.system_audio_frame_count, snap.system_audio_sample_rate, snap.system_audio_channel_count,
                snap.system_audio_available, snap.system_audio_recording},
               snap.running);
  if (snap.error && status.output) {
    status.phase = MeetingCapturePhase::failed;
    status.error = snap.error;
  }
}

Result<std::optional<MeetingCaptureStatus>> meeting_capture_status_for_meeting(Pipeline& pipeline,
                                                                              std::string_view meeting_id) {
  // Held to the end of the function, so the refresh, a finish it may trigger and the lookup in the
  // completed map see one state.
  auto registry = pipeline.registry.lock();
  if (!registry) return std::move(registry).error();
  auto& active = (*registry)->active;
  if (active && active->meeting_id == meeting_id) {
    refresh_active_capture(pipeline.recorder, **registry);
    // The refresh may just have ended the capture. The slot is then empty, but
    // finish_active_capture has stored the result, and the lookup below finds it.
    if (active) return std::optional(*active);
  }
  const auto& completed = (*registry)->completed;
  if (auto entry = completed.find(std::string(meeting_id)); entry != completed.end())
    return std::optional(entry->second);
  return std::optional<MeetingCaptureStatus>();
}

Result<MeetingCaptureStatus> start_capture_in_workspace(Pipeline& pipeline, std::string_view meeting_id,
                                                        const fs::path& workspace) {
  const fs::path capture_root = paths::meeting_captures_dir(workspace);
  MeetingCaptureStatus started;
  {
    // The block ends the lock before the live-transcription starter runs and before
    // meeting_capture_status_for_meeting takes it again.
    auto registry = pipeline.registry.lock();
    if (!registry) return std::move(registry).error();
    // Brings the active status up to date first, so a capture whose recorder has failed is ended
    // here and does not block the new one.
    refresh_active_capture(pipeline.recorder, **registry);
    auto& active = (*registry)->active;
    if (active) {
      // A second start for the same meeting acts as a resume: no new capture id, and the
      // live-transcription starter is not called again.
      if (active->meeting_id == meeting_id && is_running_or_paused(active->phase))
        return resume_active(pipeline.recorder, *active);
      // Also reached for the same meeting when its capture is unfinished in a phase other than
      // recording or paused. Anything else left in the slot is dropped below to make room.
      if (meetings::is_unfinished(active->phase)) return make_error(another_capture_active_text(active->meeting_id));
      active.reset();
    }
    auto capture = start_new_capture(pipeline.recorder, meeting_id, capture_root);
    if (!capture) return std::move(capture).error();
    MeetingCaptureStatus& status = capture->status;
    // Failed comes either from the recorder's start or from an error in the first snapshot after
    // it, which is why the recorder is stopped in both cases.
    if (status.phase == MeetingCapturePhase::failed || status.phase == MeetingCapturePhase::unsupported) {
      (void)pipeline.recorder.stop();  // the start's own failure is the answer
      // The failed status is kept so that a later query can show it. The claim stays in the local
      // capture and is released on return, and the meeting's earlier completed entry is not
      // erased.
      active = status;
      return make_error(status.error.value_or(std::string(start_failed_fallback)));
    }
    (*registry)->completed.erase(std::string(meeting_id));
    (*registry)->claim = std::move(capture->claim);
    // Copied into the registry first; the local is then moved into the fallback answer used at the
    // end.
    active = status;
    started = std::move(status);
  }
  const LiveTranscriptionStarter live_transcription = pipeline.seams().live_transcription;
  // An empty starter counts as success, and a failing one is only logged: the recording goes on
  // without live transcription.
  if (Status live = live_transcription ? live_transcription(meeting_id) : ok(); !live)
    platform::log::warn(capture_runtime_log_target, "meeting capture live transcription could not start",
                        {{"meeting_id", meeting_id}, {"error", live.error().message}});
  // Read again because the recorder may have failed, or the capture may have been ended, while the
  // lock was free. The status from the start is the answer only if the registry no longer knows
  // the meeting.
  auto fresh = meeting_capture_status_for_meeting(pipeline, meeting_id);
  if (!fresh) return std::move(fresh).error();
  return fresh->has_value() ? std::move(**fresh) : std::move(started);
}

Result<MeetingCaptureStatus> pause_meeting_capture_for_meeting(Pipeline& pipeline, std::string_view meeting_id) {
  auto registry = pipeline.registry.lock();
  if (!registry) return std::move(registry).error();
  auto& active = (*registry)->active;
  // Pausing a meeting that is not the active one is not an error; it answers idle and leaves the
  // other meeting's capture alone.
  if (!active || active->meeting_id != meeting_id) return idle_status(meeting_id);
  if (active->phase == MeetingCapturePhase::paused) return *active;
  pipeline.recorder.pause();
  active->phase = MeetingCapturePhase::paused;
  active->updated_at = capture_status_time_now();
  // The phase is already paused here, which refresh_active_capture counts as running, so a
  // recorder failure is still noticed and ends the capture.
  refresh_active_capture(pipeline.recorder, **registry);
  // The slot is empty only if that refresh ended the capture, and then its completed entry exists,
  // so at() finds it and its error becomes the answer.
  if (!active) return make_error((*registry)->completed.at(std::string(meeting_id)).error.value_or(""));
  return *active;
}

Result<MeetingCaptureStatus> end_meeting_capture_for_meeting(Pipeline& pipeline, std::string_view meeting_id) {
  auto registry = pipeline.registry.lock();
  if (!registry) return std::move(registry).error();
  std::optional<MeetingCaptureStatus>& active = (*registry)->active;
  if (!active || active->meeting_id != meeting_id) return idle_status(meeting_id);
  return end_active_capture(pipeline.recorder, **registry);
}

// Needs an active capture and the registry's lock, both of which end_meeting_capture_for_meeting
// sees to.
MeetingCaptureStatus end_active_capture(Recorder& recorder, CaptureRegistry& registry) {
  std::optional<MeetingCaptureStatus>& active = registry.active;
  active->phase = MeetingCapturePhase::ending;
  active->updated_at = capture_status_time_now();
  // The last reading is taken while the recorder has not been stopped, and finish_active_capture
  // judges the system audio's silence by it. An error found now changes the phase to failed for a
  // moment; the finish sets it to idle and keeps the error.
  refresh_active_status(recorder, *active);
  return finish_active_capture(recorder, registry);
}

}  // namespace tarvik::desktop::meetings::capture
