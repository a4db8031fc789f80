// Each record read (from text, from a parsed value and, where a stream
// patch carries it, from inside a patch) and written again.

#include <gtest/gtest.h>

#include <vector>

#include "contract_cases.h"
#include "desktop/core/chat_contract/editor_commands.h"
#include "desktop/core/chat_contract/thumbnails.h"
#include "fixtures.h"

namespace tarvik::desktop::chat_contract::testing {
namespace {

// The checks inside don't stop at a failure, so one broken case doesn't hide the next. A failure
// is reported at a line of `expect_golden`; the input printed with it tells which case it was.
void expect_all(const std::vector<Golden>& cases) {
  for (const Golden& g : cases) expect_golden(g);
}

// Sets the pattern for the tests below: keys may come in any order, an optional member given as
// null is left out when written, an unknown key is dropped with whatever it holds, and an array
// gives the members by position in declared order.
TEST(Golden, SessionSummaryAndListRows) {
  // Holds the six optional members as well as the required ones, in the order they are written.
  // The empty title shows that an empty string is a value and is kept, unlike null.
  const std::string full_summary =
      R"({"id":"s1","title":"","created_at":"a","updated_at":"b","channel_id":"c","channel_kind":"control_plane",)"
      R"("channel_label":"Tarvik","session_scope":"dm","mode":"locked_onboarding","account_id":"acc",)"
      R"("owner_email":"ana@example.org","peer_id":"p","thread_id":"th","active_workspace_key":"w"})";
  // Already in written order, so it serves both as a part of an input and as the expected text.
  const std::string list_turn = R"({"turn_id":"t","status":"blocked","started_at":"x"})";
  expect_all({
      golden<ChatSessionSummary>(summary, summary),
      golden<ChatSessionSummary>(
          R"({"session_scope":"group","mode":null,"account_id":null,"owner_email":null,"peer_id":null,"thread_id":null,)"
          R"("active_workspace_key":null,"channel_label":"#team","channel_kind":"slack","channel_id":"c1","unread":{"n":[1]},)"
          R"("updated_at":"2024-05-01T11:00:00Z","created_at":"2024-05-01T10:00:00Z","title":"Plan","id":"s1"})",
          summary),
      golden<ChatSessionSummary>(
          R"({"active_workspace_key":"w","thread_id":"th","peer_id":"p","owner_email":"ana@example.org","account_id":"acc",)"
          R"("mode":"locked_onboarding","session_scope":"dm","channel_label":"Tarvik","channel_kind":"control_plane",)"
          R"("channel_id":"c","updated_at":"b","created_at":"a","title":"","id":"s1"})",
          full_summary),
      // Escapes are decoded and written again in the one escape form.
      golden<ChatSessionSummary>(
          R"({"id":"s\u0031","title":"a\/b \"q\" \u00e9\n\u0007","created_at":"a","updated_at":"b","channel_id":"c",)"
          R"("channel_kind":"webhook","channel_label":"l","session_scope":"room"})",
          R"({"id":"s1","title":"a/b \"q\" é\n\u0007","created_at":"a","updated_at":"b","channel_id":"c",)"
          R"("channel_kind":"webhook","channel_label":"l","session_scope":"room"})"),
      golden<ChatSessionSummary>(R"(["s1","Plan","a","b","c1","slack","#team",{"group":null},null,"acc",null,null,null,null])",
                                 R"({"id":"s1","title":"Plan","created_at":"a","updated_at":"b","channel_id":"c1",)"
                                 R"("channel_kind":"slack","channel_label":"#team","session_scope":"group","account_id":"acc"})"),
      golden<ChatSessionListEntry>(R"({"session":)" + summary + R"(,"message_count":3})",
                                   R"({"session":)" + summary + R"(,"message_count":3})"),
      golden<ChatSessionListEntry>(
          R"({"active_turn":null,"last_message_preview":null,"message_count":-1,"x":[],"session":)" + summary + "}",
          R"({"session":)" + summary + R"(,"message_count":-1})"),
      golden<ChatSessionListEntry>(
          R"({"session":)" + summary + R"(,"last_message_preview":"hi","message_count":2,"active_turn":)" + list_turn + "}",
          R"({"session":)" + summary + R"(,"last_message_preview":"hi","message_count":2,"active_turn":)" + list_turn + "}"),
      golden<ChatSessionListEntry>("[" + summary + ",null,4,null]", R"({"session":)" + summary + R"(,"message_count":4})"),
      golden<ChatSessionListActiveTurn>(R"({"started_at":"x","status":"blocked","turn_id":"t","z":0})", list_turn),
      golden<ChatSessionListActiveTurn>(R"(["t","blocked","x"])", list_turn),
      golden<ChatSessionOwnerOption>(R"({"chat_count":5})", R"({"chat_count":5})"),
      golden<ChatSessionOwnerOption>(R"({"owner_email":"a@b","chat_count":0,"account_id":"acc"})",
                                     R"({"account_id":"acc","owner_email":"a@b","chat_count":0})"),
      golden<ChatSessionOwnerOption>(R"([null,"a@b",2])", R"({"owner_email":"a@b","chat_count":2})"),
      golden<std::vector<ChatSessionListEntry>>(" [ ]\n", "[]"),
      golden<std::vector<ChatSessionOwnerOption>>(R"([{"chat_count":1},{"account_id":"x","chat_count":2}])",
                                                  R"([{"chat_count":1},{"account_id":"x","chat_count":2}])"),
  });
}

// A recovery record needs only the turn id, the status and the stream position; the other members
// are either defaulted and written or optional and left out.
TEST(Golden, RecoveryRecords) {
  // Gives each defaulted member a value other than its default, so that a reader which ignored one
  // and filled in the default would fail. The negative position and queue count must survive as
  // they are.
  const std::string full =
      R"({"turn_id":"t1","status":"completed","stream_after_seq":-2,"blocked_on_item_id":"i1",)"
      R"("pending_requirement_item_ids":["r1","r2"],"pending_action_execution_ids":["e1"],"can_interrupt":true,)"
      R"("can_continue":true,"interrupt_state":"requested","can_steer_current_turn":true,"queued_input_count":-1,)"
      R"("interrupt_requested_at":"t9"})";
  // The full input has its keys in reverse with an unknown one in front, yet is written in
  // declared order. The array form has twelve places: the fourth is `blocked_on_item_id` and the
  // last `interrupt_requested_at`, both null here and so left out, while the empty sixth list is
  // written as `[]`. For the session's recovery view `{}`, a null turn and `[null]` mean the same
  // and are written as `{}`. A turn given inside it gets its defaults just as it does when read
  // alone.
  expect_all({
      golden<ChatActiveTurnRecoveryView>(active_turn_given, active_turn_written),
      golden<ChatActiveTurnRecoveryView>(
          R"({"interrupt_requested_at":null,"blocked_on_item_id":null,"stream_after_seq":41,"status":"running",)"
          R"("turn_id":"t1","later":{"a":[{}]}})",
          active_turn_written),
      golden<ChatActiveTurnRecoveryView>(
          R"({"extra":1,"interrupt_requested_at":"t9","queued_input_count":-1,"can_steer_current_turn":true,)"
          R"("interrupt_state":"requested","can_continue":true,"can_interrupt":true,"pending_action_execution_ids":["e1"],)"
          R"("pending_requirement_item_ids":["r1","r2"],"blocked_on_item_id":"i1","stream_after_seq":-2,)"
          R"("status":"completed","turn_id":"t1"})",
          full),
      golden<ChatActiveTurnRecoveryView>(
          R"(["t1","blocked",7,null,["r"],[],false,false,"none",false,0,null])",
          R"({"turn_id":"t1","status":"blocked","stream_after_seq":7,"pending_requirement_item_ids":["r"],)"
          R"("pending_action_execution_ids":[],"can_interrupt":false,"can_continue":false,"interrupt_state":"none",)"
          R"("can_steer_current_turn":false,"queued_input_count":0})"),
      // No check couples two fields.
      golden<ChatActiveTurnRecoveryView>(R"({"turn_id":"t","status":"completed","stream_after_seq":0,"can_interrupt":true})",
                                         R"({"turn_id":"t","status":"completed","stream_after_seq":0,)"
                                         R"("pending_requirement_item_ids":[],"pending_action_execution_ids":[],)"
                                         R"("can_interrupt":true,"can_continue":false,"interrupt_state":"none",)"
                                         R"("can_steer_current_turn":false,"queued_input_count":0})"),
      golden<ChatSessionRecoveryView>("{}", "{}"),
      golden<ChatSessionRecoveryView>(R"({"active_turn":null,"other":1})", "{}"),
      golden<ChatSessionRecoveryView>("[null]", "{}"),
      golden<ChatSessionRecoveryView>(R"({"active_turn":)" + active_turn_given + "}",
                                      R"({"active_turn":)" + active_turn_written + "}"),
  });
}

// A snapshot needs only its session and `last_seq`. The lists and the editor are written even when
// empty, whereas recovery and the goal appear only when they hold something.
TEST(Golden, SessionSnapshot) {
  // Stops right after the `last_seq` key, so that each case can add its own number and the closing
  // brace: "0}", "-5}" or "3}".
  const std::string bare_written = R"({"session":)" + summary +
                                   R"(,"turns":[],"items":[],"action_executions":[],"editor":{"documents":[]},"last_seq":)";
  // The third case feeds the `_given` fixtures in reverse key order and expects the `_written`
  // ones, which shows that defaults are filled in at each depth: the item gains its actions and
  // the document its kind, format and status. In the array form the places are session, turns,
  // items, action executions, editor, recovery, goal and `last_seq`; the two empty objects differ
  // in the result, the editor being written with an empty document list and the recovery left out.
  expect_all({
      golden<ChatSessionView>(R"({"session":)" + summary + R"(,"last_seq":0})", bare_written + "0}"),
      // An empty recovery state and a null goal are left out; unknown keys are gone.
      golden<ChatSessionView>(
          R"({"last_seq":-5,"recovery":{},"active_goal":null,"unknown":{"deep":[1,2]},"session":)" + summary + "}",
          bare_written + "-5}"),
      golden<ChatSessionView>(
          R"({"active_goal":)" + goal_given + R"(,"recovery":{"active_turn":)" + active_turn_given +
              R"(},"editor":{"active_document_id":"d1","documents":[)" + document_given + R"(]},"action_executions":[)" +
              execution + R"(],"items":[)" + item_given + R"(],"turns":[)" + turn + R"(],"last_seq":12,"session":)" +
              summary + "}",
          R"({"session":)" + summary + R"(,"turns":[)" + turn + R"(],"items":[)" + item_written +
              R"(],"action_executions":[)" + execution + R"(],"editor":{"active_document_id":"d1","documents":[)" +
              document_written + R"(]},"recovery":{"active_turn":)" + active_turn_written + R"(},"active_goal":)" +
              goal_written + R"(,"last_seq":12})"),
      golden<ChatSessionView>("[" + summary + ",[],[],[],{},{},null,3]", bare_written + "3}"),
  });
}

// Nothing in a turn is filled in: what is absent or null stays out of the written text.
TEST(Golden, Turns) {
  // A turn that is still running may carry a completion time and a blocking item, since reading
  // doesn't compare the status with the other members. The empty `initiating_item_id` is kept,
  // being a string and not null.
  const std::string full = R"({"id":"t1","session_id":"s1","actor_role":"system","initiating_item_id":"","status":"running",)"
                           R"("blocked_on_item_id":"i2","started_at":"a","completed_at":"b"})";
  // The array has eight places. Its nulls stand for `initiating_item_id` and `blocked_on_item_id`,
  // so `b` in the last place is still read as `completed_at`; optional members in the middle need
  // a null to hold their place. The unknown `cost` is dropped together with its nested object. The
  // empty list checks that a list of turns can be read without any element.
  expect_all({
      golden<ChatTurnView>(turn, turn),
      golden<ChatTurnView>(
          R"({"completed_at":null,"blocked_on_item_id":null,"initiating_item_id":null,"started_at":"a",)"
          R"("status":"running","actor_role":"user","session_id":"s1","id":"t1","cost":{"usd":0.25}})",
          turn),
      golden<ChatTurnView>(
          R"({"completed_at":"b","started_at":"a","blocked_on_item_id":"i2","status":"running","initiating_item_id":"",)"
          R"("actor_role":"system","session_id":"s1","id":"t1"})",
          full),
      golden<ChatTurnView>(R"(["t1","s1","agent",null,"completed",null,"a","b"])",
                           R"({"id":"t1","session_id":"s1","actor_role":"agent","status":"completed","started_at":"a",)"
                           R"("completed_at":"b"})"),
      golden<std::vector<ChatTurnView>>("[]", "[]"),
  });
}

// Covers the item with the records nested in it, and the free-form payload, whose content is kept
// whatever its shape but is written in one settled form.
TEST(Golden, TimelineItemsActionsAndProvenance) {
  // What an action becomes when only its id and label are given: the kind falls back to `unknown`
  // and the style to `secondary`, with both flags false.
  const std::string action_written =
      R"({"action_id":"a1","kind":"unknown","label":"Go","style":"secondary","disabled":false,"pending":false})";
  // The payload's keys are written in sorted order at each level, and of two equal keys the later
  // wins: `"a":2` is replaced by the object after it. Numbers keep their kind: 1.5e3 becomes
  // 1500.0 and 1e2 becomes 100.0, -0.0 keeps its sign, and 18446744073709551615, the largest
  // unsigned 64-bit integer, stays exact. The revision is the smallest signed 64-bit integer. An
  // action's array may stop after the label, the rest being defaulted, and a style may use the
  // object form. The spaces around the actor's name are kept.
  expect_all({
      golden<ChatSessionItem>(item_given, item_written),
      golden<ChatSessionItem>(
          R"({"archived_at":"c","updated_at":"b","created_at":"a","actions":[{"label":"Go","action_id":"a1"}],)"
          R"("payload":{"b":1,"a":2,"a":{"z":true,"y":"\u00e9","x":[1.5e3,-0.0,18446744073709551615,1e2]}},)"
          R"("fallback_text":"F","summary":"","title":"T","provenance":{"actor":"bot","source":"tool_effect"},)"
          R"("status":"awaiting_approval","revision":-9223372036854775808,"schema_version":-2,"subtype":"s",)"
          R"("category":"approval","turn_id":"t1","session_id":"s1","id":"i1"})",
          R"({"id":"i1","session_id":"s1","turn_id":"t1","category":"approval","subtype":"s","schema_version":-2,)"
          R"("revision":-9223372036854775808,"status":"awaiting_approval","provenance":{"source":"tool_effect","actor":"bot"},)"
          R"("title":"T","summary":"","fallback_text":"F","payload":{"a":{"x":[1500.0,-0.0,18446744073709551615,100.0],)"
          R"("y":"é","z":true},"b":1},"actions":[)" +
              action_written + R"(],"created_at":"a","updated_at":"b","archived_at":"c"})"),
      golden<ChatSessionItem>(
          R"({"turn_id":null,"summary":null,"archived_at":null,)" + item_given.substr(1), item_written),
      golden<ChatSessionItem>(
          R"(["i1","s1",null,"run","x",1,2,"failed",["operator_input"],"T",null,"F",[1,{"b":0,"a":0}],[],"a","b",null])",
          R"({"id":"i1","session_id":"s1","category":"run","subtype":"x","schema_version":1,"revision":2,)"
          R"("status":"failed","provenance":{"source":"operator_input"},"title":"T","fallback_text":"F",)"
          R"("payload":[1,{"a":0,"b":0}],"actions":[],"created_at":"a","updated_at":"b"})"),
      golden<ChatItemActionView>(R"({"action_id":"a1","label":"Go"})", action_written),
      golden<ChatItemActionView>(
          R"({"pending":true,"disabled":true,"style":"danger","label":"Stop","kind":"cancel_launch","action_id":"a2",)"
          R"("hint":{"nested":[{"deep":null}]}})",
          R"({"action_id":"a2","kind":"cancel_launch","label":"Stop","style":"danger","disabled":true,"pending":true})"),
      golden<ChatItemActionView>(R"(["a1","confirm_launch","Launch"])",
                                 R"({"action_id":"a1","kind":"confirm_launch","label":"Launch","style":"secondary",)"
                                 R"("disabled":false,"pending":false})"),
      golden<ChatItemActionView>(R"({"action_id":"a","kind":"unknown","label":"l","style":{"ghost":null}})",
                                 R"({"action_id":"a","kind":"unknown","label":"l","style":"ghost","disabled":false,)"
                                 R"("pending":false})"),
      golden<ChatItemProvenance>(R"({"actor":"  Ana ","source_ref":null,"source":"operator_input"})",
                                 R"({"source":"operator_input","actor":"  Ana "})"),
      golden<ChatItemProvenance>(R"(["workflow_projector","ref"])", R"({"source":"workflow_projector","source_ref":"ref"})"),
  });
}

// Covers the stored execution, its error, and the request and reply of running an action. None of
// them checks that the status agrees with the error or the completion time.
TEST(Golden, ActionExecutionRecords) {
  // The execution is pending although it has an error and a completion time. The empty status
  // message is written, since only null or absence leaves it out.
  const std::string full_execution =
      R"({"id":"e1","session_id":"s1","item_id":"i1","turn_id":"t1","action_id":"a1","requested_revision":-1,)"
      R"("requested_by":"agent","status":"pending","status_message":"","error":{"kind":"needs_auth","message":"m",)"
      R"("retryable":true},"created_at":"a","updated_at":"b","completed_at":"c"})";
  // `execution.substr(1)` drops the opening brace so that four null members can be put in front;
  // the result must equal the plain fixture. An error without `retryable` gets false, also when
  // nested in a reply. A null `input` or `transient_payload` is left out, unlike the null payload
  // of a timeline item, while other values are passed on with sorted keys. `input` need not be an
  // object: the fifth place of the request's array is the plain string `answer`.
  expect_all({
      golden<ChatActionExecutionView>(execution, execution),
      golden<ChatActionExecutionView>(
          R"({"attempt":2,"completed_at":"c","updated_at":"b","created_at":"a","error":{"retryable":true,"message":"m",)"
          R"("kind":"needs_auth"},"status_message":"","status":"pending","requested_by":"agent","requested_revision":-1,)"
          R"("action_id":"a1","turn_id":"t1","item_id":"i1","session_id":"s1","id":"e1"})",
          full_execution),
      golden<ChatActionExecutionView>(
          R"({"turn_id":null,"status_message":null,"error":null,"completed_at":null,)" + execution.substr(1), execution),
      golden<ChatActionError>(R"({"kind":"conflict","message":"m"})",
                              R"({"kind":"conflict","message":"m","retryable":false})"),
      golden<ChatActionError>(R"(["policy_blocked","no",true])",
                              R"({"kind":"policy_blocked","message":"no","retryable":true})"),
      golden<ChatActionResponse>(R"({"execution_id":"e","status":"pending"})", R"({"execution_id":"e","status":"pending"})"),
      golden<ChatActionResponse>(
          R"({"transient_payload":null,"error":null,"status_message":null,"status":"stale","execution_id":"e"})",
          R"({"execution_id":"e","status":"stale"})"),
      golden<ChatActionResponse>(
          R"({"transient_payload":{"url":"u","a":[]},"error":{"kind":"invalid","message":"x"},"status_message":"s",)"
          R"("status":"failed","execution_id":"e"})",
          R"({"execution_id":"e","status":"failed","status_message":"s","error":{"kind":"invalid","message":"x",)"
          R"("retryable":false},"transient_payload":{"a":[],"url":"u"}})"),
      golden<ChatActionRequest>(R"({"session_id":"s","item_id":"i","revision":-1,"action_id":"a"})",
                                R"({"session_id":"s","item_id":"i","revision":-1,"action_id":"a"})"),
      golden<ChatActionRequest>(R"({"input":null,"action_id":"a","revision":3,"item_id":"i","session_id":"s","x":1})",
                                R"({"session_id":"s","item_id":"i","revision":3,"action_id":"a"})"),
      golden<ChatActionRequest>(R"({"session_id":"s","item_id":"i","revision":3,"action_id":"a","input":{"b":[1],"a":"x"}})",
                                R"({"session_id":"s","item_id":"i","revision":3,"action_id":"a","input":{"a":"x","b":[1]}})"),
      golden<ChatActionRequest>(R"(["s","i",3,"a","answer"])",
                                R"({"session_id":"s","item_id":"i","revision":3,"action_id":"a","input":"answer"})"),
  });
}

// The request for a new turn, with its attachments, editor context, time context and metadata,
// followed by the reply.
TEST(Golden, TurnCreation) {
  // The two lists are written even when the caller gave none; the three optional members are not.
  const std::string bare = R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[]})";
  // An attachment's members depend on its `kind`, which may stand anywhere in the object:
  // `mime_type` is dropped from the local file, which has no such member, but kept for the Drive
  // file. In array form the kind comes first, as in `["screenshot","i","n","p"]`. An empty editor
  // context isn't the same as null: `{}` is written with its two defaults, null is left out. Empty
  // metadata likewise stays `{}`, and filled metadata has its keys sorted at both levels. Offsets
  // of -720 and 840 minutes, twelve hours behind and fourteen ahead of UTC, are kept. The reply
  // keeps only the turn id, so its `status` is dropped.
  expect_all({
      golden<ChatTurnCreateRequest>(R"({"input_text":"hi"})", bare),
      golden<ChatTurnCreateRequest>(R"({"metadata":null,"temporal_context":null,"editor_context":null,"input_text":"hi"})",
                                    bare),
      golden<ChatTurnCreateRequest>(
          R"({"metadata":{"b":1,"a":{"d":2,"c":1}},"temporal_context":{"client_utc_offset_minutes":-720,)"
          R"("client_now_utc":"2024-05-01T10:00:00Z"},"editor_context":{},"requested_skill_slugs":["crm"],)"
          R"("attachments":[{"path":"chat-attachments/x.pdf","name":"x.pdf","id":"chat-attachments/x.pdf",)"
          R"("kind":"local_file","mime_type":"application/pdf"},{"kind":"google_drive","id":"g","name":"Sheet",)"
          R"("drive_file_id":"1AbC","mime_type":"application/vnd.google-apps.spreadsheet","web_url":"https://d/1AbC"}],)"
          R"("input_text":""})",
          R"({"input_text":"","attachments":[{"kind":"local_file","id":"chat-attachments/x.pdf","name":"x.pdf",)"
          R"("path":"chat-attachments/x.pdf"},{"kind":"google_drive","id":"g","name":"Sheet","drive_file_id":"1AbC",)"
          R"("mime_type":"application/vnd.google-apps.spreadsheet","web_url":"https://d/1AbC"}],)"
          R"("requested_skill_slugs":["crm"],"editor_context":{"intent":"discuss_document","content_scope":"metadata_only"},)"
          R"("temporal_context":{"client_now_utc":"2024-05-01T10:00:00Z","client_utc_offset_minutes":-720},)"
          R"("metadata":{"a":{"c":1,"d":2},"b":1}})"),
      golden<ChatTurnCreateRequest>(R"({"input_text":"hi","metadata":{}})",
                                    R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[],"metadata":{}})"),
      golden<ChatTurnCreateRequest>(R"(["hi",[["screenshot","i","n","p"]],["s"],null,null,null])",
                                    R"({"input_text":"hi","attachments":[{"kind":"screenshot","id":"i","name":"n","path":"p"}],)"
                                    R"("requested_skill_slugs":["s"]})"),
      golden<ChatTurnCreateAttachment>(R"({"path":"p","name":"n","id":"i","kind":"screenshot"})",
                                       R"({"kind":"screenshot","id":"i","name":"n","path":"p"})"),
      golden<ChatTurnTemporalContext>(R"({"client_now_utc":"x","client_timezone":null})", R"({"client_now_utc":"x"})"),
      golden<ChatTurnTemporalContext>(R"({"client_utc_offset_minutes":840,"client_timezone":"Pacific/Kiritimati","client_now_utc":"x"})",
                                      R"({"client_now_utc":"x","client_timezone":"Pacific/Kiritimati","client_utc_offset_minutes":840})"),
      golden<ChatTurnCreateResponse>(R"({"turn_id":"t1","status":"running"})", R"({"turn_id":"t1"})"),
  });
}

