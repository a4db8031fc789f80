// The notes file, the published content and the model's answer share their
// seventeen fields; each record writes them under its own rules and reads
// back what it wrote.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/meetings/notes/notes_model_output.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"

namespace tarvik::desktop::meetings::notes {
namespace {

MeetingCaptureNotesSection notes_section(std::string title) {
  return {std::move(title), MeetingNotesSectionKind::general, {{"a", {}}}};
}

MeetingNotesModelSection model_section(std::string title) { return {std::move(title), std::nullopt, {{"a", {}}}}; }

// Every field holds a value named after its key, so that a field left out,
// moved or written under another key shows.
template <class Fields, class MakeSection>
void fill(Fields& f, MakeSection section) {
  f.summary = "summary";
  f.sections = {section("sections")};
  f.decisions = {"decisions"};
  f.open_questions = {"open_questions"};
  f.risks = {"risks"};
  f.dependencies = {"dependencies"};
  f.recommended_next_steps = {"recommended_next_steps"};
  f.strategic_signals = {"strategic_signals"};
  f.major_state_changes = {section("major_state_changes")};
  f.key_decisions = {section("key_decisions")};
  f.risks_failures = {section("risks_failures")};
  f.engineering_infrastructure_changes = {section("engineering_infrastructure_changes")};
  f.product_ux_findings = {section("product_ux_findings")};
  f.data_telemetry_confidence = {section("data_telemetry_confidence")};
  f.operational_ambiguities = {section("operational_ambiguities")};
  f.strategic_insights = {section("strategic_insights")};
  f.follow_ups.resize(1);
  f.follow_ups[0].task = "follow_ups";
}

std::string texts(std::string_view key) { return fmt::format(R"("{0}":["{0}"])", key); }
std::string sections(std::string_view key, std::string_view item) {
  return fmt::format(R"("{0}":[{{"title":"{0}","items":[{1}]}}])", key, item);
}

// The seventeen members as each record writes them when every field is filled.
std::string filled_members(std::string_view item) {
  return fmt::format(R"("summary":"summary",{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},)"
                     R"("follow_ups":[{{"task":"follow_ups"}}])",
                     sections("sections", item), texts("decisions"), texts("open_questions"), texts("risks"),
                     texts("dependencies"), texts("recommended_next_steps"), texts("strategic_signals"),
                     sections("major_state_changes", item), sections("key_decisions", item),
                     sections("risks_failures", item), sections("engineering_infrastructure_changes", item),
                     sections("product_ux_findings", item), sections("data_telemetry_confidence", item),
                     sections("operational_ambiguities", item), sections("strategic_insights", item));
}

constexpr std::string_view identity =
    R"("capture_id":"c","meeting_id":"m","notes_path":"/n","model":"x","generated_at":"g")";
constexpr std::string_view empty_lists =
    R"("sections":[],"decisions":[],"open_questions":[],"risks":[],"dependencies":[],"recommended_next_steps":[],)"
    R"("strategic_signals":[],"major_state_changes":[],"key_decisions":[],"risks_failures":[],)"
    R"("engineering_infrastructure_changes":[],"product_ux_findings":[],"data_telemetry_confidence":[],)"
    R"("operational_ambiguities":[],"strategic_insights":[],"follow_ups":[])";

MeetingCaptureNotes notes_with_identity() {
  MeetingCaptureNotes notes;
  notes.capture_id = "c";
  notes.meeting_id = "m";
  notes.notes_path = "/n";
  notes.model = "x";
  notes.generated_at = "g";
  return notes;
}

struct RoundTrip {
  const char* name;
  std::string written;
  std::string expected;
  bool reads_back;
};

template <class R>
RoundTrip round_trip(const char* name, const R& record, std::string expected) {
  std::string written = json::to_string(record);
  const Result<R> back = json::from_text<R>(written);
  return {name, std::move(written), std::move(expected), back && *back == record};
}

TEST(NotesFields, EachRecordWritesThemUnderItsOwnRulesAndReadsThemBack) {
  MeetingCaptureNotes full_notes = notes_with_identity();
  fill(full_notes, notes_section);
  MeetingCaptureNotes bare_notes = notes_with_identity();
  bare_notes.summary = "s";
  MeetingNotesModelOutput full_answer;
  fill(full_answer, model_section);

  const std::string notes_item = R"({"text":"a"})";
  const std::string model_item = R"({"text":"a","children":[]})";
  const RoundTrip cases[] = {
      round_trip("notes, every field", full_notes, fmt::format("{{{},{}}}", identity, filled_members(notes_item))),
      round_trip("notes, the later lists left out when empty", bare_notes,
                 fmt::format(R"({{{},"summary":"s","sections":[],"decisions":[],"open_questions":[],"follow_ups":[]}})",
                             identity)),
      round_trip("content, every field", MeetingNotesContentV1::from_notes(full_notes),
                 fmt::format("{{{}}}", filled_members(notes_item))),
      round_trip("content, every list written", MeetingNotesContentV1::from_notes(bare_notes),
                 fmt::format(R"({{"summary":"s",{}}})", empty_lists)),
      round_trip("model answer, every field", full_answer, fmt::format("{{{}}}", filled_members(model_item))),
      round_trip("model answer, no summary", MeetingNotesModelOutput{}, fmt::format("{{{}}}", empty_lists)),
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.name;
    EXPECT_TRUE(c.reads_back) << c.name;
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
