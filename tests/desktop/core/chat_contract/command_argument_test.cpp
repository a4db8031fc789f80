// Requests that the front end passes whole as the command argument
// `request`: read from the parsed arguments, refused with the router's
// texts, and written as the body for the control plane.

#include <gtest/gtest.h>

#include <string>

#include "contract_cases.h"
#include "desktop/core/chat_contract/editor_commands.h"

namespace tarvik::desktop::chat_contract::testing {
namespace {

// The request written as its body, or the refusal.
template <class T>
std::string body_for(const std::string& command, const std::string& arguments) {
  auto parsed = json::parse(arguments);
  if (!parsed) return "unparsable";
  auto request = json::read_command_argument<T>(*parsed, command, "request");
  return request ? json::to_string(*request) : "refused: " + request.error().message;
}

TEST(CommandArgument, ActionRequests) {
  const std::string refused = "refused: invalid args `request` for command `chat_execute_action`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"request":{"session_id":"s","item_id":"i","revision":1,"action_id":"a"}})",
       R"({"session_id":"s","item_id":"i","revision":1,"action_id":"a"})"},
      {R"({"request":{"input":[true,{"z":1,"y":null}],"action_id":"a","revision":-1,"item_id":"i","session_id":"s"}})",
       R"({"session_id":"s","item_id":"i","revision":-1,"action_id":"a","input":[true,{"y":null,"z":1}]})"},
      {R"({"sessionId":"s"})", refused + "command chat_execute_action missing required key request"},
      {R"({"request":{"sessionId":"s","item_id":"i","revision":1,"action_id":"a"}})",
       refused + "missing field `session_id`"},
      {R"({"request":{"item_id":"i","revision":1}})", refused + "missing field `session_id`"},
      {R"({"request":{"session_id":"s","item_id":"i","revision":3.0,"action_id":"a"}})",
       refused + "invalid type: floating point `3`, expected i64"},
      {R"({"request":{"session_id":"s","item_id":"i","revision":9223372036854775808,"action_id":"a"}})",
       refused + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"request":"go"})", refused + "invalid type: string \"go\", expected struct ChatActionRequest"},
      {R"({"request":12})", refused + "invalid type: integer `12`, expected struct ChatActionRequest"},
      {R"({"request":["s","i",1,"a",null,0]})", refused + "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(body_for<ChatActionRequest>("chat_execute_action", arguments), expected) << arguments;
}

