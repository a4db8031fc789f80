/*
 * Drives the command router from its dispatch call to the settle callback that carries the reply,
 * using small tables of commands built inside the fixtures. The first group covers argument
 * decoding, reply texts and the thread a reply arrives on; later groups cover the exit, family
 * states, lines of calls that must not overlap, and one command of the real application table.
 * Bodies run on worker threads or on the caller's, so the fixtures share atomics, a mutex and
 * cancellation tokens used as one-way signals. In the fixtures the router is declared last: it is
 * then destroyed first, while the state its bodies refer to still exists.
 */
#include "desktop/core/app/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/commands/command_table.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;

// What a settle callback received, plus the thread it ran on, which is how the tests tell direct
// from async commands.
struct Outcome {
  bool ok = false;
  std::string json;
  std::thread::id thread;
};

// The order of the fields in the schema is also the order of the positional form: [4,null] gives
// start 4 and no length.
struct Window {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> length;
  static json::RecordSchema json_schema() {
    return json::record<Window>("Window").field("start", &Window::start).field("length", &Window::length);
  }
};

// A table that covers each shape of entry: both modes, typed and optional
// arguments, a record argument, results, errors, error records, exceptions.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : state_("/out", DesktopDistribution::local_dev),
        router_(
            {
                command("echo", DispatchMode::async,
                        [this](const CommandContext&, std::string text) -> Result<std::string> {
                          // Counted as the first step of the body, so a count of 0 proves that the
                          // body was never entered.
                          ++bodies_run_;
                          return text;
                        },
                        arg<std::string>("text")),
                command("add", DispatchMode::direct,
                        [this](const CommandContext&, std::uint64_t a, std::optional<std::int64_t> b,
                               bool negate) -> Result<std::int64_t> {
                          ++bodies_run_;
                          // An absent or null b counts as 0. With a = 2, b = -5 and negate set,
                          // the sum is -3 and the result 3.
                          const auto sum = static_cast<std::int64_t>(a) + b.value_or(0);
                          return negate ? -sum : sum;
                        },
                        arg<std::uint64_t>("a"), arg<std::optional<std::int64_t>>("b"), arg<bool>("negate")),
                command("window_end", DispatchMode::async,
                        [](const CommandContext&, Window w) -> Result<std::uint64_t> {
                          // A missing length counts as 1, so start 4 alone ends at 5, while start
                          // 4 with length 3 ends at 7.
                          return w.start + w.length.value_or(1);
                        },
                        arg<Window>("window")),
                command("nothing", DispatchMode::async, [](const CommandContext&) -> Status { return ok(); }),
                command("refuse", DispatchMode::direct,
                        [](const CommandContext&) -> Status { return make_error("not \"now\""); }),
                command("refuse_with_record", DispatchMode::async,
                        [](const CommandContext&) -> Status {
                          // The second member is ready JSON. The reply carries it as it stands,
                          // where a plain error is sent as a quoted string.
                          return Error{"unavailable", std::string(R"({"code":"unavailable"})")};
                        }),
                command("throws", DispatchMode::async,
                        [](const CommandContext&) -> Status { throw std::runtime_error("body threw"); }),
                command("emits", DispatchMode::async,
                        [](const CommandContext& context) -> Status {
                          return context.events.emit("test-event", R"({"n":1})");
                        }),
            },
            {state_, events_}) {}

  // Dispatches one command and waits for its reply; nullopt means the router did not know the
  // name. The promise and the counter are shared with the callback, so a second settle that came
  // after this method returned would still touch live objects.
  std::optional<Outcome> call(std::string_view name, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto settles = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    if (!router_.dispatch(name, std::move(*args), [promise, settles](bool ok, std::string json) {
          // Only the first settle fulfils the promise. A second set_value would throw
          // std::future_error on the settling thread instead of being reported by the count below.
          if (settles->fetch_add(1) == 0) promise->set_value({ok, std::move(json), std::this_thread::get_id()});
        }))
      return std::nullopt;
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    Outcome outcome = future.get();
    // Leaves a short time for a wrong second settle to arrive before the count is read.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(settles->load(), 1) << "settled more than once";
    return outcome;
  }

  AppState state_;
  RecordingEventSink events_;
  std::atomic<int> bodies_run_{0};
  Router router_;
};

