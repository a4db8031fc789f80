// list_meetings against the peers: cards and no rows when the session or
// Calendar is not usable, the rows of a connected Calendar with their
// captures and the ad-hoc recordings, and the syncs behind a listing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/meetings/screen/listing_fixture.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using test::MeetingsListing;
using testing::HasSubstr;
using Phase = MeetingCapturePhase;

// An id that belongs to no calendar event, so a capture stored under it makes a row of its own.
constexpr std::string_view ad_hoc_id = "local-meeting-20250101100000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455";

TEST_F(MeetingsListing, SignedOutGetsTheSignInCardWithoutAnyCall) {
  // The fixture has already stored a session with desk-token, so it is the refresher's verdict,
  // and not a missing session, that makes this listing signed out.
  refreshes = std::make_shared<test::ScriptedRefreshes>(std::vector<test::Outcome>{test::Outcome::SignedOut{}});
  state.install_auth_refresher(refreshes);
  // With a capture on disk, the empty list below shows that the row was withheld, not that there
  // was nothing to show.
  write_capture("cap-1", ad_hoc_id);
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->meetings.empty());
  EXPECT_EQ(listed->calendar_access.action_kind, MeetingCalendarAccessActionKind::sign_in);
  // The exact text can be expected because the listing takes its time from the fixture's fixed
  // `now`.
  EXPECT_EQ(listed->updated_at, "2025-01-01T12:00:00+00:00");
  EXPECT_TRUE(control_plane.requests().empty());
  EXPECT_TRUE(calendar.requests().empty());
}

TEST_F(MeetingsListing, ADisconnectedCalendarHidesLocalRecordingsAndStartsNoSync) {
  // "needs_reauth" gives the Reconnect label, where "disconnected" gives Connect Google Calendar
  // in a later test.
  control_plane.on("GET", std::string(test::status_path), test::reply_json(200, test::google_status("needs_reauth")));
  write_capture("cap-1", ad_hoc_id);
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->meetings.empty());
  EXPECT_EQ(listed->calendar_access.label, "Reconnect Google Calendar");
  EXPECT_TRUE(calendar.requests().empty());
  EXPECT_TRUE(control_plane_requests("POST", test::notification_sync_path).empty());
  // The status alone decides: no Calendar token is asked for once it says the calendar is not
  // usable.
  EXPECT_EQ(control_plane_requests("GET", test::token_path).size(), 0u);
}

