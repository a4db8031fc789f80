/*
 * Builds a repeatable list of chat action execution views from a count and a seed. One Draw object
 * is passed through the whole build: it first yields a pool of session ids, then the fields of one
 * view after another, so the order of the draws decides the contents. Times are drawn as
 * milliseconds and turned into text last, and whether a view has an error or an end time follows
 * from its drawn status.
 */
#include "action_executions.h"

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/enumeration.h"
#include "seeded_draw.h"

namespace tarvik::bench {

namespace {

namespace chat = desktop::chat_contract;

// Words of a status line: mostly ASCII, some non-ASCII, and now and then
// one that must be escaped, so both plain runs and escapes are exercised.
class Draw : public SeededDraw {
 public:
  using SeededDraw::SeededDraw;
  using SeededDraw::words;

  std::string words(std::size_t min, std::size_t max) {
    static constexpr std::string_view plain[] = {
        "request", "sent",    "to",      "the",     "connector", "waiting", "for",     "approval", "retrying",
        "after",   "timeout", "token",   "expired", "calendar",  "invite",  "created", "export",   "finished",
        "café",    "Größe",   "données", "日本語",  "привет",    "✓",       "🚀",      "ok",       "step",
        "2 of 5",  "queued",  "behind",  "another", "run",       "policy",  "denied",  "mailbox",  "synced"};
    static constexpr std::string_view escaped[] = {"\"draft\"", "C:\\exports\\q3", "line\nbreak", "tab\tstop",
                                                   "bell\x07"};
    // Calls the base class's overload, visible here only through the using declaration; otherwise
    // this two-argument words would hide it.
    return words(min, max, plain, escaped, 4);
  }
};

// RFC 3339 in UTC with milliseconds, as the control plane writes times.
std::string timestamp(std::int64_t ms_since_epoch) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms_since_epoch)};
  // floor rounds down even before 1970, so the time of day left over is never negative.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  // 1'714'557'600'000 comes out as 2024-05-01T10:00:00.000Z. The subseconds are whole
  // milliseconds, 0 to 999, because t counts in milliseconds.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// A stale execution was overtaken before it ended, so it has no end time.
bool finished(chat::ChatActionExecutionStatus status) {
  using S = chat::ChatActionExecutionStatus;
  return status == S::succeeded || status == S::failed || status == S::cancelled;
}

chat::ChatActionExecutionView make_view(Draw& d, const std::vector<std::string>& sessions) {
  using S = chat::ChatActionExecutionStatus;
  chat::ChatActionExecutionView v;
  v.id = d.id("exec_");
  v.session_id = sessions[d.below(sessions.size())];
  v.item_id = d.id("item_");
  if (d.chance(81)) v.turn_id = d.id("turn_");
  v.action_id = d.id("action_");
  v.requested_revision = static_cast<std::int64_t>(d.below(40));
  v.requested_by = d.pick<chat::ChatActorRole>();
  v.status = d.pick<S>();
  if (d.chance(40)) v.status_message = d.words(1, 6);
  if (v.status == S::failed)
    v.error = chat::ChatActionError{d.pick<chat::ChatActionErrorKind>(), d.words(3, 9), d.chance(50)};
  // Creation falls within about 463 days from 2024-05-01T10:00Z, and the update less than 15
  // minutes (900,000 ms) after it, never before.
  const std::int64_t created = 1'714'557'600'000 + static_cast<std::int64_t>(d.below(40'000'000'000));
  const std::int64_t updated = created + static_cast<std::int64_t>(d.below(900'000));
  v.created_at = timestamp(created);
  v.updated_at = timestamp(updated);
  // Ending counts as the last update, so both fields carry the same time.
  if (finished(v.status)) v.completed_at = timestamp(updated);
  return v;
}

}  // namespace

std::vector<chat::ChatActionExecutionView> make_action_executions(std::size_t count, std::uint64_t seed) {
  Draw d(seed);
  std::vector<std::string> sessions;
  // The pool's size does not depend on count, so the first view starts at the same point of the
  // draws for any count.
  for (int i = 0; i < 200; ++i) sessions.push_back(d.id("session_"));
  std::vector<chat::ChatActionExecutionView> views;
  views.reserve(count);
  for (std::size_t i = 0; i < count; ++i) views.push_back(make_view(d, sessions));
  return views;
}

}  // namespace tarvik::bench