// Names are matched by exact case, so "Echo" does not find "echo". For an unknown name the caller
// must answer itself: dispatch returns false and never calls the callback.
TEST_F(RouterTest, UnknownNameIsAnsweredFalseAndLeftUnsettled) {
  bool settled = false;
  EXPECT_FALSE(router_.dispatch("Echo", json::Value(json::Object{}), [&](bool, std::string) { settled = true; }));
  EXPECT_FALSE(settled);
  EXPECT_EQ(command_not_found_text("plugin:window|close"), "Command plugin:window|close not found");
}

// The thread id shows that the reply was given on the caller's own thread, as direct mode
// promises.
TEST_F(RouterTest, DirectCommandSettlesOnTheCallingThreadBeforeReturning) {
  auto outcome = call("add", R"({"a":2,"b":-5,"negate":true})");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->json, "3");
  EXPECT_EQ(outcome->thread, std::this_thread::get_id());
}

// The extra key "unused" is ignored, and the text comes back with its spaces and quotes intact.
TEST_F(RouterTest, AsyncCommandSettlesOnceFromAWorker) {
  auto outcome = call("echo", R"({"text":" keep \"as is\" ","unused":[1]})");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->json, R"(" keep \"as is\" ")");
  EXPECT_NE(outcome->thread, std::this_thread::get_id());
}

// One call and its exact reply. json is compared as a string, so spacing, escapes and field order
// count.
struct ReplyCase {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  const char* json;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Gives the table of RouterTest to parameterized cases, with a fresh router for each.
class RouterReplies : public RouterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RouterReplies, WritesResultsAndRejections) {
  const ReplyCase& c = GetParam();
  auto outcome = call(c.command, c.args);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->ok, c.ok);
  EXPECT_EQ(outcome->json, c.json);
}

// The name of a row becomes part of the test name, so it must be unique and use only letters,
// digits and underscores. In read_in_declared_order both a is missing and b has the wrong type; a
// is reported because it is declared first. The positional record needs both elements, so [4] is
// refused although length is optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterReplies,
    ::testing::Values(
        ReplyCase{"void_is_null", "nothing", "{}", true, "null"},
        ReplyCase{"empty_text", "echo", R"({"text":""})", true, R"("")"},
        ReplyCase{"optional_null_is_none", "add", R"({"a":1,"b":null,"negate":false})", true, "1"},
        ReplyCase{"record_argument", "window_end", R"({"window":{"start":4,"length":3}})", true, "7"},
        ReplyCase{"record_positional", "window_end", R"({"window":[4,null]})", true, "5"},
        ReplyCase{"record_positional_short", "window_end", R"({"window":[4]})", false,
                  R"("invalid args `window` for command `window_end`: )"
                  R"(invalid length 1, expected struct Window with 2 elements")"},
        ReplyCase{"error_text", "refuse", "{}", false, R"("not \"now\"")"},
        ReplyCase{"error_record", "refuse_with_record", "{}", false, R"({"code":"unavailable"})"},
        ReplyCase{"exception", "throws", "{}", false, R"("body threw")"},
        // Argument failures, in declared order, with the codec's texts.
        ReplyCase{"missing_key", "echo", "{}", false,
                  R"("invalid args `text` for command `echo`: command echo missing required key text")"},
        ReplyCase{"null_for_text", "echo", R"({"text":null})", false,
                  R"("invalid args `text` for command `echo`: invalid type: null, expected a string")"},
        ReplyCase{"read_in_declared_order", "add", R"({"b":"x"})", false,
                  R"("invalid args `a` for command `add`: command add missing required key a")"},
        ReplyCase{"negative_for_u64", "add", R"({"a":-1,"negate":true})", false,
                  R"("invalid args `a` for command `add`: invalid value: integer `-1`, expected u64")"},
        ReplyCase{"fraction_for_u64", "add", R"({"a":1.5,"negate":true})", false,
                  R"("invalid args `a` for command `add`: invalid type: floating point `1.5`, expected u64")"},
        ReplyCase{"string_for_i64", "add", R"({"a":1,"b":"2","negate":true})", false,
                  R"("invalid args `b` for command `add`: invalid type: string \"2\", expected i64")"},
        ReplyCase{"missing_later_key", "add", R"({"a":1})", false,
                  R"("invalid args `negate` for command `add`: command add missing required key negate")"},
        ReplyCase{"record_missing_field", "window_end", R"({"window":{"length":1}})", false,
                  R"("invalid args `window` for command `window_end`: missing field `start`")"},
        ReplyCase{"record_too_long", "window_end", R"({"window":[1,2,3]})", false,
                  R"("invalid args `window` for command `window_end`: invalid length 3, expected fewer elements in array")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two refused calls leave the counter at 0. The accepted call after them raises it to 1, which
// shows that the counter does work and that 0 was not an accident.
TEST_F(RouterTest, BodyDoesNotRunWhenAnArgumentIsRefused) {
  ASSERT_TRUE(call("add", R"({"a":"1","negate":true})"));
  ASSERT_TRUE(call("echo", R"({"text":7})"));
  EXPECT_EQ(bodies_run_.load(), 0);
  ASSERT_TRUE(call("echo", R"({"text":"7"})"));
  EXPECT_EQ(bodies_run_.load(), 1);
}

// An array is not refused as such: the lookup of the first key fails, so the message is the one
// for a missing key.
TEST_F(RouterTest, ArgumentsThatAreNotAnObjectAreMissingKeys) {
  auto outcome = call("echo", R"(["text"])");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->json, R"("invalid args `text` for command `echo`: command echo missing required key text")");
}