// A reply with `accepted` false is an ordinary record: reading succeeds, and it is up to the
// caller to look at the flag.
TEST(Golden, SteeringAndInterruptReplies) {
  // The input reply may name a queued input or a turn, and whichever is absent is left out. In the
  // interrupt reply's array the fifth place is `queued_turn_id`; the object form before it has
  // none, and the key is then not written.
  expect_all({
      golden<ChatTurnInputResponse>(R"({"delivery":"next_turn","accepted":true,"queued_input_id":"q1","detail":null})",
                                    R"({"delivery":"next_turn","accepted":true,"queued_input_id":"q1"})"),
      golden<ChatTurnInputResponse>(R"({"detail":"d","turn_id":"t","accepted":false,"delivery":"current_turn"})",
                                    R"({"delivery":"current_turn","accepted":false,"turn_id":"t","detail":"d"})"),
      golden<ChatTurnInterruptResponse>(R"({"status":"cancelled","accepted":true,"turn_id":"t","session_id":"s"})",
                                        R"({"session_id":"s","turn_id":"t","accepted":true,"status":"cancelled"})"),
      golden<ChatTurnInterruptResponse>(R"(["s","t",false,"running","q"])",
                                        R"({"session_id":"s","turn_id":"t","accepted":false,"status":"running",)"
                                        R"("queued_turn_id":"q"})"),
  });
}

