// The Calendar events client against a TLS peer playing Google's API host.

#include "desktop/meetings/screen/google_calendar.h"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <map>
#include <string>

#include "desktop/connectors/shared/http_seams.h"
#include "platform/whatwg_url.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::PeerTls;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_text;

// A function that returns a value can't use ASSERT, so an unknown name is recorded as a failure
// and the test goes on in UTC.
TimeZone zone(std::string_view name) {
  auto found = TimeZone::named(name);
  EXPECT_TRUE(found) << name;
  return found.value_or(TimeZone::utc());
}

// Unparsable text fails the test in the same way and yields a default Timestamp.
Timestamp instant(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Timestamp());
}

// Gives the decoded pairs in the order they were sent, so a test can check order as well as
// content. A target without a question mark gives no pairs.
platform::HttpPairs query_of(const PeerRequest& request) {
  const std::size_t mark = request.target.find('?');
  if (mark == std::string::npos) return {};
  return platform::whatwg::form_urldecode(std::string_view(request.target).substr(mark + 1));
}

// Sends the client's requests for Google's host on port 443 to the local peer, whose certificate
// authority the seam supplies. The clock is fixed, so the time window in the query can be written
// out in the tests.
class GoogleCalendarFetch : public ::testing::Test {
 protected:
  MeetingsLoadResult<std::vector<GoogleCalendarEvent>> fetch() {
    return fetch_calendar_events_from_url(google_calendar_events_url(), "google-token", now_);
  }
  // Serves the pages in order, by the page token each request carries.
  void serve_pages(std::map<std::string, Reply> by_token) {
    // The handler keeps its own copy of the pages, because it answers requests after serve_pages
    // has returned.
    peer_.on("GET", std::string(google_calendar_events_path), [by_token](const PeerRequest& request) {
      // The first request carries no pageToken, so this made-up key stands for it in the map.
      std::string token = "<first>";
      for (const auto& [key, value] : query_of(request))
        if (key == "pageToken") token = value;
      auto found = by_token.find(token);
      // A token that the test didn't foresee gets a 404 naming it, which makes the fetch fail
      // visibly instead of ending the paging.
      return found == by_token.end() ? reply_text(404, "no page " + token) : found->second;
    });
  }

  // Ten in the morning in Berlin, before summer time begins, hence the +01:00 offsets in the
  // expected query.
  LocalNow now_{instant("2025-03-20T10:00:00+01:00"), zone("Europe/Berlin")};
  HttpPeer peer_{PeerTls{{std::string(google_calendar_host)}}};
  // Declared after peer_, whose certificate path and route it needs. Being destroyed first, it
  // also lets go of the route before the peer stops.
  connectors::ScopedConnectorHttpSeam seam_{{peer_.ca_bundle_path(), {peer_.route(std::string(google_calendar_host), 443)}}};
};

TEST_F(GoogleCalendarFetch, SendsTheQueryInOrderWithTheBearer) {
  serve_pages({{"<first>", reply_json(200, R"({"items":[{"id":"a"}]})")}});
  auto events = fetch();
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 1u);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, google_calendar_events_path);
  EXPECT_EQ(requests[0].header("Host"), google_calendar_host);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer google-token");
  // The pairs are compared in order. From 20 March the window runs from midnight 14 days earlier,
  // 6 March, to midnight two days later, 22 March, which takes in all of tomorrow.
  const platform::HttpPairs expected{
      {"timeMin", "2025-03-06T00:00:00+01:00"}, {"timeMax", "2025-03-22T00:00:00+01:00"},
      {"singleEvents", "true"},                 {"orderBy", "startTime"},
      {"showDeleted", "false"},                 {"maxResults", "100"},
      {"fields", std::string(google_calendar_fields)},
  };
  EXPECT_EQ(query_of(requests[0]), expected);
  // The comparison above uses the same constant on both sides and would miss a change to it. The
  // length makes an edit of the field list show up here.
  EXPECT_EQ(google_calendar_fields.size(), 269u);
}