TEST_F(MeetingsListing, ConnectedRowsCarryTheirCapturesThenTheAdHocRecordings) {
  const std::string paused_id = meeting_id_for_provider_event_id("ev-1");
  set_active(status_of("cap-active", paused_id, Phase::paused, std::nullopt));
  write_capture("cap-ad-hoc", ad_hoc_id);
  // Of these four events two give rows: the one without an id and the one whose start cannot be
  // parsed are dropped, while the repeated ev-1 keeps a row of its own. With the ad-hoc recording
  // that makes 3 meetings.
  serve_events(R"([
      {"id":"ev-1","summary":"Planning","start":{"dateTime":"2025-01-01T11:30:00Z"},"end":{"dateTime":"2025-01-01T12:30:00Z"}},
      {"summary":"no id","start":{"dateTime":"2025-01-01T11:00:00Z"}},
      {"id":"ev-1","summary":"Planning again","start":{"dateTime":"2025-01-01T11:30:00Z"}},
      {"id":"ev-2","start":{"dateTime":"not a time"}}])");
  test_support::LogCapture logs("info");
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->meetings.size(), 3u);
  EXPECT_EQ(listed->meetings[0].id, paused_id);
  EXPECT_EQ(listed->meetings[0].recording_state, MeetingRecordingState::paused);
  ASSERT_TRUE(listed->meetings[0].capture);
  EXPECT_EQ(listed->meetings[0].capture->capture_id, "cap-active");
  EXPECT_EQ(listed->meetings[1].title, "Planning again");
  EXPECT_FALSE(listed->meetings[1].capture);  // a capture goes to the first row of its id only
  EXPECT_EQ(listed->meetings[2].id, ad_hoc_id);
  EXPECT_EQ(listed->meetings[2].recording_state, MeetingRecordingState::ended);
  EXPECT_EQ(json::to_string(listed->calendar_access),
            R"({"status":"connected","label":"Calendar connected","detail":"Google Calendar sync is active for )"
            R"(ada@example.com.","action_label":null,"action_kind":null})");
  EXPECT_EQ(listed->updated_at, "2025-01-01T12:00:00+00:00");
  // Requests are looked up by path without the query, so the product parameter is checked on the
  // target.
  const auto token_requests = control_plane_requests("GET", test::token_path);
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].target, "/v1/connectors/google/access-token?product=calendar");
  // Two tokens are in play: Google gets the cal-token that the control plane handed out, and the
  // control plane itself gets desk-token, as checked on the sync below.
  EXPECT_EQ(calendar.requests().at(0).header("Authorization"), "Bearer cal-token");
  const auto completed = logs.with("Meetings list load completed");
  ASSERT_EQ(completed.size(), 1u);
  // calendar_event_count is what Google sent, dropped events included; meeting_count is the rows
  // answered, the ad-hoc one included.
  EXPECT_THAT(completed[0], HasSubstr("calendar_event_count=4 meeting_count=3 capture_status_count=1 "
                                      "ad_hoc_capture_status_count=1 google_connections_status_ms="));

  // The notification sync reports the rows in order.
  ASSERT_TRUE(control_plane.wait_for_requests(3, std::chrono::seconds(5)));
  // The listing does not wait for its sync, so the request is polled for. A count of three
  // requests alone would not tell which paths they went to.
  ASSERT_TRUE(test_support::eventually([&] { return !control_plane_requests("POST", test::notification_sync_path).empty(); }));
  const auto sync = control_plane_requests("POST", test::notification_sync_path).at(0);
  EXPECT_EQ(sync.header("Authorization"), "Bearer desk-token");
  auto body = json::parse(sync.body).value();
  const auto& facts = body.find("meetings")->as_array();
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[2].find("meeting_id")->as_string(), ad_hoc_id);
}

// A long listing (its leftovers destroyed on a thread of their own) keeps
// its rows in event order, the capture on its event's row, and reports
// every row to the notification sync in that order.
// Long enough to be read in parts: event 1000 is event 300's meeting again,
// in a later part, and its capture goes to the first.
TEST_F(MeetingsListing, ALongListingKeepsItsRowsAndFactsInOrder) {
  constexpr int events = 1200;
  std::string items = "[";
  for (int i = 0; i < events; ++i) {
    if (i > 0) items += ',';
    // Titles are numbered by position and ids are not: event 1000 has the id ev-300 and the title
    // "Sync 1000". The title can therefore prove the order even where two rows share an id.
    items += R"({"id":"ev-)" + std::to_string(i == 1000 ? 300 : i) + R"(","summary":"Sync )" + std::to_string(i) +
             R"(","start":{"dateTime":"2025-01-01T11:30:00Z"}})";
  }
  serve_events(items + "]");
  write_capture("cap-700", meeting_id_for_provider_event_id("ev-700"));
  write_capture("cap-300", meeting_id_for_provider_event_id("ev-300"));
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  // The repeated meeting is not merged: 1200 events give 1200 rows.
  ASSERT_EQ(listed->meetings.size(), static_cast<std::size_t>(events));
  for (int i = 0; i < events; ++i) {
    EXPECT_EQ(listed->meetings[i].title, "Sync " + std::to_string(i));
    // True at 300 and false at 1000, though both rows have the same meeting id.
    EXPECT_EQ(listed->meetings[i].capture.has_value(), i == 700 || i == 300) << i;
  }
  ASSERT_TRUE(test_support::eventually([&] { return !control_plane_requests("POST", test::notification_sync_path).empty(); }));
  const auto body = json::parse(control_plane_requests("POST", test::notification_sync_path).at(0).body).value();
  const auto& facts = body.find("meetings")->as_array();
  ASSERT_EQ(facts.size(), static_cast<std::size_t>(events));
  for (int i = 0; i < events; ++i)
    EXPECT_EQ(facts[i].find("meeting_id")->as_string(), listed->meetings[i].id) << i;
  // find gives a null pointer for an absent key: the row with a completed capture reports no
  // notes_phase at all, rather than a null one.
  EXPECT_EQ(facts[700].find("notes_phase"), nullptr);
}

