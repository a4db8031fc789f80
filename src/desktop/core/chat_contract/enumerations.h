#pragma once
// The closed vocabularies of the chat contract. Each travels as the string
// of its value's name, compared exactly; an unlisted name is a read error
// (no enumeration falls back to "unknown", which where it exists is an
// ordinary value). Values are declared in the order that the
// "unknown variant" text lists them.

#include <array>
#include <string_view>

#include "json/enumeration.h"

namespace tarvik::desktop::chat_contract {

// The scope of a session.
enum class ChatSessionScope { manual, dm, group, room };
// The mode of a session.
enum class ChatSessionMode { standard, locked_onboarding };
// The kind of channel a session belongs to.
enum class ChatChannelKind { control_plane, whatsapp, slack, telegram, discord, webhook };
// Who acted.
enum class ChatActorRole { user, agent, system };
// The state of a turn.
enum class ChatTurnStatus { running, blocked, completed, failed, cancelled };
// The kind of a timeline item.
enum class ChatItemCategory {
  message, draft, approval, requirement, progress, reasoning, resource, run, artifact, notice, error, goal
};
// The state of a timeline item.
enum class ChatItemStatus {
  active, building, ready, invalid, superseded, committed, open, satisfied, expired, awaiting_approval, approved,
  rejected, executing, succeeded, failed, cancelled, blocked, archived
};
// Where an item or revision came from.
enum class ChatItemProvenanceSource {
  model_structured, tool_effect, system_generated, action_executor, workflow_projector, operator_input
};
// How an action's button is drawn.
enum class ChatActionStyle { primary, secondary, ghost, danger };
// What an action does; "unknown" is an ordinary value.
enum class ChatActionKind {
  submit_answer, satisfy_requirement, onboarding_select_email, onboarding_reset_workspace_password,
  onboarding_confirm_workspace_sign_in, onboarding_set_password, onboarding_check_google_workspace,
  onboarding_check_slack, confirm_launch, cancel_launch, export_artifact, embed_action, retry_media_generation,
  cancel_media_generation, submit_feature_request, dismiss_feature_request, approve_mcp_tool, deny_mcp_tool,
  always_allow_mcp_tool, approve_external_actions, reject_external_actions, unknown
};
// The state of an action execution.
enum class ChatActionExecutionStatus { pending, executing, succeeded, failed, cancelled, stale };
// The class of an execution's failure.
enum class ChatActionErrorKind {
  needs_auth, recoverable, stale_state, conflict, invalid, not_found, unsupported, policy_blocked
};
// What sort of co-edited document it is.
enum class ChatEditorDocumentKind { longform, email_draft, workflow_yaml, presentation_deck, sheets_grid, unknown };
// The format of a document's content.
enum class ChatEditorDocumentFormat { markdown, plain_text, yaml, json, html, rich_text, rich_document, grid, unknown };
// Where a document stands in its life.
enum class ChatEditorDocumentStatus { building, ready, editing, reviewing, publishing, published, archived };
// Where a suggested change stands.
enum class ChatEditorSuggestionStatus { open, accepted, rejected, stale };
// Where a comment thread stands.
enum class ChatEditorCommentStatus { open, applied_locally, stale, resolved_in_source, dismissed };
// What a new turn asks of the editor (from the front end).
enum class ChatTurnEditorIntent { discuss_document, revise_active_document, revise_selection, create_new_document };
// How much of the document a new turn takes along (from the front end).
enum class ChatTurnEditorContentScope { metadata_only, selection_only, document_snapshot };
// The standing of a session goal ("complete", not "completed").
enum class ChatSessionGoalStatus { active, complete, abandoned, superseded };
// How work on a goal is going.
enum class ChatSessionGoalProgressState { on_track, no_progress_last_turn, stalled, blocked, budget_limited };
// The state of an artifact thumbnail.
enum class ChatArtifactThumbnailStatus { ready, pending, failed };
// Where steering input goes.
enum class ChatTurnInputDelivery { current_turn, next_turn };
// What an interruption does.
enum class ChatTurnInterruptMode { stop, replace_with_queued_input };
// Why a turn is interrupted.
enum class ChatTurnInterruptReason { user_requested, replaced, runtime_reconciled };
// How far an interruption of the active turn has got.
enum class ChatTurnInterruptState { none, requested, finalizing };

}  // namespace tarvik::desktop::chat_contract

