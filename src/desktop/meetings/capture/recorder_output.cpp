/*
 * Tells a recorder's text message from audio samples on the first read of its pipe, and logs the
 * message so the caller can drop it.
 */
#include "desktop/meetings/capture/recorder_output.h"

#include <algorithm>

#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::native::pipewire";

bool is_text_byte(char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_recorder_message(std::string_view first_read) {
  // An empty read has no final '\n', so end of output is not taken for a message.
  return first_read.ends_with('\n') && std::all_of(first_read.begin(), first_read.end(), is_text_byte);
}

bool skip_recorder_message(std::string_view first_read, std::string_view label) {
  if (!is_recorder_message(first_read)) return false;
  // Line ends are cut from the logged text only; the check above needs them.
  std::string_view message = first_read;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  platform::log::warn(log_target, "PipeWire recorder printed a message instead of samples",
                      {{"source", label}, {"message", message}});
  return true;
}

}  // namespace tarvik::desktop::meetings::capture
