/*
 * Checks how completed meeting notes become a publication record, and when that is refused. A
 * shared set of notes goes through publish into from_completed_notes, which normalizes dates and
 * times, derives source_revision from generated_at and stores a checksum of the content; validate
 * then tests those same rules on a finished record. The expected canonical text and hashes are
 * literals, so a change in key order, escaping or omitted members shows up as a mismatch. The
 * remaining tests cover the size and length limits, the delete record and the canonical date and
 * time texts.
 */
#include "desktop/meetings/records/publication.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using testing::failure;

// Several tests share these notes, so editing them changes the literal canonical text, hash and
// JSON below. The time has an offset and a two-digit fraction, and the summary a tab, quotes and a
// non-ASCII letter, to exercise normalizing and escaping.
MeetingCaptureNotes launch_notes() {
  MeetingCaptureNotes n;
  n.capture_id = "cap-1";
  n.meeting_id = "google-calendar-primary-ZXZ0LTE";
  n.notes_path = "/data/captures/cap-1/meeting_notes.json";
  n.model = "openai/gpt-5-mini";
  n.generated_at = "2024-03-10T17:31:42.25+02:00";
  n.summary = "Line\tone \"quoted\" é";
  n.sections = {{"Key Operational Points", MeetingNotesSectionKind::key_points, {{"Launch", {"moved to May"}}}},
                {"Notes", MeetingNotesSectionKind::general, {{"Plain", {}}}}};
  n.decisions = {"Ship in May"};
  // The last member is the blocker: being present but empty it is published as "", while the
  // absent members before it are left out.
  n.follow_ups = {{"Send plan", "Ana", {}, {}, {}, {}, {}, ""}};
  return n;
}

// The defaults describe a publication that succeeds, so a test passes only what it wants to vary.
// The result is returned unopened so that refusals can be examined too.
Result<MeetingNotesPublicationV1> publish(const MeetingCaptureNotes& notes,
                                          MeetingTranscriptSignal signal = MeetingTranscriptSignal::useful,
                                          std::string title = "Launch review",
                                          std::optional<std::string> ended_at = std::nullopt) {
  // The date is padded with blanks and lacks a leading zero, and the start has an offset, so each
  // successful call also passes through normalization: 10:00 at -05:00 becomes 15:00 at +00:00.
  return MeetingNotesPublicationV1::from_completed_notes("google-calendar-primary-ZXZ0LTE", std::move(title),
                                                         " 2024-3-10 ", "2024-03-10T10:00:00-05:00",
                                                         std::move(ended_at), notes, signal);
}

// Written by hand in canonical form; its SHA-256 was taken with sha256sum.
constexpr std::string_view launch_canonical_text =
    R"({"notes":{"data_telemetry_confidence":[],"decisions":["Ship in May"],"dependencies":[],)"
    R"("engineering_infrastructure_changes":[],"follow_ups":[{"blocker":"","owner":"Ana","task":"Send plan"}],)"
    R"("key_decisions":[],"major_state_changes":[],"open_questions":[],"operational_ambiguities":[],)"
    R"("product_ux_findings":[],"recommended_next_steps":[],"risks":[],"risks_failures":[],"sections":[{"items":)"
    R"([{"children":["moved to May"],"text":"Launch"}],"section_kind":"key_points","title":"Key Operational )"
    R"(Points"},{"items":[{"text":"Plain"}],"title":"Notes"}],"strategic_insights":[],"strategic_signals":[],)"
    R"("summary":"Line\tone \"quoted\" é"},"transcript_signal":"useful","version":1})";
constexpr std::string_view launch_sha256 = "9fd2a4eb22a6f848298e40fdfa4104d5088bb31666f1deb778be4899dbe1fe7e";

