#pragma once
// The optional timing log of the two chat commands that create something,
// switched on by TARVIK_CHAT_TIMING_LOGS: one info event "chat command
// timing" on its own target per call that got a reply, with the time spent
// authenticating, sending, reading the reply, and in all.

#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "desktop/control_plane/call.h"
#include "desktop/core/app_state.h"
#include "platform/timer.h"

namespace tarvik::desktop::chat {

inline constexpr std::string_view chat_timing_log_target = "tarvik_brenvic::chat_timing";

// True only for "1", "true" or "TRUE" exactly, read at every call.
bool chat_command_timing_logs_enabled();

// Which call the event is about.
struct TimedCommand {
  std::string_view command;
  std::optional<std::string_view> session_id = {};
};

struct ChatCallTimes {
  int status = 0;
  platform::Clock::duration auth{};
  platform::Clock::duration send{};
  platform::Clock::duration parse{};
  platform::Clock::duration total{};
};

// Writes the event when the setting is on.
void log_chat_command_timing(const TimedCommand& timed, const ChatCallTimes& times, bool success);

// call_record, timed: `on_send_failure` gives the error when no reply head
// came back. Calls that end before a reply came log nothing.
template <class T, class SendFailure>
Result<T> timed_call_record(AppState& state, const ControlPlaneRequest& request, const TimedCommand& timed,
                            SendFailure on_send_failure) {
  const auto started = platform::Clock::now();
  const PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  const auto send_started = platform::Clock::now();
  auto reply = open_control_plane_call(call, state.exit_token());
  const auto sent = platform::Clock::now();
  if (!reply) return on_send_failure(reply.error());
  Result<T> outcome = read_record_reply<T>(request, *reply);
  const auto parsed = platform::Clock::now();
  log_chat_command_timing(timed,
                          {.status = reply->status(),
                           .auth = call.auth_elapsed,
                           .send = sent - send_started,
                           .parse = parsed - sent,
                           .total = parsed - started},
                          outcome.has_value());
  return outcome;
}

}  // namespace tarvik::desktop::chat
