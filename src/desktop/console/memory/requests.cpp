/*
 * Gives the JSON keys of the request records that the memory POST commands send as their bodies.
 * Each schema is reached through the `Request` type that `memory_post` is given in the command
 * table. Keys are written in the order of the `field` calls, and each record can carry a
 * `session_id`, which the document list takes as a query argument instead.
 */
#include "desktop/console/memory/requests.h"

namespace tarvik::desktop::console::memory {

namespace {

// Decides whether `scopes` is left out. It is handed over as a template argument, so it has to
// remain a plain function that takes the member's type.
bool holds_no_scope(const std::vector<std::string>& scopes) { return scopes.empty(); }

}  // namespace

json::RecordSchema MemoryRecallRequest::json_schema() {
  using R = MemoryRecallRequest;
  // `scopes` is the only member here with a condition of its own: an empty list drops the key
  // altogether instead of sending [], while a list holding "a" is sent as ["a"].
  return json::record<R>("MemoryRecallRequest")
      .field("query", &R::query)
      .field("scopes", &R::scopes, json::omitted_when<&holds_no_scope>)
      .field("domain_name", &R::domain_name)
      .field("limit_per_kind", &R::limit_per_kind)
      .field("include_facts", &R::include_facts)
      .field("include_supporting_facts", &R::include_supporting_facts)
      .field("session_id", &R::session_id)
      .every_element_required();
}

// The schema sets no rule between `id` and `key`; which of them a given `kind` needs is not
// decided here.
json::RecordSchema MemoryInspectRequest::json_schema() {
  using R = MemoryInspectRequest;
  return json::record<R>("MemoryInspectRequest")
      .field("kind", &R::kind)
      .field("id", &R::id)
      .field("key", &R::key)
      .field("scope", &R::scope)
      .field("scope_name", &R::scope_name)
      .field("session_id", &R::session_id)
      .field("include_raw_content", &R::include_raw_content)
      .field("include_history", &R::include_history)
      .field("include_related", &R::include_related)
      .every_element_required();
}

// `limit` is a member of the body here, unlike the limit of the list commands, which goes into the
// query.
json::RecordSchema MemoryTraceRequest::json_schema() {
  using R = MemoryTraceRequest;
  return json::record<R>("MemoryTraceRequest")
      .field("document_key", &R::document_key)
      .field("fact_id", &R::fact_id)
      .field("observation_id", &R::observation_id)
      .field("session_id", &R::session_id)
      .field("include_raw_content", &R::include_raw_content)
      .field("include_history", &R::include_history)
      .field("limit", &R::limit)
      .every_element_required();
}

json::RecordSchema MemoryContextExplainRequest::json_schema() {
  using R = MemoryContextExplainRequest;
  return json::record<R>("MemoryContextExplainRequest")
      .field("query", &R::query)
      .field("session_id", &R::session_id)
      .field("mode", &R::mode)
      .every_element_required();
}

// None of these keys identifies the request itself, so two equal promotions look the same in their
// bodies. A retry added around this command could promote twice.
json::RecordSchema MemoryPromoteRequest::json_schema() {
  using R = MemoryPromoteRequest;
  return json::record<R>("MemoryPromoteRequest")
      .field("entry", &R::entry)
      .field("scope", &R::scope)
      .field("scope_name", &R::scope_name)
      .field("section", &R::section)
      .field("candidate_key", &R::candidate_key)
      .field("session_id", &R::session_id)
      .every_element_required();
}

// The text to store is `candidate_entry` here and in the reflection, but `entry` in a promotion,
// so the records cannot stand in for each other. `confirmed` occurs in this request only.
json::RecordSchema MemoryCorrectionRequest::json_schema() {
  using R = MemoryCorrectionRequest;
  return json::record<R>("MemoryCorrectionRequest")
      .field("correction", &R::correction)
      .field("context", &R::context)
      .field("category", &R::category)
      .field("scope", &R::scope)
      .field("scope_name", &R::scope_name)
      .field("candidate_entry", &R::candidate_entry)
      .field("candidate_key", &R::candidate_key)
      .field("section", &R::section)
      .field("confirmed", &R::confirmed)
      .field("session_id", &R::session_id)
      .every_element_required();
}

// `reflection` is one text among several in the record of the same name, not a nested object to
// hold the others: all keys lie on one level.
json::RecordSchema MemoryReflectionRequest::json_schema() {
  using R = MemoryReflectionRequest;
  return json::record<R>("MemoryReflectionRequest")
      .field("task_type", &R::task_type)
      .field("what_i_did", &R::what_i_did)
      .field("outcome", &R::outcome)
      .field("reflection", &R::reflection)
      .field("lesson", &R::lesson)
      .field("scope", &R::scope)
      .field("scope_name", &R::scope_name)
      .field("candidate_entry", &R::candidate_entry)
      .field("candidate_key", &R::candidate_key)
      .field("section", &R::section)
      .field("session_id", &R::session_id)
      .every_element_required();
}

}  // namespace tarvik::desktop::console::memory