TEST(MeetingNotesPublication, IsBuiltFromCompletedNotesInCanonicalForm) {
  const auto p = publish(launch_notes());
  ASSERT_TRUE(p) << p.error().message;
  // The canonical text differs from the record's own JSON below: its keys are sorted at every
  // level, and it holds just the notes, the transcript signal and the version. Sorting makes the
  // checksum independent of the order in which members are declared.
  EXPECT_EQ(*canonical_content_text(*p), launch_canonical_text);
  EXPECT_EQ(p->content_sha256, launch_sha256);
  // The record keeps its declared member order. Its source_revision is generated_at in Unix
  // milliseconds: 17:31:42.25 at +02:00 is 15:31:42.250 UTC, which gives 1710084702250. The
  // capture id, notes path and model of the notes are not carried over.
  EXPECT_EQ(json::to_string(*p),
            R"({"version":1,"meeting_id":"google-calendar-primary-ZXZ0LTE","source_revision":1710084702250,)"
            R"("content_sha256":"9fd2a4eb22a6f848298e40fdfa4104d5088bb31666f1deb778be4899dbe1fe7e",)"
            R"("title":"Launch review","meeting_date":"2024-03-10","started_at":"2024-03-10T15:00:00+00:00",)"
            R"("generated_at":"2024-03-10T15:31:42.250+00:00","transcript_signal":"useful","notes":{)"
            R"("summary":"Line\tone \"quoted\" é","sections":[{"title":"Key Operational Points",)"
            R"("section_kind":"key_points","items":[{"text":"Launch","children":["moved to May"]}]},)"
            R"({"title":"Notes","items":[{"text":"Plain"}]}],"decisions":["Ship in May"],"open_questions":[],)"
            R"("risks":[],"dependencies":[],"recommended_next_steps":[],"strategic_signals":[],)"
            R"("major_state_changes":[],"key_decisions":[],"risks_failures":[],)"
            R"("engineering_infrastructure_changes":[],"product_ux_findings":[],"data_telemetry_confidence":[],)"
            R"("operational_ambiguities":[],"strategic_insights":[],"follow_ups":[{"task":"Send plan",)"
            R"("owner":"Ana","blocker":""}]}})");
}

TEST(MeetingNotesPublication, ChecksumEscapesControlCharactersInLowerCaseHex) {
  MeetingCaptureNotes n = launch_notes();
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, the b
  // would be read as part of \x1f.
  n.summary =
      "a\x1f"
      "b\\c\n";
  n.sections.clear();
  n.follow_ups.clear();
  n.decisions = {"x"};
  const auto p = publish(n);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*canonical_content_text(*p),
            R"({"notes":{"data_telemetry_confidence":[],"decisions":["x"],"dependencies":[],)"
            R"("engineering_infrastructure_changes":[],"follow_ups":[],"key_decisions":[],"major_state_changes":[],)"
            R"("open_questions":[],"operational_ambiguities":[],"product_ux_findings":[],"recommended_next_steps":[],)"
            R"("risks":[],"risks_failures":[],"sections":[],"strategic_insights":[],"strategic_signals":[],)"
            R"("summary":"a\u001fb\\c\n"},"transcript_signal":"useful","version":1})");
  EXPECT_EQ(p->content_sha256, "6b75b8e310a96235f9db2693f2f1e1c093a1a45d1f1bf4dc0495d9f869662b26");
}

TEST(MeetingNotesPublication, ChecksumCoversOnlyTheContent) {
  const auto base = *publish(launch_notes());
  // Neither the title nor the end time belongs to the checksummed content, so changing both must
  // leave the hash as it was.
  const auto retitled =
      *publish(launch_notes(), MeetingTranscriptSignal::useful, "Another title", "2024-03-10T16:00:00Z");
  EXPECT_EQ(retitled.content_sha256, base.content_sha256);
  EXPECT_EQ(retitled.ended_at, "2024-03-10T16:00:00+00:00");
  // An absent end time leaves out the key itself instead of writing null.
  EXPECT_EQ(json::to_string(base).find("ended_at"), std::string::npos);
  EXPECT_NE(json::to_string(retitled).find(R"("ended_at":"2024-03-10T16:00:00+00:00","generated_at")"),
            std::string::npos);

  // Regenerating identical notes later raises source_revision but keeps the hash, so the two
  // together tell a new run from new content.
  MeetingCaptureNotes later = launch_notes();
  later.generated_at = "2024-03-11T08:00:00Z";
  const auto regenerated = *publish(later);
  EXPECT_EQ(regenerated.content_sha256, base.content_sha256);
  EXPECT_EQ(regenerated.source_revision, 1710144000000u);

  // The copy keeps the hash of the old text, so validate must notice the difference by computing
  // the hash again from the edited content.
  auto edited = base;
  edited.notes.follow_ups[0].task = "Send the plan";
  EXPECT_EQ(failure(edited.validate()), "content_sha256 does not match the normalized publication");
  EXPECT_NE(*edited.expected_content_sha256(), base.content_sha256);
}