// These bodies are built in C++ and only written, so they are compared as text without the
// readers. A changed default or a moved member alters what is sent and shows up here.
TEST(Golden, SteeringAndInterruptBodiesAreWrittenInDeclaredOrder) {
  // Only the text is set, so the rest of the expected body comes from the type's defaults, among
  // them delivery to the current turn.
  ChatQueuedTurnInput steer;
  steer.input_text = "more please";
  EXPECT_EQ(json::to_string(steer),
            R"({"input_text":"more please","attachments":[],"requested_skill_slugs":[],"delivery":"current_turn"})");
  // A default interrupt is a plain stop at the user's request, with neither a replacement nor a
  // request id.
  EXPECT_EQ(json::to_string(ChatTurnInterruptRequest{}), R"({"mode":"stop","reason":"user_requested"})");

  // A filled-in input to nest in the interrupt below, which shows that the inner record follows
  // its own declared order.
  ChatQueuedTurnInput replacement;
  replacement.input_text = "instead";
  // The five values go by position: id, name, Drive file id, MIME type and web address. The `kind`
  // isn't among them; the written text takes it from the attachment's type.
  replacement.attachments.push_back(GoogleDriveAttachment{"g", "n", "f", "m", "w"});
  // The missing time zone is left out of the text while the offset of 60 minutes is written.
  replacement.temporal_context = ChatTurnTemporalContext{"now", std::nullopt, 60};
  // Replaces the default, so that the written `next_turn` can only come from this assignment.
  replacement.delivery = ChatTurnInputDelivery::next_turn;
  // Also set by position: mode, reason, replacement and request id. Moving members of the struct
  // would change what these values mean.
  ChatTurnInterruptRequest interrupt{ChatTurnInterruptMode::replace_with_queued_input, ChatTurnInterruptReason::replaced,
                                     replacement, "req-1"};
  EXPECT_EQ(json::to_string(interrupt),
            R"({"mode":"replace_with_queued_input","reason":"replaced","replacement_input":{"input_text":"instead",)"
            R"("attachments":[{"kind":"google_drive","id":"g","name":"n","drive_file_id":"f","mime_type":"m","web_url":"w"}],)"
            R"("requested_skill_slugs":[],"temporal_context":{"client_now_utc":"now","client_utc_offset_minutes":60},)"
            R"("delivery":"next_turn"},"client_request_id":"req-1"})");
  // The body holds just the document id.
  EXPECT_EQ(json::to_string(ChatEditorRefreshCommentsRequest{"d1"}), R"({"document_id":"d1"})");
}

