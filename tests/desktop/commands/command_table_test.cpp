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
    "archive_knowledge_document",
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
    "chat_connect_whatsapp",
    "chat_create_session",
    "chat_create_turn",
    "chat_delete_session",
    "chat_disconnect_whatsapp",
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
    "chat_memory_context_explain",
    "chat_memory_inspect",
    "chat_memory_list_documents",
    "chat_memory_list_operations",
    "chat_memory_promote",
    "chat_memory_recall",
    "chat_memory_record_correction",
    "chat_memory_record_reflection",
    "chat_memory_status",
    "chat_memory_trace",
    "chat_open_whatsapp_self_session",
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
    "chat_voice_input_cancel",
    "chat_voice_input_level",
    "chat_voice_input_start",
    "chat_voice_input_status",
    "chat_voice_input_stop_and_transcribe",
    "chat_whatsapp_status",
    "complete_project_task",
    "create_project_task",
    "create_task",
    "employee_invitation_claim_workspace_email",
    "employee_invitation_verify",
    "employee_invitation_workspace_email_options",
    "employee_wiki_get_profile",
    "employee_wiki_update_page",
    "generate_meeting_capture_notes",
    "get_bootstrap_status",
    "get_desktop_distribution",
    "get_events",
    "get_meeting_capture_transcript",
    "get_project_task",
    "get_task",
    "get_task_run",
    "getting_started_open_learn_tarvik",
    "getting_started_open_profile_intake",
    "getting_started_projection",
    "google_connections_cancel",
    "google_connections_disconnect",
    "google_connections_start",
    "google_connections_start_batch",
    "google_connections_status",
    "kill_terminal",
    "list_knowledge_documents",
    "list_projects",
    "list_tasks",
    "onboarding_chat_session",
    "onboarding_start",
    "onboarding_status",
    "pause_task",
    "pick_knowledge_document",
    "read_project_board",
    "read_project_freshness",
    "reconcile_meeting_capture_processing",
    "reopen_project_task",
    "repair_meeting_capture_transcription",
    "resize_terminal",
    "resume_task",
    "run_task_now",
    "runtime_identity",
    "secrets_get_entry",
    "secrets_remove_entry",
    "secrets_set_entry",
    "secrets_status",
    "spawn_terminal",
    "update_project_task",
    "update_task",
    "upload_knowledge_document",
    "write_terminal",
};

TEST(CommandTable, AnswersExactlyTheCommandsOfThisBuild) {
  EXPECT_EQ(application_command_names(), answered_commands);
}

TEST(CommandTable, NamesAreUnique) {
  std::vector<CommandEntry> entries;
  for (CommandFamily& family : application_commands())
    for (CommandEntry& entry : family.commands) entries.push_back(std::move(entry));
  EXPECT_TRUE(check_unique_command_names(entries));
}

}  // namespace
}  // namespace tarvik::desktop
