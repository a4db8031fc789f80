/*
 * Follows a chat session's patches by repeated streaming requests and passes each patch to the
 * front end as an event. Subscribing stops the session's earlier stream, then spawns a task that
 * connects, reads and pauses in a loop until it is cancelled or meets a status not worth retrying.
 * Bytes gather in a buffer, complete lines are cut from it and parsed, and the highest sequence
 * number seen becomes the starting point of the next request. The pause grows after repeated
 * failures and is short after a clean end.
 */
#include "desktop/chat/stream.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/chat/chat_call.h"
#include "desktop/chat_contract/stream_patch.h"
#include "desktop/control_plane/reply.h"
#include "desktop/control_plane/request.h"
#include "platform/cancellation.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/url.h"

namespace tarvik::desktop::chat {

namespace {
using chat_contract::ChatSessionPatch;
using platform::Clock;

// The pause after a response that ended cleanly: a control plane that ends
// its responses early is followed closely.
constexpr Clock::duration clean_end_pause = std::chrono::milliseconds(50);
// Sent as the limit of each request, as text because query values are strings. Whatever a response
// did not bring is asked for again from last_seq_.
constexpr std::string_view patches_per_request = "500";

// Statuses outside this set end the task: 503 leads to another attempt, 404 does not.
bool is_retried_status(int status) {
  return status == 401 || status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The maximum keeps a late patch from moving the position back: with last_seq 12, patch 9 is still
// emitted but last_seq stays 12.
void raise_and_emit(EventSink& events, const ChatSessionPatch& patch, std::int64_t& last_seq) {
  last_seq = std::max(last_seq, chat_contract::patch_seq(patch));
  // Nobody listening is no reason to stop the stream.
  (void)emit_event(events, chat_patch_event, patch);
}

// One complete line, without its '\n'.
Status emit_line(EventSink& events, std::string_view line, std::int64_t& last_seq) {
  // Checked on a whole line, not on a chunk, because a chunk may end in the middle of a multi-byte
  // character.
  if (!is_valid_utf8(line)) return make_error("chat stream was not utf8: invalid utf-8 sequence");
  const std::string_view text = trim_whitespace(line);
  if (text.empty()) return ok();
  auto patch = json::from_text<ChatSessionPatch>(text);
  if (!patch) return make_error(fmt::format("invalid chat patch payload: {}", patch.error().message));
  raise_and_emit(events, *patch, last_seq);
  return ok();
}

// One subscribed session's task: its state lives here, shared with nobody.
class StreamTask {
 public:
  StreamTask(AppState& state, EventSink& events, std::string session_id, std::string base_url,
             std::int64_t after_seq)
      : state_(state),
        events_(events),
        session_id_(std::move(session_id)),
        base_url_(std::move(base_url)),
        last_seq_(after_seq) {}

  // One client serves all attempts. The task ends when it cannot be built, when connect_once gives
  // no pause, or when the sleep is cut short by cancellation.
  void run(const platform::CancellationToken& token) {
    auto client = streaming_http_client();
    if (!client) return warn("failed to configure chat client", client.error().message);
    for (;;) {
      const std::optional<Clock::duration> pause = connect_once(*client, token);
      if (!pause || !platform::sleep_for(*pause, token)) return;
    }
  }

 private:
  void warn(std::string_view message, std::string_view error) const {
    platform::log::warn(chat_log_target, message, {{"session_id_for_task", session_id_}, {"error", error}});
  }

  // One connection attempt and its response; the pause before the next
  // attempt, or none when the task ends.
  std::optional<Clock::duration> connect_once(const platform::HttpClient& client,
                                              const platform::CancellationToken& token) {
    // Built anew for each attempt, so that it carries the current last_seq_ and freshly applied
    // authentication.
    auto request = chat_stream_request(state_, base_url_, session_id_, last_seq_);
    if (!request) {
      warn("failed to prepare chat stream request", request.error().message);
      return backoff_.next();
    }
    auto stream = client.open_stream(*request, token);
    // Tested before the stream's own error, so that a cancelled request ends the task without a
    // warning.
    if (token.is_cancelled()) return std::nullopt;
    if (!stream) {
      warn("chat stream request failed", stream.error().message);
      return backoff_.next();
    }
    if (stream->status() < 200 || stream->status() > 299) return after_failure_status(*stream, token);
    // A success status alone resets the backoff, so a failure while reading this response starts
    // again from the first pause.
    backoff_.reset();
    return read_response(*stream, token);
  }

  std::optional<Clock::duration> after_failure_status(platform::HttpStream& stream,
                                                      const platform::CancellationToken& token) {
    const ControlPlaneReply reply{.status = stream.status(), .headers = stream.headers(), .body = stream.read_rest()};
    if (token.is_cancelled()) return std::nullopt;
    const std::string body = failure_body_text(reply);
    platform::log::warn(chat_log_target, "chat stream request failed",
                        {{"session_id_for_task", session_id_}, {"status", reply.status}, {"body", body}});
    if (!is_retried_status(reply.status)) return std::nullopt;
    return backoff_.next();
  }

  std::optional<Clock::duration> read_response(platform::HttpStream& stream,
                                               const platform::CancellationToken& token) {
    std::string buffer;
    bool failed = false;
    for (;;) {
      // Three results are told apart: an error, an empty optional for the end of the response, and
      // bytes to append.
      auto chunk = stream.next_chunk();
      if (token.is_cancelled()) return std::nullopt;
      if (!chunk) {
        warn("failed reading chat stream", chunk.error().message);
        failed = true;
        break;
      }
      if (!*chunk) break;
      buffer += **chunk;
      if (Status emitted = emit_chat_patch_lines(events_, buffer, last_seq_); !emitted) {
        warn("failed parsing chat stream", emitted.error().message);
        failed = true;
        break;
      }
    }
    // Runs after a read error too, so patches that had already arrived are not dropped.
    if (!finish_response(buffer)) failed = true;
    if (failed) return backoff_.next();
    backoff_.reset();
    return clean_end_pause;
  }

  // The rest of a response once it has ended: its complete lines, then
  // whatever follows the last line feed, read as one patch. False when
  // something there could not be read.
  bool finish_response(std::string& buffer) {
    bool clean = true;
    if (Status emitted = emit_chat_patch_lines(events_, buffer, last_seq_); !emitted) {
      warn("failed parsing trailing chat stream", emitted.error().message);
      clean = false;
    }
    // A tail cut inside a character is made readable instead of being refused outright. If it is
    // half a patch, parsing fails and last_seq_ stays put, so the next request covers that patch
    // again.
    const std::string rest = utf8_lossy(buffer);
    const std::string_view text = trim_whitespace(rest);
    if (text.empty()) return clean;
    auto patch = json::from_text<ChatSessionPatch>(text);
    if (!patch) {
      warn("invalid trailing chat stream payload", patch.error().message);
      return false;
    }
    raise_and_emit(events_, *patch, last_seq_);
    return clean;
  }

  // Held by reference while the task runs on its own, so the state and the event sink must outlive
  // it.
  AppState& state_;
  EventSink& events_;
  const std::string session_id_;
  // Fixed at subscription; a changed base URL takes effect only with a new subscription.
  const std::string base_url_;
  std::int64_t last_seq_;
  StreamBackoff backoff_;
};
}  // namespace

// Returns the present pause and doubles the one after it, up to the cap. With a first pause of 1 s
// and a cap of 5 s, say, the calls would give 1, 2, 4, 5, 5.
Clock::duration StreamBackoff::next() {
  const Clock::duration now = current_;
  current_ = std::min(current_ * 2, cap);
  return now;
}

// From "A\n\nB\nC" it emits A and B, skips the blank line and leaves "C" for the next chunk. On an
// error the lines before the bad one are already emitted and removed, and the bad line stays first
// in the buffer.
Status emit_chat_patch_lines(EventSink& events, std::string& buffer, std::int64_t& last_seq) {
  size_t consumed = 0;
  Status outcome = ok();
  for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', consumed)) {
    outcome = emit_line(events, std::string_view(buffer).substr(consumed, lf - consumed), last_seq);
    if (!outcome) break;
    consumed = lf + 1;
  }
  // Erased once at the end, because each line passed on is a view into this buffer.
  buffer.erase(0, consumed);
  return outcome;
}

// Turns an exception from the client's constructor into an error result, so that none escapes into
// the task.
Result<platform::HttpClient> streaming_http_client() {
  try {
    return platform::HttpClient(platform::HttpClientOptions{});
  } catch (const std::exception& e) {
    return make_error(fmt::format("failed to configure streaming HTTP client: {}", e.what()));
  }
}

Result<platform::HttpRequest> chat_stream_request(AppState& state, std::string_view base_url,
                                                  std::string_view session_id, std::int64_t after_seq) {
  auto request = platform::HttpRequest::get(
      platform::join_url(base_url, fmt::format("/v2/chat/sessions/{}/stream", path_segment(session_id))));
  request.query({{"after_seq", std::to_string(after_seq)}, {"limit", std::string(patches_per_request)}});
  return with_control_plane_auth(state, std::move(request));
}

Status chat_subscribe_session(AppState& state, EventSink& events, ChatStreams& streams,
                              const std::string& session_id, std::optional<std::int64_t> after_seq) {
  // Stops the old stream before the new one starts, so both do not emit for one session. If the
  // base URL then cannot be had, the error returns with no new stream started.
  streams.abort(session_id);
  std::string base_url = TRY(state.control_plane_base_url());
  // The task is moved into the closure, which is mutable because run changes its position and
  // backoff. Without after_seq it starts from 0.
  auto handle = platform::spawn(
      [task = StreamTask(state, events, session_id, std::move(base_url), after_seq.value_or(0))](
          const platform::CancellationToken& token) mutable { task.run(token); });
  streams.replace(session_id, std::move(handle));
  return ok();
}

Status subscribe_session(const CommandContext& context, std::string session_id, std::optional<std::int64_t> after_seq) {
  return chat_subscribe_session(context.state, context.events, context.family<ChatStreams>(), session_id, after_seq);
}

// Reports success without asking whether a stream was running.
Status unsubscribe_session(const CommandContext& context, std::string session_id) {
  context.family<ChatStreams>().abort(session_id);
  return ok();
}

}  // namespace tarvik::desktop::chat