// The workspace is the outer record; its documents hold a head revision, an outline and lists of
// suggestions, comments and actions.
TEST(Golden, EditorWorkspaceDocumentsAndOutline) {
  // Expected text of a document with its optional summary and archive time and with kind, format
  // and status other than the defaults. The action's two flags are false because the input leaves
  // them out, and the outline node is written as an object though it is given as an array.
  const std::string rich_document =
      R"({"id":"d1","session_id":"s1","timeline_item_id":"i1","kind":"sheets_grid","format":"grid","status":"building",)"
      R"("title":"Doc","summary":"S","head":)" +
      revision +
      R"(,"outline":[{"title":"Intro","depth":255,"anchor":"#intro"}],"suggestions":[],"comments":[],)"
      R"("actions":[{"action_id":"x","kind":"export_artifact","label":"Export","style":"primary","disabled":false,)"
      R"("pending":false}],"created_at":"a","updated_at":"b","archived_at":"c"})";
  // A workspace needs no members at all: `{}`, `[]` and a null id give an empty document list.
  // `["d9"]` shows that the active id isn't looked up among the documents, as the list is empty
  // and the id is still kept. The document's array stops after `updated_at`, since an optional
  // member at the end may simply be missing, but needs a null for the summary in the eighth place
  // to keep the head in the ninth. An outline node without an anchor, or with a null one, is
  // written without the key.
  expect_all({
      golden<ChatEditorWorkspaceView>("{}", R"({"documents":[]})"),
      golden<ChatEditorWorkspaceView>(R"({"active_document_id":null})", R"({"documents":[]})"),
      golden<ChatEditorWorkspaceView>("[]", R"({"documents":[]})"),
      golden<ChatEditorWorkspaceView>(R"(["d9"])", R"({"active_document_id":"d9","documents":[]})"),
      golden<ChatEditorWorkspaceView>(R"({"documents":[)" + document_given + R"(],"active_document_id":"d1"})",
                                      R"({"active_document_id":"d1","documents":[)" + document_written + "]}"),
      golden<ChatEditorDocumentView>(document_given, document_written),
      golden<ChatEditorDocumentView>(
          R"({"archived_at":"c","updated_at":"b","created_at":"a","actions":[{"label":"Export","kind":"export_artifact",)"
          R"("style":"primary","action_id":"x"}],"comments":[],"suggestions":[],"outline":[["Intro",255,"#intro"]],)"
          R"("head":)" +
              revision +
              R"(,"summary":"S","title":"Doc","status":"building","format":"grid","kind":"sheets_grid",)"
              R"("timeline_item_id":"i1","session_id":"s1","id":"d1","owner":"x"})",
          rich_document),
      golden<ChatEditorDocumentView>(
          R"({"summary":null,"archived_at":null,)" + document_given.substr(1), document_written),
      golden<ChatEditorDocumentView>(R"(["d1","s1","i1","email_draft","html","building","Doc",null,)" + revision +
                                         R"(,[],[],[],[],"a","b"])",
                                     R"({"id":"d1","session_id":"s1","timeline_item_id":"i1","kind":"email_draft",)"
                                     R"("format":"html","status":"building","title":"Doc","head":)" +
                                         revision +
                                         R"(,"outline":[],"suggestions":[],"comments":[],"actions":[],"created_at":"a",)"
                                         R"("updated_at":"b"})"),
      golden<ChatEditorOutlineNode>(R"(["Intro",1])", R"({"title":"Intro","depth":1})"),
      golden<ChatEditorOutlineNode>(R"({"anchor":null,"depth":0,"title":"x"})", R"({"title":"x","depth":0})"),
  });
}

