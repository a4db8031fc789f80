#pragma once
// What the chat resource tests share: the golden files and the records'
// read failures.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tarvik::desktop::chat::resources::testing {

// A golden file as stored; a final line feed is not part of a written form.
inline std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(CHAT_RESOURCES_FIXTURES) + "/" + std::string(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string contents = text.str();
  if (contents.ends_with('\n')) contents.pop_back();
  return contents;
}

// The failure text of reading `text` as T, or "ok".
template <class T>
std::string read_failure(std::string_view text) {
  const Result<T> read = json::from_text<T>(text);
  return read ? "ok" : read.error().message;
}

// A minimal summary with every required key, for building larger inputs.
inline const std::string minimal_summary =
    R"({"slug":"s","display_name":"S","description":"d","owner":"o","status":"active","trust_tier":"t",)"
    R"("discoverable":true,"tool_count":0,"delegate_agent_count":0,"workflow_count":0,)"
    R"("policy":{"enabled":true,"implicit_activation_allowed":false}})";

inline const std::string minimal_summary_written =
    R"({"slug":"s","display_name":"S","description":"d","owner":"o","status":"active","trust_tier":"t",)"
    R"("discoverable":true,"tags":[],"scopes":[],"capabilities":[],"external_systems":[],)"
    R"("artifact_destinations":[],"artifact_kinds":[],"artifact_operations":[],"tool_count":0,)"
    R"("delegate_agent_count":0,"workflow_count":0,"policy":{"enabled":true,"implicit_activation_allowed":false,)"
    R"("reason_codes":[],"missing_policy_packs":[]}})";

inline const std::string all_affordances =
    R"({"may_inspect":true,"may_attach":true,"may_activate_direct":true,"may_activate_delegate":true})";

}  // namespace tarvik::desktop::chat::resources::testing
