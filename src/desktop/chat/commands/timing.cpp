/*
 * Reads the environment switch and, when it is on, turns the times of one finished call into a
 * single info event. The switch is tested first, so a call with logging off does no lookup or
 * conversion. The event takes one of two shapes, depending on whether the call's ids include a
 * session.
 */
#include "desktop/chat/commands/timing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/env.h"
#include "platform/log.h"

namespace tarvik::desktop::chat {

namespace {
// The cast cuts towards zero: 1.9 ms is logged as 1 and 0.4 ms as 0. Each figure is cut
// separately, so the logged parts can add up to less than the logged total.
std::int64_t whole_ms(platform::Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}
}  // namespace

bool chat_command_timing_logs_enabled() {
  // Exact values, untrimmed, unlike env_flag: " 1", "True" and "yes" are off.
  const auto value = env_raw("TARVIK_CHAT_TIMING_LOGS");
  // An unset variable counts as off.
  return value && (*value == "1" || *value == "true" || *value == "TRUE");
}

void log_chat_command_timing(const RowTiming& timing) {
  if (!chat_command_timing_logs_enabled()) return;
  using platform::log::Level;
  constexpr std::string_view message = "chat command timing";
  const CallTimes& times = timing.times;
  const auto session = std::find_if(timing.ids.begin(), timing.ids.end(),
                                    [](const auto& id) { return id.first == "sessionId"; });
  // Without a session the field is left out altogether instead of being logged empty.
  if (session != timing.ids.end()) {
    platform::log::event(Level::info, chat_timing_log_target, message,
                         {{"command", timing.command},
                          {"session_id", session->second},
                          {"status", times.status},
                          {"auth_ms", whole_ms(times.auth)},
                          {"send_ms", whole_ms(times.send)},
                          {"parse_ms", whole_ms(times.parse)},
                          {"total_ms", whole_ms(times.total)},
                          {"success", timing.success}});
  } else {
    platform::log::event(Level::info, chat_timing_log_target, message,
                         {{"command", timing.command},
                          {"status", times.status},
                          {"auth_ms", whole_ms(times.auth)},
                          {"send_ms", whole_ms(times.send)},
                          {"parse_ms", whole_ms(times.parse)},
                          {"total_ms", whole_ms(times.total)},
                          {"success", timing.success}});
  }
}

}  // namespace tarvik::desktop::chat
