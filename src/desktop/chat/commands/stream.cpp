#include "desktop/chat/commands/stream.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/chat/commands/commands.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/chat_contract/stream_patch.h"
#include "desktop/core/control_plane/reply.h"
#include "platform/cancellation.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop::chat {

namespace {
using chat_contract::ChatSessionPatch;
using platform::Clock;

// The pause after a response that ended cleanly: a control plane that ends
// its responses early is followed closely.
constexpr Clock::duration clean_end_pause = std::chrono::milliseconds(50);
constexpr std::string_view patches_per_request = "500";
// How much of a reading failure's text, which quotes the reply, a log shows.
constexpr std::size_t quoted_reply_chars = 300;

bool is_retried_status(int status) {
  return status == 401 || status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void raise_and_emit(EventSink& events, const ChatSessionPatch& patch, std::int64_t& last_seq) {
  last_seq = std::max(last_seq, chat_contract::patch_seq(patch));
  // Nobody listening is no reason to stop the stream.
  (void)emit_event(events, chat_patch_event, patch);
}

// One complete line, without its '\n'.
Status emit_line(EventSink& events, std::string_view line, std::int64_t& last_seq) {
  if (!is_valid_utf8(line)) return make_error("chat stream was not utf8: invalid utf-8 sequence");
  const std::string_view text = trim_whitespace(line);
  if (text.empty()) return ok();
  auto patch = json::from_text<ChatSessionPatch>(text);
  if (!patch) return make_error(fmt::format("invalid chat patch payload: {}", patch.error().message));
  raise_and_emit(events, *patch, last_seq);
  return ok();
}

// Passes events on and notes whether any went out: only a response that
// delivered a patch resets the back-off, and one that delivered none counts
// as a failed attempt, so a control plane that keeps sending an unreadable
// line, or ends every response at once with nothing, is asked again at the
// back-off's pace, not twenty times a second.
class DeliveryNotingSink final : public EventSink {
 public:
  explicit DeliveryNotingSink(EventSink& events) : events_(events) {}
  Status emit(std::string_view event, std::string payload_json) override {
    delivered_ = true;
    return events_.emit(event, std::move(payload_json));
  }
  bool delivered() const { return delivered_; }

 private:
  EventSink& events_;
  bool delivered_ = false;
};

// Whether a failure of the stream is written: one that differs from the
// last is, and the same one again only at its 2nd, 4th, 8th... time in a
// row, so that a stream that keeps failing the same way while it backs off
// writes a few lines, not one at every attempt.
class RepeatedFailures {
 public:
  // How many times in a row the failure has come, when it is to be written.
  std::optional<std::uint64_t> note(std::string failure) {
    if (failure != last_) {
      last_ = std::move(failure);
      times_ = 0;
    }
    ++times_;
    if ((times_ & (times_ - 1)) != 0) return std::nullopt;
    return times_;
  }
  void forget() {
    last_.clear();
    times_ = 0;
  }

 private:
  std::string last_;
  std::uint64_t times_ = 0;
};

// One subscribed session's task: its state lives here, shared with nobody.
class StreamTask {
 public:
  StreamTask(AppState& state, EventSink& events, std::string session_id, std::int64_t after_seq)
      : state_(state), events_(events), session_id_(std::move(session_id)), last_seq_(after_seq) {}

  void run(const platform::CancellationToken& token) {
    for (;;) {
      const std::optional<Clock::duration> pause = connect_once(token);
      if (!pause || !platform::sleep_for(*pause, token)) return;
    }
  }

 private:
  // `field` is "error" or "body"; `status` is 0 when no reply came.
  void warn(std::string_view message, int status, std::string_view field, std::string_view detail) {
    const auto times = repeated_.note(fmt::format("{}\n{}\n{}", message, status, detail));
    if (!times) return;
    const platform::log::Field session{"session_id_for_task", session_id_};
    const platform::log::Field failure{field, detail};
    const platform::log::Field attempts{"attempts", *times};
    if (status == 0)
      platform::log::warn(chat_log_target, message, {session, failure, attempts});
    else
      platform::log::warn(chat_log_target, message, {session, {"status", status}, failure, attempts});
  }
  void warn(std::string_view message, std::string_view error) { warn(message, 0, "error", error); }
  // A failure text that quotes what the control plane sent.
  void warn_quoting_reply(std::string_view message, std::string_view error) {
    warn(message, platform::log::redacted_excerpt(error, sent_credentials_, quoted_reply_chars));
  }

  // One connection attempt and its response; the pause before the next
  // attempt, or none when the task ends.
  std::optional<Clock::duration> connect_once(const platform::CancellationToken& token) {
    auto prepared = prepare_control_plane_call(state_, chat_stream_request(session_id_, last_seq_));
    if (!prepared) {
      warn("failed to prepare chat stream request", prepared.error().message);
      return backoff_.next();
    }
    auto stream = open_control_plane_call(*prepared, token);
    if (token.is_cancelled()) return std::nullopt;
    if (!stream) {
      warn("chat stream request failed", stream.error().message);
      return backoff_.next();
    }
    sent_credentials_ = prepared->request.credentials();
    const auto outcome = stream->status() < 200 || stream->status() > 299 ? after_failure_status(*stream, token)
                                                                          : read_response(*stream, token);
    sent_credentials_.clear();
    return outcome;
  }

  std::optional<Clock::duration> after_failure_status(platform::HttpStream& stream,
                                                      const platform::CancellationToken& token) {
    const ControlPlaneReply reply = read_whole_reply(stream);
    if (token.is_cancelled()) return std::nullopt;
    const std::string body = platform::log::redacted_excerpt(failure_body_text(reply), sent_credentials_);
    warn("chat stream request failed", reply.status, "body", body);
    if (!is_retried_status(reply.status)) return std::nullopt;
    return backoff_.next();
  }

  std::optional<Clock::duration> read_response(platform::HttpStream& stream,
                                               const platform::CancellationToken& token) {
    std::string buffer;
    bool failed = false;
    DeliveryNotingSink events(events_);
    for (;;) {
      auto chunk = stream.next_chunk();
      if (token.is_cancelled()) return std::nullopt;
      if (!chunk) {
        warn("failed reading chat stream", chunk.error().message);
        failed = true;
        break;
      }
      if (!*chunk) break;
      buffer += **chunk;
      if (Status emitted = emit_chat_patch_lines(events, buffer, last_seq_); !emitted) {
        warn_quoting_reply("failed parsing chat stream", emitted.error().message);
        failed = true;
        break;
      }
    }
    if (!finish_response(events, buffer)) failed = true;
    if (!events.delivered()) return backoff_.next();
    backoff_.reset();
    repeated_.forget();
    return failed ? backoff_.next() : clean_end_pause;
  }

  // The rest of a response once it has ended: its complete lines, then
  // whatever follows the last line feed, read as one patch. False when
  // something there could not be read.
  bool finish_response(EventSink& events, std::string& buffer) {
    bool clean = true;
    if (Status emitted = emit_chat_patch_lines(events, buffer, last_seq_); !emitted) {
      warn_quoting_reply("failed parsing trailing chat stream", emitted.error().message);
      clean = false;
    }
    const std::string rest = utf8_lossy(buffer);
    const std::string_view text = trim_whitespace(rest);
    if (text.empty()) return clean;
    auto patch = json::from_text<ChatSessionPatch>(text);
    if (!patch) {
      warn_quoting_reply("invalid trailing chat stream payload", patch.error().message);
      return false;
    }
    raise_and_emit(events, *patch, last_seq_);
    return clean;
  }

  AppState& state_;
  EventSink& events_;
  const std::string session_id_;
  std::int64_t last_seq_;
  StreamBackoff backoff_;
  RepeatedFailures repeated_;
  // What the attempt under way sent as credentials, views of its request.
  std::vector<std::string_view> sent_credentials_;
};
}  // namespace

Clock::duration StreamBackoff::next() {
  const Clock::duration now = current_;
  current_ = std::min(current_ * 2, cap);
  return now;
}

Status emit_chat_patch_lines(EventSink& events, std::string& buffer, std::int64_t& last_seq) {
  size_t consumed = 0;
  Status outcome = ok();
  for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', consumed)) {
    outcome = emit_line(events, std::string_view(buffer).substr(consumed, lf - consumed), last_seq);
    if (!outcome) break;
    consumed = lf + 1;
  }
  buffer.erase(0, consumed);
  return outcome;
}

