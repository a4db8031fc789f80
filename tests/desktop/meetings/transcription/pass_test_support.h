/*
 * Builds captures on disk and in the pipeline's registry, then lets a transcription pass run on
 * them against a local HTTP peer. The fixture swaps the pipeline's client, summary and notes
 * seams: client requests end in the peer's handler, which picks a reply by the model named in the
 * body, and the two hooks only append to a list. One mutex guards the scripted replies, the hold
 * flag and that list, because replies and hooks may run on other threads than the test. A test
 * makes a capture, adds chunks, starts a pass, waits for its claim to go and then reads the
 * statuses and the files.
 */
#pragma once
// Helpers of the pass and repair tests: captures written by the chunk writer
// (a tone or silence per chunk), a pipeline of each test's own, the speech-to-text service played by a local peer that
// answers by model, the notes engine's hooks recorded, and waits on the
// stored statuses.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/time.h"
#include "desktop/core/llm/client.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/notes_hooks.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/transcription/chunk_transcription.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::transcription::testing {

namespace fs = std::filesystem;
using meetings::MeetingCaptureTranscriptionPhase;
using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::Reply;

// Must stay the path of the base URL the fixture gives its client plus the client's own endpoint,
// or the requests miss the handler.
inline constexpr std::string_view transcriptions_path = "/api/v1/audio/transcriptions";

// One second of 16 kHz mono samples: a 440 Hz tone at about -15 dBFS, or
// digital silence.
inline std::string tone_bytes(double amplitude = 8000.0) {
  std::string bytes;
  for (int i = 0; i < 16000; ++i) {
    // The default of 8000 is an RMS of about 5657 out of 32768, which is the -15 dBFS above. An
    // amplitude over 32767 would not fit the 16-bit sample.
    const auto sample = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
    // Low byte first, as PCM in WAV files wants it: -2 is stored as fe ff.
    bytes.push_back(static_cast<char>(sample & 0xff));
    bytes.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  return bytes;
}
// 16000 samples of two bytes, the same length as the tone.
inline std::string silence_bytes() { return std::string(32000, '\0'); }

struct TestCapture {
  std::string capture_id;
  std::string meeting_id;
  meetings::MeetingCaptureOutput output;

  meetings::MeetingCaptureTranscriptionTarget target() const { return {capture_id, meeting_id, output, std::nullopt}; }

  // Chunk `sequence` of the source, written and listed as the recorder does.
  void add_chunk(std::string_view source, std::uint64_t sequence, std::string_view bytes) const {
    const meetings::capture::ChunkDestination destination{output.directory, output.manifest_path, capture_id,
                                                        meeting_id, std::string(source)};
    // Sequences count from 1 and are unsigned, so 0 would wrap. Chunk 1 starts at 10:00:00 and
    // chunk 3 at 10:00:20. The listed span is ten seconds whatever the length of `bytes`.
    const Timestamp start = *parse_rfc3339("2025-01-01T10:00:00Z") + std::chrono::seconds(10 * (sequence - 1));
    // A failed ASSERT leaves only this method; the test that called it goes on.
    ASSERT_TRUE(meetings::capture::flush_audio_chunk(destination, sequence, start, start + std::chrono::seconds(10), bytes));
  }
  void stop() const {
    meetings::capture::CaptureStoppedRecord stopped;
    stopped.capture_id = capture_id;
    stopped.meeting_id = meeting_id;
    // Fits captures of up to 360 chunks a source: chunk 360 ends at 10:00:00 plus 3600 seconds,
    // exactly this time.
    stopped.stopped_at = "2025-01-01T11:00:00+00:00";
    ASSERT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, stopped));
  }
  std::vector<json::Value> lines(const std::string& path) const {
    std::vector<json::Value> values;
    const auto text = platform::read_file(path);
    // A file that cannot be read counts as one without lines, so a test may ask before the pass
    // has written anything.
    if (!text) return values;
    std::size_t start = 0;
    while (start < text->size()) {
      const std::size_t end = text->find('\n', start);
      // On a last line without a newline `end` is npos; the huge length is then cut by substr to
      // what is left.
      const std::string line = text->substr(start, end - start);
      if (!line.empty()) values.push_back(json::parse(line).value());
      // Needed before the step below, where npos + 1 is 0 and would start the file over.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return values;
  }
  std::vector<json::Value> transcript() const { return lines(output.transcript_path); }
  std::vector<json::Value> attempts() const { return lines(output.directory + "/transcription_attempts.jsonl"); }
};