TEST(CommandArgument, TurnCreationRequests) {
  const std::string refused = "refused: invalid args `request` for command `chat_create_turn`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sessionId":"s","request":{"input_text":"hi","editor_context":null,"temporal_context":null,"metadata":null}})",
       R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[]})"},
      {R"({"request":{"input_text":"hi","editor_context":[]}})",
       R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[],)"
       R"("editor_context":{"intent":"discuss_document","content_scope":"metadata_only"}})"},
      {R"({"request":{"input_text":"hi","attachments":[{"kind":"local_file","id":"i","name":"n","path":"p","mime_type":"x"}]}})",
       R"({"input_text":"hi","attachments":[{"kind":"local_file","id":"i","name":"n","path":"p"}],"requested_skill_slugs":[]})"},
      {R"({"sessionId":"s"})", refused + "command chat_create_turn missing required key request"},
      {R"({"request":{"input_text":"hi","attachments":null}})", refused + "invalid type: null, expected a sequence"},
      {R"({"request":{"input_text":"hi","requested_skill_slugs":[1]}})",
       refused + "invalid type: integer `1`, expected a string"},
      {R"({"request":{"input_text":"hi","attachments":[{"id":"i","name":"n","path":"p"}]}})",
       refused + "missing field `kind`"},
      {R"({"request":{"input_text":"hi","attachments":[{"kind":"Local_File","id":"i"}]}})",
       refused + "unknown variant `Local_File`, expected one of `local_file`, `screenshot`, `google_drive`"},
      {R"({"request":{"input_text":"hi","attachments":[{"kind":1}]}})",
       refused + "invalid type: integer `1`, expected variant identifier"},
      {R"({"request":{"input_text":"hi","attachments":[{"kind":"local_file","id":"i"}]}})",
       refused + "missing field `name`"},
      {R"({"request":{"input_text":"hi","attachments":[{"kind":"google_drive","id":"i","name":"n","drive_file_id":"f",)"
       R"("mime_type":"m"}]}})",
       refused + "missing field `web_url`"},
      {R"({"request":{"input_text":"hi","attachments":["file"]}})",
       refused + "invalid type: string \"file\", expected internally tagged enum ChatTurnCreateAttachment"},
      {R"({"request":{"input_text":"hi","editor_context":"doc"}})",
       refused + "invalid type: string \"doc\", expected struct ChatTurnEditorContext"},
      {R"({"request":{"input_text":"hi","temporal_context":true}})",
       refused + "invalid type: boolean `true`, expected struct ChatTurnTemporalContext"},
      {R"({"request":{"input_text":"hi","temporal_context":{"client_now_utc":"n","client_utc_offset_minutes":60.5}}})",
       refused + "invalid type: floating point `60.5`, expected i32"},
      {R"({"request":{"input_text":"hi","editor_context":{"intent":null}}})",
       refused + "invalid type: null, expected string or map"},
      // Keys of a parsed argument are visited in byte order: of two bad
      // enumerations the content scope is reported.
      {R"({"request":{"input_text":"hi","editor_context":{"intent":"fix","content_scope":"all"}}})",
       refused + "unknown variant `all`, expected one of `metadata_only`, `selection_only`, `document_snapshot`"},
      {R"({"request":{"input_text":"hi","editor_context":{"selection":{}}}})", refused + "missing field `start_offset`"},
      {R"({"request":{"input_text":"hi","editor_context":{"selection":[1]}}})",
       refused + "invalid length 1, expected struct ChatEditorSelectionRef with 3 elements"},
      {R"({"request":{"input_text":"hi","editor_context":{"selection":[1,2,null,4]}}})",
       refused + "invalid length 4, expected fewer elements in array"},
      {R"({"request":{"input_text":"hi","editor_context":[null,null,"discuss_document",null,"metadata_only",null]}})",
       refused + "invalid length 6, expected fewer elements in array"},
      {R"({"request":{"input_text":"hi","editor_context":{"selection":{"start_offset":-1,"end_offset":2}}}})",
       refused + "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(body_for<ChatTurnCreateRequest>("chat_create_turn", arguments), expected) << arguments;
}

TEST(CommandArgument, EditorRequests) {
  const auto refused = [](const char* command) {
    return std::string("refused: invalid args `request` for command `") + command + "`: ";
  };
  EXPECT_EQ(body_for<ChatEditorWorkspaceUpdateRequest>("chat_update_editor_workspace", R"({"request":[]})"), "{}");
  EXPECT_EQ(body_for<ChatEditorWorkspaceUpdateRequest>("chat_update_editor_workspace", R"({"request":null})"),
            refused("chat_update_editor_workspace") +
                "invalid type: null, expected struct ChatEditorWorkspaceUpdateRequest");
  EXPECT_EQ(body_for<ChatEditorRestoreRevisionRequest>("chat_restore_editor_document_revision", R"({"request":["d"]})"),
            refused("chat_restore_editor_document_revision") +
                "invalid length 1, expected struct ChatEditorRestoreRevisionRequest with 3 elements");
  EXPECT_EQ(body_for<ChatEditorCommitRequest>("commit", R"({"request":["d",1,"c",null,null,"x"]})"),
            refused("commit") + "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(body_for<ChatEditorCommitRequest>("commit",
                                              R"({"request":{"document_id":"d","base_revision":"3","content":"c"}})"),
            refused("commit") + "invalid type: string \"3\", expected i64");
  EXPECT_EQ(body_for<ChatEditorCommitRequest>("commit",
                                              R"({"request":{"document_id":"d","base_revision":-1,"content":"c",)"
                                              R"("provider_payload":{},"misspelt":true}})"),
            R"({"document_id":"d","base_revision":-1,"content":"c","provider_payload":{}})");
}

}  // namespace
}  // namespace tarvik::desktop::chat_contract::testing