// The body emits through its context, and the event must show up in the sink the router was built
// with.
TEST_F(RouterTest, BodiesReachTheEventSink) {
  ASSERT_TRUE(call("emits", "{}")->ok);
  EXPECT_EQ(events_.events(), (std::vector<RecordedEvent>{{"test-event", R"({"n":1})"}}));
}

// Sends 64 calls without waiting in between. Each callback checks that it got the reply to its own
// number, so replies swapped between calls would fail.
TEST_F(RouterTest, ManyCallsInFlightEachSettleOnce) {
  constexpr int calls = 64;
  std::atomic<int> settled{0};
  std::promise<void> all;
  for (int i = 0; i < calls; ++i) {
    json::Value args = json::Value::object({{"text", std::to_string(i)}});
    ASSERT_TRUE(router_.dispatch("echo", std::move(args), [&, i](bool ok, std::string json) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(json, "\"" + std::to_string(i) + "\"");
      // The increment is atomic, so exactly one callback sees 64 and fulfils the promise. A call
      // that never settled would leave it unfulfilled and the wait below would time out.
      if (++settled == calls) all.set_value();
    }));
  }
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
}



// ---- families and the exit ------------------------------------------------------------------

// A family state that records the order of shut-down steps.
struct OrderedState final : FamilyState {
  // Keeps a reference to the log, which therefore has to outlive the state.
  OrderedState(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void shut_down() override { log.push_back(name); }
  std::vector<std::string>& log;
  std::string name;
};
// Counts its shut-downs, so a test can tell none, one and a repeated one apart.
struct FirstState final : FamilyState {
  int calls = 0;
  void shut_down() override { ++calls; }
};
struct SecondState final : FamilyState {
  // Null until whoever registers the state sets it. That must happen before shut_down, which
  // dereferences it.
  std::vector<std::string>* log = nullptr;
  void shut_down() override { log->push_back("second"); }
};

// Settles into a future.
struct Answer {
  // Declared before the future, which is initialised from it.
  std::shared_ptr<std::promise<CommandReply>> promise = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = promise->get_future();
  // The callback holds its own share of the promise, so it can run after the Answer is gone. It
  // must run at most once, as a second set_value throws.
  Settle settle() {
    return [p = promise](bool ok, std::string json) { p->set_value({ok, std::move(json)}); };
  }
};

// Two families with a state of their own and bodies that can be held in the middle of a call.
// started_ tells the test that a body is running; release_ lets a held body go on.
class RouterExit : public ::testing::Test {
 protected:
  RouterExit()
      : router_(
            std::vector<CommandFamily>{
                {{command("waits_for_exit", DispatchMode::async,
                          [this](const CommandContext& context) -> Result<std::string> {
                            // Used as a signal, not to stop anything: the test waits on this token
                            // before it begins the exit, so the body is surely under way by then.
                            started_.cancel();
                            // This token belongs to the router and is cancelled by the exit. Had
                            // the exit not cancelled it, the body would return a success after 10
                            // seconds and the test would fail on the text.
                            if (!context.cancel.wait_for(10s)) return std::string("not cancelled");
                            return make_error("cancelled at exit");
                          }),
                  command("ignores_exit", DispatchMode::async,
                          [this](const CommandContext&) -> Status {
                            started_.cancel();
                            // Waits on the fixture's token and not on the context's, so the exit
                            // does not reach this body.
                            release_.wait_for(10s);
                            return ok();
                          }),
                  command("counts", DispatchMode::direct,
                          [](const CommandContext& context) -> Result<int> {
                            // Reads the state that the setup function of the same family
                            // registered.
                            return context.family<FirstState>().calls;
                          })},
                 [](FamilyStates& families, AppState&) { families.ensure<FirstState>(); }},
                {{command("later", DispatchMode::async, [](const CommandContext&) -> Status { return ok(); })},
                 [this](FamilyStates& families, AppState&) { families.ensure<SecondState>().log = &log_; }},
            },
            {state_, events_}) {}
  // Runs before the members are destroyed, so a body still held after a failed assertion is let go
  // before the router is torn down.
  ~RouterExit() override { release_.cancel(); }

  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  // SecondState keeps a pointer to this and writes to it at the exit, so it is declared before
  // router_.
  std::vector<std::string> log_;
  platform::CancellationToken started_, release_;
  Router router_;
};

// The state exists before the first call, and its counter is still 0 because no exit has run.
TEST_F(RouterExit, BodiesReachTheirFamilyState) {
  Answer answer;
  ASSERT_TRUE(router_.dispatch("counts", json::Value(json::Object{}), answer.settle()));
  EXPECT_EQ(answer.future.get().json, "0");
}

// Starts a body, waits until it is running, then exits. The exit has to cancel the body, wait
// until it has settled and shut down the family states.
TEST_F(RouterExit, ARunningBodyIsCancelledAndWaitedFor) {
  Answer answer;
  ASSERT_TRUE(router_.dispatch("waits_for_exit", json::Value(json::Object{}), answer.settle()));
  ASSERT_TRUE(started_.wait_for(5s));
  // The result lists the commands still running when the wait ended; empty means that all finished
  // in time.
  EXPECT_TRUE(router_.shut_down().empty());
  // Settled before shut_down returned.
  ASSERT_EQ(answer.future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.future.get().json, R"("cancelled at exit")");
  EXPECT_TRUE(state_.is_exiting());
  // Family states can still be read after the exit. The count of 1 and the single log entry show
  // that both families were shut down, once each.
  EXPECT_EQ(router_.families().get<FirstState>().calls, 1);
  EXPECT_EQ(log_, std::vector<std::string>{"second"});
}

// After the exit a known name is still accepted by dispatch, but its reply is a rejection. The
// loop covers an async and a direct command.
TEST_F(RouterExit, CallsDuringTheExitAreRejected) {
  ASSERT_TRUE(router_.shut_down().empty());
  for (const char* name : {"later", "counts"}) {
    Answer answer;
    ASSERT_TRUE(router_.dispatch(name, json::Value(json::Object{}), answer.settle())) << name;
    ASSERT_EQ(answer.future.wait_for(5s), std::future_status::ready);
    const CommandReply reply = answer.future.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"("the application is shutting down")");
  }
  // An unknown name is still answered with false, so callers can tell it from a rejected call even
  // during the exit.
  EXPECT_FALSE(router_.dispatch("unknown", json::Value(json::Object{}), [](bool, std::string) {}));
  EXPECT_TRUE(router_.shut_down().empty()) << "a second exit does nothing";
  EXPECT_EQ(router_.families().get<FirstState>().calls, 1);
}