ControlPlaneRequest chat_stream_request(std::string_view session_id, std::int64_t after_seq) {
  return ControlPlaneRequest{
      .path = control_plane_path("/v2/chat/sessions/{sessionId}/stream", {{"sessionId", session_id}}),
      .query = {{"after_seq", std::to_string(after_seq)}, {"limit", std::string(patches_per_request)}},
      .timeout = std::nullopt,
      .label = "stream chat session",
  };
}

Status chat_subscribe_session(AppState& state, EventSink& events, ChatStreams& streams,
                              const std::string& session_id, std::optional<std::int64_t> after_seq) {
  streams.abort(session_id);
  // Before the control plane is known there is nothing to connect to.
  TRY(state.control_plane_base_url());
  auto handle = platform::spawn(
      [task = StreamTask(state, events, session_id, after_seq.value_or(0))](
          const platform::CancellationToken& token) mutable { task.run(token); });
  streams.replace(session_id, std::move(handle));
  return ok();
}

Status subscribe_session(const CommandContext& context, std::string session_id, std::optional<std::int64_t> after_seq) {
  TRY(require_path_id("sessionId", session_id));
  return chat_subscribe_session(context.state, context.events, context.family<ChatStreams>(), session_id, after_seq);
}

Status unsubscribe_session(const CommandContext& context, std::string session_id) {
  context.family<ChatStreams>().abort(session_id);
  return ok();
}

}  // namespace tarvik::desktop::chat
