#include "platform/webview/message.h"

#include <algorithm>
#include <utility>

#include "json/json.h"

namespace tarvik::webview {

namespace {

// The reader's limit is 127 nested levels, the envelope being the first.
constexpr int deepest_plain_arguments = 126;

bool consume(std::string_view& rest, std::string_view expected) {
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(expected.size());
  return true;
}

// The contents of a JSON string up to its closing quote, when every
// character is printable ASCII and none needs an escape.
std::optional<std::string_view> plain_string(std::string_view& rest) {
  const auto needs_care = [](char c) { return c < 0x20 || c > 0x7e || c == '\\' || c == '"'; };
  const auto end = std::find_if(rest.begin(), rest.end(), needs_care);
  if (end == rest.end() || *end != '"') return std::nullopt;
  const std::string_view contents = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
  rest.remove_prefix(contents.size() + 1);
  return contents;
}

// How deep arrays and objects nest in JSON text, strings skipped.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

// {"key":"…","cmd":"…","args":…}: true when `text` has that shape and its
// arguments read, which then read as the full parse would read them.
bool read_call_shape(std::string_view text, BridgeMessage& out) {
  std::string_view rest = text;
  if (!consume(rest, R"({"key":")")) return false;
  const std::optional<std::string_view> key = plain_string(rest);
  if (!key || !consume(rest, R"(,"cmd":")")) return false;
  const std::optional<std::string_view> cmd = plain_string(rest);
  if (!cmd || cmd->empty() || !consume(rest, R"(,"args":)") || !rest.ends_with('}')) return false;
  const std::string_view args = rest.substr(0, rest.size() - 1);
  if (args != "{}") {
    if (nesting_depth(args) > deepest_plain_arguments) return false;
    Result<json::Value> parsed = json::parse(args);
    if (!parsed) return false;
    if (!parsed->is_null()) out.args = std::move(*parsed);
  }
  out.key = *key;
  out.cmd = *cmd;
  return true;
}

}  // namespace

Status read_bridge_message(std::string_view text, BridgeMessage& out) {
  if (read_call_shape(text, out)) return ok();
  Result<json::Value> parsed = json::parse(text);
  if (!parsed) return std::move(parsed).error();
  json::Value& v = out.envelope.emplace(std::move(*parsed));
  if (const json::Value* key = v.find("key"); key && key->is_string()) out.key = key->as_string();
  if (const json::Value* ready = v.find("ready"); ready && ready->is_bool()) out.ready = ready->as_bool();
  if (const json::Value* cmd = v.find("cmd"); cmd && cmd->is_string()) out.cmd = cmd->as_string();
  // Moved out of the envelope, which this message owns: no copy of a large argument tree.
  if (const json::Value* args = v.find("args"); args && !args->is_null())
    out.args = std::move(*const_cast<json::Value*>(args));
  if (!out.ready && out.cmd.empty()) return make_error("a bridge message must name a command");
  return ok();
}

}  // namespace tarvik::webview