// Joined as plain text without JSON escaping, so the arguments must hold no quotes or backslashes.
// `start` need not be a time: "not a time" makes an event that gives no row.
std::string event(std::string_view id, std::string_view summary, std::string_view start = "2025-01-01T11:30:00Z") {
  return std::string(R"({"id":")") + std::string(id) + R"(","summary":")" + std::string(summary) +
         R"(","start":{"dateTime":")" + std::string(start) + R"("}})";
}

// Each page's events (a list's items without its brackets), linked by the
// page tokens "p1", "p2"...; `on_page` is told of each page asked for and
// says whether it is served (else 503 "busy").
void serve_pages(test_support::HttpPeer& calendar, std::vector<std::string> pages,
                 std::function<bool(std::size_t)> on_page = {}) {
  calendar.on("GET", std::string(google_calendar_events_path),
              [pages = std::move(pages), on_page = std::move(on_page)](const test::PeerRequest& request) {
                const std::size_t at = request.target.find("pageToken=p");
                // "pageToken=p" is 11 characters long, so for "pageToken=p2" the number is read
                // from the "2" on, and stoul stops at whatever follows the digits. A request
                // without a token is for page 0.
                const std::size_t page = at == std::string::npos ? 0 : std::stoul(request.target.substr(at + 11));
                // The hook runs before the page is answered. As the token for page 2 comes in page
                // 1's body, a hook called with 2 knows that pages 0 and 1 have been read.
                if (on_page && !on_page(page)) return test::reply_text(503, "busy");
                std::string body = R"({"items":[)" + pages.at(page) + "]";
                // Of three pages, page 0 links to p1 and page 1 to p2; the last has no
                // nextPageToken, which ends the paging.
                if (page + 1 < pages.size()) body += R"(,"nextPageToken":"p)" + std::to_string(page + 1) + '"';
                return test::reply_json(200, body + "}");
              });
}

std::string meeting_of(std::string_view event_id) { return meeting_id_for_provider_event_id(event_id); }