// The body would hold for up to 10 seconds, while the exit is given 100 ms. It must return close
// to its bound with the name of the command, not wait for the body.
TEST_F(RouterExit, ABodyThatIgnoresTheExitIsNamedAfterTheBound) {
  Answer answer;
  ASSERT_TRUE(router_.dispatch("ignores_exit", json::Value(json::Object{}), answer.settle()));
  ASSERT_TRUE(started_.wait_for(5s));
  const auto start = platform::Clock::now();
  EXPECT_EQ(router_.shut_down(100ms), std::vector<std::string>{"ignores_exit"});
  EXPECT_LT(platform::Clock::now() - start, 2s);
  // The body outlives the exit and then finishes normally, so its reply arrives late but is still
  // a success.
  release_.cancel();
  EXPECT_TRUE(answer.future.get().ok);
}

// The list has one entry per call, so two calls of the same command give its name twice.
TEST_F(RouterExit, EveryCallStillRunningIsNamedAndNoFinishedOne) {
  Answer finished;
  ASSERT_TRUE(router_.dispatch("later", json::Value(json::Object{}), finished.settle()));
  // Waits for the reply of the first call, so that one has finished before the exit begins and
  // must be missing from the list.
  ASSERT_TRUE(finished.future.get().ok);
  std::vector<Answer> answers(2);
  for (Answer& answer : answers)
    ASSERT_TRUE(router_.dispatch("ignores_exit", json::Value(json::Object{}), answer.settle()));
  ASSERT_TRUE(started_.wait_for(5s));
  EXPECT_EQ(router_.shut_down(100ms), (std::vector<std::string>{"ignores_exit", "ignores_exit"}));
  release_.cancel();
  for (Answer& answer : answers) EXPECT_TRUE(answer.future.get().ok);
}

