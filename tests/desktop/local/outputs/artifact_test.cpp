// The artifact records and commands: every `Artifact` written with its
// fifteen keys (absent optionals as null), closed enumerations and open
// targets, the positional forms, the thumbnail request sent as its record,
// and the two commands' wire, replies and failure texts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/local/outputs/artifact_commands.h"
#include "desktop/local/outputs/artifact_records.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"
#include "support/record_text.h"

namespace tarvik::desktop::local::outputs::test {
namespace {

using test_support::round_trip;
using test_support::reads;
using test_support::replaced;

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

// Reads JSON texts into the artifact and thumbnail records and writes them back, then runs the two
// artifact commands through a router against an HTTP peer. Most refusals are made by replacing one
// fragment of a shared valid text, so that a failure points to that one change. The command tests
// give the same texts to the peer as replies and compare what the caller gets. The fragments must
// match these constants character by character, so the two have to be changed together.
const std::string full_artifact_json =
    R"({"id":"a1","run_id":"r1","session_id":"s1","source_id":"src1","output_type":"document",)"
    R"("display_group":"docs","role":"export","label":"Q3 report","payload":"{\"pages\":3}",)"
    R"("primary_uri":"gs://bucket/q3.pdf","open_target":{"kind":"chat_editor_document","session_id":"s1",)"
    R"("document_id":"d1","timeline_item_id":"t1"},"producer":"assistant","status":"ready",)"
    R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})";

// Holds the ten required keys. The five left out are run_id, session_id, source_id, primary_uri
// and open_target.
const std::string bare_artifact_json =
    R"({"id":"a2","output_type":"image","display_group":"images","role":"asset","label":"L","payload":"",)"
    R"("producer":"p","status":"s","created_at":"c","updated_at":"u"})";

// The same record as it is written: all keys in the fixed order, with null for the five that were
// absent.
const std::string bare_artifact_written =
    R"({"id":"a2","run_id":null,"session_id":null,"source_id":null,"output_type":"image","display_group":"images",)"
    R"("role":"asset","label":"L","payload":"","primary_uri":null,"open_target":null,"producer":"p","status":"s",)"
    R"("created_at":"c","updated_at":"u"})";

TEST(ArtifactRecords, AllFifteenKeysAreWrittenAbsentOnesAsNull) {
  // The text has its keys in written order, so reading and writing must give back the identical
  // string.
  EXPECT_EQ(round_trip<Artifact>(full_artifact_json), full_artifact_json);
  EXPECT_EQ(round_trip<Artifact>(bare_artifact_json), bare_artifact_written);
  // Explicit nulls read the same as absent keys, so the written form is stable when read again.
  EXPECT_EQ(round_trip<Artifact>(bare_artifact_written), bare_artifact_written);
  // Unknown keys before and after a known one are skipped, whatever their value.
  const std::string noisy = replaced(bare_artifact_json, R"("id":"a2")", R"("tags":["x"],"id":"a2","extra":{})");
  EXPECT_EQ(round_trip<Artifact>(noisy), bare_artifact_written);
}