// Whichever page an event is on, a capture goes to the first event of its
// meeting (one giving no row included); the scan's statuses are kept in the
// registry, and the same events on one page answer the same text.
TEST_F(MeetingsListing, ACaptureGoesToTheFirstEventOfItsMeetingAcrossPages) {
  write_capture("cap-disk", meeting_of("ev-disk"));
  write_capture("cap-no-row", meeting_of("ev-no-row"));
  // This meeting has a status in the registry and another capture on disk. The registry's has to
  // win, so cap-registry-disk must not turn up in the rows.
  set_completed(status_of("cap-registry", meeting_of("ev-registry"), Phase::idle,
                          write_capture("cap-registry-disk", meeting_of("ev-registry"))));
  // Nine events over three pages. ev-disk is on all of them, ev-registry on the last two, and
  // ev-no-row comes first with an unreadable start and later with a good one.
  const std::vector<std::string> pages = {
      event("ev-1", "One") + "," + event("ev-no-row", "No row", "not a time") + "," + event("ev-disk", "Disk first"),
      event("ev-disk", "Disk again") + "," + event("ev-registry", "Registry first") + "," + event("ev-2", "Two"),
      event("ev-registry", "Registry again") + "," + event("ev-no-row", "Row later") + "," +
          event("ev-disk", "Disk last")};
  serve_pages(calendar, pages);
  test_support::LogCapture logs("info");
  auto paged = list();
  ASSERT_TRUE(paged) << paged.error().message;

  // Eight rows, since the first ev-no-row gives none. "Row later" has no capture, because
  // cap-no-row already went to that dropped event. An empty id stands for no capture.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"One", ""},          {"Disk first", "cap-disk"}, {"Disk again", ""}, {"Registry first", "cap-registry"},
      {"Two", ""},          {"Registry again", ""},     {"Row later", ""},  {"Disk last", ""}};
  ASSERT_EQ(paged->meetings.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& [title, capture_id] = expected[i];
    const Meeting& row = paged->meetings[i];
    EXPECT_EQ(row.title, title);
    EXPECT_EQ(row.capture ? row.capture->capture_id : "", capture_id) << title;
    if (row.capture) {
      EXPECT_EQ(row.recording_state, MeetingRecordingState::ended) << title;
    }
  }
  EXPECT_EQ(completed_entry(meeting_of("ev-disk")).value().capture_id, "cap-disk");
  // Kept in the registry too, although no row shows it.
  EXPECT_EQ(completed_entry(meeting_of("ev-no-row")).value().capture_id, "cap-no-row");
  EXPECT_EQ(completed_entry(meeting_of("ev-registry")).value().capture_id, "cap-registry");
  EXPECT_THAT(logs.with("Meetings list load completed").at(0),
              HasSubstr("calendar_event_count=9 meeting_count=8 capture_status_count=3 "));

  // This listing starts with the registry that the first one filled, and still has to print the
  // same text, updated_at included, as `now` does not move.
  serve_events("[" + pages[0] + "," + pages[1] + "," + pages[2] + "]");
  auto whole = list();
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(json::to_string(*whole), json::to_string(*paged));
}

// Pages read while a long scan still runs wait for it and are completed
// side by side once it is in: each row keeps its capture, in event order,
// and the answer is the text of the same events on one page.
TEST_F(MeetingsListing, PagesReadBeforeALongScanAreCompletedWithTheirCaptures) {
  constexpr int page_count = 6;
  constexpr int events_a_page = 20;
  // These 300 captures are there to make the scan long. Their meetings have no event in the
  // answer, and the exact row count below shows that they get no rows either.
  for (int i = 0; i < 300; ++i) write_capture("other-" + std::to_string(i), meeting_of("gone-" + std::to_string(i)));
  std::vector<std::string> pages;
  for (int page = 0; page < page_count; ++page) {
    std::string events;
    for (int i = 0; i < events_a_page; ++i) {
      const std::string id = "ev-" + std::to_string(page) + "-" + std::to_string(i);
      // Events 0, 4, 8, 12 and 16 of a page have a capture: five a page, 30 in all.
      if (i % 4 == 0) write_capture("cap-" + id, meeting_of(id));
      events += (i > 0 ? "," : "") + event(id, "Sync " + id);
    }
    pages.push_back(std::move(events));
  }
  serve_pages(calendar, pages);
  auto paged = list();
  ASSERT_TRUE(paged) << paged.error().message;
  ASSERT_EQ(paged->meetings.size(), static_cast<std::size_t>(page_count * events_a_page));
  for (int page = 0; page < page_count; ++page)
    for (int i = 0; i < events_a_page; ++i) {
      const std::string id = "ev-" + std::to_string(page) + "-" + std::to_string(i);
      // Rows follow page order and then event order: page 2, event 5 is row 2 * 20 + 5 = 45.
      const Meeting& row = paged->meetings[static_cast<std::size_t>(page * events_a_page + i)];
      EXPECT_EQ(row.title, "Sync " + id);
      EXPECT_EQ(row.capture ? row.capture->capture_id : "", i % 4 == 0 ? "cap-" + id : "") << id;
    }

  std::string all;
  // Every page has events, so `all` is empty only before the first one and no stray comma gets in.
  for (const std::string& page : pages) all += (all.empty() ? "" : ",") + page;
  serve_events("[" + all + "]");
  auto whole = list();
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(json::to_string(*whole), json::to_string(*paged));
}