TEST(FamilyStatesOrder, ShutDownRunsNewestFirstAndOnce) {
  std::vector<std::string> log;
  FamilyStates states;
  states.ensure<OrderedState>(log, "first");
  states.ensure<SecondState>().log = &log;
  // A second ensure for the same type returns the existing state and drops its arguments: the log
  // below says "first", never "again".
  EXPECT_EQ(&states.ensure<OrderedState>(log, "again"), states.find<OrderedState>()) << "registered once";
  EXPECT_EQ(states.find<FirstState>(), nullptr);
  states.shut_down();
  // Adds nothing to the log, which proves that the states are shut down once.
  states.shut_down();
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

TEST(RouterTable, ADuplicateNameIsRefusedWhenTheTableIsBuilt) {
  // Builds an entry with an empty body, as only the name matters here.
  const auto entry = [](std::string name) {
    return command(std::move(name), DispatchMode::direct, [](const CommandContext&) -> Status { return ok(); });
  };
  // The two entries named b are not next to each other, so comparing neighbours in the given order
  // would miss them.
  EXPECT_EQ(check_unique_command_names({entry("b"), entry("a"), entry("b")}).error().message,
            "duplicate command name b");
  EXPECT_TRUE(check_unique_command_names({entry("a"), entry("b")}));
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  // The duplicate is spread over two families, so the check has to span the whole table. The
  // constructor ends the process instead of returning an error; GoogleTest runs the statement in a
  // child process and matches the message.
  EXPECT_DEATH(Router(std::vector<CommandFamily>{{{entry("a")}}, {{entry("a")}}}, {state, events}),
               "duplicate command name a");
}

// ---- lines ----------------------------------------------------------------------------------

// Two entries on one line and one beside it. The line's first call holds
// until the test lets it go, with every later call sent meanwhile: a pool
// that ran them at once would start them on threads of their own.
class RouterLine : public ::testing::Test {
 protected:
  // "record" and "record_too" share the line named "store", so they must exclude each other as
  // well as themselves. "beside" has no line.
  RouterLine()
      : router_(
            {
                in_line(command("record", DispatchMode::async,
                                [this](const CommandContext&, int n) -> Status { return record(n); }, arg<int>("n")),
                        "store"),
                in_line(command("record_too", DispatchMode::async,
                                [this](const CommandContext&, int n) -> Status { return record(n); }, arg<int>("n")),
                        "store"),
                command("beside", DispatchMode::async, [](const CommandContext&) -> Status { return ok(); }),
            },
            {state_, events_}) {}
  // Frees a first call that is still held when a test stops early, before the router is destroyed.
  ~RouterLine() override { release_.cancel(); }

  // Body of both commands in the line. running_ goes up on entry and comes down only after the
  // number is stored, so two bodies that overlap bring it to 2.
  Status record(int n) {
    const int running = ++running_;
    max_running_ = std::max(max_running_.load(), running);
    // Only call 0 holds the line; it reports its start first, so the test knows that the line is
    // occupied.
    if (n == 0) {
      first_started_.cancel();
      release_.wait_for(10s);
    }
    {
      // Guards the vector in case bodies do overlap: the test should then fail on its expectations
      // and not on a data race here.
      std::lock_guard lock(mutex_);
      order_.push_back(n);
    }
    --running_;
    return ok();
  }

  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  platform::CancellationToken first_started_, release_;
  std::atomic<int> running_{0}, max_running_{0};
  std::mutex mutex_;
  std::vector<int> order_;
  Router router_;
};

// Sends 40 numbered calls into the line while the first one is held, then checks that they ran in
// the order sent and never two at once.
TEST_F(RouterLine, CallsOfOneLineRunOneAtATimeInTheOrderSent) {
  constexpr int calls = 40;
  std::vector<Answer> answers(calls);
  for (int n = 0; n < calls; ++n) {
    // Numbers 0, 3, 6 and so on go to record_too and the others to record, so the order must hold
    // across two commands and not just within one.
    ASSERT_TRUE(router_.dispatch(n % 3 == 0 ? "record_too" : "record", json::Value::object({{"n", n}}),
                                 answers[static_cast<std::size_t>(n)].settle()));
    if (n == 0) {
      // Sending goes on only once call 0 is running, so the other 39 calls meet an occupied line.
      ASSERT_TRUE(first_started_.wait_for(5s));
    }
  }
  // The line waits; a call beside it does not.
  Answer beside;
  ASSERT_TRUE(router_.dispatch("beside", json::Value(json::Object{}), beside.settle()));
  ASSERT_EQ(beside.future.wait_for(5s), std::future_status::ready);
  release_.cancel();
  for (Answer& answer : answers) {
    ASSERT_EQ(answer.future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.future.get().ok);
  }
  // The expected order is 0 to 39, the order in which the calls were sent.
  std::vector<int> sent(calls);
  std::iota(sent.begin(), sent.end(), 0);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(order_, sent);
  EXPECT_EQ(max_running_.load(), 1);
}

// Call 0 holds the line while four more are sent behind it. After the exit, all five replies must
// be there without further waiting. The ok flag is not looked at, so a queued call may have run or
// have been rejected.
TEST_F(RouterLine, CallsWaitingInLineAtTheExitStillSettle) {
  std::vector<Answer> answers(5);
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(router_.dispatch("record", json::Value::object({{"n", n}}), answers[static_cast<std::size_t>(n)].settle()));
    if (n == 0) {
      ASSERT_TRUE(first_started_.wait_for(5s));
    }
  }
  // Has to come before the exit, as the held body waits on this token and not on the router's.
  release_.cancel();
  EXPECT_TRUE(router_.shut_down().empty());
  for (Answer& answer : answers) ASSERT_EQ(answer.future.wait_for(0s), std::future_status::ready);
}


