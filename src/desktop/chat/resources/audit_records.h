#pragma once
// A chat session's audit log as the control plane pages it out: hash-chained
// events, each with its body and the trace blobs holding its content. The
// desktop neither computes nor checks the hashes and digests, and parses no
// time: everything passes through as received.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"
#include "json/value.h"

namespace tarvik::desktop::chat::resources {

enum class ChatTraceSensitivityClass { metadata, redacted, raw_gated, provider_replay };
enum class ChatTraceRetentionClass { ephemeral_stream, diagnostic, audit, replay, regulated };
enum class ChatTraceRedactionPolicy { metadata_only, redacted, raw_local_only, raw_audit_gated, provider_replay_only };
enum class ChatTraceBlobKind {
  model_request,
  model_response,
  model_stream,
  provider_reasoning_raw,
  tool_input,
  tool_output,
  delegate_result,
  prompt_context,
  compaction_input,
  compaction_output,
  artifact_payload,
};

}  // namespace tarvik::desktop::chat::resources

namespace tarvik::json {

template <>
struct EnumNames<desktop::chat::resources::ChatTraceSensitivityClass> {
  static constexpr std::array<std::string_view, 4> names{"metadata", "redacted", "raw_gated", "provider_replay"};
};
template <>
struct EnumNames<desktop::chat::resources::ChatTraceRetentionClass> {
  static constexpr std::array<std::string_view, 5> names{"ephemeral_stream", "diagnostic", "audit", "replay",
                                                         "regulated"};
};
template <>
struct EnumNames<desktop::chat::resources::ChatTraceRedactionPolicy> {
  static constexpr std::array<std::string_view, 5> names{"metadata_only", "redacted", "raw_local_only",
                                                         "raw_audit_gated", "provider_replay_only"};
};
template <>
struct EnumNames<desktop::chat::resources::ChatTraceBlobKind> {
  static constexpr std::array<std::string_view, 11> names{
      "model_request", "model_response",  "model_stream",  "provider_reasoning_raw",
      "tool_input",    "tool_output",     "delegate_result", "prompt_context",
      "compaction_input", "compaction_output", "artifact_payload"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::chat::resources {

// A trace blob an event's content sits in; every key is required.
struct ChatTraceContentRef {
  std::string blob_id;
  ChatTraceBlobKind blob_kind = ChatTraceBlobKind::model_request;
  std::string sha256;
  ChatTraceSensitivityClass sensitivity_class = ChatTraceSensitivityClass::metadata;
  ChatTraceRedactionPolicy redaction_policy = ChatTraceRedactionPolicy::metadata_only;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTraceContentRef&) const = default;
};

// The body of an event. The kinds and the status are free text.
struct ChatAuditEventDraft {
  std::string session_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> parent_event_id;
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;
  std::string event_kind;
  std::string actor_kind;
  std::optional<std::string> actor_id;
  std::optional<std::string> account_id;
  std::optional<std::string> channel_id;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> tool_name;
  std::optional<std::string> delegate_target;
  std::string status;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::int64_t> duration_ms;
  json::Value payload;  // null when missing; always written
  std::vector<ChatTraceContentRef> content_refs;
  ChatTraceSensitivityClass sensitivity_class = ChatTraceSensitivityClass::metadata;
  ChatTraceRetentionClass retention_class = ChatTraceRetentionClass::ephemeral_stream;
  std::string created_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatAuditEventDraft&) const = default;
};

// One event: its own four keys and its body's 24 in one flat object.
struct ChatAuditEvent {
  std::string id;
  std::int64_t sequence = 0;
  ChatAuditEventDraft draft;
  std::optional<std::string> prev_event_hash;  // absent for the first event of a log
  std::string event_hash;

  static json::RecordSchema json_schema();
  bool operator==(const ChatAuditEvent&) const = default;
};

struct ChatAuditEventPage {
  std::vector<ChatAuditEvent> events;
  // The control plane's continuation point; only handed on.
  std::optional<std::int64_t> next_after_sequence;

  static json::RecordSchema json_schema();
  bool operator==(const ChatAuditEventPage&) const = default;
};

}  // namespace tarvik::desktop::chat::resources