// The active capture, read at the end, wins over the completed status a
// page gave its meeting's first event, from the registry or the disk; the
// disk's is not kept in the registry then.
TEST_F(MeetingsListing, TheActiveCaptureWinsOverTheCompletedStatusAPageTook) {
  // In the first round the completed status is in the registry as well as on disk, in the second
  // on disk only.
  for (const bool in_registry : {true, false}) {
    SCOPED_TRACE(in_registry ? "registry" : "disk");
    // Clears what the round before left, its active capture above all, so that the second round
    // meets only its own.
    forget_captures();
    const std::string event_id = in_registry ? "ev-live-registry" : "ev-live-disk";
    const std::string meeting_id = meeting_of(event_id);
    const auto output = write_capture(event_id + "-done", meeting_id);
    if (in_registry) set_completed(status_of("cap-done", meeting_id, Phase::idle, output));
    set_active(status_of("cap-live", meeting_id, Phase::paused, std::nullopt));
    // The live meeting is on the second page, twice. The rows are Zero, Live and Live again, and
    // only Live may take the capture.
    serve_pages(calendar, {event("ev-0", "Zero"), event(event_id, "Live") + "," + event(event_id, "Live again")});
    auto listed = list();
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->meetings.size(), 3u);
    ASSERT_TRUE(listed->meetings[1].capture);
    EXPECT_EQ(listed->meetings[1].capture->capture_id, "cap-live");
    EXPECT_EQ(listed->meetings[1].recording_state, MeetingRecordingState::paused);
    EXPECT_FALSE(listed->meetings[2].capture);
    const auto kept = completed_entry(meeting_id);
    // The registry's completed status outlives the active one that hid it. From the disk nothing
    // is stored, so the lookup stays empty.
    EXPECT_EQ(kept ? kept->capture_id : "", in_registry ? "cap-done" : "");
  }
}

// A status the registry learns while the pages come in wins over the one
// the disk gave, and stays the registry's.
TEST_F(MeetingsListing, AStatusTheRegistryLearnsDuringTheFetchWinsOverTheDisks) {
  const std::string meeting_id = meeting_of("ev-x");
  // Both statuses point at the same capture on disk, but under different ids, which is how the
  // checks below tell which source won.
  const MeetingCaptureStatus learnt =
      status_of("cap-registry", meeting_id, Phase::idle, write_capture("cap-disk", meeting_id));
  serve_pages(calendar, {event("ev-x", "X"), event("ev-1", "One"), event("ev-2", "Two")}, [&](std::size_t page) {
    // By the time page 2 is asked for, page 0 with ev-x has already been delivered, so the status
    // arrives after its event did.
    if (page == 2) set_completed(learnt);
    return true;
  });
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->meetings.size(), 3u);
  ASSERT_TRUE(listed->meetings[0].capture);
  EXPECT_EQ(listed->meetings[0].capture->capture_id, "cap-registry");
  EXPECT_EQ(completed_entry(meeting_id).value().capture_id, "cap-registry");
}

