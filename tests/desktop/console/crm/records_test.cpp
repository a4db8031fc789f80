// The CRM records as read from the control plane and written for the front
// end: table order, absent optionals as null (left out in the ingestion
// records), undeclared keys dropped, times in UTC with "Z", integer bounds,
// enumerations in their object form, the positional form, and the record
// union tagged by "record_kind". One bad value anywhere fails the reply.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crm_samples.h"
#include "desktop/console/crm/records.h"
#include "json/json.h"
#include "support/record_text.h"

namespace tarvik::desktop::console::crm::test {
namespace {

using test_support::round_trip;

// A reply as sent and the exact text expected after it has been read and written again.
struct Written {
  std::string sent;
  std::string written;
};

// A reply that must not be read, with the reason shown when it is read after all.
struct Refused {
  std::string sent;
  std::string_view why;
};

// A page of one record, as a CrmRecordView is always read (the tree reader
// of the union's second pass).
std::string page_of(std::string_view record) {
  // Everything around the record is already in written form, so a difference in the result can
  // only come from the record. The text is inserted as it stands, which lets a caller pass two
  // records joined by a comma.
  return R"({"records":[)" + std::string(record) + R"(],"next_cursor":null,"supported":true})";
}

// The samples are their own expected output. This also proves them readable, which the tests that
// damage them rely on.
TEST(CrmTodayRecords, CanonicalRepliesAreWrittenBackByteForByte) {
  EXPECT_EQ(round_trip<CrmTodayView>(today_json), today_json);
  EXPECT_EQ(round_trip<CrmEmailDraftView>(draft_json), draft_json);
  const std::string outcome = R"({"action":)" + action_json + R"(,"replayed":true})";
  EXPECT_EQ(round_trip<CrmTodayActionTransitionOutcomeView>(outcome), outcome);
  EXPECT_EQ(round_trip<CrmCompanyChatView>(R"({"session_id":"s1","created":false})"),
            R"({"session_id":"s1","created":false})");
}

TEST(CrmTodayRecords, WhatTheFrontEndReceives) {
  // Left out here are due_at, deferred_until, person and draft, and inside the company domain_name
  // and status. The revision of -3 shows that revisions are signed.
  const std::string bare_action =
      R"({"id":"a2","kind":"approval","state":"deferred","reason":"","confidence_basis_points":0,"company":)"
      R"({"id":"c","name":"n"},"source":{"kind":"gmail_thread","observed_at":"2026-01-01T00:00:00Z"},)"
      R"("draft_status":"ready","revision":-3,"updated_at":"2026-01-01T00:00:00Z"})";
  const std::string bare_written =
      R"({"id":"a2","kind":"approval","state":"deferred","reason":"","due_at":null,"deferred_until":null,)"
      R"("confidence_basis_points":0,"company":{"id":"c","name":"n","domain_name":null,"status":null},)"
      R"("person":null,"source":{"kind":"gmail_thread","observed_at":"2026-01-01T00:00:00Z"},)"
      R"("draft_status":"ready","draft":null,"revision":-3,"updated_at":"2026-01-01T00:00:00Z"})";
  // Each reply differs from a written form in one respect. For the times, 23:30 at -10:00 on the
  // 18th becomes 09:30Z on the 19th, and its fraction .1234 is padded to six digits, .123400, as
  // three would lose the last one. Positional records may stand inside keyed ones, as the source
  // and company rows at the end show.
  const Written cases[] = {
      // Four optionals absent, the draft missing though "ready": nulls.
      {R"({"as_of":"2026-12-19T09:00:00Z","actions":[)" + bare_action + "]}",
       R"({"as_of":"2026-12-19T09:00:00Z","actions":[)" + bare_written + "]}"},
      // Offsets to UTC, fractions in 3, 6 or 9 digits, none when zero.
      {R"({"as_of":"2026-12-19T11:00:00+02:00","actions":[]})", R"({"as_of":"2026-12-19T09:00:00Z","actions":[]})"},
      {R"({"as_of":"2026-12-19T09:00:00.5Z","actions":[]})", R"({"as_of":"2026-12-19T09:00:00.500Z","actions":[]})"},
      {R"({"as_of":"2026-12-19T09:00:00.000000Z","actions":[]})", R"({"as_of":"2026-12-19T09:00:00Z","actions":[]})"},
      {R"({"as_of":"2026-12-18T23:30:00.1234-10:00","actions":[]})",
       R"({"as_of":"2026-12-19T09:30:00.123400Z","actions":[]})"},
      {R"({"as_of":"2026-12-19T09:00:00.000000001Z","actions":[]})",
       R"({"as_of":"2026-12-19T09:00:00.000000001Z","actions":[]})"},
      // Undeclared keys at every level dropped, keys in table order.
      {R"({"extra":{"deep":[1,{"x":null}]},"actions":[)" +
           replaced(replaced(replaced(action_json, R"("id":"a1",)", R"("note":"n","id":"a1",)"),
                             R"("display_name")", R"("ignored":true,"display_name")"),
                    R"("subject")", R"("bcc":["x"],"subject")") +
           R"(],"as_of":"2026-12-19T09:00:00Z"})",
       today_json},
      // An enumeration in its object form arrives as its plain name.
      {replaced(today_json, R"("kind":"gmail_thread")", R"("kind":{"gmail_thread":null})"), today_json},
      {replaced(today_json, R"("state":"open")", R"("state":{"open":null})"), today_json},
      // Confidence at both ends of 16 bits.
      {replaced(today_json, "8200", "65535"), replaced(today_json, "8200", "65535")},
      // The positional form: values in table order, optionals as null.
      {R"(["2026-12-19T09:00:00Z",[]])", R"({"as_of":"2026-12-19T09:00:00Z","actions":[]})"},
      {replaced(today_json, R"({"kind":"gmail_thread","observed_at":"2026-12-19T08:30:00.500Z"})",
                R"(["gmail_thread","2026-12-19T10:30:00.5+02:00"])"),
       today_json},
      {replaced(today_json, company_json, R"(["c1","Acme","acme.test","active"])"), today_json},
  };
  for (const Written& c : cases) EXPECT_EQ(round_trip<CrmTodayView>(c.sent), c.written) << c.sent;
}

// A reply is read as a whole or not at all, so a fault in either action, or deep inside one,
// rejects the list.
TEST(CrmTodayRecords, OneBadValueFailsTheWholeList) {
  // The second action differs from the first only in its id, which gives the cases below a
  // fragment that belongs to it alone.
  const std::string second = R"(,)" + replaced(action_json, R"("id":"a1")", R"("id":"a2")");
  const std::string list = replaced(today_json, "]}", second + "]}");
  // The undamaged list must be readable first; otherwise every refusal below could have a cause
  // other than the one its row names.
  ASSERT_TRUE(json::from_text<CrmTodayView>(list));
  // 65536 is 2 to the 16th and 9223372036854775808 is 2 to the 63rd, each one past its field's
  // largest value. The form of a number counts too: 7e0 equals 7 but is refused for its exponent.
  // Null is no substitute for a required enumeration or list; an empty list has to be sent as [].
  const Refused cases[] = {
      {replaced(list, R"("revision":7,)", ""), "no revision (the first action)"},
      {replaced(list, R"("id":"a2",)", ""), "no id (the second action)"},
      {replaced(list, R"("kind":"email_response")", R"("kind":"Approval")"), "a kind spelt otherwise"},
      {replaced(list, R"("kind":"email_response")", R"("kind":"call")"), "an unknown kind"},
      {replaced(list, R"("state":"open")", R"("state":null)"), "a required enumeration as null"},
      {replaced(list, R"("kind":"gmail_thread")", R"("kind":{"gmail_thread":1})"), "an object form with a value"},
      {replaced(list, R"("kind":"gmail_thread")", R"("kind":{"gmail_thread":null,"x":null})"), "two keys"},
      {replaced(list, "8200", "65536"), "confidence past 16 bits"},
      {replaced(list, "8200", "-1"), "a negative confidence"},
      {replaced(list, "8200", "12.5"), "a fractional confidence"},
      {replaced(list, R"("revision":7)", R"("revision":9223372036854775808)"), "a revision past 64 bits"},
      {replaced(list, R"("revision":7)", R"("revision":7e0)"), "an exponent"},
      {replaced(list, R"("revision":7)", R"("revision":7,"revision":8)"), "a repeated key"},
      {replaced(list, R"("due_at":"2026-12-20T09:00:00Z")", R"("due_at":"tomorrow")"), "a time that is none"},
      {replaced(list, R"("cc":[])", R"("cc":null)"), "a required list as null"},
      {replaced(list, R"("company":)" + company_json + ",", ""), "no company"},
  };
  for (const Refused& c : cases) EXPECT_FALSE(json::from_text<CrmTodayView>(c.sent)) << c.why;
  // The list record has two fields, so one value is too few and three are too many.
  for (const std::string_view positional : {R"(["2026-12-19T09:00:00Z"])", R"(["2026-12-19T09:00:00Z",[],1])"})
    EXPECT_FALSE(json::from_text<CrmTodayView>(std::string(positional))) << positional;
  EXPECT_FALSE(json::from_text<CrmCompanyChatView>(R"({"session_id":"s1"})"));
}

// Absent and null optionals read the same and are both written as null, so the front end always
// finds every key.
TEST(CrmRecordViews, AbsentOptionalsAreWrittenAsNull) {
  const Written companies[] = {
      {R"({"id":"c","name":"n"})", R"({"id":"c","name":"n","domain_name":null,"status":null})"},
      {R"({"id":"c","name":"n","domain_name":null})", R"({"id":"c","name":"n","domain_name":null,"status":null})"},
      // The tag is not the company's: read past like any unlisted key.
      {R"({"record_kind":"person","status":"s","name":"n","id":"c"})",
       R"({"id":"c","name":"n","domain_name":null,"status":"s"})"},
      {R"(["c","n",null,"s"])", R"({"id":"c","name":"n","domain_name":null,"status":"s"})"},
  };
  for (const Written& c : companies) EXPECT_EQ(round_trip<CrmCompanyView>(c.sent), c.written) << c.sent;
  EXPECT_EQ(round_trip<CrmPersonView>(R"({"id":"p","display_name":"d","email_addresses":[]})"),
            R"({"id":"p","display_name":"d","email_addresses":[],"company_id":null,"job_title":null})");
  EXPECT_EQ(round_trip<CrmOpportunityView>(R"({"id":"o","company_id":"c","name":"n","stage":"s","value":null})"),
            R"({"id":"o","company_id":"c","name":"n","stage":"s","value":null})");
  EXPECT_EQ(round_trip<CrmOpportunityView>(R"({"id":"o","company_id":"c","name":"n","stage":"s"})"),
            R"({"id":"o","company_id":"c","name":"n","stage":"s","value":null})");
  // The address list is required even when empty, unlike the person's company and job title.
  EXPECT_FALSE(json::from_text<CrmPersonView>(R"({"id":"p","display_name":"d"})"));
  // Position is the only thing that identifies a value here, so a company needs exactly four: even
  // the trailing optional must be sent as null, and a fifth value is refused.
  EXPECT_FALSE(json::from_text<CrmCompanyView>(R"(["c","n",null])"));
  EXPECT_FALSE(json::from_text<CrmCompanyView>(R"(["c","n",null,null,null])"));
  EXPECT_FALSE(json::from_text<CrmCompanyView>(R"("c")"));
  // Three of a person's five values, with only optionals missing, are still too few. The complete
  // form below passes with null in the fourth place.
  EXPECT_FALSE(json::from_text<CrmPersonView>(R"(["p","d",[]])"));
  EXPECT_EQ(round_trip<CrmPersonView>(R"(["p","d",[],null,"CEO"])"),
            R"({"id":"p","display_name":"d","email_addresses":[],"company_id":null,"job_title":"CEO"})");
}

// An opportunity is read along two routes, directly in a company's detail and through the tagged
// union in a page. Each amount is tried on both, so that the two cannot differ in what they
// accept.
TEST(CrmRecordViews, MinorUnitsAreSigned64BitIntegersWhereverTheyStand) {
  const auto opportunity = [](std::string_view units) {
    return R"({"id":"o","company_id":"c","name":"n","stage":"s","value":{"minor_units":)" + std::string(units) +
           R"(,"currency_code":"EUR"}})";
  };
  const auto detail = [&](std::string_view units) {
    return R"({"company":{"id":"c","name":"n"},"people":[],"opportunities":[)" + opportunity(units) +
           R"(],"activities":[],"unsupported_relationships":[]})";
  };
  // The opportunity's opening brace is cut off so that the tag can be placed before its keys.
  const auto tagged = [&](std::string_view units) {
    return page_of(R"({"record_kind":"opportunity",)" + opportunity(units).substr(1));
  };
  // Zero, a negative amount and both ends of the signed 64-bit range. The colon and comma in the
  // search text pin down the whole number, so one written with digits added or lost is not taken
  // for a match.
  for (const std::string_view units : {"-250", "0", "-9223372036854775808", "9223372036854775807"}) {
    EXPECT_NE(round_trip<CrmCompanyDetailView>(detail(units)).find(":" + std::string(units) + ","),
              std::string::npos)
        << units;
    EXPECT_NE(round_trip<CrmRecordPageView>(tagged(units)).find(":" + std::string(units) + ","), std::string::npos)
        << units;
  }
  // A fraction, an exponent, a quoted number, one step past either end of the range, and null. The
  // last fails because the amount is required once the value object is there, although the value
  // as a whole may be null.
  for (const std::string_view units : {"12.5", "1e3", R"("100")", "9223372036854775808", "-9223372036854775809",
                                       "null"}) {
    EXPECT_FALSE(json::from_text<CrmCompanyDetailView>(detail(units))) << units;
    EXPECT_FALSE(json::from_text<CrmRecordPageView>(tagged(units))) << units;
  }
}

// The tag decides which record the other keys belong to, yet it may come after them, so keys met
// before the tag must not be lost.
TEST(CrmRecordViews, TheUnionsTagStandsAnywhereAndIsWrittenFirst) {
  const std::string company = R"({"record_kind":"company","id":"c","name":"n","domain_name":null,"status":null})";
  // In positional form the tag is the first value and the company's four follow, five in all. The
  // activity row has both a tag and a "kind" of its own, which are separate keys, and its time of
  // 18:00 at +02:00 is written as 16:00Z.
  const Written cases[] = {
      {page_of(R"({"id":"c","name":"n","record_kind":"company"})"), page_of(company)},
      {page_of(R"({"id":"c","record_kind":"company","name":"n"})"), page_of(company)},
      {page_of(company), page_of(company)},
      {page_of(R"(["company","c","n",null,null])"), page_of(company)},
      // Keys of other kinds are read past and not written back.
      {page_of(R"({"name":"x","status":"y","record_kind":"activity","id":"v","company_id":"c","person_ids":[],)"
               R"("kind":"call","occurred_at":"2026-12-18T18:00:00+02:00","safe_summary":"s"})"),
       page_of(R"({"record_kind":"activity","id":"v","company_id":"c","person_ids":[],"kind":"call",)"
               R"("occurred_at":"2026-12-18T16:00:00Z","safe_summary":"s"})")},
      {page_of(R"({"record_kind":"person",)" + person_json.substr(1)),
       page_of(R"({"record_kind":"person",)" + person_json.substr(1))},
      {R"({"records":[],"supported":false})", R"({"records":[],"next_cursor":null,"supported":false})"},
      {R"([[],"c2",true])", R"({"records":[],"next_cursor":"c2","supported":true})"},
  };
  for (const Written& c : cases) EXPECT_EQ(round_trip<CrmRecordPageView>(c.sent), c.written) << c.sent;
}

// The tag is held to a stricter form than the enumerations inside records: it must be a plain
// string, spelled exactly and given once, and the {"company":null} form is refused.
TEST(CrmRecordViews, ARecordThatBreaksTheUnionFailsThePage) {
  // The positional rows with two, four and six values all miss the required five, tag included.
  // The two-record row has a sound first record, so it is the unknown tag of the second that fails
  // the page.
  const Refused cases[] = {
      {page_of(R"({"record_kind":"Company","id":"c","name":"n"})"), "the tag spelt otherwise"},
      {page_of(R"({"id":"c","name":"n"})"), "no tag"},
      {page_of(R"({"record_kind":"company","id":"c","record_kind":"company","name":"n"})"), "the tag twice"},
      {page_of(R"({"record_kind":{"company":null},"id":"c","name":"n"})"), "the tag in object form"},
      {page_of(R"({"record_kind":null,"id":"c","name":"n"})"), "the tag null"},
      {page_of(R"({"record_kind":"person","id":"p","email_addresses":[]})"), "a person without display_name"},
      {page_of(R"({"record_kind":"company","id":"c","name":"n","name":"m"})"), "a repeated key of the variant"},
      {page_of(R"({"record_kind":"company","id":"c","name":1})"), "a value of another type"},
      {page_of(R"([])"), "an empty positional form"},
      {page_of(R"(["company","c"])"), "a short positional form"},
      {page_of(R"(["company","c","n",null])"), "a positional form without its last optional"},
      {page_of(R"(["company","c","n",null,null,null])"), "a long positional form"},
      {page_of(R"("company")"), "a bare string"},
      {page_of(R"({"record_kind":"company","id":"c","name":"n"},{"record_kind":"x"})"), "a bad second record"},
      {R"({"records":[]})", "no supported"},
  };
  // Each of these is read as a complete page, so the fault has to travel up from the record to the
  // reply.
  for (const Refused& c : cases) EXPECT_FALSE(json::from_text<CrmRecordPageView>(c.sent)) << c.why;
}

// Each of the three lists carries its own cursor, and the kinds come last as a plain list of
// names.
TEST(CrmRecordViews, CompanyDetailsKeepTheirListsAndKinds) {
  // One cursor is set and two are null, so the round trip covers both forms.
  const std::string detail = R"({"company":)" + company_json + R"(,"people":[)" + person_json +
                             R"(],"people_next_cursor":"p2","opportunities":[)" + opportunity_json +
                             R"(],"opportunities_next_cursor":null,"activities":[)" + activity_json +
                             R"(],"activities_next_cursor":null,"unsupported_relationships":["opportunity","person"]})";
  EXPECT_EQ(round_trip<CrmCompanyDetailView>(detail), detail);
  // The object form a union tag may not take is a kind's other form here.
  EXPECT_EQ(round_trip<CrmCompanyDetailView>(replaced(detail, R"(["opportunity")", R"([{"opportunity":null})")), detail);
  // The expected text for a detail sent without any cursor: all three appear as null. The
  // company's stray record_kind in the reply below is dropped, because outside a page it is just
  // an undeclared key.
  const std::string empty = R"({"company":{"id":"c","name":"n","domain_name":null,"status":null},"people":[],)"
                            R"("people_next_cursor":null,"opportunities":[],"opportunities_next_cursor":null,)"
                            R"("activities":[],"activities_next_cursor":null,"unsupported_relationships":[]})";
  EXPECT_EQ(round_trip<CrmCompanyDetailView>(
                R"({"company":{"id":"c","name":"n","record_kind":"company"},"people":[],"opportunities":[],)"
                R"("activities":[],"unsupported_relationships":[]})"),
            empty);
  // The cursors may be missing, but the list of kinds may not. The remaining rows damage a value
  // inside a list, two levels or more below the detail, and still fail the whole record.
  const Refused cases[] = {
      {replaced(detail, R"(,"unsupported_relationships":["opportunity","person"])", ""), "no kinds"},
      {replaced(detail, R"(["opportunity")", R"(["Opportunity")"), "a kind spelt otherwise"},
      {replaced(detail, R"(["opportunity")", R"([{"opportunity":null,"person":null})"), "two kinds in one"},
      {replaced(detail, R"("email_addresses":["ada@acme.test"],)", ""), "a person without addresses"},
      {replaced(detail, R"("occurred_at":"2026-12-18T16:00:00Z")", R"("occurred_at":1)"), "a time as a number"},
      {replaced(detail, R"("person_ids":["p1","p2"])", R"("person_ids":["p1",2])"), "a list with a number"},
  };
  for (const Refused& c : cases) EXPECT_FALSE(json::from_text<CrmCompanyDetailView>(c.sent)) << c.why;
  const std::string created = R"({"company":)" + company_json + R"(,"created":false,"replayed":true})";
  EXPECT_EQ(round_trip<CrmCompanyCreateOutcomeView>(created), created);
  // Both flags are required: without "replayed" the outcome is refused and not read as false.
  EXPECT_FALSE(json::from_text<CrmCompanyCreateOutcomeView>(R"({"company":)" + company_json + R"(,"created":true})"));
}

// Here a missing key is the written form of an unset optional, the opposite of the null used in
// the other CRM records. Null in a reply means the same as absent and is left out as well.
TEST(CrmIngestionRecords, AbsentOptionalsAreLeftOut) {
  EXPECT_EQ(round_trip<CrmInventoryStartOutcome>(start_outcome_json), start_outcome_json);
  // The second overview sends all five optionals as null and gets none back. The third sends
  // live_job before the address and gets them in table order, with the embedded job unchanged.
  const Written overviews[] = {
      {R"({"gmail_intelligence_present":false,"gmail_connected":true,"x":1})",
       R"({"gmail_connected":true,"gmail_intelligence_present":false})"},
      {R"({"gmail_connected":true,"gmail_intelligence_present":true,"gmail_account_email":null,"job":null,)"
       R"("backfill_job":null,"live_job":null,"removal_job":null})",
       R"({"gmail_connected":true,"gmail_intelligence_present":true})"},
      {R"({"gmail_connected":true,"gmail_intelligence_present":true,"live_job":)" + job_json +
           R"(,"gmail_account_email":"me@acme.test"})",
       R"({"gmail_connected":true,"gmail_intelligence_present":true,"gmail_account_email":"me@acme.test",)"
       R"("live_job":)" + job_json + "}"},
  };
  for (const Written& c : overviews) EXPECT_EQ(round_trip<CrmInventoryOverview>(c.sent), c.written) << c.sent;

  // All thirteen counters are always written, even at zero: the rule of leaving out absent values
  // covers optionals, and counters default to 0 instead.
  const std::string zeros =
      R"({"pages_completed":0,"messages_discovered":0,"messages_eligible":0,"messages_excluded":0,)"
      R"("result_size_estimate":0,"threads_discovered":0,"threads_relevant":0,"threads_excluded":0,)"
      R"("threads_withheld":0,"crm_records_written":0,"crm_records_pending":0,"contacts_affected":0,)"
      R"("history_changes_discovered":0})";
  // The first job sends empty counters and gets every zero, and its status is passed on as free
  // text, not checked against known names. In the second, a contact_limit of 0 and an empty
  // pause_reason are kept, since given values differ from absent ones. Attempts reach both ends of
  // signed 32 bits, while the spend and the last counter reach 18446744073709551615, the unsigned
  // 64-bit maximum.
  const Written jobs[] = {
      {R"({"job_id":"j","status":"never seen","phase":"p","counters":{},"spend_microusd":0,)"
       R"("spend_limit_microusd":null,"attempt_count":-2147483648,"extra":"x"})",
       R"({"job_id":"j","status":"never seen","phase":"p","counters":)" + zeros +
           R"(,"spend_microusd":0,"attempt_count":-2147483648})"},
      {R"({"job_id":"j","status":"s","phase":"p","counters":{"history_changes_discovered":18446744073709551615},)"
       R"("spend_microusd":18446744073709551615,"contact_limit":0,"attempt_count":2147483647,"pause_reason":"",)"
       R"("stop_reason":"budget"})",
       R"({"job_id":"j","status":"s","phase":"p","counters":)" +
           replaced(zeros, R"("history_changes_discovered":0)", R"("history_changes_discovered":18446744073709551615)") +
           R"(,"spend_microusd":18446744073709551615,"contact_limit":0,"attempt_count":2147483647,)"
           R"("pause_reason":"","stop_reason":"budget"})"},
  };
  for (const Written& c : jobs) EXPECT_EQ(round_trip<CrmInventoryJobView>(c.sent), c.written) << c.sent;
}

// A counter may be missing but, when present, must be a whole number in range; null is refused and
// does not fall back to zero.
TEST(CrmIngestionRecords, CountersAndLimitsKeepTheirRanges) {
  // 18446744073709551616 is 2 to the 64th and 2147483648 is 2 to the 31st, each one past its
  // field's largest value. The last row puts a second threads_withheld in front of the one already
  // in the sample, so it fails for the repetition and not for the value.
  const Refused cases[] = {
      {replaced(job_json, R"("pages_completed":3)", R"("pages_completed":-1)"), "a negative counter"},
      {replaced(job_json, R"("pages_completed":3)", R"("pages_completed":3.5)"), "a fractional counter"},
      {replaced(job_json, R"("pages_completed":3)", R"("pages_completed":null)"), "a null counter"},
      {replaced(job_json, R"("pages_completed":3)", R"("pages_completed":18446744073709551616)"), "past 64 bits"},
      {replaced(job_json, R"("attempt_count":1)", R"("attempt_count":2147483648)"), "attempts past 32 bits"},
      {replaced(job_json, R"("spend_microusd":125000)", R"("spend_microusd":-1)"), "a negative spend"},
      {replaced(job_json, R"("spend_limit_microusd":5000000)", R"("spend_limit_microusd":"5")"), "a quoted limit"},
      {replaced(job_json, R"("status":"running",)", ""), "no status"},
      {replaced(job_json, R"("counters":{)", R"("counters":{"threads_withheld":1,)"), "a repeated counter"},
  };
  // The job is wrapped in an otherwise complete outcome, so only the damaged job can cause the
  // refusal, and it has to carry through to the enclosing record.
  for (const Refused& c : cases) EXPECT_FALSE(json::from_text<CrmInventoryStartOutcome>(
                                     R"({"created":false,"job":)" + c.sent + "}"))
                                     << c.why;
  // Single counters may be left out, but the object that holds them may not.
  const std::string without_counters = R"({"job_id":"j","status":"s","phase":"p","spend_microusd":0,"attempt_count":0})";
  EXPECT_FALSE(json::from_text<CrmInventoryJobView>(without_counters));
  // Of the overview's keys only the two flags are required, and the second is missing here.
  EXPECT_FALSE(json::from_text<CrmInventoryOverview>(R"({"gmail_connected":true})"));
}

}  // namespace
}  // namespace tarvik::desktop::console::crm::test