// A missing key and a value that is not a string both give "", so a check against "" cannot tell
// them apart.
inline std::string text_of(const json::Value& line, std::string_view key) {
  const json::Value* value = line.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

class PassTest : public ::testing::Test {
 protected:
  PassTest() {
    peer.on("POST", std::string(transcriptions_path), [this](const PeerRequest& request) { return answer(request); });
    const std::string base = peer.url("/api/v1");
    // `base` is captured by value because the seams are called long after the constructor has
    // returned.
    pipeline.change_seams([this, base](meetings::capture::Seams& seams) {
      seams.transcription_client = [base] {
        // Each call makes a new client. Its five-second limit also bounds how long a test can hold
        // replies before the request fails.
        return std::make_unique<LiveMeetingAudioTranscriptionClient>(
            [base] { return llm::LlmClient::with_openrouter_config("test-key", base); }, std::chrono::seconds(5));
      };
      seams.rolling_summary = [this](const meetings::MeetingCaptureTranscriptionTarget& target, bool final) -> Status {
        // Gives "summary c1" or "summary c1 final" for a capture "c1"; tests compare these
        // strings.
        record(fmt::format("summary {}{}", target.capture_id, final ? " final" : ""));
        return ok();
      };
      seams.notes = [this](const meetings::MeetingCaptureTranscriptionTarget& target) -> Status {
        record("notes " + target.capture_id);
        return ok();
      };
    });
  }
  ~PassTest() override {
    // Replies go first, since a pass still waiting for a held one would use up the time of the
    // shutdown. Both steps stand in the destructor's body because the handler and hooks use
    // members that are destroyed right after it.
    release_replies();
    EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(10)));
  }

  // A started capture, known to the registry as an ended (idle) one.
  TestCapture make_capture(std::string capture_id, std::string meeting_id,
                           meetings::MeetingCapturePhase phase = meetings::MeetingCapturePhase::idle) {
    TestCapture capture{capture_id, meeting_id,
                        meetings::capture::prepare_capture_output(captures, capture_id).value()};
    meetings::capture::CaptureStartedRecord started;
    started.capture_id = capture_id;
    started.meeting_id = meeting_id;
    started.started_at = "2025-01-01T10:00:00+00:00";
    // Written at once, so that the start record comes before the chunks and the stop record a test
    // adds later.
    EXPECT_TRUE(meetings::capture::append_manifest_record(capture.output.manifest_path, started));
    meetings::MeetingCaptureStatus status = meetings::MeetingCaptureStatus::idle_for(
        meeting_id, std::string(meetings::pipewire_capture_provider), "2025-01-01T10:00:00+00:00");
    status.capture_id = capture_id;
    status.phase = phase;
    status.output = capture.output;
    auto registry = pipeline.registry.lock().value();
    // There is one active slot, so a second unfinished capture replaces the first. Ended captures
    // are kept by meeting, and a later one of the same meeting replaces the earlier.
    if (meetings::is_unfinished(phase))
      registry->active = status;
    else
      registry->completed.insert_or_assign(meeting_id, status);
    return capture;
  }

  std::optional<meetings::MeetingCaptureTranscriptionStatus> stored_status(const std::string& meeting_id) {
    auto registry = pipeline.registry.lock().value();
    // The active capture wins over a completed one of the same meeting. A meeting found in neither
    // place gives nullopt.
    if (registry->active && registry->active->meeting_id == meeting_id) return registry->active->transcription;
    const auto entry = registry->completed.find(meeting_id);
    if (entry == registry->completed.end()) return std::nullopt;
    return entry->second.transcription;
  }
  std::optional<MeetingCaptureTranscriptionPhase> stored_phase(const std::string& meeting_id) {
    const auto status = stored_status(meeting_id);
    return status ? std::optional(status->phase) : std::nullopt;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The claim is given back last, once the pass has published everything.
  bool wait_for_pass_end(const std::string& capture_id) {
    // An absent claim also describes a pass that has not begun, so call this only once the pass
    // has taken its claim.
    return wait_until([&] { return !pipeline.transcriptions.lock().value()->contains(capture_id); },
                      std::chrono::seconds(20));
  }

  // ---- the speech-to-text peer ----

  // What the peer answers for a model; "hello world" for any other.
  void script(std::string model, std::function<Reply()> reply) {
    const std::lock_guard lock(mutex_);
    // A second script for the same model replaces the first.
    replies_[std::move(model)] = std::move(reply);
  }
  // Holds every reply until release_replies().
  void hold_replies() {
    const std::lock_guard lock(mutex_);
    // Stops only replies that have not yet passed the wait in answer().
    held_ = true;
  }
  void release_replies() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Several requests may be waiting, so all are woken; the lock is already given up, so they can
    // take it at once.
    released_.notify_all();
  }
  std::vector<std::string> requested_models() const {
    std::vector<std::string> models;
    // Keeps repeats, so a model that was asked twice appears twice.
    for (const PeerRequest& request : peer.requests())
      models.push_back(text_of(json::parse(request.body).value(), "model"));
    return models;
  }

  std::vector<std::string> hook_calls() const {
    const std::lock_guard lock(mutex_);
    return hook_calls_;
  }

  // Gives the capture's transcription lease to another process's worker
  // (pid 1, which runs longer than any lease of a test).
  static void take_over_lease(const meetings::MeetingCaptureOutput& output) {
    auto ledger = meetings::store::read_processing_leases(output).value();
    // The heartbeat is left as it was, so the lease stays as fresh as before while owner and
    // attempt no longer match what the earlier holder wrote.
    for (auto& lease : ledger.leases) {
      lease.owner = "tarvik-brenvic:1";
      ++lease.attempt;
    }
    ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(output, ledger));
  }
  // A fresh lease of another running process on the capture.
  static void lease_to_another_process(const meetings::MeetingCaptureOutput& output) {
    meetings::store::MeetingCaptureProcessingLeaseLedger ledger;
    meetings::store::MeetingCaptureProcessingLease lease;
    lease.owner = "tarvik-brenvic:1";
    lease.started_at = lease.heartbeat_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
    lease.attempt = 1;
    // Half an hour: with the heartbeat set to now, the lease cannot go stale during a test.
    lease.stale_after_ms = 1800000;
    ledger.leases.push_back(lease);
    ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(output, ledger));
  }

  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  // Refers into `owner`, which therefore has to be declared before it.
  meetings::capture::Pipeline& pipeline = *owner;
  HttpPeer peer;
  platform::TempDir temp = platform::TempDir::create("transcription-pass-").value();
  fs::path captures = temp.path() / "captures";
  test_support::ScopedEnv env;

 private:
  Reply answer(const PeerRequest& request) {
    const std::string model = text_of(json::parse(request.body).value(), "model");
    std::unique_lock lock(mutex_);
    // The lock is given up while waiting, so script() can still be called during a hold. The
    // lookup comes after the wait and sees what was set in the meantime.
    released_.wait(lock, [&] { return !held_; });
    const auto scripted = replies_.find(model);
    // Runs with the mutex held, so a scripted reply must not call script(), hold_replies(),
    // release_replies() or hook_calls(): the mutex is not recursive and would block.
    if (scripted != replies_.end()) return scripted->second();
    // The blanks around the text let the tests see that it is trimmed on the way to the
    // transcript.
    return test_support::reply_json(200, R"({"text":" hello world "})");
  }
  void record(std::string call) {
    const std::lock_guard lock(mutex_);
    hook_calls_.push_back(std::move(call));
  }

  // Mutable so that the const hook_calls() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::map<std::string, std::function<Reply()>> replies_;
  std::vector<std::string> hook_calls_;
};

}  // namespace tarvik::desktop::meetings::transcription::testing