// A failure while the pages come in ends the listing with its own text and
// stage, though the earlier pages took their captures: a later page that
// fails, and a registry that became unusable (last: it stays so).
TEST_F(MeetingsListing, AFailureWhileThePagesComeInEndsTheListingAtItsStage) {
  const std::string meeting_id = meeting_of("ev-disk");
  write_capture("cap-disk", meeting_id);
  const std::vector<std::string> pages = {event("ev-disk", "Disk"), event("ev-1", "One"), event("ev-2", "Two")};
  const auto list_at = [&] {
    // Called directly and not through list(), because this form's error also carries the stage.
    return list_meetings_for_state_at(state, pipeline, now, default_meetings_list_settings());
  };

  // Page 0 is served and page 1 is not, so the failure comes after an event with a capture was
  // delivered.
  serve_pages(calendar, pages, [](std::size_t page) { return page != 1; });
  auto failed_page = list_at();
  ASSERT_FALSE(failed_page);
  EXPECT_EQ(failed_page.error().message, "Google Calendar list failed (503 Service Unavailable): busy");
  EXPECT_EQ(failed_page.error().stage, MeetingsLoadStage::google_calendar_events);
  EXPECT_FALSE(completed_entry(meeting_id));  // nothing kept from a failed listing

  serve_pages(calendar, pages, [&](std::size_t page) {
    // The poisoning happens between two pages. The lock is held by a temporary that is gone at the
    // end of the statement, so the listing does not block on it but gets the error when it next
    // locks the registry.
    if (page == 1) pipeline.registry.lock().value().poison();
    return true;
  });
  auto unusable_registry = list_at();
  ASSERT_FALSE(unusable_registry);
  EXPECT_EQ(unusable_registry.error().message, "failed to lock meeting capture state");
  // The pages themselves were all served, so the stage is that of the captures and not of the
  // calendar events.
  EXPECT_EQ(unusable_registry.error().stage, MeetingsLoadStage::local_capture_artifacts);
}

TEST_F(MeetingsListing, ATokenFailureReloadsTheStatusAndADisconnectedCalendarWins) {
  std::atomic<int> status_loads{0};
  control_plane.on("GET", std::string(test::status_path), [&](const test::PeerRequest&) {
    // fetch_add gives the count before the addition: the first load sees 0 and answers
    // "connected", the next one "disconnected".
    return test::reply_json(200, test::google_status(status_loads.fetch_add(1) == 0 ? "connected" : "disconnected"));
  });
  control_plane.on("GET", std::string(test::token_path), test::reply_text(500, "token store down"));
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->calendar_access.label, "Connect Google Calendar");
  // One load at the start and one after the token failed. The token itself is not asked for again.
  EXPECT_EQ(status_loads.load(), 2);
  EXPECT_EQ(control_plane_requests("GET", test::token_path).size(), 1u);
  EXPECT_TRUE(calendar.requests().empty());

  // Still connected: the token failure is the answer.
  control_plane.on("GET", std::string(test::status_path), test::reply_json(200, test::google_status("connected")));
  auto rejected = list();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message,
            "control-plane load Google connector access token failed (500 Internal Server Error): token store down");
}

TEST_F(MeetingsListing, ACalendarFailureRejectsAndHidesLocalRecordings) {
  // A local recording exists, yet the listing fails as a whole instead of falling back to the
  // local rows.
  write_capture("cap-1", ad_hoc_id);
  calendar.on("GET", std::string(google_calendar_events_path), test::reply_text(503, "busy"));
  test_support::LogCapture logs("warn");
  auto listed = list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "Google Calendar list failed (503 Service Unavailable): busy");
  EXPECT_THAT(logs.with("Meetings load failure").at(0),
              HasSubstr("failure_class=calendar_unavailable phase=google_calendar_events http_status=503 "
                        "mapped_to_response=false user_action=show_load_error"));
  // A failed listing has no rows to report, so it starts no notification sync.
  EXPECT_TRUE(control_plane_requests("POST", test::notification_sync_path).empty());
}

TEST_F(MeetingsListing, BeforeTheControlPlaneIsKnownASignedInListingRejects) {
  // A second state that is never given a control plane URL. It has a session and the working
  // refresher, so the sign-in card is ruled out and the missing URL is what rejects.
  AppState starting{workspace, DesktopDistribution::employee};
  EXPECT_TRUE(starting.store_auth_session({.access_token = "desk-token"}));
  starting.install_auth_refresher(refreshes);
  auto listed = list_meetings_for_state(starting, pipeline, now, default_meetings_list_settings());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "Control plane is still starting up. Please wait...");
}

