/*
 * Builds the table of chat memory commands and the family made from it. The three reading commands
 * spell out their rows and query arguments in place; the others go through `memory_post`, which
 * adds the method and a request record as body. Every command answers with a `MemoryReply`, and no
 * row sets a policy, so failures follow the row's default one.
 */
#include "desktop/console/memory/commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "desktop/console/memory/reply.h"
#include "desktop/console/memory/requests.h"

namespace tarvik::desktop::console::memory {

namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;

// One limit for every row, reads and actions alike.
constexpr std::chrono::seconds memory_timeout = 60s;

using Limit = std::optional<std::uint64_t>;

// `Request` is named once by the caller and used for both the command's body type and its
// argument, so the two cannot drift apart. The front end passes the record under the key
// "request".
template <class Request>
ControlPlaneCommand memory_post(std::string_view name, std::string_view path, std::string_view label) {
  return control_plane_command<MemoryReply, Request>(
      {.name = name, .method = HttpMethod::post, .path = path, .timeout = memory_timeout, .label = label},
      body_arg<Request>("request"));
}

}  // namespace

ControlPlaneTable memory_table() {
  // Rows that name no method are the GETs and rely on the row's default. A query argument takes
  // the front end's name first and the URL's second: a `sessionId` of " a " is sent as
  // session_id=a. `Limit` is optional so that a limit of 0, which is sent, differs from no limit,
  // which is not.
  return {
      control_plane_command<MemoryReply>({.name = "chat_memory_status",
                                          .path = "/v2/chat/memory/status",
                                          .timeout = memory_timeout,
                                          .label = "load memory status"}),
      control_plane_command<MemoryReply>({.name = "chat_memory_list_documents",
                                          .path = "/v2/chat/memory/documents",
                                          .timeout = memory_timeout,
                                          .label = "list memory documents"},
                                         trimmed_query_arg("sessionId", "session_id"),
                                         query_arg<Limit>("limit", "limit")),
      control_plane_command<MemoryReply>(
          {.name = "chat_memory_list_operations",
           .path = "/v2/chat/memory/operations",
           .timeout = memory_timeout,
           .label = "list memory operations"},
          query_arg<Limit>("limit", "limit"), trimmed_query_arg("operationKind", "operation_kind"),
          trimmed_query_arg("sourceKind", "source_kind"), trimmed_query_arg("status", "status"),
          trimmed_query_arg("sourceKey", "source_key")),
      memory_post<MemoryRecallRequest>("chat_memory_recall", "/v2/chat/memory/recall", "run memory recall"),
      memory_post<MemoryInspectRequest>("chat_memory_inspect", "/v2/chat/memory/inspect", "inspect memory item"),
      memory_post<MemoryTraceRequest>("chat_memory_trace", "/v2/chat/memory/trace", "trace memory"),
      memory_post<MemoryContextExplainRequest>("chat_memory_context_explain", "/v2/chat/memory/context/explain",
                                               "explain memory context"),
      memory_post<MemoryPromoteRequest>("chat_memory_promote", "/v2/chat/memory/actions/promote", "promote memory"),
      memory_post<MemoryCorrectionRequest>("chat_memory_record_correction", "/v2/chat/memory/actions/correction",
                                           "record memory correction"),
      memory_post<MemoryReflectionRequest>("chat_memory_record_reflection", "/v2/chat/memory/actions/reflection",
                                           "record memory reflection"),
  };
}

// Entries are collected from a freshly built table on each call, then moved into the family.
CommandFamily memory_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, memory_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::memory
