// The tool-server records as read from the control plane (or the front end's
// request) and written again: declared keys only, in declared order, unset
// optionals as null, and the reader's failure texts (a failure inside a
// tagged union's variant carries no position of its own, but one inside a
// record names the place where the union ends).

#include "desktop/console/mcp/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "mcp_samples.h"
#include "support/record_text.h"

namespace tarvik::desktop::console::mcp::test {
namespace {

using test_support::replaced;

// What reading `text` as T and writing it again gives, or the reading error.
template <class T>
std::string rewritten(std::string_view text) {
  // Reads straight from the text, so errors can end in a line and column.
  auto read = json::from_text<T>(text);
  return read ? json::to_string(*read) : "error: " + read.error().message;
}

// Takes the route of a front-end argument: the text is parsed to a JSON value first and the record
// is read from that value. Positions are gone by then, so the errors expected through this helper
// have no "at line" part.
template <class T>
std::string rewritten_argument(std::string_view text) {
  auto value = json::parse(text);
  // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves before the empty result is dereferenced.
  EXPECT_TRUE(value) << text;
  if (!value) return {};
  auto read = json::from_value<T>(*value);
  return read ? json::to_string(*read) : "error: " + read.error().message;
}

// One table row: the input, and the exact text that reading and writing it again must give.
struct Case {
  std::string given;
  std::string written;  // or "error: " and the reader's text
};

// The tag may come after the variant's fields, and fields of other variants are dropped:
// "connecting" loses its message. An absent hint is written as null, but an absent tool_count or
// message is an error.
TEST(McpServerStatus, TaggedByStateWithTheVariantsOwnFieldsOnly) {
  // The count is tried at both sides of the u32 limit: 4294967295 is kept, 4294967296 is refused.
  // Errors about the tag do carry a position: in {"state":"paused"} the value's closing quote is
  // column 17. A missing tag is reported at the closing brace, column 16 of {"tool_count":1}.
  const Case cases[] = {
      {R"({"state":"disabled"})", R"({"state":"disabled"})"},
      {R"({"state":"connecting","message":"x"})", R"({"state":"connecting"})"},
      {R"({"state":"idle","tool_count":3})", R"({"state":"idle"})"},
      {R"({"tool_count":0,"state":"ready"})", R"({"state":"ready","tool_count":0})"},
      {R"({"state":"ready","tool_count":4294967295,"hint":"h"})", R"({"state":"ready","tool_count":4294967295})"},
      {R"({"state":"auth_required"})", R"({"state":"auth_required","hint":null})"},
      {R"({"hint":"Sign in at the portal","state":"auth_required"})",
       R"({"state":"auth_required","hint":"Sign in at the portal"})"},
      {R"({"state":"auth_required","hint":null})", R"({"state":"auth_required","hint":null})"},
      {R"({"state":"failed","message":"spawn failed"})", R"({"state":"failed","message":"spawn failed"})"},
      {R"({"state":"ready"})", "error: missing field `tool_count`"},
      {R"({"state":"ready","tool_count":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"state":"ready","tool_count":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"state":"failed"})", "error: missing field `message`"},
      {R"({"state":"paused"})",
       "error: unknown variant `paused`, expected one of `disabled`, `idle`, `connecting`, `ready`, "
       "`auth_required`, `failed` at line 1 column 17"},
      {R"({"state":"Ready","tool_count":1})",
       "error: unknown variant `Ready`, expected one of `disabled`, `idle`, `connecting`, `ready`, "
       "`auth_required`, `failed` at line 1 column 16"},
      {R"({"tool_count":1})", "error: missing field `state` at line 1 column 16"},
  };
  for (const Case& c : cases) {
    // The input is printed on failure to show which row broke, and the remaining rows still run.
    EXPECT_EQ(rewritten<McpServerStatusDto>(c.given), c.written) << c.given;
  }
}

TEST(McpServerSummary, WrittenWithItsTwentyFiveKeysInOrderUnknownKeysGone) {
  // The sample is a fixed point: it has all keys in declared order and its env map already sorted,
  // so it must come back unchanged.
  EXPECT_EQ(rewritten<McpServerSummary>(summary_json), summary_json);

  // Keys in another order, a future key, an absent optional, a null one and
  // an empty list that stays empty.
  const std::string shuffled =
      R"({"updated_at":"u","status":{"state":"auth_required"},"future_field":{"nested":[1,2]},"created_at":"c",)"
      R"("id":"i","name":"n","transport":"http","enabled":false,"command":null,"args":[],"env":{},)"
      R"("url":"https://tools.example/mcp","headers":{"X-B":"2","X-A":"1","X-B":"3"},"enabled_tools":[],)"
      R"("disabled_tools":[],"startup_timeout_secs":0,"tool_timeout_secs":18446744073709551615,)"
      R"("max_output_bytes":1,"approval_mode":"never","has_secret_env":false,"has_secret_headers":true,)"
      R"("has_bearer_token":true,"has_oauth_client":false,"has_oauth_credentials":true})";
  // The repeated header X-B keeps its last value, "3", and the headers come out sorted by key. The
  // absent cwd and last_connected_at appear as null, as does the hint inside status. The tool
  // timeout is the largest u64, 18446744073709551615, and must survive without rounding.
  EXPECT_EQ(rewritten<McpServerSummary>(shuffled),
            R"({"id":"i","name":"n","transport":"http","enabled":false,"command":null,"args":[],"cwd":null,)"
            R"("env":{},"url":"https://tools.example/mcp","headers":{"X-A":"1","X-B":"3"},"enabled_tools":[],)"
            R"("disabled_tools":[],"startup_timeout_secs":0,"tool_timeout_secs":18446744073709551615,)"
            R"("max_output_bytes":1,"approval_mode":"never","has_secret_env":false,"has_secret_headers":true,)"
            R"("has_bearer_token":true,"has_oauth_client":false,"has_oauth_credentials":true,)"
            R"("status":{"state":"auth_required","hint":null},"last_connected_at":null,"created_at":"c",)"
            R"("updated_at":"u"})");
}

// Each row but one changes a single spot of the sample and expects the column where reading
// stopped. The exception adds a space and a newline at the end, which are accepted.
TEST(McpServerSummary, RequiredFieldsAndTheirTypesAreEnforced) {
  // A missing field is noticed at the closing brace: the sample has 586 characters and the env
  // part removed has 24, hence column 562. The status without its count is reported at that
  // object's own closing brace, column 455, because the enclosing record adds the position. The
  // duplicate id is caught at the closing quote of the second key, column 18, before its value is
  // read.
  const Case cases[] = {
      {replaced(summary_json, R"("env":{"A":"1","B":"2"},)", ""), "error: missing field `env` at line 1 column 562"},
      {replaced(summary_json, R"("disabled_tools":["rm"])", R"("disabled_tools":null)"),
       "error: invalid type: null, expected a sequence at line 1 column 201"},
      {replaced(summary_json, R"("status":{"state":"ready","tool_count":3})", R"("status":{"state":"ready"})"),
       "error: missing field `tool_count` at line 1 column 455"},
      {replaced(summary_json, R"("max_output_bytes":65536)", R"("max_output_bytes":1.5)"),
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 276"},
      {replaced(summary_json, R"("id":"srv_1")", R"("id":"srv_1","id":"srv_2")"),
       "error: duplicate field `id` at line 1 column 18"},
      {summary_json + " \n", summary_json},
      {summary_json + "x", "error: trailing characters at line 1 column 587"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten<McpServerSummary>(c.given), c.written) << c.given;
  }
}

// A record may also come as an array, its values matched to fields by position. The order of these
// values is therefore the declared field order, and optionals can't be left out but must be given
// as null.
TEST(McpServerSummary, ReadsTheArrayOfItsTwentyFiveValuesToo) {
  const std::string values =
      R"("srv_1","files","stdio",true,"npx",["-y","srv"],null,{"B":"2","A":"1"},null,{},null,["rm"],30,120,65536,)"
      R"("ask",true,false,false,true,false,{"state":"ready","tool_count":3},"2026-01-02T03:04:05Z",)"
      R"("2026-01-01T00:00:00Z","2026-01-02T00:00:00Z")";
  // The env map is given as B then A and still matches the sample, since maps are written in key
  // order.
  EXPECT_EQ(rewritten<McpServerSummary>("[" + values + "]"), summary_json);
  // Cutting at the last comma drops just the updated_at value, as that string has no comma in it.
  const std::string fewer = values.substr(0, values.rfind(','));
  // The length error is placed at the closing bracket, column 218, once the reader finds no 25th
  // value.
  EXPECT_EQ(rewritten<McpServerSummary>("[" + fewer + "]"),
            "error: invalid length 24, expected struct McpServerSummary with 25 elements at line 1 column 218");
  // Too many values is a different error from too few: all 25 are read, then the extra 1 at column
  // 242 counts as trailing characters.
  EXPECT_EQ(rewritten<McpServerSummary>("[" + values + ",1]"), "error: trailing characters at line 1 column 242");
}

TEST(McpServerList, OneBadServerFailsTheWholeList) {
  // An empty list is valid, and the unknown key beside it is dropped.
  EXPECT_EQ(rewritten<McpServerListResponse>(R"({"servers":[],"next":"x"})"), R"({"servers":[]})");
  EXPECT_EQ(rewritten<McpServerListResponse>(R"({"servers":[)" + summary_json + "," + summary_json + "]}"),
            R"({"servers":[)" + summary_json + "," + summary_json + "]}");
  // Only the second server is damaged, so the case shows that a good one before it does not rescue
  // the list.
  const std::string bad = replaced(summary_json, R"("name":"files",)", "");
  // The first 29 characters end just after the field name and the "a" of "at". The column is left
  // out because it depends on the length of both servers.
  EXPECT_EQ(rewritten<McpServerListResponse>(R"({"servers":[)" + summary_json + "," + bad + "]}").substr(0, 29),
            "error: missing field `name` a");
  // An absent list and a null one are both errors, with different texts; neither is taken as
  // empty.
  EXPECT_EQ(rewritten<McpServerListResponse>("{}"), "error: missing field `servers` at line 1 column 2");
  EXPECT_EQ(rewritten<McpServerListResponse>(R"({"servers":null})"),
            "error: invalid type: null, expected a sequence at line 1 column 15");
}

// Of the twenty fields only transport is required, and it is taken as free text: "x" passes. Null
// stands for unset and stays distinct from given but empty or zero values, so an empty args list,
// enabled false and a timeout of 0 are written as they came.
TEST(McpServerUpsertRequest, EveryKeyIsSentUnsetOnesAsNullMapsInKeyOrder) {
  // The array form needs exactly twenty values. With 19 the error names the record and its size,
  // while 21 gives the general "expected fewer elements in array". These texts differ from those
  // of the direct reader, which reports surplus values as trailing characters.
  const Case cases[] = {
      {R"({"transport":"x"})",
       R"({"name":null,"transport":"x","command":null,"args":null,"cwd":null,"env":null,"secret_env":null,)"
       R"("url":null,"headers":null,"secret_headers":null,"bearer_token":null,"oauth_client_id":null,)"
       R"("oauth_client_secret":null,"enabled":null,"enabled_tools":null,"disabled_tools":null,)"
       R"("startup_timeout_secs":null,"tool_timeout_secs":null,"max_output_bytes":null,"approval_mode":null})"},
      // camelCase keys are not the record's: the secret map is sent as null.
      {R"({"transport":"stdio","secretEnv":{"K":"v"},"bearerToken":"t","env":{"B":"2","A":"1"},"args":[],)"
       R"("tool_timeout_secs":0,"enabled":false,"secret_headers":{"Authorization":"Bearer x"}})",
       R"({"name":null,"transport":"stdio","command":null,"args":[],"cwd":null,"env":{"A":"1","B":"2"},)"
       R"("secret_env":null,"url":null,"headers":null,"secret_headers":{"Authorization":"Bearer x"},)"
       R"("bearer_token":null,"oauth_client_id":null,"oauth_client_secret":null,"enabled":false,)"
       R"("enabled_tools":null,"disabled_tools":null,"startup_timeout_secs":null,"tool_timeout_secs":0,)"
       R"("max_output_bytes":null,"approval_mode":null})"},
      {R"(["n","t","c",["a"],"/w",{"E":"1"},{"S":"2"},"u",{"H":"3"},{"SH":"4"},"b","ci","cs",true,["t1"],[],1,2,3,"ask"])",
       R"({"name":"n","transport":"t","command":"c","args":["a"],"cwd":"/w","env":{"E":"1"},"secret_env":{"S":"2"},)"
       R"("url":"u","headers":{"H":"3"},"secret_headers":{"SH":"4"},"bearer_token":"b","oauth_client_id":"ci",)"
       R"("oauth_client_secret":"cs","enabled":true,"enabled_tools":["t1"],"disabled_tools":[],)"
       R"("startup_timeout_secs":1,"tool_timeout_secs":2,"max_output_bytes":3,"approval_mode":"ask"})"},
      {R"({"name":"files"})", "error: missing field `transport`"},
      {R"({"transport":"x","tool_timeout_secs":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"transport":"x","tool_timeout_secs":2.5})", "error: invalid type: floating point `2.5`, expected u64"},
      {R"({"transport":null})", "error: invalid type: null, expected a string"},
      {R"(["n","t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 19, expected struct McpServerUpsertRequest with 20 elements"},
      {R"(["n","t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 21, expected fewer elements in array"},
      {R"("stdio")", "error: invalid type: string \"stdio\", expected struct McpServerUpsertRequest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten_argument<McpServerUpsertRequest>(c.given), c.written) << c.given;
  }
}

// The count and the error are independent of ok: a failed result may still carry a count and
// tools, and nothing is worked out from the length of the tools list.
TEST(McpServerTestResult, AbsentCountAndErrorAreWrittenAsNull) {
  // Positions point into the nested part where reading failed: the too large count at its last
  // digit, column 34, and the tool without read_only at that tool's closing brace, column 65, not
  // at the end of the whole result.
  const Case cases[] = {
      {R"({"auth_required":false,"tools":[],"ok":true})",
       R"({"ok":true,"tool_count":null,"tools":[],"error":null,"auth_required":false})"},
      {R"({"ok":false,"tool_count":1,"tools":[)" + tool_json + R"(],"error":"401","auth_required":true,"x":0})",
       R"({"ok":false,"tool_count":1,"tools":[)" + tool_json + R"(],"error":"401","auth_required":true})"},
      {R"({"ok":true,"tool_count":4294967296,"tools":[],"auth_required":false})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {R"({"ok":true,"tools":[{"name":"n","raw_name":"r","description":"d"}],"auth_required":false})",
       "error: missing field `read_only` at line 1 column 65"},
      {R"({"ok":true,"tools":[]})", "error: missing field `auth_required` at line 1 column 22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten<McpServerTestResult>(c.given), c.written) << c.given;
  }
}

// Flow states are tagged by "status" and cancel outcomes by "outcome", unlike the server status,
// which uses "state". Using the wrong tag key counts as a missing field.
TEST(McpOAuthRecords, FlowStatesCancelOutcomesAndTheStartReply) {
  // Variant names are case-sensitive, so "Pending" is refused. Only a failed flow has an error,
  // and there it is required and must be a string; one sent along with "pending" is dropped.
  const Case flows[] = {
      {R"({"status":"pending","error":"x"})", R"({"status":"pending"})"},
      {R"({"flow_id":"f","status":"completed"})", R"({"status":"completed"})"},
      {R"({"error":"access_denied","status":"failed","at":1})", R"({"status":"failed","error":"access_denied"})"},
      {R"({"status":"failed"})", "error: missing field `error`"},
      {R"({"status":"failed","error":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"status":"Pending"})",
       "error: unknown variant `Pending`, expected one of `pending`, `completed`, `failed` at line 1 column 19"},
      {R"({"state":"pending"})", "error: missing field `status` at line 1 column 19"},
  };
  for (const Case& c : flows) {
    EXPECT_EQ(rewritten<McpOAuthFlowStatusDto>(c.given), c.written) << c.given;
  }
  // The accepted spelling is "canceled" with one l. With just two variants the error reads
  // "expected A or B" in place of "expected one of".
  const Case outcomes[] = {
      {R"({"outcome":"canceled"})", R"({"outcome":"canceled"})"},
      {R"({"flow_id":"f","outcome":"already_authorized"})", R"({"outcome":"already_authorized"})"},
      {R"({"outcome":"cancelled"})",
       "error: unknown variant `cancelled`, expected `canceled` or `already_authorized` at line 1 column 22"},
  };
  for (const Case& c : outcomes) {
    EXPECT_EQ(rewritten<McpOAuthCancelOutcomeDto>(c.given), c.written) << c.given;
  }
  // Reading leaves the address as it was sent, upper-case scheme and host included; the lower-case
  // form in the command tests is made later, for the browser.
  EXPECT_EQ(rewritten<McpOAuthStartResponse>(R"({"authorize_url":"HTTPS://A.example/x","expires":1,"flow_id":"F"})"),
            R"({"flow_id":"F","authorize_url":"HTTPS://A.example/x"})");
  EXPECT_EQ(rewritten<McpOAuthStartResponse>(R"({"flow_id":"F"})"),
            "error: missing field `authorize_url` at line 1 column 15");
}

// The reply's content is ignored, but it must still be blank or exactly one well-formed JSON
// value.
TEST(McpDeleteReply, AnyOneValueOrNothingIsNull) {
  // An empty or blank body is not JSON in itself, yet it is accepted here, so a delete answered
  // without a body succeeds.
  for (const std::string_view body : {"", " \r\n", "null", "{}", R"({"deleted":true})", "true", "[1]", "\"x\" "}) {
    EXPECT_EQ(rewritten<McpDeleteReply>(body), "null") << body;
  }
  // These are a word that is no JSON, two values in a row, an unclosed object and a value followed
  // by more text.
  for (const std::string_view body : {"nope", "{}{}", "{", "null x"}) {
    // Only the "error: " prefix, seven characters, is compared, so the wording of the parser's
    // message is left open.
    EXPECT_EQ(rewritten<McpDeleteReply>(body).substr(0, 7), "error: ") << body;
  }
}

}  // namespace
}  // namespace tarvik::desktop::console::mcp::test