TEST_F(GoogleCalendarFetch, PagesUntilATokenIsBlankAndSendsTokensBackAsReceived) {
  // The token " p2 " must go back with its spaces, or the peer has no page for it. The last token
  // is a space and a no-break space: it counts as blank and ends the paging, though it isn't
  // empty.
  serve_pages({
      {"<first>", reply_json(200, R"({"items":[{"id":"a"},{"id":"b"}],"nextPageToken":" p2 "})")},
      {" p2 ", reply_json(200, R"({"nextPageToken":"p3"})")},  // no items, paging goes on
      {"p3", reply_json(200, R"({"items":[{"id":"c"}],"nextPageToken":" \u00a0"})")},
  });
  auto events = fetch();
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].id, "a");
  EXPECT_EQ((*events)[2].id, "c");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first request has the seven fixed parameters and no token. Later ones add pageToken at the
  // end, which is why back() finds it.
  EXPECT_EQ(query_of(requests[0]).size(), 7u);
  EXPECT_EQ(query_of(requests[1]).back(), (std::pair<std::string, std::string>("pageToken", " p2 ")));
  EXPECT_EQ(query_of(requests[2]).back(), (std::pair<std::string, std::string>("pageToken", "p3")));
}

// A token shown as the page's first or last member is taken without reading
// the page; wherever else it is, or whatever the events hold, the page's
// reading decides, so the next page asked for is always the one the
// codec's token names.
TEST_F(GoogleCalendarFetch, AsksForThePageTheTopLevelTokenNamesWhateverTheEventsHold) {
  // The next member is the token that the second request must carry, or nullopt when there must be
  // no second request. The value "evil" marks text that merely looks like the page's token; if it
  // were taken, the peer would answer 404 and the fetch would fail.
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> next;
  } cases[] = {
      {"last member", R"({"items":[{"id":"a"}],"nextPageToken":"p2"})", "p2"},
      {"first member", R"({"nextPageToken":"p2","items":[{"id":"a"}]})", "p2"},
      {"alone", R"({"nextPageToken":"p2"})", "p2"},
      {"spaced out", "\r\n{ \"items\" : [ ] ,\n\t\"nextPageToken\" :\n \"p2\" \n}\n", "p2"},
      {"between two members", R"({"items":[],"nextPageToken":"p2","kind":"calendar#events"})", "p2"},
      {"an event's member of that name last", R"({"items":[{"id":"a","nextPageToken":"evil"}]})", std::nullopt},
      {"an event's member of that name and the page's first",
       R"({"nextPageToken":"p2","items":[{"id":"a","nextPageToken":"evil"}]})", "p2"},
      {"an event's member of that name and the page's last",
       R"({"items":[{"id":"a","nextPageToken":"evil"}],"nextPageToken":"p2"})", "p2"},
      {"an event's text ending like a last member", R"({"items":[{"summary":"\",\"nextPageToken\":\"evil\"}"}]})",
       std::nullopt},
      {"the last member's text ending like one", R"({"items":[],"kind":"x\",\"nextPageToken\":\"evil"})",
       std::nullopt},
      {"the first member's text starting like one", R"({"kind":"\"nextPageToken\":\"evil\",","items":[]})",
       std::nullopt},
      {"an escape in the token", R"({"items":[],"nextPageToken":"p\/2"})", "p/2"},
      {"a token beyond ASCII", R"({"nextPageToken":"pÃ©2","items":[]})", "pÃ©" "2"},
      {"an escaped key", R"({"items":[],"nextPage\u0054oken":"p2"})", "p2"},
      {"a null token", R"({"nextPageToken":null,"items":[]})", std::nullopt},
      {"an empty token", R"({"nextPageToken":"","items":[{"id":"a"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the table against the codec first, so a wrong expectation in a case is told apart
    // from a wrong choice by the fetch.
    const auto read = json::from_text<GoogleCalendarEventsResponse>(c.body);
    ASSERT_TRUE(read) << read.error().message;
    // An empty token counts as none, just as a null or absent one does.
    const std::optional<std::string> codec_token =
        read->next_page_token && !read->next_page_token->empty() ? read->next_page_token : std::nullopt;
    ASSERT_EQ(codec_token, c.next);
    // The peer keeps the requests of earlier cases, so the ones made by this case are counted from
    // here.
    const std::size_t earlier = peer_.requests().size();
    std::map<std::string, Reply> pages{{"<first>", reply_json(200, c.body)}};
    // This page has no token, so a case with a next page takes exactly two requests.
    if (c.next) pages.emplace(*c.next, reply_json(200, R"({"items":[]})"));
    serve_pages(std::move(pages));
    auto events = fetch();
    ASSERT_TRUE(events) << events.error().message;
    const auto requests = peer_.requests();
    // Also catches a request too many: a token taken from an event's text would raise the count
    // even if its page were ignored.
    ASSERT_EQ(requests.size() - earlier, c.next ? 2u : 1u);
    if (c.next) {
      EXPECT_EQ(query_of(requests.back()).back(), (std::pair<std::string, std::string>("pageToken", *c.next)));
    }
  }
}

