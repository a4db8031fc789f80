/*
 * Builds the surroundings of a meeting worker test: a temporary capture directory entered as
 * completed in the pipeline's registry, a JSON-lines transcript inside it, and completion clients
 * whose replies are queued beforehand. The fixture registers its capture on construction, so code
 * given the same pipeline and target() can find the meeting, and registry_status() reads back what
 * became of the entry. Both clients forward to a Script they hold by reference, so one queue and
 * one request log can serve notes and rolling summaries together. Answers have to be pushed before
 * they are asked for, and the pipeline and the Script must outlive the objects that refer to them.
 */
#pragma once
// A capture directory known to the registry, a transcript written into it,
// and completion clients that answer from a script.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/time.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::workers::test {

namespace fs = std::filesystem;

// Sentences the transcript rules keep (not filler, no echoes), varied
// enough for a "useful" transcript.
inline std::string useful_sentence(std::size_t index) {
  static const char* const sentences[] = {
      "The customer asked for a discount on the annual contract",
      "Finance wants the renewal priced before the quarter closes",
      "Support tickets about slow exports doubled since March",
      "Engineering will move the reporting database next week",
      "Legal still reviews the data processing addendum",
      "The pilot team reported fewer onboarding questions",
      "Marketing plans a webinar for the new dashboard",
      "Sales expects two enterprise deals in December",
      "Security asked for single sign-on audit logs",
      "The mobile release slipped because of a crash on tablets",
      "Operations proposed a second region for failover",
      "Customer success will call the three largest accounts",
  };
  constexpr std::size_t count = sizeof(sentences) / sizeof(sentences[0]);
  // The number keeps repeated sentences distinct: index 12 wraps round to the first of the twelve
  // sentences but ends in "(13)" instead of "(1)".
  return fmt::format("{} ({})", sentences[index % count], index + 1);
}

class CaptureFixture {
 public:
  // Fields initialise in the order they are declared, so root_ exists before directory_ is built
  // from it, and capture_id is read for the path before target_ moves it away. Reordering the
  // fields would break both.
  explicit CaptureFixture(meetings::capture::Pipeline& pipeline, std::string capture_id = "meeting-capture-1",
                          std::string meeting_id = "m1")
      : pipeline_(pipeline),
        directory_(root_.path() / capture_id),
        output_(meetings::capture::capture_output_for_directory(directory_)),
        target_{std::move(capture_id), std::move(meeting_id), output_, std::nullopt} {
    fs::create_directories(directory_);
    meetings::MeetingCaptureStatus status;
    status.capture_id = target_.capture_id;
    status.meeting_id = target_.meeting_id;
    status.output = output_;
    auto registry = pipeline_.registry.lock().value();
    // The key is the meeting id, not the capture id. A second fixture for the same meeting on one
    // pipeline therefore replaces the first one's status.
    registry->completed.insert_or_assign(target_.meeting_id, status);
  }

  const meetings::MeetingCaptureTranscriptionTarget& target() const { return target_; }
  const meetings::MeetingCaptureOutput& output() const { return output_; }

  // Writes the transcript: one segment line per text, 10 s apart.
  void write_transcript(const std::vector<std::string>& texts) const {
    std::string lines;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Six segments fill a minute. For i = 7 the line has sequence 8, file mic/000008.wav and the
      // times 10:01:10 to 10:01:19. The minute is not carried into the hour, so times stay valid
      // up to 360 texts.
      const json::Value line = json::Value::object({
          {"type", "transcript_segment"},
          {"source", "microphone"},
          {"sequence", static_cast<std::uint64_t>(i + 1)},
          {"relative_path", fmt::format("mic/{:06}.wav", i + 1)},
          {"started_at", fmt::format("2026-01-05T10:{:02}:{:02}+00:00", i / 6, (i % 6) * 10)},
          {"ended_at", fmt::format("2026-01-05T10:{:02}:{:02}+00:00", i / 6, (i % 6) * 10 + 9)},
          {"model", "stt"},
          {"text", texts[i]},
      });
      lines += json::to_string(line) + "\n";
    }
    write_file(output_.transcript_path, lines);
  }
  void write_useful_transcript(std::size_t segments) const {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < segments; ++i) texts.push_back(useful_sentence(i));
    write_transcript(texts);
  }

  // ASSERT_TRUE returns from this function alone: the failure is recorded as fatal, but the
  // calling test goes on to its next statement.
  static void write_file(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(platform::write_file(path, text)) << path;
  }

  // The status is copied while the registry lock is held, so the caller can inspect it without the
  // lock. nullopt means the meeting has no completed entry.
  std::optional<meetings::MeetingCaptureStatus> registry_status() const {
    auto registry = pipeline_.registry.lock().value();
    const auto found = registry->completed.find(target_.meeting_id);
    if (found == registry->completed.end()) return std::nullopt;
    return found->second;
  }

  // Puts another process's fresh lease of `stage` in place of every entry.
  // The lease's own heartbeat renews once at its start, which may write over
  // the change: it is written again until it stays.
  void hand_stage_to_another_owner(meetings::store::MeetingCaptureProcessingStage stage) const {
    meetings::store::MeetingCaptureProcessingLease other;
    other.stage = stage;
    other.owner = "tarvik-brenvic:1";
    other.started_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset);
    other.heartbeat_at = other.started_at;
    other.attempt = 7;
    other.stale_after_ms = 600000;
    // At most 50 rounds of 20 ms, about one second of sleeping. The pause lets a racing heartbeat
    // land before the lease is read back, and a round counts as success only if the read shows the
    // new owner.
    for (int attempt = 0; attempt < 50; ++attempt) {
      ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(output_, {{other}}));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto held = meetings::store::current_stage_lease(output_, stage);
      // Two checks before the owner is compared: the read itself succeeded, and it found a lease.
      // Failing either one just leads to another round.
      if (held && *held && (*held)->owner == other.owner) return;
    }
    ADD_FAILURE() << "the lease could not be handed over";
  }

 private:
  meetings::capture::Pipeline& pipeline_;
  platform::TempDir root_ = platform::TempDir::create("notes-workers-").value();
  fs::path directory_;
  meetings::MeetingCaptureOutput output_;
  meetings::MeetingCaptureTranscriptionTarget target_;
};

