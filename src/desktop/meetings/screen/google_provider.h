#pragma once
// A Google Calendar event as the calendar-neutral provider event that
// meeting_from_provider_event projects: a literal field-for-field move.
// "htmlLink" and the times' "timeZone" are dropped; nothing is trimmed,
// parsed or defaulted (an absent guest flag reads as false).

#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/screen/google_calendar.h"

namespace tarvik::desktop::meetings::screen {

// The Google record is left moved-from: a page's events are converted in
// their places, one by one.
MeetingProviderAttendee provider_attendee_from_google_attendee(GoogleCalendarAttendee&& attendee);
MeetingProviderEvent provider_event_from_google_event(GoogleCalendarEvent&& event);

}  // namespace tarvik::desktop::meetings
