// The chat enumerations: their names in order, and how each reading
// setting (reply text, a record inside a stream patch, a command argument)
// refuses what is not a name.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "contract_cases.h"
#include "desktop/core/chat_contract/enumerations.h"

namespace tarvik::desktop::chat_contract::testing {
namespace {

using AllEnumerations =
    std::tuple<ChatSessionScope, ChatSessionMode, ChatChannelKind, ChatActorRole, ChatTurnStatus, ChatItemCategory,
               ChatItemStatus, ChatItemProvenanceSource, ChatActionStyle, ChatActionKind, ChatActionExecutionStatus,
               ChatActionErrorKind, ChatEditorDocumentKind, ChatEditorDocumentFormat, ChatEditorDocumentStatus,
               ChatEditorSuggestionStatus, ChatEditorCommentStatus, ChatTurnEditorIntent, ChatTurnEditorContentScope,
               ChatSessionGoalStatus, ChatSessionGoalProgressState, ChatArtifactThumbnailStatus, ChatTurnInputDelivery,
               ChatTurnInterruptMode, ChatTurnInterruptReason, ChatTurnInterruptState>;

// Checks one enumeration both ways: the name at index i must read as the enumerator whose number
// is i, and that enumerator must be written as the same name. A name at index 3 has to give the
// value 3, so the table and the enumerators must keep the same order, counted from zero without
// gaps.
template <class E>
void expect_names_read_and_written_at_their_position() {
  const auto& names = json::EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string quoted = "\"" + std::string(names[i]) + "\"";
    auto read = json::from_text<E>(quoted);
    // A failed read ends the work on this enumeration before `*read` is touched. ASSERT returns
    // only from this helper, so the remaining enumerations are still checked.
    ASSERT_TRUE(read) << quoted << ": " << read.error().message;
    EXPECT_EQ(static_cast<std::size_t>(*read), i) << quoted;
    EXPECT_EQ(json::to_string(*read), quoted);
    // A parsed string value holds the name without quotes, since these belong to JSON text.
    EXPECT_EQ(static_cast<std::size_t>(*json::from_value<E>(json::Value(names[i]))), i) << quoted;
  }
}

TEST(Enumerations, EveryNameReadsAsTheValueAtItsPosition) {
  // The tuple is filled with value-initialized enumerators that serve only to carry their types;
  // decltype picks the instance of the helper for each.
  std::apply([](auto... e) { (expect_names_read_and_written_at_their_position<decltype(e)>(), ...); }, AllEnumerations{});
  // The loop sees only names that the tables hold, so a name added or removed together with its
  // enumerator would pass it. These counts make such a change show up here, and a new enumeration
  // must raise the 26 as well as join the tuple.
  EXPECT_EQ(std::tuple_size_v<AllEnumerations>, 26u);
  EXPECT_EQ(json::EnumNames<ChatActionKind>::names.size(), 22u);
  EXPECT_EQ(json::EnumNames<ChatItemStatus>::names.size(), 18u);
}

// Names are compared byte for byte after JSON escapes are decoded: case is not folded and spaces
// are not trimmed.
TEST(Enumerations, OnlyTheExactNameIsAValue) {
  const std::string scopes = "one of `manual`, `dm`, `group`, `room`";
  // The column is that of the closing quote, counted from 1: `"ROOM"` is six bytes long and fails
  // at column 6, the empty name `""` at column 2.
  const std::pair<std::string, std::string> cases[] = {
      {R"("ROOM")", "unknown variant `ROOM`, expected " + scopes + " at line 1 column 6"},
      {R"("Room")", "unknown variant `Room`, expected " + scopes + " at line 1 column 6"},
      {R"(" room")", "unknown variant ` room`, expected " + scopes + " at line 1 column 7"},
      {R"("room ")", "unknown variant `room `, expected " + scopes + " at line 1 column 7"},
      {R"("")", "unknown variant ``, expected " + scopes + " at line 1 column 2"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(via_text<ChatSessionScope>(input)), expected) << input;
  EXPECT_EQ(*json::from_text<ChatSessionScope>(R"("r\u006Fom")"), ChatSessionScope::room);

  // "unknown" is an ordinary value, never a fallback.
  EXPECT_EQ(*json::from_text<ChatActionKind>(R"("unknown")"), ChatActionKind::unknown);
  // The failure lists the accepted names, so adding, removing or moving an action kind changes
  // this text too.
  EXPECT_EQ(outcome(via_text<ChatActionKind>(R"("launch")")),
            "unknown variant `launch`, expected one of `submit_answer`, `satisfy_requirement`, "
            "`onboarding_select_email`, `onboarding_reset_workspace_password`, `onboarding_confirm_workspace_sign_in`, "
            "`onboarding_set_password`, `onboarding_check_google_workspace`, `onboarding_check_slack`, "
            "`confirm_launch`, `cancel_launch`, `export_artifact`, `embed_action`, `retry_media_generation`, "
            "`cancel_media_generation`, `submit_feature_request`, `dismiss_feature_request`, `approve_mcp_tool`, "
            "`deny_mcp_tool`, `always_allow_mcp_tool`, `approve_external_actions`, `reject_external_actions`, "
            "`unknown` at line 1 column 8");
  // Read from a parsed value, the failure has no position to give.
  EXPECT_EQ(outcome(via_value<ChatEditorDocumentFormat>(R"("md")")),
            "unknown variant `md`, expected one of `markdown`, `plain_text`, `yaml`, `json`, `html`, `rich_text`, "
            "`rich_document`, `grid`, `unknown`");
  // With two names the text joins them by "or"; the longer lists above and below begin with "one
  // of".
  EXPECT_EQ(outcome(via_text<ChatSessionMode>(R"("onboarding")")),
            "unknown variant `onboarding`, expected `standard` or `locked_onboarding` at line 1 column 12");
  EXPECT_EQ(outcome(via_text<ChatActorRole>(R"("bot")")),
            "unknown variant `bot`, expected one of `user`, `agent`, `system` at line 1 column 5");
  // The same name belongs to some enumerations and not to others.
  EXPECT_EQ(*json::from_text<ChatTurnStatus>(R"("completed")"), ChatTurnStatus::completed);
  // A goal has no `completed` status, though a turn does; the three checks after it refuse
  // `canceled` spelt with one l.
  EXPECT_FALSE(json::from_text<ChatSessionGoalStatus>(R"("completed")"));
  EXPECT_FALSE(json::from_text<ChatTurnStatus>(R"("canceled")"));
  EXPECT_FALSE(json::from_text<ChatItemStatus>(R"("canceled")"));
  EXPECT_FALSE(json::from_text<ChatActionExecutionStatus>(R"("canceled")"));
  EXPECT_EQ(*json::from_text<ChatTurnInterruptState>(R"("requested")"), ChatTurnInterruptState::requested);
  EXPECT_FALSE(json::from_text<ChatTurnInterruptState>(R"("Requested")"));
}

// The scope of a session read from reply text, from the members of a
// stream patch, and the content scope of an editor context read from a
// command argument.
std::string in_reply_text(const std::string& scope) { return outcome(via_text<ChatSessionScope>(scope)); }

// Puts the scope, as raw JSON, into a summary whose other members are valid, so a failure can only
// come from the scope.
std::string in_stream_patch(const std::string& scope) {
  const std::string header = R"({"id":"s","title":"t","created_at":"a","updated_at":"b","channel_id":"c",)"
                             R"("channel_kind":"slack","channel_label":"l","session_scope":)" +
                             scope + "}";
  return outcome(via_patch<ChatSessionSummary>(header));
}

// The scope sits two objects deep inside the arguments; the three closing braces end the editor
// context, the request and the arguments.
std::string in_command_argument(const std::string& scope) {
  auto arguments = json::parse(R"({"sessionId":"s","request":{"input_text":"x","editor_context":{"content_scope":)" +
                               scope + "}}}");
  // This text matches no expected outcome, so a scope that breaks the JSON can't pass for a
  // refusal by the reader.
  if (!arguments) return "unparsable";
  // The command and argument names given here come back in the failure's prefix.
  auto request = json::read_command_argument<ChatTurnCreateRequest>(*arguments, "chat_create_turn", "request");
  return request ? "ok" : request.error().message;
}

// Besides a plain string, a name may be written as an object with that name as its one key and
// null as its value.
TEST(Enumerations, OtherFormsFailByReadingSetting) {
  struct Case {
    std::string scope;  // for the command argument, "room" stands for "selection_only"
    std::string reply_text;
    std::string stream_patch;  // also what a command argument says
  };
  const std::string scopes = "one of `manual`, `dm`, `group`, `room`";
  const std::string contents = "one of `metadata_only`, `selection_only`, `document_snapshot`";
  // Columns follow the input: in `{"room":1}` the 1 is byte 9, and in `{"nope":null,"dm":null}`
  // the key's closing quote is byte 7.
  const Case cases[] = {
      {"4", "expected value at line 1 column 1", "invalid type: integer `4`, expected string or map"},
      {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {R"(["room"])", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"room":null,"dm":null})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      // In text the first key is looked at before the count.
      {R"({"nope":null,"dm":null})", "unknown variant `nope`, expected " + scopes + " at line 1 column 7",
       "invalid value: map, expected map with a single key"},
      {R"({"room":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
      {R"({"room":null})", "ok", "ok"},
  };
  // Turns a session scope into a content scope, `{"room":null}` into `{"selection_only":null}`.
  // The loop ends because the replacement doesn't contain "room". A `dm` key may stay, as parsed
  // values are refused for their key count before names are compared.
  const auto as_content_scope = [](std::string scope) {
    for (std::size_t at; (at = scope.find("room")) != std::string::npos;) scope.replace(at, 4, "selection_only");
    return scope;
  };
  const std::string prefix = "invalid args `request` for command `chat_create_turn`: ";
  for (const Case& c : cases) {
    EXPECT_EQ(in_reply_text(c.scope), c.reply_text) << c.scope;
    EXPECT_EQ(in_stream_patch(c.scope), c.stream_patch) << c.scope;
    const std::string argument = c.stream_patch == "ok" ? "ok" : prefix + c.stream_patch;
    EXPECT_EQ(in_command_argument(as_content_scope(c.scope)), argument) << c.scope;
  }
  // An empty object in place of null passes only inside a stream patch.
  EXPECT_EQ(in_reply_text(R"({"room":{}})"), "invalid type: map, expected unit at line 1 column 8");
  // Here the patch and the command argument part, so this input can't be a row of the table, which
  // expects one text for both.
  EXPECT_EQ(in_stream_patch(R"({"room":{}})"), "ok");
  EXPECT_EQ(in_command_argument(R"({"selection_only":{}})"), prefix + "invalid type: map, expected unit");
  EXPECT_EQ(in_stream_patch(R"({"Room":null})"), "unknown variant `Room`, expected " + scopes);
  EXPECT_EQ(in_command_argument(R"("Selection_Only")"),
            prefix + "unknown variant `Selection_Only`, expected " + contents);
  // Broken syntax inside the object form.
  EXPECT_EQ(in_reply_text(R"({"room" null})"), "expected `:` at line 1 column 9");
  // The input ends after twelve bytes, and the failure points at the last one read.
  EXPECT_EQ(in_reply_text(R"({"room":null)"), "EOF while parsing an object at line 1 column 12");
}

}  // namespace
}  // namespace tarvik::desktop::chat_contract::testing
