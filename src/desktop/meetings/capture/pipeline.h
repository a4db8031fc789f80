#pragma once
// The meeting road's owner: everything one application's recording,
// transcription, diarization, rolling summary and notes share inside the
// process. The meeting capture family state holds one in a shared pointer;
// the commands reach it through that state and pass it down by reference,
// and every background task of the road keeps a share of it, so that
// nothing it hands out (a permit, a claim) outlives it. Tests build their
// own.
//
// It holds the capture registry (with the capture root's claim while a
// capture records), the recorder, the three in-progress sets and the three
// stage semaphores, the in-flight flags of the listing's syncs and its kept
// Calendar client, the seams set at install (the live transcription
// starter, the notes starters, the client factories), the stop token every
// wait of the road takes and the count of its background tasks.
//
// The seams name the clients of higher layers by declaration only; the
// layers that define them make and use them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/meetings/capture/capture_scan_cache.h"
#include "desktop/meetings/capture/record_file_cache.h"
#include "desktop/meetings/capture/recorder.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/kept_http_clients.h"
#include "platform/sync.h"

namespace tarvik::desktop::meetings::transcription {
class MeetingAudioTranscriptionClient;
}
namespace tarvik::desktop::meetings::completion {
class MeetingNotesCompletionClient;
class MeetingRollingSummaryCompletionClient;
}  // namespace tarvik::desktop::meetings::completion

namespace tarvik::desktop::meetings::capture {

// What the road's stages start in the background, each returning at once.
using LiveTranscriptionStarter = std::function<Status(std::string_view meeting_id)>;
using RollingSummaryUpdateStarter =
    std::function<Status(const meetings::MeetingCaptureTranscriptionTarget& target, bool final)>;
using NotesGenerationStarter = std::function<Status(const meetings::MeetingCaptureTranscriptionTarget& target)>;

// What makes each run's clients; the application's install sets the live
// ones (empty: a client of no application, refusing every call).
using TranscriptionClientFactory =
    std::function<std::unique_ptr<meetings::transcription::MeetingAudioTranscriptionClient>()>;
using NotesClientFactory = std::function<std::unique_ptr<meetings::completion::MeetingNotesCompletionClient>()>;
using SummaryClientFactory =
    std::function<std::unique_ptr<meetings::completion::MeetingRollingSummaryCompletionClient>()>;

// The seams, set once before the road runs (by the installs of the stages,
// or by a test); read under the pipeline's mutex and run outside it.
struct Seams {
  LiveTranscriptionStarter live_transcription;
  RollingSummaryUpdateStarter rolling_summary;
  NotesGenerationStarter notes;
  TranscriptionClientFactory transcription_client;
  NotesClientFactory notes_client;
  SummaryClientFactory summary_client;
};

class Pipeline : public std::enable_shared_from_this<Pipeline> {
 public:
  // `exit` (the application's exit token) fires the pipeline's stop token too.
  Pipeline() = default;
  explicit Pipeline(const platform::CancellationToken& exit) : stop_(exit.child()) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  Locked<CaptureRegistry> registry{std::string(capture_state_lock_failure)};
  Recorder recorder;

  InProgressSet transcriptions{std::string(transcription_lock_failure)};
  InProgressSet rolling_summaries{std::string(rolling_summary_lock_failure)};
  InProgressSet notes{std::string(notes_generation_lock_failure)};

  platform::Semaphore diarization_permits{1};
  platform::Semaphore notes_permits{2};
  platform::Semaphore final_transcription_permits{2};

  // The finished captures the scans of the capture root found, kept while
  // their directories are unchanged.
  CaptureScanCache capture_scans;
  // The final notes the listings read, kept while their files are unchanged.
  RecordFileCache<meetings::MeetingCaptureNotes> capture_notes;

  // The Meetings listing's detached syncs: one of each kind at a time.
  std::atomic<bool> notification_sync_in_flight{false};
  std::atomic<bool> recollection_sync_in_flight{false};
  // The listings' Google Calendar client, whose connection the next listing
  // takes again; other options (a test's new peer) replace it, and the
  // shut-down drops it.
  platform::KeptHttpClients<platform::HttpClientOptions> calendar_client{1, platform::WhenFull::replace_oldest};
  // How many rows the last listing had: the next one's rows are reserved for
  // as many at once, not grown (and moved) as its pages come in.
  std::atomic<std::size_t> listed_rows{0};

  // A copy of the seams; `change` edits them under the mutex.
  Seams seams() const;
  void change_seams(const std::function<void(Seams&)>& change);

  // Fired by the shut-down: every wait of the road ends at its next step and
  // later ones end at once.
  const platform::CancellationToken& stop_token() const { return stop_; }

  // Runs `job` detached on the worker pool with a share of the pipeline and
  // the stop token; it counts as running until it returns. A job that cannot
  // start is dropped with a warning.
  void spawn(std::function<void(Pipeline& pipeline, const platform::CancellationToken& stop)> job);

  // The shut-down: empties the starters, ends an active recording as the end
  // action does (its recorders stopped together, the last chunks whole, the
  // stop line written, the root's claim let go), fires the stop token and
  // waits up to `grace` for the background tasks, which give back their
  // leases on the way out; true when none is left. Runs once: a later call
  // only waits up to its `grace` for the tasks still running.
  bool shut_down(std::chrono::milliseconds grace);

  // Background tasks still running.
  std::size_t running_tasks() const;

 private:
  void task_ended();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  Seams seams_;              // guarded by mutex_
  std::size_t running_ = 0;  // guarded by mutex_
  bool shut_down_ = false;   // guarded by mutex_
  const platform::CancellationToken stop_;
};

}  // namespace tarvik::desktop::meetings::capture