// The same revision appears in two shapes: the full view with its content, and the history row
// without it.
TEST(Golden, EditorRevisions) {
  // The row as it is written, expected twice below: from an object with extra keys and from an
  // array inside a history.
  const std::string row = R"({"revision":2,"based_on_revision":1,"author_role":"user",)"
                          R"("provenance":{"source":"operator_input"},"change_summary":"fix","created_at":"a"})";
  // A null `provider_payload` is left out, but false is a value and is written, as is an empty
  // content. 9223372036854775807, the largest signed 64-bit integer, survives as
  // `based_on_revision`. The provenance array `["action_executor",null,"me"]` needs its null so
  // that `me` is read as the actor and not as the source reference. The history row drops
  // `content` and `provider_payload`, which it has no members for. A history may state head
  // revision 7 with no rows, for the two aren't compared.
  expect_all({
      golden<ChatEditorRevisionView>(revision, revision),
      golden<ChatEditorRevisionView>(
          R"({"based_on_revision":null,"change_summary":null,"provider_payload":null,"document_id":"d",)" +
              revision.substr(1),
          revision),
      golden<ChatEditorRevisionView>(
          R"({"created_at":"a","provider_payload":{"b":1,"a":2},"content":"x","change_summary":"c",)"
          R"("provenance":["action_executor",null,"me"],"author_role":"system","based_on_revision":9223372036854775807,)"
          R"("revision":-1})",
          R"({"revision":-1,"based_on_revision":9223372036854775807,"author_role":"system",)"
          R"("provenance":{"source":"action_executor","actor":"me"},"change_summary":"c","content":"x",)"
          R"("provider_payload":{"a":2,"b":1},"created_at":"a"})"),
      golden<ChatEditorRevisionView>(R"({"revision":1,"author_role":"agent","provenance":{"source":"model_structured"},)"
                                     R"("content":"","provider_payload":false,"created_at":"a"})",
                                     R"({"revision":1,"author_role":"agent","provenance":{"source":"model_structured"},)"
                                     R"("content":"","provider_payload":false,"created_at":"a"})"),
      golden<ChatEditorRevisionListEntryView>(
          R"({"content":"dropped","provider_payload":{},"created_at":"a","change_summary":"fix",)"
          R"("provenance":{"source":"operator_input"},"author_role":"user","based_on_revision":1,"revision":2})",
          row),
      golden<ChatEditorRevisionHistoryResponse>(R"({"head_revision":7,"document_id":"d"})",
                                                R"({"document_id":"d","head_revision":7,"revisions":[]})"),
      golden<ChatEditorRevisionHistoryResponse>(R"(["d",7])", R"({"document_id":"d","head_revision":7,"revisions":[]})"),
      golden<ChatEditorRevisionHistoryResponse>(
          R"({"document_id":"d","head_revision":2,"revisions":[[2,1,"user",["operator_input"],"fix","a"]]})",
          R"({"document_id":"d","head_revision":2,"revisions":[)" + row + "]}"),
  });
}