TEST_F(GoogleCalendarFetch, AFailedPageDiscardsEveryEarlierPage) {
  serve_pages({
      {"<first>", reply_json(200, R"({"items":[{"id":"a"}],"nextPageToken":"p2"})")},
      {"p2", reply_json(200, R"({"items":[{"id":"b"}],"nextPageToken":"p3"})")},
      {"p3", reply_text(502, "gateway down")},
  });
  // Two pages were readable by the time the third failed, yet the result is the error alone, with
  // no partial list.
  auto events = fetch();
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message, "Google Calendar list failed (502 Bad Gateway): gateway down");
  EXPECT_EQ(events.error().failure_kind, MeetingsLoadFailureKind::calendar_unavailable);
  // Three requests show that the failure came from the third page and not from an earlier one, and
  // that the 502 wasn't tried again.
  EXPECT_EQ(peer_.requests().size(), 3u);
}

// A page's token is read before its events, and the next page asked for
// meanwhile: the failure is still the first page's in order that failed.
TEST_F(GoogleCalendarFetch, AnUnreadablePageFailsTheFetchBeforeALaterPagesFailure) {
  // In the first case the second page has a readable token but a numeric id, so the third page can
  // be asked for and fails with 502; the second page's error must still be the one reported. The
  // last case is the counterpart: with a readable second page, the third page's failure comes
  // through.
  const struct {
    const char* name;
    Reply second;
    Reply third;
    std::string message_start;
  } cases[] = {
      {"events unreadable, token read", reply_json(200, R"({"items":[{"id":7}],"nextPageToken":"p3"})"),
       reply_text(502, "gateway down"), "invalid Google Calendar response: "},
      {"token unreadable", reply_json(200, R"({"items":[],"nextPageToken":"p3"} x)"), reply_text(502, "gateway down"),
       "invalid Google Calendar response: "},
      {"a later page unreadable", reply_json(200, R"({"items":[{"id":"b"}],"nextPageToken":"p3"})"),
       reply_json(200, R"({"items":[{"summary":false}]})"), "invalid Google Calendar response: "},
      {"a later page failed", reply_json(200, R"({"items":[{"id":"b"}],"nextPageToken":"p3"})"),
       reply_text(502, "gateway down"), "Google Calendar list failed (502 Bad Gateway): gateway down"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_pages({
        {"<first>", reply_json(200, R"({"items":[{"id":"a"}],"nextPageToken":"p2"})")},
        {"p2", std::move(c.second)},
        {"p3", std::move(c.third)},
    });
    auto events = fetch();
    ASSERT_FALSE(events);
    // Only the start is compared, because the rest of an invalid response's message is the codec's
    // own wording.
    EXPECT_TRUE(events.error().message.starts_with(c.message_start)) << events.error().message;
    EXPECT_EQ(events.error().stage, MeetingsLoadStage::google_calendar_events);
  }
}

// A page is read on the pool while its token alone is read: a later page
// unreadable even for its token still fails after the earlier page's reading.
TEST_F(GoogleCalendarFetch, AnEarlierPagesFailureComesBeforeALaterPageUnreadableForItsToken) {
  // Kept in a variable because the expected message is worked out below by reading the same text
  // with the codec. That tells the second page's error from the third's, which starts with the
  // same words.
  const std::string unreadable_events = R"({"items":[{"id":7}],"nextPageToken":"p3"})";
  serve_pages({
      {"<first>", reply_json(200, R"({"items":[{"id":"a"}],"nextPageToken":"p2"})")},
      {"p2", reply_json(200, unreadable_events)},
      {"p3", reply_json(200, R"({"items":[],"nextPageToken":"p4"} x)")},
  });
  auto events = fetch();
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message,
            "invalid Google Calendar response: " +
                json::from_text<GoogleCalendarEventsResponse>(unreadable_events).error().message);
  // The third page was requested although the second can't be read, and its own token p4 was never
  // followed.
  EXPECT_EQ(peer_.requests().size(), 3u);
}

