/*
 * Defines JSON strings that tests splice into larger objects and lists. Where reading fills in
 * defaults there is a pair, the `_given` text to feed in and the `_written` text to expect; a
 * record that comes back unchanged has one string for both uses. The texts start with `{` and a
 * first key, so a test can cut the brace with `substr(1)` and put further keys in front. The
 * document strings are built from `revision`, which therefore has to be defined above them.
 */
#pragma once
// Small records as the control plane sends them, each already in the form
// the desktop writes it back (keys in declared order, defaults filled in),
// for building larger fixtures.

#include <string>

namespace tarvik::desktop::chat_contract::testing {

inline const std::string summary =
    R"({"id":"s1","title":"Plan","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T11:00:00Z",)"
    R"("channel_id":"c1","channel_kind":"slack","channel_label":"#team","session_scope":"group"})";

inline const std::string turn = R"({"id":"t1","session_id":"s1","actor_role":"user","status":"running","started_at":"a"})";

inline const std::string active_turn_given = R"({"turn_id":"t1","status":"running","stream_after_seq":41})";
// The two id lists, the three flags, the interrupt state and the queued count are filled in by
// reading.
inline const std::string active_turn_written =
    R"({"turn_id":"t1","status":"running","stream_after_seq":41,"pending_requirement_item_ids":[],)"
    R"("pending_action_execution_ids":[],"can_interrupt":false,"can_continue":false,"interrupt_state":"none",)"
    R"("can_steer_current_turn":false,"queued_input_count":0})";

inline const std::string item_given =
    R"({"id":"i1","session_id":"s1","category":"message","subtype":"text","schema_version":1,"revision":3,)"
    R"("status":"ready","provenance":{"source":"model_structured"},"title":"Hello","fallback_text":"Hello",)"
    R"("payload":null,"created_at":"a","updated_at":"b"})";
// Differs from the given text only by the empty `actions`, placed between `payload` and
// `created_at`. The null payload is written, not left out.
inline const std::string item_written =
    R"({"id":"i1","session_id":"s1","category":"message","subtype":"text","schema_version":1,"revision":3,)"
    R"("status":"ready","provenance":{"source":"model_structured"},"title":"Hello","fallback_text":"Hello",)"
    R"("payload":null,"actions":[],"created_at":"a","updated_at":"b"})";

inline const std::string execution =
    R"({"id":"e1","session_id":"s1","item_id":"i1","action_id":"a1","requested_revision":3,)"
    R"("requested_by":"user","status":"pending","created_at":"a","updated_at":"b"})";

inline const std::string revision =
    R"({"revision":1,"author_role":"agent","provenance":{"source":"model_structured"},"content":"# Hi","created_at":"a"})";

inline const std::string document_given =
    R"({"id":"d1","session_id":"s1","timeline_item_id":"i1","title":"Doc","head":)" + revision +
    R"(,"created_at":"a","updated_at":"b"})";
// Reading adds the kind, format and status as well as four empty lists; the head revision comes
// back unchanged.
inline const std::string document_written =
    R"({"id":"d1","session_id":"s1","timeline_item_id":"i1","kind":"longform","format":"markdown",)"
    R"("status":"editing","title":"Doc","head":)" +
    revision + R"(,"outline":[],"suggestions":[],"comments":[],"actions":[],"created_at":"a","updated_at":"b"})";

inline const std::string goal_given =
    R"({"goal_id":"g1","objective":"Ship","status":"active","created_turn_id":"t1","updated_turn_id":"t2",)"
    R"("created_at":"a","updated_at":"b"})";
// The missing `progress` becomes a whole object with its own defaults.
inline const std::string goal_written =
    R"({"goal_id":"g1","objective":"Ship","completion_criteria":[],"status":"active","progress":{"state":"on_track",)"
    R"("tokens_used":0,"turns_engaged":0,"consecutive_no_progress_turns":0},"created_turn_id":"t1",)"
    R"("updated_turn_id":"t2","created_at":"a","updated_at":"b"})";

}  // namespace tarvik::desktop::chat_contract::testing