// Both records start as `open` when no status is given and name the revision they are based on,
// which isn't checked: -1 is accepted.
TEST(Golden, EditorSuggestionsAndComments) {
  // Written form of the smallest suggestion, with the status filled in. The null patch stays in
  // the text.
  const std::string suggestion =
      R"({"id":"sg","document_id":"d1","based_on_revision":3,"status":"open","title":"T","patch":null,)"
      R"("created_at":"a","updated_at":"b"})";
  // Ends with its closing brace and starts with `id`, so cases can put optional members in front
  // by way of `substr(1)`.
  const std::string thread_given = R"({"id":"c1","document_id":"d1","based_on_revision":3,"author":"Ana",)"
                                   R"("content":"Why?","created_at":"a","updated_at":"b"})";
  // What reading adds to the given thread: the status and an empty list of replies.
  const std::string thread_written = R"({"id":"c1","document_id":"d1","based_on_revision":3,"status":"open",)"
                                     R"("author":"Ana","content":"Why?","replies":[],"created_at":"a","updated_at":"b"})";
  // Has no optional or defaulted member, so the same text is both given and expected.
  const std::string reply = R"({"id":"r1","author":"Bo","content":"Because","created_at":"c"})";
  // In a suggestion a null `rationale` disappears while a null `patch` is written; a patch may
  // also be false, an object or an array. In a thread a null anchor is left out, but an empty one
  // is kept as `{}`, so the two remain distinct after writing. The thread's array has a null in
  // its third place for `external_comment_id`, gives the anchor as `["q"]`, which becomes
  // `quoted_text`, and stops before `resolved_at`. Keys that belong to other records, such as a
  // reply's `status` or an anchor's `document_id`, are dropped as unknown.
  expect_all({
      golden<ChatEditorSuggestionView>(
          R"({"id":"sg","document_id":"d1","based_on_revision":3,"title":"T","patch":null,"created_at":"a","updated_at":"b"})",
          suggestion),
      golden<ChatEditorSuggestionView>(
          R"({"updated_at":"b","created_at":"a","patch":{"b":[],"a":{}},"rationale":"r","title":"T","status":"accepted",)"
          R"("based_on_revision":-1,"document_id":"d1","id":"sg","score":0.5})",
          R"({"id":"sg","document_id":"d1","based_on_revision":-1,"status":"accepted","title":"T","rationale":"r",)"
          R"("patch":{"a":{},"b":[]},"created_at":"a","updated_at":"b"})"),
      golden<ChatEditorSuggestionView>(
          R"({"rationale":null,"patch":false,"id":"sg","document_id":"d1","based_on_revision":3,"title":"T",)"
          R"("created_at":"a","updated_at":"b"})",
          R"({"id":"sg","document_id":"d1","based_on_revision":3,"status":"open","title":"T","patch":false,)"
          R"("created_at":"a","updated_at":"b"})"),
      golden<ChatEditorSuggestionView>(R"(["sg","d1",3,"stale","T",null,[1],"a","b"])",
                                       R"({"id":"sg","document_id":"d1","based_on_revision":3,"status":"stale",)"
                                       R"("title":"T","patch":[1],"created_at":"a","updated_at":"b"})"),
      golden<ChatEditorCommentThreadView>(thread_given, thread_written),
      golden<ChatEditorCommentThreadView>(
          R"({"anchor":null,"external_comment_id":null,"resolved_at":null,)" + thread_given.substr(1), thread_written),
      golden<ChatEditorCommentThreadView>(
          R"({"resolved_at":"z","replies":[)" + reply +
              R"(],"anchor":{},"status":"resolved_in_source","external_comment_id":"g-7",)" + thread_given.substr(1),
          R"({"id":"c1","document_id":"d1","external_comment_id":"g-7","based_on_revision":3,)"
          R"("status":"resolved_in_source","author":"Ana","content":"Why?","anchor":{},"replies":[)" +
              reply + R"(],"created_at":"a","updated_at":"b","resolved_at":"z"})"),
      golden<ChatEditorCommentThreadView>(R"(["c1","d1",null,3,"dismissed","Ana","Why?",["q"],[],"a","b"])",
                                          R"({"id":"c1","document_id":"d1","based_on_revision":3,"status":"dismissed",)"
                                          R"("author":"Ana","content":"Why?","anchor":{"quoted_text":"q"},"replies":[],)"
                                          R"("created_at":"a","updated_at":"b"})"),
      golden<ChatEditorCommentAnchorView>("[]", "{}"),
      golden<ChatEditorCommentAnchorView>(R"({"document_id":"d","source_anchor":"kix.1","quoted_text":null})",
                                          R"({"source_anchor":"kix.1"})"),
      golden<ChatEditorCommentReplyView>(R"({"status":"open","created_at":"c","content":"Because","author":"Bo","id":"r1"})",
                                         reply),
      golden<ChatEditorCommentReplyView>(R"(["r1","Bo","Because","c"])", reply),
  });
}

