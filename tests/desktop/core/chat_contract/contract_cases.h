#pragma once
// Tables of cases over records of different types: each case carries the
// readers of its record, so that one table can hold them all.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/core/chat_contract/session.h"
#include "desktop/core/chat_contract/stream_patch.h"
#include "json/json.h"

namespace tarvik::desktop::chat_contract::testing {

// What reading gives back: the record written again, or "error: " and the
// failure text.
using ReadAndWrite = std::string (*)(std::string_view input);

template <class T>
std::string written_or_failure(const Result<T>& read) {
  return read ? json::to_string(*read) : "error: " + read.error().message;
}

template <class T>
std::string via_text(std::string_view input) {
  return written_or_failure(json::from_text<T>(input));
}

// Parsed first, as a command argument is.
template <class T>
std::string via_value(std::string_view input) {
  auto parsed = json::parse(input);
  if (!parsed) return "error: " + parsed.error().message;
  return written_or_failure(json::from_value<T>(*parsed));
}

// Where a stream patch carries the record: the patch's text before it, as
// the patch is also written.
template <class T>
struct CarriedByPatch;
template <>
struct CarriedByPatch<ChatSessionSummary> {
  static constexpr std::string_view before = R"({"type":"session_updated","seq":1,"session":)";
};
template <>
struct CarriedByPatch<ChatTurnView> {
  static constexpr std::string_view before = R"({"type":"turn_upserted","seq":1,"turn":)";
};
template <>
struct CarriedByPatch<ChatSessionRecoveryView> {
  static constexpr std::string_view before = R"({"type":"recovery_updated","seq":1,"session_id":"s","recovery":)";
};
template <>
struct CarriedByPatch<ChatSessionItem> {
  static constexpr std::string_view before = R"({"type":"item_upserted","seq":1,"item":)";
};
template <>
struct CarriedByPatch<ChatActionExecutionView> {
  static constexpr std::string_view before = R"({"type":"action_execution_upserted","seq":1,"execution":)";
};
template <>
struct CarriedByPatch<ChatEditorWorkspaceView> {
  static constexpr std::string_view before = R"({"type":"editor_workspace_updated","seq":1,"session_id":"s","editor":)";
};
template <>
struct CarriedByPatch<ChatEditorDocumentView> {
  static constexpr std::string_view before = R"({"type":"editor_document_upserted","seq":1,"document":)";
};

template <class T>
concept PatchCarried = requires { CarriedByPatch<T>::before; };

// Read inside a patch line, the record's members being kept as parsed
// values until the tag is known; gives the record as the patch writes it.
template <PatchCarried T>
std::string via_patch(std::string_view input) {
  const std::string line = std::string(CarriedByPatch<T>::before) + std::string(input) + "}";
  auto patch = json::from_text<ChatSessionPatch>(line);
  if (!patch) return "error: " + patch.error().message;
  // The patch is written with the same text before the record as given.
  const std::string written = json::to_string(*patch);
  const std::string_view before = CarriedByPatch<T>::before;
  if (!written.starts_with(before)) return "patch written as " + written;
  return written.substr(before.size(), written.size() - before.size() - 1);
}

struct Reader {
  ReadAndWrite text;
  ReadAndWrite value;
  ReadAndWrite patch;  // nullptr: no patch carries the record
};

template <class T>
Reader reader() {
  if constexpr (PatchCarried<T>)
    return {&via_text<T>, &via_value<T>, &via_patch<T>};
  else
    return {&via_text<T>, &via_value<T>, nullptr};
}

inline std::string without_position(std::string_view message) {
  return std::string(message.substr(0, message.find(" at line ")));
}

// " at line 1 column {}" for the column of the last byte of `marker`, the
// first (or, for at_last, the last) time it stands in the one-line input.
inline std::string at(std::string_view input, std::string_view marker) {
  return " at line 1 column " + std::to_string(input.find(marker) + marker.size());
}
inline std::string at_last(std::string_view input, std::string_view marker) {
  return " at line 1 column " + std::to_string(input.rfind(marker) + marker.size());
}
// At the closing bracket of the one-line input.
inline std::string at_end(std::string_view input) { return " at line 1 column " + std::to_string(input.size()); }

// A read that succeeds: the record written again, the same whichever way
// it was read.
struct Golden {
  Reader read;
  std::string input;
  std::string written;
};

template <class T>
Golden golden(std::string input, std::string written) {
  return {reader<T>(), std::move(input), std::move(written)};
}

inline void expect_golden(const Golden& g) {
  EXPECT_EQ(g.read.text(g.input), g.written) << "from text: " << g.input;
  EXPECT_EQ(g.read.value(g.input), g.written) << "from a parsed value: " << g.input;
  if (g.read.patch) {
    EXPECT_EQ(g.read.patch(g.input), g.written) << "inside a patch: " << g.input;
  }
}

// A read that fails. The parsed-value and patch texts default to the text
// reader's without its position; "ok" where that reading succeeds.
struct Refusal {
  Reader read;
  std::string input;
  std::string from_text;
  std::string from_value;
  std::string in_patch;
};

template <class T>
Refusal refusal(std::string input, std::string from_text, std::string from_value = {}, std::string in_patch = {}) {
  if (from_value.empty()) from_value = without_position(from_text);
  if (in_patch.empty()) in_patch = from_value;
  return {reader<T>(), std::move(input), std::move(from_text), std::move(from_value), std::move(in_patch)};
}

inline std::string outcome(const std::string& result) {
  return result.starts_with("error: ") ? result.substr(7) : "ok";
}

inline void expect_refusal(const Refusal& r) {
  EXPECT_EQ(outcome(r.read.text(r.input)), r.from_text) << "from text: " << r.input;
  EXPECT_EQ(outcome(r.read.value(r.input)), r.from_value) << "from a parsed value: " << r.input;
  if (r.read.patch) {
    EXPECT_EQ(outcome(r.read.patch(r.input)), r.in_patch) << "inside a patch: " << r.input;
  }
}

}  // namespace tarvik::desktop::chat_contract::testing