// One scripted answer: the content of the first choice (none: a reply
// without content) or a failure text.
struct ScriptedAnswer {
  std::optional<std::string> content;
  // Wins over content: answer() returns this error before it builds a response.
  std::optional<std::string> failure;
  std::function<void()> during_call;  // runs inside the call, before it answers

  static ScriptedAnswer reply(std::string content) { return {std::move(content), std::nullopt, {}}; }
  static ScriptedAnswer empty() { return {std::nullopt, std::nullopt, {}}; }
  static ScriptedAnswer fail(std::string text) { return {std::nullopt, std::move(text), {}}; }
};

// Answers in script order and keeps the requests; a call past the script
// fails the test.
class Script {
 public:
  void push(ScriptedAnswer answer) {
    const std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // Drops the unused answers and the request log together, so a later phase of a test counts its
  // requests from zero.
  void clear() {
    const std::lock_guard lock(mutex_);
    answers_.clear();
    requests_.clear();
  }
  std::vector<llm::LlmChatRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  Result<llm::LlmChatResponse> answer(llm::LlmChatRequest request) {
    ScriptedAnswer next;
    {
      const std::lock_guard lock(mutex_);
      // Logged before the queue is checked, so an unscripted request also shows up in requests().
      requests_.push_back(request);
      if (answers_.empty()) {
        // ADD_FAILURE marks the test as failed without stopping it; the error returned next gives
        // the caller an ordinary failed completion to handle.
        ADD_FAILURE() << "unscripted completion for " << request.model;
        return make_error("unscripted completion");
      }
      next = std::move(answers_.front());
      answers_.pop_front();
    }
    // Runs after the lock is released, so the hook may call push() or requests() on this same
    // script. Under the lock that would deadlock, as std::mutex is not recursive.
    if (next.during_call) next.during_call();
    if (next.failure) return make_error(*next.failure);
    llm::LlmChatResponse response;
    response.id = "scripted";
    response.model = request.model;
    llm::LlmChatChoice choice;
    choice.message.role = llm::LlmMessageRole::assistant;
    // With no content the reply still has one assistant choice, which differs from reply(""),
    // where the content is present but empty.
    choice.message.content = next.content;
    response.choices.push_back(std::move(choice));
    return response;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<llm::LlmChatRequest> requests_;
};

// The cancellation token is ignored, so a call made after cancellation still uses up a scripted
// answer.
class ScriptedNotesClient final : public NotesCompletionClient {
 public:
  explicit ScriptedNotesClient(Script& script) : script_(script) {}
  Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                      const platform::CancellationToken&) override {
    return script_.answer(std::move(request));
  }

 private:
  Script& script_;
};

class ScriptedRollingSummaryClient final : public RollingSummaryCompletionClient {
 public:
  explicit ScriptedRollingSummaryClient(Script& script) : script_(script) {}
  Result<llm::LlmChatResponse> complete_rolling_summary(llm::LlmChatRequest request,
                                                        const platform::CancellationToken&) override {
    return script_.answer(std::move(request));
  }

 private:
  Script& script_;
};

}  // namespace tarvik::desktop::meetings::workers::test
