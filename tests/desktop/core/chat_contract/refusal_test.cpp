// The exact failure texts, one table per reading rule, each read from text
// (with the position), from a parsed value and, where a stream patch
// carries the record, from inside a patch (both without a position).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "desktop/core/chat_contract/editor_commands.h"
#include "desktop/core/chat_contract/thumbnails.h"
#include "fixtures.h"

namespace tarvik::desktop::chat_contract::testing {
namespace {

// The rows of a table are of different record types, yet each is built by a template such as
// refusal<T> or missing<T> into the plain Refusal type, so one vector holds them all and one loop
// checks them. Another record needs only another row.
void expect_all(const std::vector<Refusal>& cases) {
  for (const Refusal& r : cases) expect_refusal(r);
}

// A top-level object that lacks `key`: reported at its closing brace.
template <class T>
Refusal missing(const std::string& input, const std::string& key) {
  // The expected column equals the length of the input, because the lack of a key is known only
  // once the object is closed: for `{}` that is column 2. This fits only when the outermost object
  // is the one that lacks the key. A gap inside a nested object needs refusal with a marker for
  // the inner brace, as some cases below do.
  return refusal<T>(input, "missing field `" + key + "`" + at_end(input));
}

// The second `key` is refused where it ends. A parsed value has already
// kept only the last one, so reading it goes on to what else is wrong
// (`then`); a patch keeps both.
template <class T>
Refusal duplicate(const std::string& input, const std::string& key, const std::string& then = "ok") {
  // The same words serve twice: with a position for reading from text, and bare for a patch.
  const std::string message = "duplicate field `" + key + "`";
  // The arguments after the input are the expected results from text, from a parsed value and from
  // a patch, in that order. at_last picks the second key: in `{"id":"a","id":"a","title":"t"}` the
  // first "id" ends at column 5 and the second at column 14, which is the one expected. `then` can
  // stay "ok" only where the object is complete once the two keys have become one.
  return refusal<T>(input, message + at_last(input, "\"" + key + "\""), then, message);
}

// Inputs that lack several keys show which one is reported. The second row lacks both `title` and
// `channel_label`, and `title` is expected because it is declared first. The order of the keys in
// the input has no say in this, but moving a required field within its record can change the
// expected name.
TEST(Refusal, FirstAbsentRequiredKeyInDeclaredOrder) {
  const std::string no_label = R"({"id":"s","title":"t","created_at":"a","updated_at":"b","channel_id":"c",)"
                               R"("channel_kind":"slack","session_scope":"dm"})";
  // The item lacks more than `category`, for instance `payload`, and again only the first absent
  // key is named. The error belongs to the inner object, so it is expected at the item's own
  // closing brace, before `last_seq` is read.
  const std::string nested_item = R"({"session":)" + summary + R"(,"items":[{"id":"i","session_id":"s"}],"last_seq":1})";
  // A key in another spelling does not fill the field: one ChatActionRequest row gives `sessionId`
  // and still expects `session_id` to be missing. The unknown key itself is not what gets
  // reported.
  expect_all({
      missing<ChatSessionSummary>(no_label, "channel_label"),
      missing<ChatSessionSummary>(R"({"id":"s","created_at":"a","updated_at":"b","channel_kind":"slack"})", "title"),
      missing<ChatSessionListEntry>(R"({"session":)" + summary + "}", "message_count"),
      missing<ChatSessionOwnerOption>(R"({"account_id":"a"})", "chat_count"),
      missing<ChatSessionView>(R"({"session":)" + summary + "}", "last_seq"),
      missing<ChatSessionView>(R"({"turns":[]})", "session"),
      refusal<ChatSessionView>(nested_item, "missing field `category`" + at(nested_item, R"("session_id":"s"})")),
      missing<ChatActiveTurnRecoveryView>(R"({"turn_id":"t","status":"running"})", "stream_after_seq"),
      missing<ChatActiveTurnRecoveryView>(R"({"can_interrupt":true})", "turn_id"),
      missing<ChatTurnView>(R"({"id":"t","session_id":"s","actor_role":"user","status":"running"})", "started_at"),
      missing<ChatTurnView>(R"({"session_id":"s","actor_role":"user","started_at":"a"})", "id"),
      missing<ChatSessionItem>(R"({"id":"i","session_id":"s","subtype":"x","schema_version":1,"revision":1,)"
                               R"("status":"ready","provenance":{"source":"tool_effect"},"fallback_text":"f","payload":1,)"
                               R"("created_at":"a","updated_at":"b"})",
                               "category"),
      missing<ChatSessionItem>(R"({"id":"i","session_id":"s","category":"run","subtype":"x","schema_version":1,)"
                               R"("revision":1,"status":"ready","provenance":{"source":"tool_effect"},"title":"t",)"
                               R"("fallback_text":"f","created_at":"a","updated_at":"b"})",
                               "payload"),
      missing<ChatItemActionView>(R"({"kind":"unknown"})", "action_id"),
      missing<ChatItemProvenance>(R"({"source_ref":"r","actor":"a"})", "source"),
      missing<ChatActionExecutionView>(R"({"id":"e","session_id":"s","item_id":"i","action_id":"a",)"
                                       R"("requested_revision":1,"status":"pending","created_at":"a","updated_at":"b"})",
                                       "requested_by"),
      missing<ChatActionRequest>(R"({"sessionId":"s","item_id":"i","revision":1,"action_id":"a"})", "session_id"),
      missing<ChatActionRequest>(R"({"item_id":"i","revision":1})", "session_id"),
      missing<ChatActionResponse>(R"({"status":"pending"})", "execution_id"),
      missing<ChatActionError>(R"({"kind":"conflict","retryable":true})", "message"),
      missing<ChatTurnCreateRequest>(R"({"attachments":[]})", "input_text"),
      missing<ChatTurnTemporalContext>(R"({"client_timezone":"UTC"})", "client_now_utc"),
      missing<ChatTurnCreateResponse>("{}", "turn_id"),
      missing<ChatTurnInputResponse>(R"({"turn_id":"t"})", "delivery"),
      missing<ChatTurnInterruptResponse>(R"({"session_id":"s","turn_id":"t","accepted":true})", "status"),
      missing<ChatEditorDocumentView>(R"({"session_id":"s","timeline_item_id":"i","head":)" + revision +
                                          R"(,"created_at":"a","updated_at":"b"})",
                                      "id"),
      missing<ChatEditorDocumentView>(R"({"id":"d","session_id":"s","timeline_item_id":"i","title":"t",)"
                                      R"("created_at":"a","updated_at":"b"})",
                                      "head"),
      missing<ChatEditorOutlineNode>(R"({"title":"t"})", "depth"),
      missing<ChatEditorRevisionView>(R"({"revision":1,"provenance":{"source":"tool_effect"},"created_at":"a"})",
                                      "author_role"),
      missing<ChatEditorSuggestionView>(R"({"id":"s","document_id":"d","based_on_revision":1,"created_at":"a",)"
                                        R"("updated_at":"b"})",
                                        "title"),
      missing<ChatEditorSuggestionView>(R"({"id":"s","document_id":"d","title":"t","patch":1,"created_at":"a",)"
                                        R"("updated_at":"b"})",
                                        "based_on_revision"),
      missing<ChatEditorCommentReplyView>(R"({"id":"r","content":"c","created_at":"a"})", "author"),
      missing<ChatEditorSelectionRef>(R"({"selected_text":"x"})", "start_offset"),
      missing<ChatEditorSelectionRef>(R"({"start_offset":1})", "end_offset"),
      missing<ChatEditorCommitRequest>(R"({"base_revision":1})", "document_id"),
      missing<ChatEditorCommitRequest>(R"({"document_id":"d","base_revision":1})", "content"),
      missing<ChatEditorRevisionHistoryResponse>(R"({"revisions":[]})", "document_id"),
      missing<ChatEditorCommitResponse>(R"({"editor":{}})", "document"),
      missing<ChatSessionGoalItemView>(R"({"goal_id":"g","objective":"o","created_turn_id":"t","updated_turn_id":"t",)"
                                       R"("created_at":"a","updated_at":"b"})",
                                       "status"),
      missing<ChatSessionGoalItemView>(R"({"objective":"o"})", "goal_id"),
      missing<ChatArtifactThumbnailPayload>(R"({"status":"ready"})", "renderer"),
      missing<ChatArtifactThumbnailPayload>(R"({"renderer":"r"})", "status"),
      missing<ChatRichDocumentAsset>(R"({"asset_id":"a","filename":"f","mime_type":"m"})", "relative_path"),
  });
  // A bad row fails the whole history, reported where the row ends.
  const std::string history = R"({"document_id":"d","head_revision":2,"revisions":[{"revision":2,"author_role":"user",)"
                              R"("created_at":"a"}]})";
  // The marker includes the closing brace, so the expected column is that of the brace ending the
  // row, ahead of the `]}` that ends the history.
  expect_refusal(refusal<ChatEditorRevisionHistoryResponse>(history, "missing field `provenance`" +
                                                                         at(history, R"("created_at":"a"})")));
  // The thread has an `author` of its own, so only the reply can be meant by the missing one. The
  // text `"created_at":"a"` occurs twice, but only in the reply does a `}` follow it; in the
  // thread a comma does. The brace in the marker below is what ties the expected column to the
  // reply.
  const std::string thread = R"({"id":"c","document_id":"d","based_on_revision":1,"author":"a","content":"c",)"
                             R"("replies":[{"id":"r","content":"c","created_at":"a"}],"created_at":"a","updated_at":"b"})";
  expect_refusal(
      refusal<ChatEditorCommentThreadView>(thread, "missing field `author`" + at(thread, R"("created_at":"a"})")));
}

// A repeated key is an error whether the two values agree, differ or are both null. Text reports
// it even if required keys are absent too, because the second key is met while the object is being
// read, and absent keys are noticed only at the closing brace. In the first row the parsed value
// holds one `id` and a `title`, so `created_at` is the next thing wrong.
TEST(Refusal, KeyGivenTwice) {
  // The rows that end with the key name, such as ChatTurnCreateResponse, are complete with one
  // copy of the key, so reading the parsed value succeeds. If such a record gained another
  // required field, its row would need a `then` text.
  expect_all({
      duplicate<ChatSessionSummary>(R"({"id":"a","id":"a","title":"t"})", "id", "missing field `created_at`"),
      duplicate<ChatTurnView>(R"({"status":"running","id":"t","status":"running"})", "status",
                              "missing field `session_id`"),
      // Optional keys too, also when the first was null.
      duplicate<ChatTurnView>(R"({"initiating_item_id":null,"initiating_item_id":"i"})", "initiating_item_id",
                              "missing field `id`"),
      duplicate<ChatActiveTurnRecoveryView>(R"({"can_continue":true,"can_continue":true})", "can_continue",
                                            "missing field `turn_id`"),
      duplicate<ChatSessionItem>(R"({"payload":1,"id":"i","payload":1})", "payload", "missing field `session_id`"),
      duplicate<ChatItemActionView>(R"({"label":"a","label":"a"})", "label", "missing field `action_id`"),
      duplicate<ChatActionExecutionView>(R"({"error":null,"error":null})", "error", "missing field `id`"),
      duplicate<ChatEditorDocumentView>(R"({"title":"t","title":"t"})", "title", "missing field `id`"),
      duplicate<ChatEditorSuggestionView>(R"({"patch":{},"patch":{}})", "patch", "missing field `id`"),
      duplicate<ChatEditorRevisionView>(R"({"content":"x","content":"x"})", "content", "missing field `revision`"),
      duplicate<ChatTurnInterruptResponse>(R"({"accepted":true,"accepted":false})", "accepted",
                                           "missing field `session_id`"),
      duplicate<ChatTurnCreateResponse>(R"({"turn_id":"a","turn_id":"b"})", "turn_id"),
      duplicate<ChatSessionRecoveryView>(R"({"active_turn":null,"active_turn":null})", "active_turn"),
      duplicate<ChatEditorWorkspaceView>(R"({"documents":[],"documents":[]})", "documents"),
      duplicate<ChatArtifactThumbnailPayload>(R"({"version":1,"version":1})", "version",
                                              "missing field `status`"),
  });
}

// Any other kind of value in place of a record names the record.
TEST(Refusal, ValueOfAnotherKindInPlaceOfARecord) {
  // The record argument is there only for its type, which decltype recovers; a generic lambda is
  // awkward to call with an explicit template argument. The name is passed as text as well,
  // because it is part of the expected message and cannot be taken from the type. Both must name
  // the same record in a row.
  const auto string_for = [](auto record, const char* name) {
    using T = decltype(record);
    // The input is three characters, quotes included, so the value ends at column 3 whatever the
    // record.
    return refusal<T>(R"("x")", std::string("invalid type: string \"x\", expected struct ") + name + " at line 1 column 3");
  };
  // The last rows show how other kinds of value are quoted: numbers and booleans in backquotes,
  // null bare, where a string has double quotes. ChatTurnCreateAttachment does not go through
  // string_for because its shape depends on a tag inside the object, and its text says `internally
  // tagged enum` instead of `struct`.
  expect_all({
      string_for(ChatSessionSummary{}, "ChatSessionSummary"),
      string_for(ChatSessionListEntry{}, "ChatSessionListEntry"),
      string_for(ChatSessionListActiveTurn{}, "ChatSessionListActiveTurn"),
      string_for(ChatSessionOwnerOption{}, "ChatSessionOwnerOption"),
      string_for(ChatSessionRecoveryView{}, "ChatSessionRecoveryView"),
      string_for(ChatActiveTurnRecoveryView{}, "ChatActiveTurnRecoveryView"),
      string_for(ChatSessionView{}, "ChatSessionView"),
      string_for(ChatTurnView{}, "ChatTurnView"),
      string_for(ChatSessionItem{}, "ChatSessionItem"),
      string_for(ChatItemActionView{}, "ChatItemActionView"),
      string_for(ChatItemProvenance{}, "ChatItemProvenance"),
      string_for(ChatActionRequest{}, "ChatActionRequest"),
      string_for(ChatActionResponse{}, "ChatActionResponse"),
      string_for(ChatActionExecutionView{}, "ChatActionExecutionView"),
      string_for(ChatActionError{}, "ChatActionError"),
      string_for(ChatTurnCreateRequest{}, "ChatTurnCreateRequest"),
      string_for(ChatTurnTemporalContext{}, "ChatTurnTemporalContext"),
      string_for(ChatTurnCreateResponse{}, "ChatTurnCreateResponse"),
      string_for(ChatTurnInputResponse{}, "ChatTurnInputResponse"),
      string_for(ChatTurnInterruptResponse{}, "ChatTurnInterruptResponse"),
      string_for(ChatEditorWorkspaceView{}, "ChatEditorWorkspaceView"),
      string_for(ChatEditorDocumentView{}, "ChatEditorDocumentView"),
      string_for(ChatEditorOutlineNode{}, "ChatEditorOutlineNode"),
      string_for(ChatEditorSuggestionView{}, "ChatEditorSuggestionView"),
      string_for(ChatEditorCommentThreadView{}, "ChatEditorCommentThreadView"),
      string_for(ChatEditorCommentAnchorView{}, "ChatEditorCommentAnchorView"),
      string_for(ChatEditorCommentReplyView{}, "ChatEditorCommentReplyView"),
      string_for(ChatEditorRevisionView{}, "ChatEditorRevisionView"),
      string_for(ChatEditorRevisionListEntryView{}, "ChatEditorRevisionListEntryView"),
      string_for(ChatEditorRevisionHistoryResponse{}, "ChatEditorRevisionHistoryResponse"),
      string_for(ChatEditorSelectionRef{}, "ChatEditorSelectionRef"),
      string_for(ChatTurnEditorContext{}, "ChatTurnEditorContext"),
      string_for(ChatEditorWorkspaceUpdateRequest{}, "ChatEditorWorkspaceUpdateRequest"),
      string_for(ChatEditorCommitRequest{}, "ChatEditorCommitRequest"),
      string_for(ChatEditorRestoreRevisionRequest{}, "ChatEditorRestoreRevisionRequest"),
      string_for(ChatEditorWorkspaceUpdateResponse{}, "ChatEditorWorkspaceUpdateResponse"),
      string_for(ChatEditorCommitResponse{}, "ChatEditorCommitResponse"),
      string_for(ChatEditorRestoreRevisionResponse{}, "ChatEditorRestoreRevisionResponse"),
      string_for(ChatEditorRefreshCommentsResponse{}, "ChatEditorRefreshCommentsResponse"),
      string_for(ChatSessionGoalItemView{}, "ChatSessionGoalItemView"),
      string_for(ChatSessionGoalProgress{}, "ChatSessionGoalProgress"),
      string_for(ChatArtifactThumbnailPayload{}, "ChatArtifactThumbnailPayload"),
      string_for(ChatRichDocumentAsset{}, "ChatRichDocumentAsset"),
      refusal<ChatTurnCreateAttachment>(
          "7", "invalid type: integer `7`, expected internally tagged enum ChatTurnCreateAttachment at line 1 column 1"),
      refusal<ChatSessionView>("null", "invalid type: null, expected struct ChatSessionView at line 1 column 4"),
      refusal<ChatTurnView>("true", "invalid type: boolean `true`, expected struct ChatTurnView at line 1 column 4"),
      refusal<ChatSessionItem>("-2.5", "invalid type: floating point `-2.5`, expected struct ChatSessionItem at line 1 column 4"),
  });
  // Nested records and elements of lists: the same texts, where the value ends.
  const std::string suggestions = R"({"id":"d","suggestions":[null]})";
  // The value ends at its closing quote, column 18 here, so the marker has to include the quotes.
  const std::string selection = R"({"selection":"all"})";
  // The 5 stands at column 36, one before the closing brace. The expected text names the nested
  // record, not the request around it.
  const std::string context = R"({"input_text":"x","editor_context":5})";
  // The messages give no path to the bad value, neither the key nor the index in the list, so the
  // position alone tells where it is. For the list it is column 29, the end of the null and not
  // the bracket after it. The document also lacks `head`, but the bad element is met first.
  expect_all({
      refusal<ChatEditorDocumentView>(suggestions,
                                      "invalid type: null, expected struct ChatEditorSuggestionView" + at(suggestions, "null")),
      refusal<ChatTurnEditorContext>(selection,
                                     "invalid type: string \"all\", expected struct ChatEditorSelectionRef" + at(selection, "\"all\"")),
      refusal<ChatTurnCreateRequest>(context, "invalid type: integer `5`, expected struct ChatTurnEditorContext" + at(context, "5")),
  });
}

// Null stands for none only where a key is optional; a default is taken
// only when the key is absent.
TEST(Refusal, NullWhereTheKeyIsNotOptional) {
  // `expected` is worded by the kind of the field: `a sequence`, `a string`, `a boolean`, an
  // integer type, or `struct` with the record's name. Many inputs lack required keys as well,
  // which does not show, because the null is refused while the object is still being read.
  const auto null_in = [](auto record, std::string input, std::string_view key, std::string expected) {
    using T = decltype(record);
    // Including the null puts the expected column at its last letter: 15 for `{"version":null}`.
    // The quotes around the key keep a short key such as `pending` from matching the start of a
    // longer one.
    const std::string marker = "\"" + std::string(key) + "\":null";
    return refusal<T>(input, "invalid type: null, expected " + expected + at(input, marker));
  };
  // An enumeration given null in text fails as no value, at the null.
  const auto null_enum_in = [](auto record, std::string input, std::string_view key) {
    using T = decltype(record);
    // Stops before the null, unlike the marker above, because this error is placed at the first
    // letter of the null and not at the last.
    const std::string marker = "\"" + std::string(key) + "\":";
    // find counts from 0 and columns from 1, hence the + 1. In `{"intent":null}` the marker is
    // found at 1 and is 9 characters long, so the expected column is 11, where null_in would
    // expect 14.
    const std::string column = std::to_string(input.find(marker) + marker.size() + 1);
    // The two readings differ in wording as well as in position: the text reader finds nothing it
    // can take as an enumeration, while a parsed value is already known to be null and is refused
    // by its type. Neither text can be derived from the other, so both are given.
    return refusal<T>(input, "expected value at line 1 column " + column, "invalid type: null, expected string or map");
  };
  // Ends in a comma so that a row can add its own keys and close the object. The session is given
  // first and is complete, which leaves the null as the only fault.
  const std::string view = R"({"session":)" + summary + ",";
  // `turns`, `editor` and `recovery` may be left out of a ChatSessionView: the test of absent keys
  // gives only `session` and is told of `last_seq` alone. Written as null they are refused, so a
  // sender that has nothing to say must omit the key.
  expect_all({
      null_in(ChatSessionView{}, view + R"("turns":null,"last_seq":1})", "turns", "a sequence"),
      null_in(ChatSessionView{}, view + R"("editor":null,"last_seq":1})", "editor", "struct ChatEditorWorkspaceView"),
      null_in(ChatSessionView{}, view + R"("recovery":null,"last_seq":1})", "recovery", "struct ChatSessionRecoveryView"),
      null_in(ChatSessionView{}, view + R"("last_seq":null})", "last_seq", "i64"),
      null_in(ChatSessionSummary{}, R"({"id":"s","title":null})", "title", "a string"),
      null_in(ChatActiveTurnRecoveryView{}, R"({"turn_id":"t","can_interrupt":null})", "can_interrupt", "a boolean"),
      null_in(ChatActiveTurnRecoveryView{}, R"({"pending_requirement_item_ids":null})", "pending_requirement_item_ids",
              "a sequence"),
      null_in(ChatActiveTurnRecoveryView{}, R"({"queued_input_count":null})", "queued_input_count", "i64"),
      null_enum_in(ChatActiveTurnRecoveryView{}, R"({"turn_id":"t","interrupt_state":null})", "interrupt_state"),
      null_in(ChatSessionItem{}, R"({"id":"i","actions":null})", "actions", "a sequence"),
      null_enum_in(ChatItemActionView{}, R"({"action_id":"a","kind":null,"label":"l"})", "kind"),
      null_enum_in(ChatItemActionView{}, R"({"action_id":"a","label":"l","style":null})", "style"),
      null_in(ChatItemActionView{}, R"({"action_id":"a","label":"l","pending":null})", "pending", "a boolean"),
      null_in(ChatActionError{}, R"({"kind":"conflict","message":"m","retryable":null})", "retryable", "a boolean"),
      null_in(ChatTurnCreateRequest{}, R"({"input_text":"hi","attachments":null})", "attachments", "a sequence"),
      null_in(ChatTurnCreateRequest{}, R"({"input_text":"hi","requested_skill_slugs":null})", "requested_skill_slugs",
              "a sequence"),
      null_enum_in(ChatTurnEditorContext{}, R"({"intent":null})", "intent"),
      null_in(ChatEditorDocumentView{}, R"({"id":"d","head":null})", "head", "struct ChatEditorRevisionView"),
      null_in(ChatEditorDocumentView{}, R"({"id":"d","outline":null})", "outline", "a sequence"),
      null_enum_in(ChatEditorDocumentView{}, R"({"id":"d","status":null})", "status"),
      null_in(ChatEditorCommentThreadView{}, R"({"id":"c","replies":null})", "replies", "a sequence"),
      null_enum_in(ChatEditorSuggestionView{}, R"({"id":"s","status":null})", "status"),
      null_in(ChatEditorRevisionHistoryResponse{}, R"({"document_id":"d","revisions":null})", "revisions", "a sequence"),
      null_in(ChatSessionGoalItemView{}, R"({"goal_id":"g","progress":null})", "progress", "struct ChatSessionGoalProgress"),
      null_in(ChatSessionGoalItemView{}, R"({"goal_id":"g","completion_criteria":null})", "completion_criteria",
              "a sequence"),
      null_in(ChatSessionGoalProgress{}, R"({"tokens_used":null})", "tokens_used", "u32"),
      null_in(ChatArtifactThumbnailPayload{}, R"({"version":null})", "version", "u32"),
      null_in(ChatArtifactThumbnailPayload{}, R"({"status":"ready","renderer":null})", "renderer", "a string"),
      null_in(ChatEditorWorkspaceUpdateResponse{}, R"({"editor":null})", "editor", "struct ChatEditorWorkspaceView"),
  });
}

// `invalid type` is for a value of another kind, which includes a number written with a fraction
// or an exponent; `invalid value` is for an integer outside the range. Nothing is converted, even
// where nothing would be lost: `3.0` and `1e3` are refused for i64. Ranges are tried one step
// outside, such as 2147483648 for i32, whose maximum is 2147483647, 256 for u8 and -1 for the
// unsigned types.
TEST(Refusal, IntegersOfTheDeclaredWidthOnly) {
  // Here `expected` is the whole message. It cannot be built from `number`, because the message
  // prints the value and not the spelling: `1.0` appears as `1` and `1e3` as `1000`. The spelling
  // is still needed to find the column.
  const auto number_in = [](auto record, std::string input, std::string_view number, std::string expected) {
    using T = decltype(record);
    // The column is that of the number's last character: `{"depth":256}` gives 12. The marker must
    // not occur earlier in the input, for example as part of a key.
    return refusal<T>(input, expected + at(input, number));
  };
  // The inputs hold nothing but the bad field, although other keys are required. That works
  // because a value is checked as soon as it is read: `{"last_seq":"12"}` fails on the string
  // before the absence of `session` can be noticed.
  expect_all({
      number_in(ChatSessionView{}, R"({"last_seq":"12"})", "\"12\"", "invalid type: string \"12\", expected i64"),
      number_in(ChatSessionListEntry{}, R"({"message_count":2.5})", "2.5", "invalid type: floating point `2.5`, expected i64"),
      number_in(ChatSessionItem{}, R"({"revision":1.0})", "1.0", "invalid type: floating point `1`, expected i64"),
      number_in(ChatSessionItem{}, R"({"schema_version":2147483648})", "2147483648",
                "invalid value: integer `2147483648`, expected i32"),
      number_in(ChatSessionItem{}, R"({"schema_version":-2147483649})", "-2147483649",
                "invalid value: integer `-2147483649`, expected i32"),
      number_in(ChatActionRequest{}, R"({"revision":3.0})", "3.0", "invalid type: floating point `3`, expected i64"),
      number_in(ChatActionRequest{}, R"({"revision":"3"})", "\"3\"", "invalid type: string \"3\", expected i64"),
      number_in(ChatActionRequest{}, R"({"revision":9223372036854775808})", "9223372036854775808",
                "invalid value: integer `9223372036854775808`, expected i64"),
      number_in(ChatActiveTurnRecoveryView{}, R"({"stream_after_seq":1e3})", "1e3",
                "invalid type: floating point `1000`, expected i64"),
      number_in(ChatTurnTemporalContext{}, R"({"client_utc_offset_minutes":60.5})", "60.5",
                "invalid type: floating point `60.5`, expected i32"),
      number_in(ChatTurnTemporalContext{}, R"({"client_utc_offset_minutes":2147483648})", "2147483648",
                "invalid value: integer `2147483648`, expected i32"),
      number_in(ChatEditorOutlineNode{}, R"({"depth":256})", "256", "invalid value: integer `256`, expected u8"),
      number_in(ChatEditorOutlineNode{}, R"({"depth":-1})", "-1", "invalid value: integer `-1`, expected u8"),
      number_in(ChatEditorOutlineNode{}, R"({"depth":1.5})", "1.5", "invalid type: floating point `1.5`, expected u8"),
      number_in(ChatEditorSelectionRef{}, R"({"start_offset":-1})", "-1", "invalid value: integer `-1`, expected u64"),
      number_in(ChatEditorSelectionRef{}, R"({"start_offset":1.0})", "1.0", "invalid type: floating point `1`, expected u64"),
      number_in(ChatTurnEditorContext{}, R"({"base_revision":2.5})", "2.5", "invalid type: floating point `2.5`, expected i64"),
      number_in(ChatEditorSuggestionView{}, R"({"based_on_revision":9223372036854775808})", "9223372036854775808",
                "invalid value: integer `9223372036854775808`, expected i64"),
      number_in(ChatEditorCommitRequest{}, R"({"base_revision":3.0})", "3.0", "invalid type: floating point `3`, expected i64"),
      number_in(ChatSessionGoalItemView{}, R"({"token_budget":4294967296})", "4294967296",
                "invalid value: integer `4294967296`, expected u32"),
      number_in(ChatSessionGoalProgress{}, R"({"turns_engaged":-1})", "-1", "invalid value: integer `-1`, expected u32"),
      number_in(ChatSessionGoalProgress{}, R"({"tokens_used":2.5})", "2.5", "invalid type: floating point `2.5`, expected u32"),
      number_in(ChatArtifactThumbnailPayload{}, R"({"version":-1})", "-1", "invalid value: integer `-1`, expected u32"),
      number_in(ChatRichDocumentAsset{}, R"({"width":-4})", "-4", "invalid value: integer `-4`, expected u32"),
  });
}

// Names are matched exactly, case included: `Running`, `Standard` and `Next_Turn` differ from a
// listed name only in case and are refused. A name known to another enumeration does not help
// either: `completed` is listed for the status of a turn, but a goal has `complete`.
TEST(Refusal, UnlistedEnumerationNamesInsideRecords) {
  // `expected` begins with `one of` for three or more names and joins two names with `or`. The
  // list is complete and in a fixed order, so adding, renaming or moving a name changes the texts
  // here.
  const auto name_in = [](auto record, std::string input, std::string_view name, std::string expected) {
    using T = decltype(record);
    // The quotes are needed for the column, which is that of the closing quote: 18 for
    // `{"mode":"Standard"}`. The message itself has the name in backquotes.
    const std::string quoted = "\"" + std::string(name) + "\"";
    return refusal<T>(input, "unknown variant `" + std::string(name) + "`, expected " + expected + at(input, quoted));
  };
  // In the last row the bad name is the value of `kind`. It is refused where the name ends, column
  // 29, as in the other rows, and not at the closing brace in column 30.
  expect_all({
      name_in(ChatSessionSummary{}, R"({"channel_kind":"sms"})", "sms",
              "one of `control_plane`, `whatsapp`, `slack`, `telegram`, `discord`, `webhook`"),
      name_in(ChatSessionSummary{}, R"({"session_scope":"team"})", "team", "one of `manual`, `dm`, `group`, `room`"),
      name_in(ChatSessionSummary{}, R"({"mode":"Standard"})", "Standard", "`standard` or `locked_onboarding`"),
      name_in(ChatTurnView{}, R"({"status":"Running"})", "Running",
              "one of `running`, `blocked`, `completed`, `failed`, `cancelled`"),
      name_in(ChatTurnView{}, R"({"actor_role":"assistant"})", "assistant", "one of `user`, `agent`, `system`"),
      name_in(ChatActiveTurnRecoveryView{}, R"({"interrupt_state":"stopped"})", "stopped",
              "one of `none`, `requested`, `finalizing`"),
      name_in(ChatSessionItem{}, R"({"category":"task"})", "task",
              "one of `message`, `draft`, `approval`, `requirement`, `progress`, `reasoning`, `resource`, `run`, "
              "`artifact`, `notice`, `error`, `goal`"),
      name_in(ChatActionResponse{}, R"({"status":"done"})", "done",
              "one of `pending`, `executing`, `succeeded`, `failed`, `cancelled`, `stale`"),
      name_in(ChatEditorCommentThreadView{}, R"({"status":"accepted"})", "accepted",
              "one of `open`, `applied_locally`, `stale`, `resolved_in_source`, `dismissed`"),
      name_in(ChatSessionGoalItemView{}, R"({"status":"completed"})", "completed",
              "one of `active`, `complete`, `abandoned`, `superseded`"),
      name_in(ChatTurnInputResponse{}, R"({"delivery":"Next_Turn"})", "Next_Turn", "`current_turn` or `next_turn`"),
      name_in(ChatTurnInputResponse{}, R"({"delivery":"later"})", "later", "`current_turn` or `next_turn`"),
      name_in(ChatTurnCreateAttachment{}, R"({"id":"i","kind":"Local_File"})", "Local_File",
              "one of `local_file`, `screenshot`, `google_drive`"),
  });
}

// A record can also be written as an array with its elements in field order. The two errors count
// differently: an array that is too short is reported with the index of a field, one that is too
// long with the number of elements given, except from text, where no number appears.
TEST(Refusal, PositionalFormOfTheWrongLength) {
  // Too short: the first required field without an element, counted from 0.
  const auto short_of = [](auto record, std::string input, std::size_t index, std::string expectation) {
    using T = decltype(record);
    // The index is not the number of elements given. `["a1"]` has one element, but the field at
    // index 1 may be left out, so the text says 2, at the closing bracket in column 6. The `with 6
    // elements` in the same message counts all fields of the record, including those that may be
    // left out.
    return refusal<T>(input, "invalid length " + std::to_string(index) + ", expected " + expectation + at_end(input));
  };
  // Too long: in text the extra element is trailing; a parsed argument wants
  // fewer elements; a patch names the count it takes.
  const auto longer = [](auto record, std::string input, std::string_view extra, std::size_t fields) {
    using T = decltype(record);
    // Commas plus one is the number of elements only for a flat array without commas inside
    // strings or nested values, so the inputs given to this lambda must stay flat. `[1,2,"t",4]`
    // has three commas and gives 4.
    const std::string length = std::to_string(std::count(input.begin(), input.end(), ',') + 1);
    // This column is where the extra element begins, not where it ends. The extra element is the
    // last one, so searching from the end finds it even if the same text occurs earlier. In
    // `[1,2,"t",4]` the offset is 9 and the column 10.
    const std::size_t column = input.rfind(extra) + 1;
    // Text is refused as soon as something other than the closing bracket follows the last field,
    // so that message has no count. For the six elements given to ChatEditorCommitRequest the
    // other two say `invalid length 6`, then `expected fewer elements in array` from a parsed
    // value and `expected 5 elements in sequence` from a patch. A record of one field takes the
    // singular.
    return refusal<T>(input, "trailing characters at line 1 column " + std::to_string(column),
                      "invalid length " + length + ", expected fewer elements in array",
                      "invalid length " + length + ", expected " + std::to_string(fields) +
                          (fields == 1 ? " element in sequence" : " elements in sequence"));
  };
  // The indexes depend on which fields may be left out, so giving a field a default or moving it
  // changes them. A comment thread with two elements fails at index 3, passing over index 2, while
  // one with ten elements fails at index 10. Each `longer` row has exactly one element more than
  // its record has fields.
  expect_all({
      short_of(ChatItemActionView{}, "[]", 0, "struct ChatItemActionView with 6 elements"),
      short_of(ChatItemActionView{}, R"(["a1"])", 2, "struct ChatItemActionView with 6 elements"),
      short_of(ChatItemProvenance{}, "[]", 0, "struct ChatItemProvenance with 3 elements"),
      short_of(ChatEditorOutlineNode{}, R"(["Intro"])", 1, "struct ChatEditorOutlineNode with 3 elements"),
      short_of(ChatEditorDocumentView{}, R"(["d","s","i"])", 6, "struct ChatEditorDocumentView with 16 elements"),
      short_of(ChatEditorSuggestionView{}, R"(["s","d",1])", 4, "struct ChatEditorSuggestionView with 9 elements"),
      short_of(ChatEditorCommentThreadView{}, R"(["c","d"])", 3, "struct ChatEditorCommentThreadView with 12 elements"),
      short_of(ChatEditorCommentThreadView{}, R"(["c","d",null,1,"open","a","c",null,[],"x"])", 10,
               "struct ChatEditorCommentThreadView with 12 elements"),
      short_of(ChatEditorCommentReplyView{}, R"(["r","a","c"])", 3, "struct ChatEditorCommentReplyView with 4 elements"),
      short_of(ChatEditorRevisionView{}, "[5]", 2, "struct ChatEditorRevisionView with 8 elements"),
      short_of(ChatEditorRevisionHistoryResponse{}, R"(["d"])", 1, "struct ChatEditorRevisionHistoryResponse with 3 elements"),
      short_of(ChatSessionGoalItemView{}, R"(["g","o"])", 4, "struct ChatSessionGoalItemView with 10 elements"),
      short_of(ChatEditorSelectionRef{}, "[1]", 1, "struct ChatEditorSelectionRef with 3 elements"),
      short_of(ChatEditorRestoreRevisionRequest{}, R"(["d"])", 1, "struct ChatEditorRestoreRevisionRequest with 3 elements"),
      short_of(ChatEditorWorkspaceUpdateResponse{}, "[]", 0, "struct ChatEditorWorkspaceUpdateResponse with 1 element"),
      short_of(ChatEditorCommitResponse{}, "[]", 0, "struct ChatEditorCommitResponse with 1 element"),
      short_of(ChatArtifactThumbnailPayload{}, "[1]", 1, "struct ChatArtifactThumbnailPayload with 6 elements"),
      short_of(ChatRichDocumentAsset{}, R"(["a","f"])", 2, "struct ChatRichDocumentAsset with 7 elements"),
      // An optional field is given, as null or a value, unless its record lets the array end before it.
      short_of(ChatSessionView{}, "[" + summary + "]", 6, "struct ChatSessionView with 8 elements"),
      short_of(ChatSessionView{}, "[" + summary + ",[],[],[],{},{},null]", 7, "struct ChatSessionView with 8 elements"),
      short_of(ChatSessionRecoveryView{}, "[]", 0, "struct ChatSessionRecoveryView with 1 element"),
      short_of(ChatSessionSummary{}, R"(["s1","Plan","a","b","c1","slack","#team","group",null,"acc"])", 10,
               "struct ChatSessionSummary with 14 elements"),
      short_of(ChatTurnCreateRequest{}, R"(["hi"])", 3, "struct ChatTurnCreateRequest with 6 elements"),
      longer(ChatEditorCommentAnchorView{}, R"(["q","l","s","x"])", "\"x\"", 3),
      longer(ChatEditorCommitRequest{}, R"(["d",1,"c",null,null,"extra"])", "\"extra\"", 5),
      longer(ChatTurnEditorContext{}, R"([null,null,"discuss_document",null,"metadata_only",6])", "6", 5),
      longer(ChatEditorSelectionRef{}, R"([1,2,"t",4])", "4", 3),
      longer(ChatSessionRecoveryView{}, R"([null,1])", "1", 1),
      longer(ChatTurnView{}, R"(["t","s","user",null,"running",null,"a",null,0])", "0", 8),
  });
  // The first position is the version, not the status.
  expect_refusal(refusal<ChatArtifactThumbnailPayload>(R"(["ready","r"])",
                                                       "invalid type: string \"ready\", expected u32 at line 1 column 8"));
}

// Only text is read here, since a parsed value has no characters after it. The failing bodies all
// begin with a complete, valid value. Reading has to look beyond it, or two replies run together
// would pass as the first one.
TEST(Refusal, OnlyWhiteSpaceAfterAReplyBody) {
  // The column is that of the first character after the value that is not white space. For the
  // second body at_end therefore gets the text only up to the `{`. In the third the object ends at
  // column 15 and a space follows, so the quote at column 17 is expected.
  const std::pair<std::string, std::string> bodies[] = {
      {summary + "x", "trailing characters" + at_end(summary + "x")},
      {summary + " {}", "trailing characters" + at_end(summary + " {")},
      {R"({"turn_id":"t"} "next")", "trailing characters at line 1 column 17"},
      {R"([] ,)", "trailing characters at line 1 column 4"},
  };
  // The bodies need different type arguments, so they are taken by index and not in a loop, and
  // the order of the array must match these lines. via_text puts `error: ` before the message; the
  // next test compares without it, through outcome.
  EXPECT_EQ(via_text<ChatSessionSummary>(bodies[0].first), "error: " + bodies[0].second);
  EXPECT_EQ(via_text<ChatSessionSummary>(bodies[1].first), "error: " + bodies[1].second);
  EXPECT_EQ(via_text<ChatTurnCreateResponse>(bodies[2].first), "error: " + bodies[2].second);
  EXPECT_EQ(via_text<std::vector<ChatSessionListEntry>>(bodies[3].first), "error: " + bodies[3].second);
  // Space and tab before the value and carriage return, line feed and space after it are passed
  // over. The result is the record written out again, so none of them appear in it.
  EXPECT_EQ(via_text<ChatActionResponse>(" \t{\"execution_id\":\"e\",\"status\":\"stale\"}\r\n "),
            R"({"execution_id":"e","status":"stale"})");
  EXPECT_EQ(via_text<std::vector<ChatSessionOwnerOption>>("[]\n"), "[]");
}

// 127 levels of arrays and objects are read, the 128th fails, counted from
// the top of the body or the stream line.
TEST(Refusal, NestingLimitCountsFromTheTopOfTheDocument) {
  // The item object is level 1, so the brackets in the payload reach level arrays + 1. The
  // provenance object adds nothing, as it is closed before the payload opens. `arrays` must be at
  // least 1, or the payload key would have no value.
  const auto item_with_payload = [](int arrays) {
    return R"({"id":"i","session_id":"s","category":"run","subtype":"x","schema_version":1,"revision":1,)"
           R"("status":"ready","provenance":{"source":"tool_effect"},"title":"t","fallback_text":"f","payload":)" +
           std::string(arrays, '[') + std::string(arrays, ']') + R"(,"created_at":"a","updated_at":"b"})";
  };
  // The n-th opening bracket of the payload.
  const auto column_of_bracket = [](const std::string& text, int n) {
    // 10 is the length of `"payload":` with its quotes and colon. The offset from find counts from
    // 0, so adding 10 and n gives the column of the n-th bracket, counted from 1. The error is
    // expected at the bracket that opens one level too many, not at the end of the payload.
    return " at line 1 column " + std::to_string(text.find(R"("payload":)") + 10 + n);
  };
  // The item and 126 arrays make 127 levels, the deepest that is accepted.
  EXPECT_EQ(outcome(via_text<ChatSessionItem>(item_with_payload(126))), "ok");
  EXPECT_EQ(outcome(via_value<ChatSessionItem>(item_with_payload(126))), "ok");
  // One more array makes 128 levels, so the innermost opening bracket, the 127th, is the one
  // reported.
  const std::string too_deep = item_with_payload(127);
  EXPECT_EQ(outcome(via_text<ChatSessionItem>(too_deep)), "recursion limit exceeded" + column_of_bracket(too_deep, 127));
  // Inside a patch the item is one level further down.
  EXPECT_EQ(outcome(via_patch<ChatSessionItem>(item_with_payload(125))), "ok");
  // Patch, item and 126 arrays make 128 levels, where the 125 arrays above made 127. The line is
  // put together here because the position is wanted, and it counts from the start of the whole
  // line, so the bracket is looked up in `line` and not in the item alone.
  const std::string line = std::string(CarriedByPatch<ChatSessionItem>::before) + item_with_payload(126) + "}";
  EXPECT_EQ(outcome(via_text<ChatSessionPatch>(line)), "recursion limit exceeded" + column_of_bracket(line, 126));
  // And inside a snapshot two levels further.
  const std::string view = R"({"session":)" + summary + R"(,"items":[)" + item_with_payload(125) + R"(],"last_seq":1})";
  // The snapshot object, its list of items and the item are levels 1 to 3, so the 125th bracket
  // opens level 128. The same item was accepted inside a patch: how deep a payload may go depends
  // on what carries it.
  EXPECT_EQ(outcome(via_text<ChatSessionView>(view)), "recursion limit exceeded" + column_of_bracket(view, 125));
}

}  // namespace
}  // namespace tarvik::desktop::chat_contract::testing
