/*
 * Converts a fetched Google Calendar event into the provider event by moving its parts across. The
 * event conversion builds times, organizer and conference through small helpers, each of which
 * passes an absent part on as absent, then converts the attendees one by one in their given order.
 * No state is kept between calls.
 */
#include "desktop/meetings/screen/google_provider.h"

#include <utility>

namespace tarvik::desktop::meetings::screen {

namespace {

std::optional<MeetingProviderEventTime> provider_time(std::optional<GoogleCalendarEventTime> time) {
  // An absent time stays distinct from a present one whose fields are both empty.
  if (!time) return std::nullopt;
  return MeetingProviderEventTime{.date = std::move(time->date), .date_time = std::move(time->date_time)};
}

std::optional<MeetingProviderPerson> provider_person(std::optional<GoogleCalendarPerson> person) {
  if (!person) return std::nullopt;
  // An organizer without the self flag becomes is_self = false, while an absent organizer stays
  // absent.
  return MeetingProviderPerson{.email = std::move(person->email),
                               .display_name = std::move(person->display_name),
                               .is_self = person->is_self.value_or(false)};
}

// A result means only that conference data was present: data with no solution and two entry points
// still gives a conference, with two entry points and solution_name left at its default.
std::optional<MeetingProviderConference> provider_conference(std::optional<GoogleCalendarConferenceData> data) {
  if (!data) return std::nullopt;
  MeetingProviderConference conference;
  if (data->conference_solution) conference.solution_name = std::move(data->conference_solution->name);
  for (GoogleCalendarEntryPoint& point : data->entry_points)
    conference.entry_points.push_back({.entry_point_type = std::move(point.entry_point_type),
                                       .label = std::move(point.label),
                                       .uri = std::move(point.uri)});
  return conference;
}

}  // namespace

MeetingProviderAttendee provider_attendee_from_google_attendee(GoogleCalendarAttendee&& attendee) {
  return {.email = std::move(attendee.email),
          .display_name = std::move(attendee.display_name),
          .response_status = std::move(attendee.response_status),
          .is_self = attendee.is_self.value_or(false),
          .optional = attendee.optional.value_or(false),
          .organizer = attendee.organizer.value_or(false),
          .resource = attendee.resource.value_or(false)};
}

MeetingProviderEvent provider_event_from_google_event(GoogleCalendarEvent&& event) {
  // Moving from an optional leaves it engaged, so event.start must not be tested or read after
  // this.
  MeetingProviderEvent provider{.id = std::move(event.id),
                                .title = std::move(event.summary),
                                .location = std::move(event.location),
                                .hangout_link = std::move(event.hangout_link),
                                .updated = std::move(event.updated),
                                .start = provider_time(std::move(event.start)),
                                .end = provider_time(std::move(event.end)),
                                .attendees = {},
                                .organizer = provider_person(std::move(event.organizer)),
                                .conference = provider_conference(std::move(event.conference_data))};
  // The initializer above leaves event.attendees alone, so its size still holds here: three
  // attendees reserve room for three.
  provider.attendees.reserve(event.attendees.size());
  for (GoogleCalendarAttendee& attendee : event.attendees)
    provider.attendees.push_back(provider_attendee_from_google_attendee(std::move(attendee)));
  return provider;
}

}  // namespace tarvik::desktop::meetings