TEST_F(GoogleCalendarFetch, PageJobsGetEachPagesEventsAndTheCountIsThePages) {
  serve_pages({
      {"<first>", reply_json(200, R"({"items":[{"id":"a"},{"id":"b"}],"nextPageToken":"p2"})")},
      {"p2", reply_json(200, R"({"nextPageToken":"p3"})")},
      {"p3", reply_json(200, R"({"items":[{"id":"c"}]})")},
  });
  // A deque, because emplace_back leaves references to its earlier elements valid. Each job holds
  // a reference to its own slot, which a growing vector could move away.
  std::deque<std::vector<std::string>> ids;
  // The outer function is called to make a job and reserves that job's slot at once. The slots
  // therefore follow the order in which jobs are made, whatever order the jobs finish in.
  auto pages = fetch_calendar_event_pages(google_calendar_events_url(), "google-token", now_, {}, [&ids] {
    return [&page = ids.emplace_back()](std::vector<GoogleCalendarEvent> events) {
      // An event without an id would show as "-" rather than vanish from the list.
      for (const GoogleCalendarEvent& event : events) page.push_back(event.id.value_or("-"));
    };
  });
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ(*pages, 3u);
  // The second page has no items but still gets a job, so its empty slot stays between the other
  // two and the count is three.
  EXPECT_EQ(ids, (std::deque<std::vector<std::string>>{{"a", "b"}, {}, {"c"}}));
}

// A last page of 100 events, in the given form: `between` separates the
// events, `inside` is put into each event's summary, `odd_event` stands in
// for the 84th.
std::string last_page(std::string_view between, std::string_view inside, std::string_view odd_event = {}) {
  std::string body = "\n{ \"items\" :\n  [";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) body += between;
    // Index 83 is the 84th event. It lies late in the page, so a fault there comes after many
    // readable events. With odd_event left empty, all 100 events have the regular form.
    if (i == 83 && !odd_event.empty()) {
      body += odd_event;
      continue;
    }
    body += R"({"id":"ev-)" + std::to_string(i) + R"(","summary":"Sync )" + std::string(inside) +
            R"(","start":{"dateTime":"2025-03-20T11:00:00Z"},"end":{"dateTime":"2025-03-20T11:45:00Z"},)"
            R"("attendees":[{"email":"ada@example.com","self":true},{"email":"grace@example.com"}],)"
            R"("conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://meet.example/x"}]}})";
  }
  return body + "\n  ]\n}\n";
}

// A long last page is read in parts side by side, a job each, and gives
// what reading it whole gives, whatever its spacing, nesting and strings;
// a page that fails, the whole reading's failure.
TEST_F(GoogleCalendarFetch, ALongLastPageIsReadInPartsAsItsWholeReading) {
  // The first four bodies are valid and try to mislead a search for the borders between events:
  // spacing, brackets and commas inside strings, and nested arrays under an unknown key. The last
  // three are faulty at the 84th event, by a wrong type, a missing brace and a missing quote.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"compact", last_page(",", "")},
      {"spaced", last_page(" ,\n    ", "")},
      {"strings with commas, brackets and escapes", last_page(",", R"(],[{\"id\":\"x\"},\\\\\", {)")},
      {"an odd event", last_page(",\n", "", R"({"id":"odd","unknown":[[{"a":[1,{"b":"]}"}]}]],"start":{"date":"2025-03-20"}})")},
      {"a wrong type late in the page", last_page(",", "", R"({"id":"bad","summary":7})")},
      {"a broken event late in the page", last_page(",", "", R"({"id":"bad","summary":"x")")},
      {"an unclosed string late in the page", last_page(",", "", R"({"id":"bad","summary":"x})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the bodies long, since the test is about long pages. An event takes about 290 bytes,
    // so 100 of them come to some 29 KB, above the 24 KB asked for here.
    ASSERT_GT(c.body.size(), 24u * 1024);
    serve_pages({{"<first>", reply_json(200, c.body)}});
    // Reading the whole body with the codec is the yardstick for both outcomes: the events when it
    // succeeds, the message when it fails.
    const auto whole = json::from_text<GoogleCalendarEventsResponse>(c.body);
    // A deque for the same reason as in the test above: every job writes through a reference to
    // its own element while more are being added.
    std::deque<std::vector<GoogleCalendarEvent>> parts;
    const auto pages = fetch_calendar_event_pages(google_calendar_events_url(), "google-token", now_, {}, [&parts] {
      return [&part = parts.emplace_back()](std::vector<GoogleCalendarEvent> events) { part = std::move(events); };
    });
    ASSERT_EQ(pages.has_value(), whole.has_value());
    if (!whole) {
      // The message must match that of the whole reading exactly, so an error met in one part
      // can't be worded from that part alone.
      EXPECT_EQ(pages.error().message, "invalid Google Calendar response: " + whole.error().message);
      continue;
    }
    std::vector<GoogleCalendarEvent> events;
    std::size_t parts_with_events = 0;
    for (auto& part : parts) {
      parts_with_events += !part.empty();
      // The parts are joined in the order their jobs were made, so the comparison below also
      // proves that this is the order of the events in the page.
      std::move(part.begin(), part.end(), std::back_inserter(events));
    }
    // Four jobs for a single page. How the events are spread over them is left open, but more than
    // one must get some; otherwise the page would in effect have been read in one piece.
    EXPECT_EQ(parts.size(), 4u);
    EXPECT_GT(parts_with_events, 1u);
    EXPECT_EQ(events.size(), 100u);
    // Compared as JSON text, which covers the fields the codec writes and the order of the events
    // at once.
    EXPECT_EQ(json::to_string(events), json::to_string(whole->items));
  }
}

