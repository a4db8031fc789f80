#pragma once
// The rolling briefing of a capture kept up to date while it is transcribed.
// The transcription passes offer an update after each progress status (and
// once more, forced, at the end of the final pass); the offer reads the
// transcript and the stored briefing and either does nothing, marks the
// briefing stale, or claims the capture and starts one update in the
// background. An update runs under the capture's "rolling_summary" lease
// (600 s, "retry"): "updating" status, one model call, the new briefing,
// "ready" status; a failed call publishes "failed" while the lease is held.
// A worker that lost the lease publishes nothing more.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/llm/protocol.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/rolling_summary.h"
#include "desktop/meetings/records/transcript.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::workers {

inline constexpr std::string_view rolling_summary_log_target =
    "tarvik_brenvic::commands::meeting_capture::notes::rolling_summary";
inline constexpr std::chrono::seconds rolling_summary_lease_stale_after{600};
// Fewer new segments than this wait for the refresh interval.
inline constexpr std::uint64_t rolling_summary_min_new_segments = 3;
inline constexpr std::chrono::seconds rolling_summary_refresh_interval{30};
inline constexpr std::uint32_t rolling_summary_max_tokens = 1100;

inline constexpr std::string_view no_new_rolling_summary_segments_text =
    "No new transcript segments are available for rolling summary.";
inline constexpr std::string_view no_useful_rolling_summary_segments_text =
    "No useful transcript segments are available for rolling summary.";
inline constexpr std::string_view rolling_summary_no_content_text =
    "Meeting rolling summary generation returned no content.";
inline constexpr std::string_view rolling_summary_invalid_json_text =
    "Meeting rolling summary generation returned invalid JSON.";

enum class RollingSummaryDecision { nothing, mark_stale, update };

// Time since the status's updated_at (else the briefing's generated_at);
// none when neither is there, it does not parse, or it lies in the future.
std::optional<std::chrono::nanoseconds> rolling_summary_elapsed_since_update(
    const std::optional<meetings::MeetingCaptureRollingSummary>& summary,
    const std::optional<meetings::MeetingCaptureRollingSummaryStatus>& status);

// Pure. Nothing when no new segment is useful or none is new; with force or
// without a briefing, an update from 3 segments on; else an update for 3 new
// segments, or for 1-2 once 30 s have passed since the last update (stale
// before that, and when the time is unknown).
RollingSummaryDecision rolling_summary_update_decision(
    const std::vector<meetings::MeetingCaptureTranscriptSegment>& segments, std::uint64_t processed_segment_count,
    bool has_previous_summary, bool force, std::optional<std::chrono::nanoseconds> elapsed_since_update);

// The chat request of one update: meeting_chat_request with the briefing's
// instruction and response format and 1100 tokens.
llm::LlmChatRequest rolling_summary_chat_request(std::string model, std::string prompt);

// Decides on fresh reads and, for an update, claims the capture in the
// pipeline's rolling-summaries set and starts the update as a task of the
// pipeline with the client of make_rolling_summary_completion_client().
// Nothing when notes exist, there is no transcript or an update of the
// capture already runs here. Texts: the readers', the stale mark's,
// "failed to lock meeting rolling summary state".
Status spawn_rolling_summary_update(meetings::capture::Pipeline& pipeline,
                                    meetings::MeetingCaptureTranscriptionTarget target, bool force);

// One update on the calling thread (blocking, also during the model call):
// the new briefing, none when no update was due or the lease is held
// elsewhere, or the failure text (also published as "failed" while the lease
// is held; a text beginning "meeting capture processing lease was lost"
// publishes nothing).
Result<std::optional<meetings::MeetingCaptureRollingSummary>> generate_rolling_summary(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    RollingSummaryCompletionClient& client, bool force, const platform::CancellationToken& cancel = {});

}  // namespace tarvik::desktop::meetings::workers
