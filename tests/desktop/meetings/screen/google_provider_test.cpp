// A Google Calendar event as a provider event: a literal move.

#include "desktop/meetings/screen/google_provider.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tarvik::desktop::meetings::screen {
namespace {

// A parse failure is recorded but does not end the test, since gtest's ASSERT_ macros cannot be
// used in a function that returns a value. The caller then runs on with an empty event.
GoogleCalendarEvent event_from(std::string_view text) {
  auto event = json::from_text<GoogleCalendarEvent>(text);
  EXPECT_TRUE(event) << (event ? "" : event.error().message);
  return event ? std::move(*event) : GoogleCalendarEvent{};
}

TEST(ProviderEvent, AnEmptyEventHasNothing) {
  const MeetingProviderEvent provider = provider_event_from_google_event(event_from("{}"));
  // Presence is what counts here: an optional that held an empty string would fail the check too.
  EXPECT_FALSE(provider.id || provider.title || provider.location || provider.hangout_link || provider.updated);
  EXPECT_FALSE(provider.start || provider.end || provider.organizer || provider.conference);
  EXPECT_TRUE(provider.attendees.empty());
}

TEST(ProviderEvent, MovesEveryValueUnchanged) {
  const MeetingProviderEvent p = provider_event_from_google_event(event_from(R"({
      "id":"e1","summary":"   ","location":" Room ","hangoutLink":"https://meet.example/x","htmlLink":"dropped",
      "start":{"dateTime":"2025-03-20T09:00:00+01:00","timeZone":"Europe/Berlin"},"end":{"timeZone":"UTC"},
      "updated":"2025-03-01T00:00:00Z",
      "attendees":[{"email":"a@x","displayName":"A","self":true,"optional":true,"organizer":true,"resource":true,
                    "responseStatus":"accepted"},{"email":"b@x"},{"displayName":"C"}],
      "organizer":{"email":"o@x","displayName":"O","self":true}})"));
  EXPECT_EQ(p.id, "e1");
  // Three spaces stay three spaces. The conversion neither trims text nor turns blank text into an
  // absent value, and the padded location below shows the same.
  EXPECT_EQ(p.title, "   ");
  EXPECT_EQ(p.location, " Room ");
  EXPECT_EQ(p.hangout_link, "https://meet.example/x");
  EXPECT_EQ(p.updated, "2025-03-01T00:00:00Z");
  // Ends the test before the dereferences below, which are undefined on an empty optional.
  ASSERT_TRUE(p.start);
  EXPECT_EQ(p.start->date_time, "2025-03-20T09:00:00+01:00");
  EXPECT_FALSE(p.start->date);
  ASSERT_TRUE(p.end);  // only a zone: present, both fields absent
  EXPECT_FALSE(p.end->date || p.end->date_time);
  ASSERT_EQ(p.attendees.size(), 3u);
  EXPECT_EQ(p.attendees[0].response_status, "accepted");
  // Joined with &&, so a single flag lost on the way fails the line.
  EXPECT_TRUE(p.attendees[0].is_self && p.attendees[0].optional && p.attendees[0].organizer && p.attendees[0].resource);
  EXPECT_EQ(p.attendees[1].email, "b@x");
  EXPECT_FALSE(p.attendees[1].display_name);
  // b@x comes with an email only, so its four flags have to test false without being in the text.
  EXPECT_FALSE(p.attendees[1].is_self || p.attendees[1].optional || p.attendees[1].organizer || p.attendees[1].resource);
  // An attendee with no email is kept, in its place in the list.
  EXPECT_EQ(p.attendees[2].display_name, "C");
  ASSERT_TRUE(p.organizer);
  EXPECT_EQ(p.organizer->email, "o@x");
  EXPECT_EQ(p.organizer->display_name, "O");
  EXPECT_TRUE(p.organizer->is_self);
  EXPECT_FALSE(p.conference);
}

TEST(ProviderEvent, ConferencesKeepTheirEntryPointsAndOptionalSolutionName) {
  const struct {
    const char* data;
    // nullopt covers both a missing conferenceSolution and one without a name; " Zoom " keeps its
    // spaces.
    std::optional<std::string> solution;
    // An empty entry point object counts as well, hence 2 in the last case.
    std::size_t entry_points;
  } cases[] = {
      {R"({})", std::nullopt, 0},
      {R"({"conferenceSolution":{}})", std::nullopt, 0},
      {R"({"conferenceSolution":{"name":" Zoom "}})", " Zoom ", 0},
      {R"({"entryPoints":[{"entryPointType":"video","label":"l","uri":"u"},{}]})", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const MeetingProviderEvent p =
        provider_event_from_google_event(event_from(std::string(R"({"conferenceData":)") + c.data + "}"));
    // Even an empty conferenceData object gives a conference, unlike the event above that has no
    // such key.
    ASSERT_TRUE(p.conference);
    EXPECT_EQ(p.conference->solution_name, c.solution);
    // Guards the indexing below: the one case with entry points has two, so [0] and [1] exist.
    ASSERT_EQ(p.conference->entry_points.size(), c.entry_points);
    if (c.entry_points > 0) {
      EXPECT_EQ(p.conference->entry_points[0].entry_point_type, "video");
      EXPECT_EQ(p.conference->entry_points[0].label, "l");
      EXPECT_EQ(p.conference->entry_points[0].uri, "u");
      EXPECT_FALSE(p.conference->entry_points[1].uri);
    }
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