TEST_F(MeetingsListing, TwoListingsAtOnceStartOneSyncOfEachKind) {
  write_capture("cap-1", ad_hoc_id);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> syncs{0};
  control_plane.on("POST", std::string(test::notification_sync_path), [&](const test::PeerRequest&) {
    syncs.fetch_add(1);
    std::unique_lock lock(mutex);
    // Holds the reply back, which keeps the first sync in flight while the other listing reaches
    // its own. The time limit keeps the handler from hanging when the test ends early.
    released.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    return test::reply_json(200, R"({"accepted_count":1,"suppressed_count":0,"skipped_count":0})");
  });
  test_support::LogCapture logs("debug");
  auto first = std::async(std::launch::async, [&] { return list(); });
  auto second = std::async(std::launch::async, [&] { return list(); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // Both listings have returned while the sync is still waiting for its reply, so neither waited
  // for it.
  EXPECT_TRUE(pipeline.notification_sync_in_flight.load());
  EXPECT_EQ(logs.with("meeting notification sync already in flight; skipping duplicate sync").size(), 1u);
  {
    // Changed under the mutex, so the handler cannot miss the wake-up between testing `release`
    // and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Also needed before the test returns: the handler refers to the mutex, the flag and the counter
  // declared here.
  ASSERT_TRUE(test_support::eventually([&] { return !pipeline.notification_sync_in_flight.load(); }));
  EXPECT_EQ(syncs.load(), 1);
}

TEST_F(MeetingsListing, AFailedSyncIsLoggedAndReleasesItsFlag) {
  write_capture("cap-1", ad_hoc_id);
  control_plane.on("POST", std::string(test::notification_sync_path), test::reply_text(500, "feed down"));
  test_support::LogCapture logs("warn");
  // The listing succeeds all the same: a failed sync shows in the log only.
  ASSERT_TRUE(list());
  ASSERT_TRUE(test_support::eventually(
      [&] { return !logs.with("meeting notification sync failed after meeting projection").empty(); }));
  EXPECT_THAT(logs.with("meeting notification sync failed after meeting projection")[0],
              HasSubstr("control-plane sync meeting notifications failed (500 Internal Server Error): feed down"));
  // The flag has to be down before the next listing, which would otherwise skip its sync as a
  // duplicate and leave the count below at 1.
  ASSERT_TRUE(test_support::eventually([&] { return !pipeline.notification_sync_in_flight.load(); }));
  ASSERT_TRUE(list());
  EXPECT_TRUE(test_support::eventually([&] { return control_plane_requests("POST", test::notification_sync_path).size() == 2; }));
}

TEST_F(MeetingsListing, ListingsTakeTheCalendarConnectionAgainUntilTheShutDown) {
  serve_events(R"([{"id":"ev-1","summary":"Planning","start":{"dateTime":"2025-01-01T11:30:00Z"}}])");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(list()->meetings.size(), 1u);
  // Lets the syncs of the first two listings finish before the pipeline is shut down.
  ASSERT_TRUE(test_support::eventually([&] { return !pipeline.notification_sync_in_flight.load(); }));
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  // A listing still works after the shutdown; it only has to open a connection of its own.
  ASSERT_EQ(list()->meetings.size(), 1u);
  const auto requests = calendar.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The client's port tells connections apart: the same port means that the second listing reused
  // the first one's connection, and the new port below that the kept one was not used after the
  // shutdown.
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_NE(requests[2].remote_port, requests[0].remote_port);
}

TEST_F(MeetingsListing, ThroughTheRouterAListingAnswersJson) {
  const CommandReply reply = call("list_meetings");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_THAT(reply.json, HasSubstr(R"({"meetings":[],"calendar_access":{"status":"connected")"));
  // The router's listing runs on the real clock and the machine's zone, so only the form of the
  // time is matched. MatchesRegex takes in the whole text, which makes updated_at the last key.
  EXPECT_THAT(reply.json, testing::MatchesRegex(R"(.*"updated_at":"[0-9T:.-]+[+-][0-9][0-9]:[0-9][0-9]"\}$)"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
