/*
 * Pins the set of commands the front end can call by comparing the names the command table reports
 * with a list written out by hand. A command added, removed or renamed in the application
 * therefore fails here until the list is changed too. A second check collects the entries of the
 * command families into one vector and hands them to the uniqueness rule, so that a clash between
 * two families is found as well as one inside a family.
 */
#include "desktop/commands/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::desktop {
namespace {

// Every command the front end may call in this build. A family that adds
// commands adds their names here. get_desktop_distribution is our own, for
// the start-up page.
const std::vector<std::string> answered_commands = {
    "archive_task",
    "assign_project_task",
    "auth_bypass_local_login",
    "auth_cancel_google_sign_in",
    "auth_clear_session",
    "auth_exchange_email_code",
    "auth_local_bypass_available",
    "auth_request_email_code",
    "auth_session_status",
    "auth_set_access_token",
    "auth_sign_in_with_google",
    "change_project_task_status",
    "chat_commit_editor_document",
    "chat_create_session",
    "chat_create_turn",
    "chat_delete_session",
    "chat_execute_action",
    "chat_get_session_view",
    "chat_get_skill_detail",
    "chat_interrupt_turn",
    "chat_list_attachable_skills",
    "chat_list_audit_events",
    "chat_list_channels",
    "chat_list_editor_document_revisions",
    "chat_list_session_owners",
    "chat_list_sessions",
    "chat_list_skills",
    "chat_pick_local_attachments",
    "chat_refresh_editor_document_comments",
    "chat_rename_session",
    "chat_reset",
    "chat_reset_session",
    "chat_restore_editor_document_revision",
    "chat_search_skills",
    "chat_stage_local_attachments",
    "chat_steer_turn",
    "chat_subscribe_session",
    "chat_take_screenshot",
    "chat_unsubscribe_session",
    "chat_update_editor_workspace",
    "complete_project_task",
    "create_project_task",
    "create_task",
    "delete_local_meeting_recording",
    "dismiss_notifications",
    "download_image_artifact",
    "employee_invitation_claim_workspace_email",
    "employee_invitation_verify",
    "employee_invitation_workspace_email_options",
    "generate_meeting_capture_notes",
    "get_bootstrap_status",
    "get_desktop_distribution",
    "get_events",
    "get_meeting_capture_transcript",
    "get_project_task",
    "get_task",
    "get_task_run",
    "google_connections_cancel",
    "google_connections_disconnect",
    "google_connections_start",
    "google_connections_start_batch",
    "google_connections_status",
    "list_artifacts",
    "list_meetings",
    "list_notification_preferences",
    "list_notifications",
    "list_projects",
    "list_tasks",
    "mark_notifications_read",
    "onboarding_chat_session",
    "onboarding_start",
    "onboarding_status",
    "open_document_export_target",
    "open_mailto_url",
    "open_microphone_privacy_settings",
    "pause_task",
    "persist_artifact_thumbnail",
    "read_document_asset",
    "read_project_board",
    "read_project_freshness",
    "read_workspace_image",
    "reconcile_meeting_capture_processing",
    "reopen_project_task",
    "repair_meeting_capture_transcription",
    "resume_task",
    "run_task_now",
    "runtime_identity",
    "secrets_get_entry",
    "secrets_remove_entry",
    "secrets_set_entry",
    "secrets_status",
    "start_ad_hoc_meeting_recording",
    "update_meeting_recording_state",
    "update_notification_preference",
    "update_project_task",
    "update_task",
};

TEST(CommandTable, AnswersExactlyTheCommandsOfThisBuild) {
  // Vector equality compares position by position, so the order counts as well as the names. The
  // list is in byte order, where an underscore sorts before a lowercase letter:
  // chat_list_session_owners stands before chat_list_sessions. A new name put in the wrong place
  // fails just like a missing one.
  EXPECT_EQ(application_command_names(), answered_commands);
}

TEST(CommandTable, NamesAreUnique) {
  // The families are flattened first because a duplicate may have its two halves in different
  // families, which a check of one family at a time would pass.
  std::vector<CommandEntry> entries;
  for (CommandFamily& family : application_commands())
    for (CommandEntry& entry : family.commands) entries.push_back(std::move(entry));
  // The result is tested as a boolean, so a failure here doesn't itself print which name occurs
  // twice.
  EXPECT_TRUE(check_unique_command_names(entries));
}

}  // namespace
}  // namespace tarvik::desktop