TEST_F(GoogleCalendarFetch, EachFailureHasItsKindStatusAndText) {
  using K = MeetingsLoadFailureKind;
  // An empty message means that only the "invalid Google Calendar response" prefix is checked. The
  // refused replies keep their HTTP status, while a 200 whose body can't be used gives status 0. A
  // body broken off therefore counts differently by status: with 500 it is still an HTTP failure
  // with a placeholder text, with 200 it is an invalid response.
  const struct {
    const char* name;
    Reply reply;
    K kind;
    int status;
    std::string message;
  } cases[] = {
      {"401", reply_text(401, "expired"), K::calendar_access_denied, 401,
       "Google Calendar authorization failed (401 Unauthorized): expired"},
      {"403", reply_json(403, R"({"error":"forbidden"})"), K::calendar_access_denied, 403,
       R"(Google Calendar authorization failed (403 Forbidden): {"error":"forbidden"})"},
      {"404", reply_text(404, "gone"), K::unexpected, 404, "Google Calendar list failed (404 Not Found): gone"},
      {"429", reply_text(429, "slow down"), K::calendar_unavailable, 429,
       "Google Calendar list failed (429 Too Many Requests): slow down"},
      {"500 unreadable", reply_text(500, "partial").broken_off(), K::calendar_unavailable, 500,
       "Google Calendar list failed (500 Internal Server Error): <unreadable response body>"},
      {"599 without a phrase", reply_text(599, "x"), K::calendar_unavailable, 599,
       "Google Calendar list failed (599 <unknown status code>): x"},
      {"null attendees", reply_json(200, R"({"items":[{"id":"a","attendees":null}]})"), K::unexpected, 0, ""},
      {"numeric summary", reply_json(200, R"({"items":[{"id":"a","summary":7}]})"), K::unexpected, 0, ""},
      {"repeated key", reply_json(200, R"({"items":[{"id":"a","id":"b"}]})"), K::unexpected, 0, ""},
      {"null items", reply_json(200, R"({"items":null})"), K::unexpected, 0, ""},
      {"trailing text", reply_json(200, R"({"items":[]} x)"), K::unexpected, 0, ""},
      {"body broken off", reply_json(200, R"({"items":[]})").broken_off(), K::unexpected, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_pages({{"<first>", std::move(c.reply)}});
    auto events = fetch();
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().failure_kind, c.kind);
    EXPECT_EQ(events.error().status, c.status);
    EXPECT_EQ(events.error().stage, MeetingsLoadStage::google_calendar_events);
    // The codec's wording after the prefix isn't fixed here, so a change to it leaves these cases
    // alone.
    if (c.message.empty())
      EXPECT_TRUE(events.error().message.starts_with("invalid Google Calendar response: ")) << events.error().message;
    else
      EXPECT_EQ(events.error().message, c.message);
  }
}