TEST(ArtifactRecords, OpenTargetsKeepTheirKindAndFieldsOnly) {
  // The kind comes last here and is still found; on writing it is moved to the front, and the
  // unknown "note" is dropped.
  const std::string uri_target = replaced(bare_artifact_json, R"("producer")",
                                          R"("open_target":{"uri":"https://x/y","note":1,"kind":"uri"},"producer")");
  EXPECT_EQ(round_trip<Artifact>(uri_target), replaced(bare_artifact_written, R"("open_target":null)",
                                                       R"("open_target":{"kind":"uri","uri":"https://x/y"})"));
  // The positional form: the tag, then the variant's fields in order.
  const std::string positional =
      replaced(bare_artifact_json, R"("producer")", R"("open_target":["chat_editor_document","s","d","t"],"producer")");
  EXPECT_EQ(round_trip<Artifact>(positional),
            replaced(bare_artifact_written, R"("open_target":null)",
                     R"("open_target":{"kind":"chat_editor_document","session_id":"s","document_id":"d",)"
                     R"("timeline_item_id":"t"})"));
  // Each target breaks one rule: no kind, an unknown kind, a missing uri, a uri given twice, a
  // missing timeline_item_id, and a string in place of an object or array. A bad target fails the
  // whole artifact instead of being read as null.
  for (const std::string_view target :
       {R"({"uri":"x"})", R"({"kind":"file","uri":"x"})", R"({"kind":"uri"})", R"({"kind":"uri","uri":"x","uri":"y"})",
        R"({"kind":"chat_editor_document","session_id":"s","document_id":"d"})", R"("uri")"})
    EXPECT_FALSE(reads<Artifact>(
        replaced(bare_artifact_json, R"("producer")", R"("open_target":)" + std::string(target) + R"(,"producer")")))
        << target;
}

TEST(ArtifactRecords, ClosedEnumerationsAStringPayloadAndRequiredKeys) {
  // The quotes in the search text matter: they keep it from matching the output_type "image",
  // which has no final s.
  for (const std::string_view group : {"images", "videos", "docs", "spreadsheets", "presentations", "applications"})
    EXPECT_TRUE(reads<Artifact>(replaced(bare_artifact_json, R"("images")", "\"" + std::string(group) + "\"")));
  for (const std::string_view role : {"editable_source", "export", "asset"})
    EXPECT_TRUE(reads<Artifact>(replaced(bare_artifact_json, R"("asset")", "\"" + std::string(role) + "\"")));
  // The payload is text even when it holds JSON, so an object or a number is refused. "export_"
  // shows that a role must match in full, and the doubled id that a repeated key is an error and
  // not a case of the last one winning.
  const std::string refused[] = {
      replaced(bare_artifact_json, R"("images")", R"("audio")"),
      replaced(bare_artifact_json, R"("asset")", R"("export_")"),
      replaced(bare_artifact_json, R"("payload":"")", R"("payload":{"a":1})"),
      replaced(bare_artifact_json, R"("payload":"")", R"("payload":3)"),
      replaced(bare_artifact_json, R"("label":"L")", R"("label":null)"),
      replaced(bare_artifact_json, R"("status":"s",)", ""),
      replaced(bare_artifact_json, R"("id":"a2")", R"("id":"a2","id":"a3")"),
  };
  for (const std::string& artifact : refused) EXPECT_FALSE(reads<Artifact>(artifact)) << artifact;
}

TEST(ArtifactRecords, ThePositionalFormHasFifteenValues) {
  // The values follow the written key order, and the optional ones need an explicit null to hold
  // their place. The shorter array below lacks the final updated_at and is refused, so nothing is
  // filled in at the end.
  const std::string positional = R"(["a2",null,null,null,"image","images","asset","L","",null,null,"p","s","c","u"])";
  EXPECT_EQ(round_trip<Artifact>(positional), bare_artifact_written);
  EXPECT_FALSE(reads<Artifact>(R"(["a2",null,null,null,"image","images","asset","L","",null,null,"p","s","c"])"));
}

TEST(ThumbnailRecords, TheRequestIsItsFiveKeysAndTheReplyItsThumbnail) {
  // Checks the form and not the meaning: a data_url that is none, an empty title and a negative
  // revision all pass. The keys are reordered on writing and "x" is dropped.
  EXPECT_EQ(
      round_trip<PersistArtifactThumbnailRequest>(
          R"({"data_url":"not a data url","renderer":"r","title":"","source_revision":-4,"source_id":"s","x":1})"),
      R"({"source_id":"s","source_revision":-4,"title":"","renderer":"r","data_url":"not a data url"})");
  // The largest signed 64-bit value must come through digit for digit, which it would not if it
  // passed through a double.
  EXPECT_EQ(round_trip<PersistArtifactThumbnailRequest>(R"(["s",9223372036854775807,"t","r","d"])"),
            R"({"source_id":"s","source_revision":9223372036854775807,"title":"t","renderer":"r","data_url":"d"})");
  // The revision must be a whole number in range: a fraction, a quoted number, null and
  // 9223372036854775808, one above the maximum, are refused. So are a missing revision and an
  // array of four values.
  for (const std::string_view refused :
       {R"({"source_id":"s","source_revision":1.5,"title":"t","renderer":"r","data_url":"d"})",
        R"({"source_id":"s","source_revision":"1","title":"t","renderer":"r","data_url":"d"})",
        R"({"source_id":"s","source_revision":null,"title":"t","renderer":"r","data_url":"d"})",
        R"({"source_id":"s","source_revision":9223372036854775808,"title":"t","renderer":"r","data_url":"d"})",
        R"({"source_id":"s","title":"t","renderer":"r","data_url":"d"})", R"(["s",1,"t","r"])"})
    EXPECT_FALSE(reads<PersistArtifactThumbnailRequest>(std::string(refused))) << refused;

  // A thumbnail without a version gets version 1, and the key beside it is dropped.
  EXPECT_EQ(
      round_trip<PersistArtifactThumbnailResponse>(R"({"other":1,"thumbnail":{"status":"pending","renderer":"r"}})"),
      R"({"thumbnail":{"version":1,"status":"pending","renderer":"r"}})");
  // The outer array holds the reply's one field and the inner one the thumbnail's. The null in
  // third place leaves no key behind, unlike an artifact's absent fields, which are written as
  // null.
  EXPECT_EQ(round_trip<PersistArtifactThumbnailResponse>(R"([[2,"ready",null,3,"r"]])"),
            R"({"thumbnail":{"version":2,"status":"ready","source_revision":3,"renderer":"r"}})");
  EXPECT_FALSE(reads<PersistArtifactThumbnailResponse>(R"({"thumb":{}})"));
}

using test_support::args;

// Failures reach the caller as JSON strings, so an expected message has to be quoted and escaped
// the same way before it is compared.
std::string as_json(std::string_view text) { return json::to_string(std::string(text)); }

// Adds nothing to the base fixture, which supplies the peer and the router; the class gives these
// tests their own group name.
class Artifacts : public test_support::ControlPlaneFamilyTest {};

TEST_F(Artifacts, TheTableOnTheWire) {
  // The thumbnail's body is the record inside "request", without that wrapper, written in record
  // order and without the unknown "x". The slash in source_id needs no escaping because it travels
  // in the body.
  const test_support::RowSample samples[] = {
      {"list_artifacts", R"({"limit":0})"},
      {"persist_artifact_thumbnail",
       R"({"request":{"title":"T","source_id":"s/1","source_revision":-1,"renderer":"r","data_url":"data:,","x":[]}})",
       R"({"source_id":"s/1","source_revision":-1,"title":"T","renderer":"r","data_url":"data:,"})"},
  };
  test_support::expect_table_on_the_wire(
      peer_, artifact_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
}

TEST_F(Artifacts, EveryCallWaitsThirtySeconds) {
  for (const ControlPlaneCommand& command : artifact_table()) EXPECT_EQ(command.row.timeout, 30s) << command.row.name;
}

TEST_F(Artifacts, TheListIsHandedOnInOrderAsItsRecords) {
  // The blanks around the list are accepted but do not reach the caller, since the reply is
  // written anew from the records. The bare artifact is put first to show that the order is kept.
  peer_.on("GET", "/v1/artifacts", reply_json(200, " [" + bare_artifact_json + "," + full_artifact_json + "]\n"));
  const CommandReply listed = call("list_artifacts");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, "[" + bare_artifact_written + "," + full_artifact_json + "]");
  EXPECT_EQ(peer_.requests().back().target, "/v1/artifacts");

  peer_.on("GET", "/v1/artifacts", reply_json(200, "[]"));
  EXPECT_EQ(call("list_artifacts", R"({"limit":null})").json, "[]");
  EXPECT_EQ(call("list_artifacts", R"({"limit":7})").json, "[]");
  // The query is added to the target only when a limit is given. The peer still answers from the
  // route registered without a query.
  EXPECT_EQ(peer_.requests().back().target, "/v1/artifacts?limit=7");
}

TEST_F(Artifacts, TheThumbnailReplyIsItsThumbnailAlone) {
  // A 201 counts as success like a 200. "stored" is dropped, and the missing version is filled in
  // as 1.
  peer_.on("POST", "/v1/artifacts/thumbnail",
           reply_json(201, R"({"thumbnail":{"renderer":"r","status":"ready","generated_at":"g"},"stored":true})"));
  const CommandReply stored = call(
      "persist_artifact_thumbnail",
      R"({"request":{"source_id":"s","source_revision":2,"title":"t","renderer":"r","data_url":"data:image/png;base64,"}})");
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.json, R"({"thumbnail":{"version":1,"status":"ready","renderer":"r","generated_at":"g"}})");
}

TEST_F(Artifacts, FailuresCarryTheLabel) {
  const std::string request =
      R"({"request":{"source_id":"s","source_revision":2,"title":"t","renderer":"r","data_url":"d"}})";
  // Each row gives the command, its arguments, the route, the peer's reply and the expected
  // message. The body is quoted as received, so " boom " leaves two spaces after the colon and an
  // empty body leaves the message ending in a space. A 204 is a failure here, because a list has
  // to be read from the reply, and one bad artifact after a good one fails the whole list.
  const test_support::FailureCase cases[] = {
      {"list_artifacts", "{}", "GET", "/v1/artifacts", reply_text(500, " boom "),
       "control-plane list artifacts failed (500 Internal Server Error):  boom "},
      {"list_artifacts", "{}", "GET", "/v1/artifacts", reply_status(204),
       "invalid control-plane JSON for list artifacts: error decoding response body"},
      {"list_artifacts", "{}", "GET", "/v1/artifacts",
       reply_json(200, "[" + full_artifact_json + "," + replaced(bare_artifact_json, "images", "audio") + "]"),
       "invalid control-plane JSON for list artifacts: error decoding response body"},
      {"list_artifacts", "{}", "GET", "/v1/artifacts",
       reply_json(200, "[" + replaced(bare_artifact_json, R"("payload":"")", R"("payload":{})") + "]"),
       "invalid control-plane JSON for list artifacts: error decoding response body"},
      {"persist_artifact_thumbnail", request, "POST", "/v1/artifacts/thumbnail",
       reply_json(200, R"({"status":"ready"})"),
       "invalid control-plane JSON for persist artifact thumbnail: error decoding response body"},
      {"persist_artifact_thumbnail", request, "POST", "/v1/artifacts/thumbnail", reply_text(413, ""),
       "control-plane persist artifact thumbnail failed (413 Payload Too Large): "},
  };
  expect_failures(cases);
}

TEST_F(Artifacts, BadArgumentsAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(call("persist_artifact_thumbnail").json,
            as_json("invalid args `request` for command `persist_artifact_thumbnail`: command "
                    "persist_artifact_thumbnail missing required key request"));
  for (const std::string_view arguments :
       {R"({"request":{"source_id":"s","source_revision":1.5,"title":"t","renderer":"r","data_url":"d"}})",
        R"({"request":{"source_id":"s","source_revision":"2","title":"t","renderer":"r","data_url":"d"}})",
        R"({"request":["s",1,"t","r"]})"}) {
    const CommandReply reply = call("persist_artifact_thumbnail", arguments);
    EXPECT_FALSE(reply.ok);
    // Compares the start alone, since the rest of the message differs with the fault.
    EXPECT_TRUE(reply.json.starts_with(R"("invalid args `request` for command `persist_artifact_thumbnail`: )"))
        << reply.json;
  }
  // The length error names the record and how many values it expects, so this part of the text is
  // checked separately.
  EXPECT_NE(call("persist_artifact_thumbnail", R"({"request":["s",1,"t","r"]})")
                .json.find("struct PersistArtifactThumbnailRequest with 5 elements"),
            std::string::npos);
  // A limit is a whole number from zero up: negative, fractional and quoted values are refused,
  // and "3" is not converted.
  for (const std::string_view limit : {"-1", "1.5", R"("3")"}) {
    const CommandReply reply = call("list_artifacts", R"({"limit":)" + std::string(limit) + "}");
    EXPECT_TRUE(reply.json.starts_with(R"("invalid args `limit` for command `list_artifacts`: )")) << reply.json;
  }
  // Covers all the calls above: arguments are read in full before a request is made, so not one of
  // them reached the peer.
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::local::outputs::test
