#pragma once
// Reading one message of the page's bridge script: JSON text of an object
// with the window's "key" and either "cmd" (a string) with "args" (any
// value; absent or null is an empty object) or "ready": true.
//
// The script writes a call as JSON.stringify({key, cmd, args}) does: that
// exact shape, with plain printable ASCII key and name, is read without
// building the envelope, and an empty argument object without the parser.
// Any other text takes the full parse, which also words every failure, so a
// message reads alike either way.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace tarvik::webview {

// `key` and `cmd` point into the text read or into the message itself, so
// the message stays where it was read (not copyable, not movable) and the
// text must outlive it.
struct BridgeMessage {
  BridgeMessage() = default;
  BridgeMessage(const BridgeMessage&) = delete;
  BridgeMessage& operator=(const BridgeMessage&) = delete;

  std::string_view key;
  std::string_view cmd;
  json::Value args = json::Value(json::Object{});
  bool ready = false;
  // The whole message, when it was parsed as a whole.
  std::optional<json::Value> envelope;
};

// Fails with the reader's text (with its line and column) for text that is
// not JSON, or "a bridge message must name a command".
Status read_bridge_message(std::string_view text, BridgeMessage& out);

}  // namespace tarvik::webview