TEST(MeetingNotesPublication, RefusesNotesThatCannotBePublished) {
  // Every entry here is blank although no list is empty; the summary still has text, so the
  // refusal must come from the missing detail.
  MeetingCaptureNotes blank = launch_notes();
  blank.decisions = {" "};
  blank.sections = {{"Title only", MeetingNotesSectionKind::general, {{"\t", {" "}}}}};
  blank.follow_ups = {testing::task_only("  ")};
  MeetingCaptureNotes no_summary = launch_notes();
  no_summary.summary = " \n";
  const auto with_generated_at = [](const char* at) {
    MeetingCaptureNotes n = launch_notes();
    n.generated_at = at;
    return n;
  };
  struct Case {
    Result<MeetingNotesPublicationV1> result;
    const char* refusal;
  };
  // The blank notes with a sparse signal get the signal message, which shows that the signal is
  // tested before the detail. Around the epoch there are three outcomes: a time before it has its
  // own refusal, exactly zero milliseconds fails the positive revision rule, and one millisecond
  // is the smallest accepted value, checked after the loop.
  const Case cases[] = {
      {publish(blank, MeetingTranscriptSignal::sparse), "only useful completed meeting notes may be published"},
      {publish(launch_notes(), MeetingTranscriptSignal::empty), "only useful completed meeting notes may be published"},
      {publish(blank), "meeting notes do not contain usable detail"},
      {publish(no_summary), "meeting notes do not contain usable detail"},
      {publish(with_generated_at("yesterday")), "generated_at must be RFC3339"},
      {publish(with_generated_at("1969-12-31T23:59:59.999Z")), "generated_at must be after the Unix epoch"},
      {publish(with_generated_at("1970-01-01T00:00:00Z")), "source_revision must be a positive signed 64-bit value"},
      {publish(launch_notes(), MeetingTranscriptSignal::useful, " \u00a0"),
       "title must be non-empty and at most 512 characters"},
      {publish(launch_notes(), MeetingTranscriptSignal::useful, "t", "later"), "ended_at must be RFC3339"},
      {MeetingNotesPublicationV1::from_completed_notes("m", "t", "2024-02-30", "2024-03-10T10:00:00Z", std::nullopt,
                                                       launch_notes(), MeetingTranscriptSignal::useful),
       "meeting_date must use YYYY-MM-DD"},
      {MeetingNotesPublicationV1::from_completed_notes("m", "t", "2024-03-10", "10:00", std::nullopt, launch_notes(),
                                                       MeetingTranscriptSignal::useful),
       "started_at must be RFC3339"},
      {MeetingNotesPublicationV1::from_completed_notes("", "t", "2024-03-10", "2024-03-10T10:00:00Z", std::nullopt,
                                                       launch_notes(), MeetingTranscriptSignal::useful),
       "meeting_id must be non-empty and at most 512 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.result), c.refusal);
  EXPECT_EQ(publish(with_generated_at("1970-01-01T00:00:00.001Z"))->source_revision, 1u);
}

TEST(MeetingNotesPublication, TitlesAndIdsCountCharactersNotBytes) {
  std::string title;
  // Each é takes two bytes in UTF-8, so this title has 512 characters but 1024 bytes and would
  // fail a limit counted in bytes.
  for (int i = 0; i < 512; ++i) title += "é";
  EXPECT_EQ(failure(publish(launch_notes(), MeetingTranscriptSignal::useful, title)), "ok");
  EXPECT_EQ(failure(publish(launch_notes(), MeetingTranscriptSignal::useful, title + "x")),
            "title must be non-empty and at most 512 characters");
  // The limit applies to the text as given, blanks included.
  EXPECT_EQ(failure(publish(launch_notes(), MeetingTranscriptSignal::useful, " " + title)),
            "title must be non-empty and at most 512 characters");
  // Unlike the meeting date, the title is not trimmed; its blanks are stored as given.
  EXPECT_EQ(publish(launch_notes(), MeetingTranscriptSignal::useful, " Launch ")->title, " Launch ");
}

TEST(MeetingNotesPublication, IsLimitedTo96KiBOfCompactJson) {
  MeetingCaptureNotes notes = launch_notes();
  notes.summary = "x";
  // The size is measured with a one-byte summary. Replacing that byte with max_publication_bytes -
  // base + 1 bytes gives base - 1 + max_publication_bytes - base + 1, which is exactly the limit.
  // This works because x needs no escaping and the checksum has a fixed length, so nothing else in
  // the JSON grows.
  const std::size_t base = json::to_string(*publish(notes)).size();
  notes.summary = std::string(max_publication_bytes - base + 1, 'x');
  const auto largest = publish(notes);
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(json::to_string(*largest).size(), max_publication_bytes);
  // One more byte crosses the limit, so the limit itself is still allowed.
  notes.summary.push_back('x');
  EXPECT_EQ(failure(publish(notes)), "meeting notes publication exceeds 96 KiB");
}

TEST(MeetingNotesPublication, ValidationChecksEveryField) {
  const auto valid = *publish(launch_notes());
  // Each edit works on a fresh copy of the valid record, so changes never add up and a verdict
  // belongs to that single edit.
  const auto changed = [&](auto edit) {
    auto p = valid;
    edit(p);
    return failure(p.validate());
  };
  using P = MeetingNotesPublicationV1;
  EXPECT_EQ(failure(valid.validate()), "ok");
  EXPECT_EQ(changed([](P& p) { p.version = 2; }), "unsupported meeting notes publication version");
  EXPECT_EQ(changed([](P& p) { p.meeting_id = "\t"; }), "meeting_id must be non-empty and at most 512 characters");
  // This is 2^63, one more than the largest signed 64-bit value. It also differs from
  // generated_at, so the range message shows that the range is tested before the equality.
  EXPECT_EQ(changed([](P& p) { p.source_revision = std::uint64_t{1} << 63; }),
            "source_revision must be a positive signed 64-bit value");
  // The value is still in range, so only the comparison with generated_at can refuse it.
  EXPECT_EQ(changed([](P& p) { p.source_revision += 1; }), "source_revision must equal generated_at Unix milliseconds");
  EXPECT_EQ(changed([](P& p) { p.meeting_date = "10.03.2024"; }), "meeting_date must use YYYY-MM-DD");
  EXPECT_EQ(changed([](P& p) { p.started_at = ""; }), "started_at must be RFC3339");
  EXPECT_EQ(changed([](P& p) { p.ended_at = "2024-03-10"; }), "ended_at must be RFC3339");
  EXPECT_EQ(changed([](P& p) { p.generated_at = "2024-03-10"; }), "generated_at must be RFC3339");
  EXPECT_EQ(changed([](P& p) { p.transcript_signal = MeetingTranscriptSignal::sparse; }),
            "only useful completed meeting notes may be published");
  EXPECT_EQ(changed([](P& p) { p.notes.summary = ""; }), "meeting notes do not contain usable detail");
  EXPECT_EQ(changed([](P& p) { p.content_sha256 = std::string(64, '0'); }),
            "content_sha256 does not match the normalized publication");
  // Texts that are readable but not canonical pass: validation only reads them.
  EXPECT_EQ(changed([](P& p) { p.meeting_date = " 2024-3-10"; }), "ok");
  // The offset differs from the stored text but the instant is the same to the millisecond, so
  // source_revision still matches.
  EXPECT_EQ(changed([](P& p) { p.generated_at = "2024-03-10T17:31:42.250+02:00"; }), "ok");
  // Content that is not UTF-8 cannot be checksummed.
  EXPECT_EQ(changed([](P& p) {
              // Only the start of the message is compared: rfind with position 0 can match nowhere
              // but at the front, and returns 0 if the prefix is there.
              p.notes.decisions.push_back("\xff");
            }).rfind("failed to checksum meeting notes publication: ", 0),
            0u);
  // The title lies outside the checksummed content, so the bad byte passes the checksum and is
  // caught only when the whole record is serialized.
  EXPECT_EQ(changed([](P& p) { p.title = "caf\xe9"; }),
            "failed to serialize meeting notes publication: invalid UTF-8 text");
}

TEST(MeetingNotesContent, VisibleDetailCountsAnyListEntry) {
  MeetingNotesContentV1 content;
  content.summary = "Only a summary.";
  EXPECT_FALSE(content.has_visible_detail());
  // This check is looser than notes_have_visible_detail: a section with an empty title and no
  // items counts here, as does a follow-up with a blank task, because entries are counted without
  // looking at their texts.
  content.strategic_insights = {{"", MeetingNotesSectionKind::general, {}}};
  EXPECT_TRUE(content.has_visible_detail());
  MeetingNotesContentV1 task;
  task.follow_ups = {testing::task_only(" ")};
  EXPECT_TRUE(task.has_visible_detail());
}

TEST(MeetingNotesDelete, ValidatesVersionAndIdentity) {
  // The upper bound is the signed maximum although the field is unsigned, so the cases can test
  // the limit itself and the value one above it.
  constexpr std::uint64_t max_signed = std::numeric_limits<std::int64_t>::max();
  struct Case {
    MeetingNotesDeleteV1 record;
    const char* verdict;
  };
  const Case cases[] = {
      {{1, "m", 1}, "ok"},
      {{1, "m", max_signed}, "ok"},
      {{1, "m", 0}, "source_revision must be a positive signed 64-bit value"},
      {{1, "m", max_signed + 1}, "source_revision must be a positive signed 64-bit value"},
      {{1, " ", 5}, "meeting_id must be non-empty and at most 512 characters"},
      {{1, std::string(513, 'm'), 5}, "meeting_id must be non-empty and at most 512 characters"},
      {{0, "m", 5}, "unsupported meeting notes publication version"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.record.validate()), c.verdict) << c.record.source_revision;
  EXPECT_EQ(json::to_string(MeetingNotesDeleteV1{1, "m", 5}), R"({"version":1,"meeting_id":"m","source_revision":5})");
}

TEST(CanonicalTexts, DatesAndUtcTimes) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // Surrounding blanks are trimmed and missing zeros filled in. A two-digit year is taken
  // literally as year 24, with no century added. An impossible day, a trailing time and an empty
  // text are all refused.
  const Case dates[] = {
      {"2024-03-07", "2024-03-07"}, {" 2024-3-7\n", "2024-03-07"}, {"24-03-07", "0024-03-07"},
      {"2024-02-30", nullptr},      {"2024-03-07T10:00", nullptr}, {"", nullptr},
  };
  for (const Case& c : dates) {
    const auto r = canonical_date(c.text, "meeting_date");
    EXPECT_EQ(r ? *r : r.error().message, c.canonical ? c.canonical : "meeting_date must use YYYY-MM-DD") << c.text;
  }
  // Times are moved to UTC: 15:31:42 at -00:30 becomes 16:01:42. Lower-case t and z are accepted,
  // but an offset is required. Fractions come out with three, six or nine digits, so .25 becomes
  // .250 and .100 keeps its zeros, while a time without a fraction gets none.
  const Case times[] = {
      {"2024-03-10T17:31:42.25+02:00", "2024-03-10T15:31:42.250+00:00"},
      {" 2024-03-10t15:31:42z ", "2024-03-10T15:31:42+00:00"},
      {"2024-03-10T15:31:42.000001-00:30", "2024-03-10T16:01:42.000001+00:00"},
      {"2024-03-10T15:31:42.123456789Z", "2024-03-10T15:31:42.123456789+00:00"},
      {"2024-03-10T15:31:42.100Z", "2024-03-10T15:31:42.100+00:00"},
      {"2024-03-10", nullptr},
      {"2024-03-10T15:31:42", nullptr},
  };
  for (const Case& c : times) {
    const auto r = canonical_rfc3339(c.text, "started_at");
    EXPECT_EQ(r ? *r : r.error().message, c.canonical ? c.canonical : "started_at must be RFC3339") << c.text;
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