// The context a turn carries about the open document. None of its members is required, but the two
// enumerations always appear in the written text.
TEST(Golden, TurnEditorContext) {
  // The result for an empty object or array, and also when the optional members are null.
  const std::string defaults = R"({"intent":"discuss_document","content_scope":"metadata_only"})";
  // Offsets are taken as given: a selection starting at 40 and ending at 10 is kept without being
  // swapped or refused, so code that cuts text by them must check the order itself. They reach up
  // to 18446744073709551615, the largest unsigned 64-bit integer. An empty `selected_text` is
  // written, a missing one is not. The array form mixes all the shapes: the intent as an object
  // with a null, the selection as the array `[3,9]`, and the scope as a plain string.
  expect_all({
      golden<ChatTurnEditorContext>("{}", defaults),
      golden<ChatTurnEditorContext>("[]", defaults),
      golden<ChatTurnEditorContext>(R"({"active_document_id":null,"selection":null,"base_revision":null,"x":[1]})", defaults),
      golden<ChatTurnEditorContext>(
          R"({"content_scope":"selection_only","selection":{"selected_text":"abc","end_offset":10,"start_offset":40},)"
          R"("intent":"revise_selection","base_revision":-5,"active_document_id":"d1"})",
          R"({"active_document_id":"d1","base_revision":-5,"intent":"revise_selection","selection":{"start_offset":40,)"
          R"("end_offset":10,"selected_text":"abc"},"content_scope":"selection_only"})"),
      golden<ChatTurnEditorContext>(R"(["d1",4,{"create_new_document":null},[3,9],"document_snapshot"])",
                                    R"({"active_document_id":"d1","base_revision":4,"intent":"create_new_document",)"
                                    R"("selection":{"start_offset":3,"end_offset":9},"content_scope":"document_snapshot"})"),
      golden<ChatEditorSelectionRef>("[3,9]", R"({"start_offset":3,"end_offset":9})"),
      golden<ChatEditorSelectionRef>(R"({"end_offset":18446744073709551615,"start_offset":0,"selected_text":""})",
                                     R"({"start_offset":0,"end_offset":18446744073709551615,"selected_text":""})"),
  });
}

