#pragma once
// The memory requests the front end sends whole as a command's `request`
// argument and the control plane receives unchanged as the POST body. The
// desktop looks at none of their fields: it reads them, refusing a value
// that is not one with the JSON reader's text, and writes them again.
//
// Reading: an object's members in the byte order of their keys (a command's
// arguments are parsed values), so a wrong type before a missing field is the
// one reported; unknown keys, camelCase ones included, are ignored; null for
// an optional field is not given. An array gives every field its element in
// the order below, null for an optional one not given; a shorter array is
// "invalid length {n}, expected struct Name with {fields} elements", a longer
// one "invalid length {n}, expected fewer elements in array". Writing: one
// compact object, fields in this order, the optional ones only when given, a
// given false written; `scopes` only when it holds a text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace tarvik::desktop::console::memory {

using OptionalText = std::optional<std::string>;
using OptionalFlag = std::optional<bool>;
using OptionalCount = std::optional<std::uint64_t>;

struct MemoryRecallRequest {
  std::string query;
  std::vector<std::string> scopes;
  OptionalText domain_name;
  OptionalCount limit_per_kind;
  OptionalFlag include_facts;
  OptionalFlag include_supporting_facts;
  OptionalText session_id;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryRecallRequest&) const = default;
};

struct MemoryInspectRequest {
  std::string kind;
  OptionalText id;
  OptionalText key;
  OptionalText scope;
  OptionalText scope_name;
  OptionalText session_id;
  OptionalFlag include_raw_content;
  OptionalFlag include_history;
  OptionalFlag include_related;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryInspectRequest&) const = default;
};

// Every field optional: one with none given is written "{}".
struct MemoryTraceRequest {
  OptionalText document_key;
  OptionalText fact_id;
  OptionalText observation_id;
  OptionalText session_id;
  OptionalFlag include_raw_content;
  OptionalFlag include_history;
  OptionalCount limit;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryTraceRequest&) const = default;
};

struct MemoryContextExplainRequest {
  std::string query;
  OptionalText session_id;
  OptionalText mode;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryContextExplainRequest&) const = default;
};

// `section` before `candidate_key`, unlike the correction and the reflection.
struct MemoryPromoteRequest {
  std::string entry;
  OptionalText scope;
  OptionalText scope_name;
  OptionalText section;
  OptionalText candidate_key;
  OptionalText session_id;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryPromoteRequest&) const = default;
};

struct MemoryCorrectionRequest {
  std::string correction;
  std::string context;
  OptionalText category;
  OptionalText scope;
  OptionalText scope_name;
  OptionalText candidate_entry;
  OptionalText candidate_key;
  OptionalText section;
  OptionalFlag confirmed;
  OptionalText session_id;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryCorrectionRequest&) const = default;
};

struct MemoryReflectionRequest {
  std::string task_type;
  std::string what_i_did;
  std::string outcome;
  std::string reflection;
  std::string lesson;
  OptionalText scope;
  OptionalText scope_name;
  OptionalText candidate_entry;
  OptionalText candidate_key;
  OptionalText section;
  OptionalText session_id;

  static json::RecordSchema json_schema();
  bool operator==(const MemoryReflectionRequest&) const = default;
};

}  // namespace tarvik::desktop::console::memory
