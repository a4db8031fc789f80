// The records of the skill catalogue, its projections, the audit log and
// the channels: golden files read and written back, and the read failures
// that refuse a whole reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/chat/resources/audit_records.h"
#include "desktop/core/chat_contract/channels.h"
#include "desktop/chat/resources/skill_projections.h"
#include "desktop/chat/resources/skill_records.h"
#include "fixtures.h"

namespace tarvik::desktop::chat::resources::testing {
namespace {

// The given file read and written compactly is the written file; that
// reads back to the same record and writes the same text again.
template <class T>
void expect_golden(std::string_view name) {
  // The given file may use any accepted form; the written file holds the exact compact output.
  // read_fixture drops one final line feed, so that an editor's newline does not count as a
  // difference.
  const std::string given = read_fixture(std::string(name) + ".given.json");
  const std::string written = read_fixture(std::string(name) + ".written.json");
  // A file that cannot be opened reads as empty text, so this also catches a missing fixture. A
  // fatal assertion leaves just this helper; the caller goes on to its next golden file.
  ASSERT_FALSE(given.empty() || written.empty()) << name;
  const Result<T> record = json::from_text<T>(given);
  ASSERT_TRUE(record) << name << ": " << record.error().message;
  EXPECT_EQ(json::to_string(*record), written) << name;
  const Result<T> again = json::from_text<T>(written);
  ASSERT_TRUE(again) << name << ": " << again.error().message;
  // Equal records show that writing lost nothing that the record holds; the line after shows that
  // the written form no longer changes.
  EXPECT_TRUE(*again == *record) << name;
  EXPECT_EQ(json::to_string(*again), written) << name;
}

TEST(GoldenFiles, SkillProjectionEnvelopes) {
  expect_golden<SkillDetailEnvelope>("skill_detail");
  expect_golden<SkillSearchEnvelope>("skill_search");
  expect_golden<SkillAttachmentEnvelope>("skill_attachable");
}

TEST(GoldenFiles, AuditPageAndChannels) {
  expect_golden<ChatAuditEventPage>("audit_page");
  // The channels come as a bare top-level array, without an envelope.
  expect_golden<std::vector<chat_contract::ChatChannel>>("channels");
}

// An accepted input and the exact compact text its record is written as; the two differ wherever a
// default is filled in or a key is left out.
struct WriteBack {
  std::string given;
  std::string written;
};

template <class T>
void expect_written_back(const std::vector<WriteBack>& cases) {
  for (const auto& [given, written] : cases) {
    const Result<T> record = json::from_text<T>(given);
    // Ends the helper at the first input that cannot be read, since there is no record to write; a
    // mismatch in the text below lets the other cases run.
    ASSERT_TRUE(record) << given << ": " << record.error().message;
    EXPECT_EQ(json::to_string(*record), written) << given;
  }
}

TEST(SkillRecords, DefaultsAndOmissionsOnWriting) {
  // Lists missing from the input are written as empty lists, not left out. The positional form
  // nests: its last value is the policy as an array of two, whose own lists are filled in the same
  // way. In the third case substr(1) drops the opening brace, so the repeated unlisted key stands
  // in front of the listed ones.
  expect_written_back<SkillSummary>({
      {minimal_summary, minimal_summary_written},
      // Positional: all 18 values.
      {R"(["s","S","d","o","active","t",true,[],[],[],[],[],[],[],0,0,0,[true,false]])", minimal_summary_written},
      // A key no table lists may repeat; it is dropped.
      {R"({"x":1,"x":[2],)" + minimal_summary.substr(1), minimal_summary_written},
  });
  // Here the optional keys behave the other way: null or missing, they are left out on writing. An
  // array may stop early, leaving identity unset. Provider and product are read independently, so
  // slack with sheets is accepted.
  expect_written_back<SkillConnectorRequirement>({
      {R"({"provider":"asana"})", R"({"provider":"asana"})"},
      {R"({"provider":"docusign","google_product":null,"identity":null})", R"({"provider":"docusign"})"},
      {R"(["slack","sheets"])", R"({"provider":"slack","google_product":"sheets"})"},
  });
  expect_written_back<SkillPolicyStateView>({
      {R"([false,true])", R"({"enabled":false,"implicit_activation_allowed":true,"reason_codes":[],"missing_policy_packs":[]})"},
  });
  // The summary's keys lie flat in the detail's object, not under a key of their own. The expected
  // text is therefore the written summary without its closing brace, followed by the detail's nine
  // lists.
  expect_written_back<SkillDetail>({
      {minimal_summary,
       minimal_summary_written.substr(0, minimal_summary_written.size() - 1) +
           R"(,"activation_modes":[],"delegate_agent_refs":[],"workflow_refs":[],"tool_refs":[],)"
           R"("required_connectors":[],"required_policy_packs":[],"template_dirs":[],"reference_dirs":[],"eval_dirs":[]})"},
  });
  // The score is the lowest 32-bit value, and the missing matched_fields is written in its place
  // between score and why_this_skill.
  expect_written_back<SkillSearchResult>({
      {R"({"skill":)" + minimal_summary + R"(,"score":-2147483648,"why_this_skill":"w"})",
       R"({"skill":)" + minimal_summary_written + R"(,"score":-2147483648,"matched_fields":[],"why_this_skill":"w"})"},
  });
}

TEST(SkillProjections, MissingListsAndOptionalVersions) {
  // Versions in the basis that are null or absent are left out on writing. Positionally
  // role_bindings_version is the fifth of six values, and an empty array stands for results
  // without skills. The last case gives affordances before skill and ends in whitespace: the order
  // on writing is fixed, and whitespace after the value is accepted.
  expect_written_back<SkillBrowseEnvelope>({
      {R"({"basis":{"role_bindings_version":"r"},"results":{},"computed_at":"c"})",
       R"({"basis":{"role_bindings_version":"r"},"results":{"skills":[]},"computed_at":"c"})"},
      {R"([[null,null,null,null,"r",null],[],"c"] )",
       R"({"basis":{"role_bindings_version":"r"},"results":{"skills":[]},"computed_at":"c"})"},
      {R"({"basis":{"role_bindings_version":"r"},"results":{"skills":[{"affordances":)" + all_affordances +
           R"(,"skill":)" + minimal_summary + R"(}]},"computed_at":"c"})" + "\n \t\r",
       R"({"basis":{"role_bindings_version":"r"},"results":{"skills":[{"skill":)" + minimal_summary_written +
           R"(,"affordances":)" + all_affordances + R"(}]},"computed_at":"c"})"},
  });
  // The list inside the search results is itself called results, hence the doubled key.
  expect_written_back<SkillSearchEnvelope>({
      {R"({"basis":{"role_bindings_version":"r"},"results":{"results":[]},"computed_at":"c"})",
       R"({"basis":{"role_bindings_version":"r"},"results":{"results":[]},"computed_at":"c"})"},
  });
}

struct Refusal {
  std::string text;
  std::string error;
};

template <class T>
void expect_refused(const std::vector<Refusal>& cases) {
  // Texts are compared whole, including the column. An input that is read after all shows up as
  // "ok" in place of its error.
  for (const auto& [text, error] : cases) EXPECT_EQ(read_failure<T>(text), error) << text;
}

std::string summary_with(std::string_view replacements) {
  // Drops the closing brace and appends, so nothing is replaced: a key the minimal summary already
  // has then stands there twice. The summary is 237 characters long and the comma takes the place
  // of its last brace, so appended text starts at column 238.
  return minimal_summary.substr(0, minimal_summary.size() - 1) + "," + std::string(replacements) + "}";
}

TEST(SkillRecords, ReadFailures) {
  // A missing field is noticed at the closing brace, column 12 in the first case. A null list
  // fails at the end of the null, 237 + 11 = 248, and a repeated key right after the key, 237 + 6
  // = 243, before its value is read. An array must have exactly 18 values: 17 are too few, and a
  // 19th counts as trailing characters.
  expect_refused<SkillSummary>({
      {R"({"slug":"s"})", "missing field `display_name` at line 1 column 12"},
      {summary_with(R"("tags":null)"), "invalid type: null, expected a sequence at line 1 column 248"},
      {summary_with(R"("slug":"again")"), "duplicate field `slug` at line 1 column 243"},
      {R"(["s","S","d","o","active","t",true,[],[],[],[],[],[],[],0,0,0])",
       "invalid length 17, expected struct SkillSummary with 18 elements at line 1 column 62"},
      {R"(["s","S","d","o","active","t",true,[],[],[],[],[],[],[],0,0,0,[true,true],1])",
       "trailing characters at line 1 column 75"},
      {R"("crm")", R"(invalid type: string "crm", expected struct SkillSummary at line 1 column 5)"},
  });
  for (const std::string count : {"-1", "1.5", "1e2", "\"3\"", "18446744073709551616", "null"})
    EXPECT_NE(read_failure<SkillSummary>(summary_with(R"("tool_count":)" + count)), "ok") << count;
  // The value is refused as soon as it is read, at its last character, so this error comes before
  // the many missing fields are noticed.
  EXPECT_EQ(read_failure<SkillSummary>(R"({"tool_count":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 16");
  EXPECT_EQ(read_failure<SkillSummary>(R"({"tool_count":1.5})"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 17");

  // Unlike a summary, a detail has no positional form: an array is refused at column 0, before any
  // of it is consumed. One bad connector refuses the whole detail. A key that no table lists may
  // hold any value, but it must still be well-formed JSON, as the stray brace at column 257 shows.
  expect_refused<SkillDetail>({
      {R"(["s"])", "invalid type: sequence, expected struct SkillDetail at line 1 column 0"},
      {R"({"display_name":"S"})", "missing field `slug` at line 1 column 20"},
      {summary_with(R"("required_connectors":[{"provider":"google"},{"provider":"github"}])"),
       "unknown variant `github`, expected one of `google`, `slack`, `asana`, `docusign` at line 1 column 302"},
      {summary_with(R"("required_connectors":[{"provider":"google","google_product":"maps"}])"),
       "unknown variant `maps`, expected one of `gmail`, `calendar`, `drive`, `docs`, `sheets`, `slides` at line 1 "
       "column 304"},
      {summary_with(R"("unlisted":{"a":[1,}]})"), "expected value at line 1 column 257"},
      {summary_with(R"("eval_dirs":null)"), "invalid type: null, expected a sequence at line 1 column 253"},
  });
  // A required string may be neither missing nor null. 2147483648 is one above the largest 32-bit
  // score and is refused, not wrapped.
  expect_refused<SkillSearchResult>({
      {R"({"skill":)" + minimal_summary + R"(,"score":1})", "missing field `why_this_skill` at line 1 column 257"},
      {R"({"skill":)" + minimal_summary + R"(,"score":1,"why_this_skill":null})",
       "invalid type: null, expected a string at line 1 column 278"},
      {R"({"skill":)" + minimal_summary + R"(,"score":2147483648,"why_this_skill":"w"})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 265"},
  });
  expect_refused<SkillPolicyStateView>({
      {R"({"implicit_activation_allowed":true})", "missing field `enabled` at line 1 column 36"},
      {R"({"enabled":1,"implicit_activation_allowed":true})",
       "invalid type: integer `1`, expected a boolean at line 1 column 12"},
  });
}

// A detail reads the values under keys it does not list whole, and reads its
// summary at the end of the object; a summary only reads past them.
TEST(SkillRecords, DetailReadsTheValuesOfUnlistedKeys) {
  // In this raw string the JSON itself contains the escape: half of a surrogate pair with no
  // second half. The detail decodes the string and fails at its closing quote, the last character
  // but one.
  const std::string surrogate = summary_with(R"("unlisted":"\uD800")");
  const std::string deep = summary_with(R"("unlisted":)" + std::string(130, '[') + std::string(130, ']'));
  // The minimal summary contains no bracket, so this finds the first of the 130. It is an offset
  // from zero while columns count from one, so bracket n stands at column first_bracket + n.
  const std::size_t first_bracket = deep.find('[');
  EXPECT_EQ(read_failure<SkillDetail>(surrogate),
            "unexpected end of hex escape at line 1 column " + std::to_string(surrogate.size() - 1));
  // The detail is the first level: the 127th bracket is the 128th level.
  EXPECT_EQ(read_failure<SkillDetail>(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(first_bracket + 127));
  // A summary skips such values without decoding the escape or counting the levels, so both texts
  // pass.
  EXPECT_EQ(read_failure<SkillSummary>(surrogate), "ok");
  EXPECT_EQ(read_failure<SkillSummary>(deep), "ok");

  const std::string again = summary_with(R"("slug":"again")");
  // The same text fails at column 243 as a summary. The detail holds the summary's keys back until
  // its object ends, so the error carries the last column.
  EXPECT_EQ(read_failure<SkillDetail>(again), "duplicate field `slug` at line 1 column " + std::to_string(again.size()));
  // The null is followed by a valid key of the detail, yet the error still lands at the end. The
  // detail's own lists are checked in place instead, as with eval_dirs at column 253 above.
  const std::string null_tags = summary_with(R"("tags":null,"tool_refs":[])");
  EXPECT_EQ(read_failure<SkillDetail>(null_tags),
            "invalid type: null, expected a sequence at line 1 column " + std::to_string(null_tags.size()));
}

TEST(AuditRecords, AnEventComesAsAnObjectOnly) {
  EXPECT_EQ(read_failure<ChatAuditEvent>("[]"), "invalid type: sequence, expected struct ChatAuditEvent at line 1 column 0");
  // Inside a page the same refusal carries the column of the last character consumed, the bracket
  // that opens the events list.
  EXPECT_EQ(read_failure<ChatAuditEventPage>(R"({"events":[[]]})"),
            "invalid type: sequence, expected struct ChatAuditEvent at line 1 column 11");
  // All 28 values in writer order are no event either.
  const std::string positional =
      R"(["e",1,"s",null,null,"t","p",null,"k","a",null,null,null,null,null,null,null,"ok",null,null,null,null,[],)"
      R"("metadata","audit","c",null,"h"])";
  EXPECT_EQ(read_failure<ChatAuditEvent>(positional),
            "invalid type: sequence, expected struct ChatAuditEvent at line 1 column 0");
}

TEST(SkillProjections, ReadFailures) {
  const std::string basis = R"({"role_bindings_version":"r"})";
  // A missing field is reported at the brace of the object that lacks it: column 11 for the basis,
  // 52 for the envelope, 307 for one skill entry. After the closing brace whitespace may follow,
  // but neither a letter nor a second object. The type named for null is the shared envelope, not
  // the browse form.
  expect_refused<SkillBrowseEnvelope>({
      {R"({"basis":{},"results":{},"computed_at":"c"})", "missing field `role_bindings_version` at line 1 column 11"},
      {R"({"basis":)" + basis + R"(,"results":{"skills":null},"computed_at":"c"})",
       "invalid type: null, expected a sequence at line 1 column 63"},
      {R"({"basis":)" + basis + R"(,"results":{}})", "missing field `computed_at` at line 1 column 52"},
      {R"({"basis":)" + basis + R"(,"results":{},"computed_at":7})",
       "invalid type: integer `7`, expected a string at line 1 column 67"},
      {R"({"basis":)" + basis + R"(,"results":{},"computed_at":"c"} x)", "trailing characters at line 1 column 72"},
      {R"({"basis":)" + basis + R"(,"results":{},"computed_at":"c"}{})", "trailing characters at line 1 column 71"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"null", "invalid type: null, expected struct ControlPlaneProjectionEnvelope at line 1 column 4"},
      {R"({"basis":)" + basis + R"(,"results":{"skills":[{"skill":)" + minimal_summary + "}]},\"computed_at\":\"c\"}",
       "missing field `affordances` at line 1 column 307"},
      {R"({"basis":)" + basis + R"(,"basis":)" + basis + R"(,"results":{},"computed_at":"c"})",
       "duplicate field `basis` at line 1 column 46"},
  });
  // Booleans are strict: 0 does not stand for false.
  expect_refused<ControlPlaneSkillAffordances>({
      {R"({"may_inspect":0,"may_attach":true,"may_activate_direct":true,"may_activate_delegate":true})",
       "invalid type: integer `0`, expected a boolean at line 1 column 16"},
  });
}

TEST(AuditRecords, ReadFailures) {
  // The keys an event must have, apart from sensitivity_class, which each case adds or leaves out
  // through the lambda's argument.
  const std::string event_keys =
      R"("id":"e","sequence":1,"session_id":"s","trace_id":"t","span_id":"p","event_kind":"k","actor_kind":"a",)"
      R"("status":"ok","retention_class":"audit","created_at":"c","event_hash":"h")";
  const auto page = [&](std::string_view extra) {
    return R"({"events":[{)" + event_keys + std::string(extra) + "}]}";
  };
  // Shows first that the base event is complete once the class is added, so each refusal below
  // comes from what its own case changes.
  EXPECT_EQ(read_failure<ChatAuditEventPage>(page(R"(,"sensitivity_class":"metadata")")), "ok");
  // The class inside a content reference is held to the same four names as the event's own.
  // 9223372036854775808 is one above the largest signed 64-bit value. The two bad sequence numbers
  // fail while being read, before the event's missing keys are noticed.
  expect_refused<ChatAuditEventPage>({
      {page(""), "missing field `sensitivity_class` at line 1 column 188"},
      {page(R"(,"sensitivity_class":"secret")"),
       "unknown variant `secret`, expected one of `metadata`, `redacted`, `raw_gated`, `provider_replay` at line 1 "
       "column 217"},
      {page(R"(,"sensitivity_class":"metadata","content_refs":null)"),
       "invalid type: null, expected a sequence at line 1 column 239"},
      {page(R"(,"sensitivity_class":"metadata","content_refs":[{"blob_id":"b","blob_kind":"model_request",)"
            R"("sha256":"x","sensitivity_class":"secret","redaction_policy":"redacted"}])"),
       "unknown variant `secret`, expected one of `metadata`, `redacted`, `raw_gated`, `provider_replay` at line 1 "
       "column 352"},
      {page(R"(,"sensitivity_class":"metadata","session_id":"again")"), "duplicate field `session_id` at line 1 column 240"},
      {R"({"events":[{"id":"e","sequence":1.5}]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 35"},
      {R"({"events":[{"id":"e","sequence":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {R"({"next_after_sequence":1})", "missing field `events` at line 1 column 25"},
  });
  // Two nulls with different fates: next_after_sequence is left out on writing, while a payload
  // given as null is written as null. Keys come out in the record's order, so the class moves from
  // the end to before retention_class.
  expect_written_back<ChatAuditEventPage>({
      {R"({"events":[],"next_after_sequence":null})", R"({"events":[]})"},
      {page(R"(,"sensitivity_class":"metadata","payload":null,"content_refs":[])"),
       R"({"events":[{"id":"e","sequence":1,"session_id":"s","trace_id":"t","span_id":"p","event_kind":"k",)"
       R"("actor_kind":"a","status":"ok","payload":null,"content_refs":[],"sensitivity_class":"metadata",)"
       R"("retention_class":"audit","created_at":"c","event_hash":"h"}]})"},
  });
}

TEST(ChannelRecords, ReadFailuresAndAccountStatus) {
  // The keys the cases share, without kind and is_builtin, which each case sets or leaves out
  // itself.
  const std::string channel = R"("id":"c","label":"l","created_at":"a","updated_at":"b")";
  expect_refused<std::vector<chat_contract::ChatChannel>>({
      {R"([{"kind":"slack",)" + channel + "}]", "missing field `is_builtin` at line 1 column 72"},
      {R"([{"kind":"sms","is_builtin":false,)" + channel + "}]",
       "unknown variant `sms`, expected one of `control_plane`, `whatsapp`, `slack`, `telegram`, `discord`, `webhook` "
       "at line 1 column 14"},
      {R"([{"kind":"slack","is_builtin":"no",)" + channel + "}]",
       R"(invalid type: string "no", expected a boolean at line 1 column 34)"},
  });
  expect_written_back<std::vector<chat_contract::ChatChannel>>({{" [ ]\n", "[]"}});
  using Status = chat_contract::ChatChannelAccountStatus;
  EXPECT_EQ(json::from_text<Status>(R"("reconnecting")").value(), Status::reconnecting);
  // A status is also accepted as an object with the name as its key and null as its value; writing
  // uses the plain string, as the next line shows.
  EXPECT_EQ(json::from_text<Status>(R"({"error":null})").value(), Status::error);
  EXPECT_EQ(json::to_string(Status::pairing), R"("pairing")");
  EXPECT_EQ(read_failure<Status>(R"("offline")"),
            "unknown variant `offline`, expected one of `disconnected`, `pairing`, `connected`, `reconnecting`, "
            "`error` at line 1 column 9");
}

}  // namespace
}  // namespace tarvik::desktop::chat::resources::testing