namespace tarvik::json {

template <>
struct EnumNames<desktop::chat_contract::ChatSessionScope> {
  static constexpr std::array<std::string_view, 4> names{"manual", "dm", "group", "room"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatSessionMode> {
  static constexpr std::array<std::string_view, 2> names{"standard", "locked_onboarding"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatChannelKind> {
  static constexpr std::array<std::string_view, 6> names{
      "control_plane", "whatsapp", "slack", "telegram", "discord", "webhook"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatActorRole> {
  static constexpr std::array<std::string_view, 3> names{"user", "agent", "system"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnStatus> {
  static constexpr std::array<std::string_view, 5> names{"running", "blocked", "completed", "failed", "cancelled"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatItemCategory> {
  static constexpr std::array<std::string_view, 12> names{
      "message", "draft", "approval", "requirement", "progress", "reasoning", "resource", "run", "artifact",
      "notice", "error", "goal"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatItemStatus> {
  static constexpr std::array<std::string_view, 18> names{
      "active", "building", "ready", "invalid", "superseded", "committed", "open", "satisfied", "expired",
      "awaiting_approval", "approved", "rejected", "executing", "succeeded", "failed", "cancelled", "blocked",
      "archived"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatItemProvenanceSource> {
  static constexpr std::array<std::string_view, 6> names{
      "model_structured", "tool_effect", "system_generated", "action_executor", "workflow_projector",
      "operator_input"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatActionStyle> {
  static constexpr std::array<std::string_view, 4> names{"primary", "secondary", "ghost", "danger"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatActionKind> {
  static constexpr std::array<std::string_view, 22> names{
      "submit_answer", "satisfy_requirement", "onboarding_select_email", "onboarding_reset_workspace_password",
      "onboarding_confirm_workspace_sign_in", "onboarding_set_password", "onboarding_check_google_workspace",
      "onboarding_check_slack", "confirm_launch", "cancel_launch", "export_artifact", "embed_action",
      "retry_media_generation", "cancel_media_generation", "submit_feature_request", "dismiss_feature_request",
      "approve_mcp_tool", "deny_mcp_tool", "always_allow_mcp_tool", "approve_external_actions",
      "reject_external_actions", "unknown"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatActionExecutionStatus> {
  static constexpr std::array<std::string_view, 6> names{
      "pending", "executing", "succeeded", "failed", "cancelled", "stale"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatActionErrorKind> {
  static constexpr std::array<std::string_view, 8> names{
      "needs_auth", "recoverable", "stale_state", "conflict", "invalid", "not_found", "unsupported", "policy_blocked"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatEditorDocumentKind> {
  static constexpr std::array<std::string_view, 6> names{
      "longform", "email_draft", "workflow_yaml", "presentation_deck", "sheets_grid", "unknown"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatEditorDocumentFormat> {
  static constexpr std::array<std::string_view, 9> names{
      "markdown", "plain_text", "yaml", "json", "html", "rich_text", "rich_document", "grid", "unknown"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatEditorDocumentStatus> {
  static constexpr std::array<std::string_view, 7> names{
      "building", "ready", "editing", "reviewing", "publishing", "published", "archived"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatEditorSuggestionStatus> {
  static constexpr std::array<std::string_view, 4> names{"open", "accepted", "rejected", "stale"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatEditorCommentStatus> {
  static constexpr std::array<std::string_view, 5> names{
      "open", "applied_locally", "stale", "resolved_in_source", "dismissed"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnEditorIntent> {
  static constexpr std::array<std::string_view, 4> names{
      "discuss_document", "revise_active_document", "revise_selection", "create_new_document"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnEditorContentScope> {
  static constexpr std::array<std::string_view, 3> names{"metadata_only", "selection_only", "document_snapshot"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatSessionGoalStatus> {
  static constexpr std::array<std::string_view, 4> names{"active", "complete", "abandoned", "superseded"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatSessionGoalProgressState> {
  static constexpr std::array<std::string_view, 5> names{
      "on_track", "no_progress_last_turn", "stalled", "blocked", "budget_limited"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatArtifactThumbnailStatus> {
  static constexpr std::array<std::string_view, 3> names{"ready", "pending", "failed"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnInputDelivery> {
  static constexpr std::array<std::string_view, 2> names{"current_turn", "next_turn"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnInterruptMode> {
  static constexpr std::array<std::string_view, 2> names{"stop", "replace_with_queued_input"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnInterruptReason> {
  static constexpr std::array<std::string_view, 3> names{"user_requested", "replaced", "runtime_reconciled"};
};
template <>
struct EnumNames<desktop::chat_contract::ChatTurnInterruptState> {
  static constexpr std::array<std::string_view, 3> names{"none", "requested", "finalizing"};
};

}  // namespace tarvik::json