TEST_F(GoogleCalendarFetch, ReadsEveryKeyAndIgnoresUnlistedOnes) {
  // The first item is an empty object, and the second has a description that the reader doesn't
  // know, given as an object to show that a nested unknown value is skipped whole.
  serve_pages({{"<first>", reply_json(200, R"({"items":[{},{
      "id":"e1","summary":"  Plan ","location":"Room","hangoutLink":"https://meet.example/x","htmlLink":"h",
      "status":"confirmed","description":{"nested":[1]},
      "start":{"dateTime":"2025-03-20T09:00:00+01:00","timeZone":"Europe/Berlin"},"end":{"date":"2025-03-21"},
      "updated":"u","attendees":[{"email":"a@x","self":true,"optional":false,"responseStatus":"accepted"}],
      "organizer":{"displayName":"Org","self":false},
      "conferenceData":{"conferenceSolution":{"name":"Meet"},"entryPoints":[{"entryPointType":"video","uri":"u"}]}
  }]})")}});
  auto events = fetch();
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 2u);
  // Every key may be absent: an empty object reads as a default event.
  EXPECT_EQ((*events)[0], GoogleCalendarEvent{});
  const GoogleCalendarEvent& e = (*events)[1];
  // The spaces around the summary survive the reading.
  EXPECT_EQ(e.summary, "  Plan ");
  EXPECT_EQ(e.start->time_zone, "Europe/Berlin");
  EXPECT_EQ(e.end->date, "2025-03-21");
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].is_self, true);
  // A false that was sent is kept apart from a key that wasn't sent: optional holds false, while
  // organizer on the next line holds nothing.
  EXPECT_EQ(e.attendees[0].optional, false);
  EXPECT_EQ(e.attendees[0].organizer, std::nullopt);
  EXPECT_EQ(e.organizer->display_name, "Org");
  EXPECT_EQ(e.conference_data->conference_solution->name, "Meet");
  EXPECT_EQ(e.conference_data->entry_points[0].entry_point_type, "video");
}

TEST(GoogleCalendarUnreachable, IsUnavailableWithoutAStatus) {
  // The peer supplies a certificate path and a route to start from, but the changed port below
  // means that it never gets the request.
  HttpPeer peer{PeerTls{{std::string(google_calendar_host)}}};
  // A route to a port nobody listens on.
  platform::HostRoute route = peer.route(std::string(google_calendar_host), 443);
  route.target_port = 1;
  connectors::ScopedConnectorHttpSeam seam{{peer.ca_bundle_path(), {route}}};
  // The real time will do here, since no answer arrives that could depend on the window.
  auto events = fetch_calendar_events_from_url(google_calendar_events_url(), "t", LocalNow{now_utc()});
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().failure_kind, MeetingsLoadFailureKind::calendar_unavailable);
  // Zero stands for no HTTP answer at all. The kind is the same as for a 502 or 429, so the status
  // is what tells them apart.
  EXPECT_EQ(events.error().status, 0);
  EXPECT_TRUE(events.error().message.starts_with("failed to contact Google Calendar: ")) << events.error().message;
}

TEST(CalendarWindow, EndsAtLocalMidnightsWithTheirOwnOffsets) {
  // The window counts from the local date, not the UTC one. In the New York case 02:00 UTC on 1
  // January is still 21:00 on 31 December, so it starts on 17 December and ends on 2 January. In
  // the second Berlin case each end has the offset of its own day, +01:00 before the change and
  // +02:00 after it.
  const struct {
    const char* zone;
    const char* now;
    const char* min;
    const char* max;
  } cases[] = {
      {"Europe/Berlin", "2025-03-20T10:00:00+01:00", "2025-03-06T00:00:00+01:00", "2025-03-22T00:00:00+01:00"},
      // Summer time starts on 2025-03-30 inside the window.
      {"Europe/Berlin", "2025-04-05T12:30:00+02:00", "2025-03-22T00:00:00+01:00", "2025-04-07T00:00:00+02:00"},
      {"UTC", "2025-03-20T23:59:59.5Z", "2025-03-06T00:00:00+00:00", "2025-03-22T00:00:00+00:00"},
      {"America/New_York", "2025-01-01T02:00:00Z", "2024-12-17T00:00:00-05:00", "2025-01-02T00:00:00-05:00"},
      // Santiago skips midnight on 2024-09-08: the start falls back to 14 whole days before now.
      {"America/Santiago", "2024-09-22T10:15:30.25-03:00", "2024-09-08T10:15:30.250-03:00",
       "2024-09-24T00:00:00-03:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.now);
    // The instant is the same whatever offset it was written with; the zone alone decides the
    // local date and the offsets in the two results.
    const LocalNow now{instant(c.now), zone(c.zone)};
    EXPECT_EQ(calendar_query_time_min(now), c.min);
    EXPECT_EQ(calendar_query_time_max(now), c.max);
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
