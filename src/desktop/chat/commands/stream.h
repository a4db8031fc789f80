#pragma once
// The live stream of a chat session. One task per subscribed session holds a
// streamed GET of "/v2/chat/sessions/{id}/stream" open, re-emits each
// newline-delimited patch as the event "chat-patch" (the patch written again,
// "type" first) in the order received, and whenever a response ends or fails
// connects again for the patches after the highest `seq` it has seen. Its
// failures are logged and retried, or end the task; none reaches the front
// end. A refusal's body and a reading failure's quotes of the reply are
// logged as redacted excerpts with the bearer sent masked, and a failure
// that repeats the last one is logged only at its 2nd, 4th, 8th... time in
// a row (`attempts` counts them). The task's handle lives in the family's ChatStreams, which abort it on
// unsubscribe, on a new subscribe for the same session and at shut-down.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/chat/commands/streams.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "platform/timer.h"

namespace tarvik::desktop::chat {

inline constexpr std::string_view chat_patch_event = "chat-patch";

// The waits between connection attempts: 250 ms after the first failure,
// doubling up to 5 s; a reply that delivered a patch starts over (a success
// status alone does not: its first line may be one that cannot be read), and
// a reply that delivered none is a failed attempt, however cleanly it ended.
class StreamBackoff {
 public:
  static constexpr platform::Clock::duration initial = std::chrono::milliseconds(250);
  static constexpr platform::Clock::duration cap = std::chrono::seconds(5);

  // The wait to take now; the next one is twice as long, up to the cap.
  platform::Clock::duration next();
  void reset() { current_ = initial; }

 private:
  platform::Clock::duration current_ = initial;
};

// Emits every complete line at the front of `buffer` as a patch, raising
// `last_seq` (never lowering it) before each emission, and removes them; the
// incomplete rest stays for the next chunk. Blank lines (keep-alives) emit
// nothing. A line that is not UTF-8 ("chat stream was not utf8: {}") or not
// a patch ("invalid chat patch payload: {}") stops the pass: the lines before
// it are removed and emitted, the buffer starts with it.
Status emit_chat_patch_lines(EventSink& events, std::string& buffer, std::int64_t& last_seq);

// One connection attempt's request: GET "/v2/chat/sessions/{id}/stream"
// with after_seq and limit=500, with the session's bearer and no time-out.
ControlPlaneRequest chat_stream_request(std::string_view session_id, std::int64_t after_seq);

// Replaces the session's stream task with a new one starting after
// `after_seq` (0 when none). The previous task is aborted first, so before
// the control plane is known the session is left with no task and the
// starting text is returned.
Status chat_subscribe_session(AppState& state, EventSink& events, ChatStreams& streams,
                              const std::string& session_id, std::optional<std::int64_t> after_seq);

// The direct commands chat_subscribe_session and chat_unsubscribe_session.
Status subscribe_session(const CommandContext& context, std::string session_id, std::optional<std::int64_t> after_seq);
Status unsubscribe_session(const CommandContext& context, std::string session_id);

}  // namespace tarvik::desktop::chat