// The requests and replies of the editor commands. A misspelt key causes no failure: it is dropped
// as unknown, and the member it was meant for counts as absent.
TEST(Golden, EditorCommandRequestsAndReplies) {
  // `activeDocumentId` isn't taken for `active_document_id`, so that request is written as `{}`. A
  // commit's null `provider_payload` is left out and an empty array kept; its `base_revision` may
  // be -1, and a restore may ask for revision 0, as neither number is checked on reading. In
  // `[[null,[]]]` the outer array is the reply and the inner one its workspace, with no active id
  // and no documents. The replies that carry a document fill in its defaults, hence the given text
  // on one side and the written one on the other.
  expect_all({
      golden<ChatEditorWorkspaceUpdateRequest>("{}", "{}"),
      golden<ChatEditorWorkspaceUpdateRequest>(R"({"active_document_id":null,"activeDocumentId":"x"})", "{}"),
      golden<ChatEditorWorkspaceUpdateRequest>("[]", "{}"),
      golden<ChatEditorWorkspaceUpdateRequest>(R"(["d1"])", R"({"active_document_id":"d1"})"),
      golden<ChatEditorCommitRequest>(R"(["d1",-1,"text"])", R"({"document_id":"d1","base_revision":-1,"content":"text"})"),
      golden<ChatEditorCommitRequest>(
          R"({"change_summary":"c","provider_payload":null,"content":"x","base_revision":2,"document_id":"d1","dcoument":1})",
          R"({"document_id":"d1","base_revision":2,"content":"x","change_summary":"c"})"),
      golden<ChatEditorCommitRequest>(R"({"document_id":"d1","base_revision":2,"content":"x","provider_payload":[]})",
                                      R"({"document_id":"d1","base_revision":2,"content":"x","provider_payload":[]})"),
      golden<ChatEditorRestoreRevisionRequest>(R"(["d1",4])", R"({"document_id":"d1","revision":4})"),
      golden<ChatEditorRestoreRevisionRequest>(R"({"change_summary":"back","revision":0,"document_id":"d1"})",
                                               R"({"document_id":"d1","revision":0,"change_summary":"back"})"),
      golden<ChatEditorWorkspaceUpdateResponse>(R"({"editor":{}})", R"({"editor":{"documents":[]}})"),
      golden<ChatEditorWorkspaceUpdateResponse>("[[null,[]]]", R"({"editor":{"documents":[]}})"),
      golden<ChatEditorCommitResponse>(R"({"document":)" + document_given + "}", R"({"document":)" + document_written + "}"),
      golden<ChatEditorRestoreRevisionResponse>("[" + document_given + "]", R"({"document":)" + document_written + "}"),
      golden<ChatEditorRefreshCommentsResponse>(R"({"x":0,"document":)" + document_given + "}",
                                                R"({"document":)" + document_written + "}"),
  });
}

// The goal and its progress record, which is written in full even when the goal comes without it.
TEST(Golden, SessionGoals) {
  // A missing `progress`, an empty object and an empty array give the same result: on track with
  // three zero counts. A `token_budget` of 0 is written but null is left out, so a budget of
  // nothing remains distinct from no budget. 4294967295, the largest unsigned 32-bit integer, is
  // kept in the count of turns without progress. An empty string among the completion criteria
  // isn't filtered out. In the array the fourth place is the budget and the sixth the progress.
  expect_all({
      golden<ChatSessionGoalItemView>(goal_given, goal_written),
      golden<ChatSessionGoalItemView>(R"({"progress":{},"token_budget":null,"x":1,)" + goal_given.substr(1), goal_written),
      golden<ChatSessionGoalItemView>(
          R"({"token_budget":0,"completion_criteria":["tests pass",""],"progress":{"last_progress_note":"n",)"
          R"("consecutive_no_progress_turns":4294967295,"turns_engaged":2,"tokens_used":1,"state":"budget_limited","y":[]},)" +
              goal_given.substr(1),
          R"({"goal_id":"g1","objective":"Ship","completion_criteria":["tests pass",""],"token_budget":0,"status":"active",)"
          R"("progress":{"state":"budget_limited","tokens_used":1,"turns_engaged":2,)"
          R"("consecutive_no_progress_turns":4294967295,"last_progress_note":"n"},"created_turn_id":"t1",)"
          R"("updated_turn_id":"t2","created_at":"a","updated_at":"b"})"),
      golden<ChatSessionGoalItemView>(R"(["g1","Ship",[],null,"active",[],"t1","t2","a","b"])", goal_written),
      golden<ChatSessionGoalProgress>("[]", R"({"state":"on_track","tokens_used":0,"turns_engaged":0,)"
                                            R"("consecutive_no_progress_turns":0})"),
  });
}

// The thumbnail's state and the image it may point to; the status is not checked against the
// presence of the image.
TEST(Golden, ArtifactThumbnails) {
  // The version defaults to 1 only when the key is absent: a given 0 stays 0. A thumbnail may be
  // `ready` without an asset. The payload's array holds null in the asset's place so that 7 is
  // read as the source revision, and it ends before `generated_at`. Width and height are separate
  // options: the asset with a null height is written with its width alone, and a height of 0 is
  // kept as a number.
  expect_all({
      golden<ChatArtifactThumbnailPayload>(R"({"status":"ready","renderer":"r"})",
                                           R"({"version":1,"status":"ready","renderer":"r"})"),
      golden<ChatArtifactThumbnailPayload>(
          R"({"generated_at":null,"source_revision":null,"asset":null,"version":0,"status":"pending","renderer":"r"})",
          R"({"version":0,"status":"pending","renderer":"r"})"),
      golden<ChatArtifactThumbnailPayload>(R"([2,"failed",null,7,"r"])",
                                           R"({"version":2,"status":"failed","source_revision":7,"renderer":"r"})"),
      golden<ChatArtifactThumbnailPayload>(
          R"({"renderer":"r","status":"ready","asset":{"width":640,"relative_path":"a/t.png","mime_type":"image/png",)"
          R"("filename":"t.png","asset_id":"as","height":null,"extra":{}},"generated_at":"g","source_revision":-3})",
          R"({"version":1,"status":"ready","asset":{"asset_id":"as","filename":"t.png","mime_type":"image/png",)"
          R"("relative_path":"a/t.png","width":640},"source_revision":-3,"renderer":"r","generated_at":"g"})"),
      golden<ChatRichDocumentAsset>(R"(["as","f","m","p","alt",4294967295,0])",
                                    R"({"asset_id":"as","filename":"f","mime_type":"m","relative_path":"p",)"
                                    R"("alt_text":"alt","width":4294967295,"height":0})"),
  });
}

}  // namespace
}  // namespace tarvik::desktop::chat_contract::testing