// ---- the application table ----------------------------------------------------------------

TEST(ApplicationCommands, GetBootstrapStatusIsDirectAndReadsTheState) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  // Const is enough for find and dispatch.
  const Router router(application_commands(), {state, events});
  const CommandEntry* entry = router.find("get_bootstrap_status");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, DispatchMode::direct);

  BootstrapStatus ready;
  ready.ready = true;
  ready.phase = "ready";
  ready.message = "Control plane is ready.";
  // Set after the router was built, so the reply shows that the command reads the live state and
  // not a copy taken at construction.
  ASSERT_TRUE(state.set_bootstrap_status(ready));
  // A plain local without a lock is enough, because a direct command settles on this thread inside
  // dispatch.
  std::optional<std::pair<bool, std::string>> reply;
  ASSERT_TRUE(router.dispatch("get_bootstrap_status", json::Value(json::Object{}),
                              [&](bool ok, std::string json) { reply.emplace(ok, std::move(json)); }));
  ASSERT_TRUE(reply);  // settled before dispatch returned
  EXPECT_TRUE(reply->first);
  // Fixes the order of the fields and that unset ones are written out: failed and error were not
  // assigned above and appear as false and null.
  EXPECT_EQ(reply->second,
            R"({"ready":true,"failed":false,"error":null,"phase":"ready","message":"Control plane is ready."})");
}

}  // namespace
}  // namespace tarvik::desktop

