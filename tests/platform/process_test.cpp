/*
 * Runs real programs through Command and Child and checks how they end, what they print, what they
 * inherit and how signals reach them. Most tests build a script with shell() and either run it to
 * its end with run_ok() or spawn it and work with the handle, whose destruction kills a child that
 * was not detached. Tests on ProcessWait repeat under both ways of waiting, chosen by a switch
 * that is global to the process. Some tests also change signal handling, environment variables or
 * the working directory of this process, and put them back before the next test relies on them.
 */
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/descriptor_table.h"
#include "support/scoped_env.h"

namespace tarvik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using SteadyClock = std::chrono::steady_clock;

// The whole script is one argument after -c, so $$ in it is the id of the process that was
// started, and a script can signal itself with it.
Command shell(std::string script) {
  Command command("/bin/sh");
  command.arg("-c").arg(std::move(script));
  return command;
}

// A failed run is recorded and an empty Output comes back, so the calling test goes on to its own
// checks instead of reading a missing value.
Output run_ok(const Command& command, const RunOptions& options = {}) {
  Result<Output> output = command.run(options);
  EXPECT_TRUE(output) << output.error().message;
  return output ? std::move(*output) : Output{};
}

// Reads up to and without the first line feed, blocking.
std::string read_line(int fd) {
  // One byte is read at a time so that nothing past the line feed is taken from the pipe and a
  // second call starts at the next line. End of file or an error also ends the line, so the result
  // can be empty.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// True once the process with this id has ended, whoever its parent is.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
  // A process descriptor can be opened for a process that is not our child, which waitpid cannot
  // wait for. ESRCH means the id is already gone, which counts as ended; another failure to open
  // counts as not ended.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return errno == ESRCH;
  pollfd p{pidfd.get(), POLLIN, 0};
  // The descriptor turns readable when the process ends. A timeout of 0 ms asks about this moment,
  // and poll's 0 for a time-out gives false.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// The mode is set by chmod, which the umask does not touch; 0644 makes a script that exists but
// cannot be executed. A failed ASSERT here leaves this helper, not the test that called it.
void write_script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
  ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body + "\n"));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Every test that waits runs twice: with process descriptors and with the
// polling wait used on kernels that lack them.
class ProcessWait : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is true for polling. The switch outlasts the test object, so TearDown turns it
  // off again for the tests that follow.
  void SetUp() override { detail::wait_by_polling_for_testing(GetParam()); }
  void TearDown() override { detail::wait_by_polling_for_testing(false); }
};

// Bool() yields false and true, so each TEST_P gets one run named ProcessDescriptor and one named
// Polling.
INSTANTIATE_TEST_SUITE_P(Modes, ProcessWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Polling" : "ProcessDescriptor"; });

// Each script is started twice, once through run() and once through spawn() and wait(), so both
// paths must report the same ending.
TEST_P(ProcessWait, ReportsExitCodesAndTerminatingSignals) {
  struct Case {
    const char* script;
    ExitStatus expected;
    const char* text;
  };
  for (const Case& c :
       {Case{"exit 0", {0, {}}, "exit status: 0"}, Case{"exit 3", {3, {}}, "exit status: 3"},
        Case{"exit 255", {255, {}}, "exit status: 255"}, Case{"kill -TERM $$", {{}, SIGTERM}, "signal: 15 (SIGTERM)"},
        Case{"kill -KILL $$", {{}, SIGKILL}, "signal: 9 (SIGKILL)"}}) {
    SCOPED_TRACE(c.script);
    const Output output = run_ok(shell(c.script));
    EXPECT_EQ(output.status, c.expected);
    EXPECT_EQ(output.status.describe(), c.text);
    // The code is empty when a signal ended the child, and an empty code does not equal 0, so
    // success is expected of "exit 0" alone.
    EXPECT_EQ(output.status.success(), c.expected.code == 0);

    Result<Child> child = shell(c.script).spawn();
    ASSERT_TRUE(child) << child.error().message;
    Result<ExitStatus> waited = child->wait();
    ASSERT_TRUE(waited) << waited.error().message;
    EXPECT_EQ(*waited, c.expected);
    // The kernel gives a child's status out once. After wait() has reaped it, try_wait() can only
    // answer from what the handle remembers.
    Result<std::optional<ExitStatus>> again = child->try_wait();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, c.expected) << "the status stays known after reaping";
  }
}

TEST_P(ProcessWait, ReportsACoreDump) {
  Result<TempDir> dir = TempDir::create("process-test-");
  ASSERT_TRUE(dir) << dir.error().message;
  // The core file, if the system writes one, lands in the child's directory.
  const Output output = run_ok(shell("ulimit -c unlimited 2>/dev/null; kill -QUIT $$").current_dir(dir->path()));
  // The signal is checked before the skip, so a system that writes no core dumps still has the
  // ending itself tested.
  ASSERT_EQ(output.status.signal, SIGQUIT);
  if (!output.status.core_dumped) GTEST_SKIP() << "this system writes no core dumps; the text is checked below";
  EXPECT_EQ(output.status.describe(), "signal: 3 (SIGQUIT) (core dumped)");
}

// Real-time signals have no name in the text, just their number. SIGRTMIN is not a fixed number
// for every system, so the expected text is built from it at run time.
TEST(ExitStatus, DescribesEveryEnding) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  for (const Case& c : {Case{{.code = 0}, "exit status: 0"}, Case{{.code = 101}, "exit status: 101"},
                        Case{{.signal = SIGSEGV, .core_dumped = true}, "signal: 11 (SIGSEGV) (core dumped)"},
                        Case{{.signal = SIGINT}, "signal: 2 (SIGINT)"},
                        Case{{.signal = SIGRTMIN + 1}, "signal: " + std::to_string(SIGRTMIN + 1)},
                        Case{{.signal = SIGRTMIN + 1, .core_dumped = true},
                             "signal: " + std::to_string(SIGRTMIN + 1) + " (core dumped)"},
                        Case{{}, "unknown status"}})
    EXPECT_EQ(c.status.describe(), c.text);
}

TEST_P(ProcessWait, DrainsBothPipesAtOnceWithinTheirLimits) {
  // The child fills stderr far beyond a pipe's buffer before it writes
  // stdout: reading stdout alone would hang for ever.
  RunOptions options;
  // Of the 2000000 bytes on stderr 1000 are kept, but the rest must still be read and dropped:
  // otherwise the child would block on a full pipe and never reach its echo.
  options.stderr_limit = 1000;
  options.limits.timeout = 10s;  // a deadlock fails rather than hangs
  Output flooded_err = run_ok(shell("head -c 2000000 /dev/zero >&2; echo done"), options);
  EXPECT_TRUE(flooded_err.status.success());
  EXPECT_EQ(flooded_err.out.bytes, "done\n");
  EXPECT_FALSE(flooded_err.out.truncated);
  EXPECT_EQ(flooded_err.err.bytes, std::string(1000, '\0'));
  EXPECT_TRUE(flooded_err.err.truncated);

  // Now stdout is the flooded stream: 3000000 bytes come and 1048576 are kept. The stderr limit of
  // 1000 still stands, and the five bytes of "tail" fit in it.
  options.stdout_limit = 1 << 20;
  Output flooded_out = run_ok(shell("head -c 3000000 /dev/zero; echo tail >&2"), options);
  EXPECT_TRUE(flooded_out.status.success());
  EXPECT_EQ(flooded_out.out.bytes.size(), std::size_t{1} << 20);
  EXPECT_TRUE(flooded_out.out.truncated);
  EXPECT_EQ(flooded_out.err.bytes, "tail\n");

  // Five bytes against a limit of five. Truncated means that a byte past the limit was seen, not
  // that the limit was reached.
  options.stdout_limit = 5;
  Output exact = run_ok(shell("printf 12345"), options);
  EXPECT_EQ(exact.out.bytes, "12345");
  EXPECT_FALSE(exact.out.truncated) << "output that just fits is whole";
}

TEST_P(ProcessWait, StopsAtTheFirstBytePastTheLimitAndKillsTheChild) {
  // The child would write for ever; the run ends at the limit, not the time-out.
  RunOptions options{.stdout_limit = 100000, .stop_past_stdout_limit = true, .limits = {.timeout = 10s}};
  const auto start = SteadyClock::now();
  // exec puts cat in the shell's place under the same id, so the number echoed to stderr is that
  // of the process the run has to kill.
  Output flooded = run_ok(shell("echo $$ >&2; exec cat /dev/zero"), options);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_TRUE(flooded.out.truncated);
  EXPECT_EQ(flooded.out.bytes.size(), 100000u);
  // Reaching the limit is a result and not an error: run() succeeds, and the status shows the kill
  // that ended the child.
  EXPECT_EQ(flooded.status.signal, SIGKILL);
  const pid_t pid = std::stoi(flooded.err.bytes);
  EXPECT_TRUE(ends_within(pid, 0ms)) << "reaped before the run returned";

  // Exactly the limit is whole; one byte more is caught even when the child
  // has ended by the time its last bytes are read.
  for (const std::size_t size : {std::size_t{99999}, std::size_t{100000}, std::size_t{100001}}) {
    SCOPED_TRACE(size);
    // For 100001 bytes, 100000 are kept and truncated is set; for 99999 and 100000 everything is
    // kept. The status is left unchecked.
    Output output = run_ok(shell("head -c " + std::to_string(size) + " /dev/zero"), options);
    EXPECT_EQ(output.out.truncated, size > 100000);
    EXPECT_EQ(output.out.bytes.size(), std::min<std::size_t>(size, 100000));
  }
}

TEST_P(ProcessWait, TimeOutsAndCancellationsCarryTheirKinds) {
  Result<Output> timed_out = Command("sleep").arg("10").run({.limits = {.timeout = 50ms}});
  ASSERT_FALSE(timed_out);
  // The kind lets a caller tell a time-out from a cancellation without comparing message texts.
  EXPECT_TRUE(timed_out.error().is(ErrorKind::timeout));
  CancellationToken token;
  token.cancel();
  Result<Output> cancelled = Command("sleep").arg("10").run({.limits = {.token = token}});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));
}

TEST_P(ProcessWait, FeedsInputWhileReadingOutput) {
  // cat answers as it reads: the input must not be written all at once first.
  std::string input;
  // Every line holds a different number, so a chunk that was lost, repeated or put out of order
  // shows up when the echo is compared.
  for (int i = 0; input.size() < 1'000'000; ++i) input += std::to_string(i) + '\n';
  Output echoed = run_ok(Command("cat"), {.input = input});
  EXPECT_EQ(echoed.out.bytes, input);

  // A child that stops reading early is no failure and no SIGPIPE for us.
  Output partial = run_ok(Command("head").arg("-c").arg("10"), {.input = input});
  EXPECT_TRUE(partial.status.success());
  EXPECT_EQ(partial.out.bytes, input.substr(0, 10));
  // The shell closes its input without reading any of it, so the feeding side meets a broken pipe.
  // The run must still report the child's own exit code.
  Output ignoring = run_ok(shell("exec 0<&-; exit 4"), {.input = input});
  EXPECT_EQ(ignoring.status.code, 4);

  Output no_input = run_ok(Command("cat"));  // stdin is null: cat ends at once
  EXPECT_EQ(no_input.out.bytes, "");
}

TEST_P(ProcessWait, WaitsForAChildThatClosedItsPipesButKeepsRunning) {
  const auto start = SteadyClock::now();
  RunOptions options;
  options.stdout_limit = 1000;
  // The script writes 100000 bytes, closes both its streams and then sleeps. End of file on the
  // pipes is therefore not the end of the child, and the run must go on waiting to learn the 7.
  Output output = run_ok(shell("head -c 100000 /dev/zero; exec >&- 2>&-; sleep 0.2; exit 7"), options);
  EXPECT_GE(SteadyClock::now() - start, 200ms);
  EXPECT_EQ(output.status.code, 7);
  EXPECT_EQ(output.out.bytes.size(), 1000u);
  EXPECT_TRUE(output.out.truncated);
}

TEST_P(ProcessWait, AProcessLeftHoldingThePipesDoesNotStallTheRun) {
  Result<Child> child =
      shell("sleep 30 & echo started").own_process_group().stdout_mode(Stdio::piped).stderr_mode(Stdio::piped).spawn();
  ASSERT_TRUE(child) << child.error().message;
  const auto start = SteadyClock::now();
  // The background sleep inherited both pipes and holds them open for 30 seconds, so end of file
  // does not come in time. The run has to finish on the shell's own exit; waiting for the pipes to
  // close would hit the 10 second limit and fail.
  Result<Output> output = child->communicate({.limits = {.timeout = 10s}});
  EXPECT_LT(SteadyClock::now() - start, 5s);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out.bytes, "started\n");
  // This also ends the sleep left in the group, which would otherwise go on after the test.
  EXPECT_TRUE(child->signal_group(SIGKILL)) << "the group outlives its reaped leader";
}

TEST_P(ProcessWait, GivesUpOnTimeoutAndLeavesTheChildRunning) {
  Result<Child> child = Command("sleep").arg("10").spawn();
  ASSERT_TRUE(child) << child.error().message;
  const auto start = SteadyClock::now();
  // Running out of time affects this wait alone. The child is neither killed nor reaped, so the
  // same handle can be asked, signalled and waited on again below.
  Result<ExitStatus> waited = child->wait({.timeout = 50ms});
  const auto elapsed = SteadyClock::now() - start;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "`sleep` did not exit within 50 ms");
  EXPECT_GE(elapsed, 50ms);
  EXPECT_LT(elapsed, 1s);
  Result<std::optional<ExitStatus>> still = child->try_wait();
  ASSERT_TRUE(still) << still.error().message;
  // A successful result holding no status means that the child is still running.
  EXPECT_FALSE(still->has_value());

  ASSERT_TRUE(child->signal(SIGTERM));
  Result<ExitStatus> ended = child->wait({.timeout = 5s});
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->signal, SIGTERM);

  Result<Output> run = Command("sleep").arg("10").run({.limits = {.timeout = 50ms}});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "`sleep` did not exit within 50 ms");
}

TEST_P(ProcessWait, ATokenEndsTheWaitPromptly) {
  struct Case {
    const char* name;
    std::function<Status(const CancellationToken&)> wait;
  };
  const std::vector<Case> cases = {
      {"wait",
       [](const CancellationToken& token) -> Status {
         // TRY leaves the lambda with the error, which destroys the child's handle and so kills
         // and reaps the sleep. That time is part of the delay measured below.
         Child child = TRY(Command("sleep").arg("10").spawn());
         TRY(child.wait({.token = token}));
         return ok();
       }},
      {"run", [](const CancellationToken& token) -> Status {
         // A time limit is set as well, so this wait watches the token and the clock together; the
         // token fires long before the 10 seconds are over.
         TRY(shell("echo out; sleep 10").own_process_group().run({.limits = {.timeout = 10s, .token = token}}));
         return ok();
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancellationToken token;
    SteadyClock::time_point cancelled_at;
    std::thread canceller([&] {
      // The pause lets the wait get under way, so that the token has to interrupt it rather than
      // be found already fired.
      std::this_thread::sleep_for(30ms);
      cancelled_at = SteadyClock::now();
      token.cancel();
    });
    Status waited = c.wait(token);
    const auto returned_at = SteadyClock::now();
    // Joining comes before the first ASSERT, because returning with a joinable thread would end
    // the process. It also makes cancelled_at, written by the other thread, ready to be read here.
    canceller.join();
    ASSERT_FALSE(waited);
    EXPECT_THAT(waited.error().message, HasSubstr("cancelled while waiting for `"));
    // The bound holds for the polling mode too, so the pauses between its looks at the token must
    // stay well below 100 ms.
    EXPECT_LT(returned_at - cancelled_at, 100ms);
  }
  CancellationToken fired;
  fired.cancel();
  Result<Child> child = Command("sleep").arg("10").spawn();
  ASSERT_TRUE(child) << child.error().message;
  // No timeout is given, so a wait that overlooked the token would last the full ten seconds of
  // the sleep.
  EXPECT_FALSE(child->wait({.token = fired})) << "a token that has fired ends the wait before it starts";
}

// With the descriptor table full a start fails naming the cause, and so does
// a wait whose token has no descriptor yet, instead of ending the process;
// the child is still there to wait for once descriptors are free again.
TEST_P(ProcessWait, AFullDescriptorTableFailsStartsAndWaitsWithTheCause) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  // The child is started while descriptors are still to be had, since starting one needs them, as
  // the failing run below shows.
  Result<Child> child = Command("sleep").arg("10").spawn();
  ASSERT_TRUE(child) << child.error().message;
  const CancellationToken token;
  {
    const test_support::FullDescriptorTable full;
    Result<Output> started = Command("true").run();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "failed to start `true`: failed to create a pipe: Too many open files");
    // The token has not been waited on before, so this wait is the first to need a descriptor for
    // it.
    Result<ExitStatus> waited = child->wait({.token = token});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "failed to wait for `sleep`: too many open files");
  }
  token.cancel();
  // The same token and child are used again: the earlier failure must not have spoiled either, and
  // the wait now reports the cancellation.
  Result<ExitStatus> cancelled = child->wait({.token = token});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
}

TEST_P(ProcessWait, DroppingTheHandleKillsAndReapsTheChild) {
  pid_t pid;
  {
    Result<Child> child = Command("sleep").arg("10").spawn();
    ASSERT_TRUE(child) << child.error().message;
    pid = child->pid();
  }
  // For a child still running waitpid would return 0, and for a zombie its id. -1 with ECHILD
  // means that it has already been reaped.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "no zombie is left to reap";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(pid, 0), -1);

  // A group leader takes what it started with it.
  pid_t grandchild;
  {
    // $! is the id of the background sleep, printed for the test to read. The closing wait keeps
    // the shell alive, so the group still has its leader when the handle goes.
    Result<Child> leader = shell("sleep 10 & echo $!; wait").own_process_group().stdout_mode(Stdio::piped).spawn();
    ASSERT_TRUE(leader) << leader.error().message;
    // The pipe now belongs to this descriptor and no longer to the handle. Being declared later,
    // it is closed before the handle is destroyed.
    UniqueFd out = leader->take_stdout();
    grandchild = std::stoi(read_line(out.get()));
  }
  // The sleep is the shell's child and not ours, so it is watched by its id and given up to two
  // seconds to go.
  EXPECT_TRUE(ends_within(grandchild, 2000ms));
}

TEST_P(ProcessWait, GroupSignalsReachGrandchildren) {
  Result<Child> child = shell("sleep 10 & echo $!; wait").own_process_group().stdout_mode(Stdio::piped).spawn();
  ASSERT_TRUE(child) << child.error().message;
  UniqueFd out = child->take_stdout();
  const pid_t grandchild = std::stoi(read_line(out.get()));
  // Shown to be running first, so that its end after the signal can be put down to the signal.
  EXPECT_FALSE(ends_within(grandchild, 0ms));
  ASSERT_TRUE(child->signal_group(SIGTERM));
  EXPECT_TRUE(ends_within(grandchild, 2000ms));
  Result<ExitStatus> status = child->wait({.timeout = 5s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->signal, SIGTERM);

  Result<Child> ungrouped = Command("true").spawn();
  ASSERT_TRUE(ungrouped) << ungrouped.error().message;
  // A child without a group of its own shares ours, and a signal to that group would reach this
  // test program as well. The call is therefore expected to refuse.
  Status refused = ungrouped->signal_group(SIGTERM);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to signal the group of `true`: it has no process group of its own");
}

TEST(Process, ADetachedChildOutlivesItsHandleAndIsReapedInTheBackground) {
  pid_t pid;
  {
    Result<Child> child = Command("sleep").arg("10").spawn();
    ASSERT_TRUE(child) << child.error().message;
    pid = child->pid();
    // Without this the end of the block would kill the child, as the test of dropped handles
    // shows.
    child->detach();
  }
  ASSERT_EQ(::kill(pid, 0), 0) << "still running";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Signal 0 still succeeds on a zombie, so the loop ends early only when the child has been
  // reaped. This test does not wait for the child itself, which leaves that to the background.
  const auto give_up = SteadyClock::now() + 2s;
  while (::kill(pid, 0) == 0 && SteadyClock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(::kill(pid, 0), -1) << "a zombie would still take signals";
}

TEST(Process, StartFailuresNameTheProgramAndTheReason) {
  Result<TempDir> dir = TempDir::create("process-test-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path plain = dir->path() / "plain";
  // The file is there but lacks the execute bit, which must be told apart from a missing program.
  write_script(plain, "exit 0", 0644);
  struct Case {
    Command command;
    std::string expected;
  };
  // The directory is named in the message when one was asked for. The NUL case gives its length,
  // 3, because a string made from the literal alone would stop after "a"; exec takes C strings and
  // would cut the argument there too. An empty variable name and one holding "=" are both refused.
  const std::vector<Case> cases = {
      {Command("tarvik-no-such-program"), "failed to start `tarvik-no-such-program`: No such file or directory"},
      {Command("/nonexistent/prog"), "failed to start `/nonexistent/prog`: No such file or directory"},
      {Command(plain.string()), "failed to start `" + plain.string() + "`: Permission denied"},
      {Command(dir->path().string()), "failed to start `" + dir->path().string() + "`: Permission denied"},
      {Command("true").current_dir("/nonexistent"),
       "failed to start `true` in /nonexistent: No such file or directory"},
      {Command("true").arg(std::string("a\0b", 3)), "failed to start `true`: an argument contains a NUL byte"},
      {Command("true").env("A=B", "c"), "failed to start `true`: invalid environment variable `A=B`"},
      {Command("true").env("", "c"), "failed to start `true`: invalid environment variable ``"},
  };
  for (const Case& c : cases) {
    // A program that cannot be executed has to fail spawn() itself, not show up later as an exit
    // status of the child.
    Result<Child> child = c.command.spawn();
    ASSERT_FALSE(child) << c.expected;
    EXPECT_EQ(child.error().message, c.expected);
  }
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
  // printf repeats its format for each argument left over, so every argument comes out followed by
  // a bar. The empty last one leaves just its bar, and no character has been expanded or split by
  // a shell.
  const Output output = run_ok(Command("printf").args({"%s|", "a b", "$HOME", "*", "'q'", "; echo x", ""}));
  EXPECT_EQ(output.out.bytes, "a b|$HOME|*|'q'|; echo x||");
}

TEST(Process, BuildsTheEnvironmentAsAsked) {
  const test_support::ScopedEnv inherited("TARVIK_PROCESS_TEST_KEPT", "kept");
  // The variable has to be in our own environment first, or its absence from the child would prove
  // nothing about env_remove().
  const test_support::ScopedEnv removed("TARVIK_PROCESS_TEST_GONE", "gone");

  // The calls take effect in order: B is set and then removed, and the second value of A replaces
  // the first, leaving A=3 as the whole environment. env is still found although PATH was cleared.
  const Output cleared = run_ok(Command("env").env_clear().env("A", "1").env("B", "2").env_remove("B").env("A", "3"));
  EXPECT_EQ(cleared.out.bytes, "A=3\n");

  // A value may contain "=", unlike a name. Everything else is inherited, as the kept variable
  // shows.
  const Output inheriting = run_ok(Command("env").env_remove("TARVIK_PROCESS_TEST_GONE").env("NEW", "v=w"));
  EXPECT_THAT(inheriting.out.bytes, HasSubstr("TARVIK_PROCESS_TEST_KEPT=kept\n"));
  EXPECT_THAT(inheriting.out.bytes, HasSubstr("\nNEW=v=w\n"));
  EXPECT_THAT(inheriting.out.bytes, Not(HasSubstr("TARVIK_PROCESS_TEST_GONE")));
}

TEST(Process, AppendsOutputStreamsToAFileCreatedPrivate) {
  Result<TempDir> dir = TempDir::create("process-test-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path log = dir->path() / "child.log";
  // Both streams append to one file, so their lines stand in the order they were written and
  // neither overwrites the other. A failed ASSERT leaves the lambda only; the comparison of the
  // file below would then fail as well.
  const auto run_into_log = [&](const std::string& script) {
    Result<Child> child = shell(script).stdout_append(log).stderr_append(log).spawn();
    ASSERT_TRUE(child) << child.error().message;
    Result<ExitStatus> status = child->wait({.timeout = 10s});
    ASSERT_TRUE(status && status->success());
  };
  run_into_log("echo out1; echo err1 >&2");
  run_into_log("echo out2; echo err2 >&2");
  EXPECT_EQ(*read_file(log), "out1\nerr1\nout2\nerr2\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // The mask keeps the permission bits alone, and 0600 is reading and writing for the owner. The
  // second run appended to the same file without widening them.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // With only stderr sent to the file, run() still collects stdout, and its own stderr result
  // stays empty.
  const Output piped = run_ok(shell("echo kept; echo logged >&2").stderr_append(log));
  EXPECT_EQ(piped.out.bytes, "kept\n");
  EXPECT_EQ(piped.err.bytes, "");
  EXPECT_THAT(*read_file(log), testing::EndsWith("err2\nlogged\n"));
}

TEST(Process, LooksTheProgramUpOnTheChildsPathAndRunsInItsDirectory) {
  Result<TempDir> dir = TempDir::create("process-test-");
  ASSERT_TRUE(dir) << dir.error().message;
  write_script(dir->path() / "tarvik-probe", "echo probe; pwd");
  // The program is looked up on the PATH given to the command, not on the one this process has.
  const Output found = run_ok(Command("tarvik-probe").env("PATH", dir->path().string()).current_dir(dir->path()));
  // The temporary path may pass through symbolic links, and canonical() resolves them to give the
  // directory that the child's pwd prints.
  EXPECT_EQ(found.out.bytes, "probe\n" + fs::canonical(dir->path()).string() + "\n");
  EXPECT_FALSE(Command("tarvik-probe").spawn()) << "our own PATH does not have it";
}

TEST(Process, SignalsTheGroupThatAnOrdinaryChildMakesThroughSetsid) {
  // Not leading a group, setsid makes the session in place: the shell keeps
  // the child's pid and leads a group of that id.
  Command command("setsid");
  // The trap is set before "ready" is printed, so once that line has been read a SIGINT ends the
  // shell with 7 instead of killing it.
  command.args({"/bin/sh", "-c", "trap 'exit 7' INT; echo ready; while :; do sleep 0.05; done"})
      .stdout_mode(Stdio::piped);
  Result<Child> child = command.spawn();
  ASSERT_TRUE(child) << child.error().message;
  const UniqueFd out = child->take_stdout();
  EXPECT_EQ(read_line(out.get()), "ready");
  // This is what signal_group_it_leads() relies on here: own_process_group() was not asked for,
  // yet the child's id is also the id of its group.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  ASSERT_TRUE(child->signal_group_it_leads(SIGINT));
  Result<ExitStatus> status = child->wait({.timeout = 5s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 7);
  // After reaping, the id may be given to another process, so the call succeeds without sending
  // anything.
  EXPECT_TRUE(child->signal_group_it_leads(SIGINT)) << "nothing once reaped";
}

TEST(Process, AChildInOurGroupHasNoGroupOfItsOwnToSignal) {
  Result<Child> child = shell("sleep 30").stdin_mode(Stdio::null).spawn();
  ASSERT_TRUE(child) << child.error().message;
  // The child sits in our group, so no group carries its id, and the lookup fails with "No such
  // process" instead of signalling the child or us.
  Status signalled = child->signal_group_it_leads(SIGINT);
  ASSERT_FALSE(signalled);
  EXPECT_THAT(signalled.error().message, HasSubstr("No such process"));
  Result<std::optional<ExitStatus>> running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value()) << "the child was not reached";
}

TEST(Process, StartsWithDefaultSignalHandlingWhateverOursIs) {
  struct sigaction ignore {
  }, previous{};
  // An ignored signal stays ignored across exec and a blocked one stays blocked. A child that
  // simply inherited these would survive its own kill and reach "exit 0".
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);
  // SIGTERM is blocked where SIGINT is ignored, so the two ways of inheriting signal state are
  // tested apart. The old mask is kept to be put back afterwards.
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  const Output interrupted = run_ok(shell("kill -INT $$; exit 0"));
  const Output terminated = run_ok(shell("kill -TERM $$; exit 0"));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &previous, nullptr);
  // Both must have died of their signal; an exit code of 0 would mean that our settings had
  // reached the child.
  EXPECT_EQ(interrupted.status.signal, SIGINT);
  EXPECT_EQ(terminated.status.signal, SIGTERM);
}

// ---- Children that end with this process ----

// Set in the second process of the test below, which starts the child.
constexpr const char* starter_variable = "TARVIK_PROCESS_TEST_STARTER";

TEST(Process, AChildEndingWithThisProcessIsStartedAsAnyOther) {
  Result<TempDir> dir = TempDir::create("ending-child-");
  ASSERT_TRUE(dir) << dir.error().message;
  struct sigaction ignore {
  }, previous{};
  // Ignored here so that the SIGINT at the end of the script shows whether this way of starting
  // restores the default handling too.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);
  // One script covers input, directory, environment and both outputs. Opening /dev/stderr by its
  // path works on a pipe but fails on a socket on Linux, so the line "log" also depends on what
  // stderr is.
  const Output output = run_ok(shell("cat; pwd; echo \"$ONLY\"; echo err >&2; echo log >> /dev/stderr; kill -INT $$")
                                   .end_with_this_process(SIGTERM)
                                   .env_clear()
                                   .env("ONLY", "set")
                                   .current_dir(dir->path()),
                               {.input = "in\n"});
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(output.out.bytes, "in\n" + fs::canonical(dir->path()).string() + "\nset\n");
  EXPECT_EQ(output.err.bytes, "err\nlog\n");
  EXPECT_EQ(output.status.signal, SIGINT);

  const fs::path log = dir->path() / "appended.log";
  // Its process id, then its group's (the fifth field of its stat line).
  Result<Child> grouped = shell("echo $$ $(cut -d' ' -f5 /proc/$$/stat)")
                              .end_with_this_process(SIGTERM)
                              .stdin_mode(Stdio::null)
                              .stdout_append(log)
                              .own_process_group()
                              .spawn();
  ASSERT_TRUE(grouped) << grouped.error().message;
  Result<ExitStatus> ended = grouped->wait({.timeout = 10s});
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(ended->success());
  Result<std::string> logged = read_file(log);
  ASSERT_TRUE(logged) << logged.error().message;
  // The same number twice means that the shell leads its own group. That it equals the handle's
  // pid means the handle refers to the shell itself and not to a process standing between.
  EXPECT_EQ(*logged, fmt::format("{0} {0}\n", grouped->pid()));

  Result<Child> missing = Command("/nonexistent/program").end_with_this_process(SIGTERM).spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to start `/nonexistent/program`: No such file or directory");
  // A missing directory has to be reported by spawn() as well, with the directory named as it is
  // for ordinary children.
  Result<Child> elsewhere =
      Command("/bin/true").end_with_this_process(SIGTERM).current_dir(dir->path() / "gone").spawn();
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error().message, HasSubstr("failed to start `/bin/true` in "));
  EXPECT_THAT(elsewhere.error().message, HasSubstr(": No such file or directory"));
}

TEST(Process, AChildEndingWithThisProcessOutlivesTheThreadThatStartedIt) {
  std::optional<Child> child;
  // Linux ties a parent-death signal to the thread that created the child and not to the whole
  // process. A child set up that way directly from this short-lived thread would be stopped when
  // the thread ends.
  std::thread([&] {
    Result<Child> started = Command("sleep").arg("30").end_with_this_process(SIGTERM).stdin_mode(Stdio::null).spawn();
    ASSERT_TRUE(started) << started.error().message;
    // Moved out of the thread because destroying the handle there would kill the child and hide
    // what is being tested.
    child.emplace(std::move(*started));
  }).join();
  // A failed ASSERT inside the thread just ends its lambda, so the missing child has to be caught
  // here.
  ASSERT_TRUE(child);
  EXPECT_FALSE(ends_within(child->pid(), 500ms)) << "the starting thread's end stopped it";
}

// The second process: starts the child, tells its id, then waits to be killed.
TEST(Process, StartsAChildEndingWithItAndWaits) {
  // In an ordinary run the variable is unset and the test is skipped at once, which avoids its
  // minute of sleep.
  if (std::getenv(starter_variable) == nullptr) GTEST_SKIP() << "run by the test below";
  Result<Child> child = shell("sleep 60").end_with_this_process(SIGTERM).stdin_mode(Stdio::null)
                            .stdout_mode(Stdio::null).spawn();
  ASSERT_TRUE(child) << child.error().message;
  std::printf("%d\n", child->pid());
  // Standard output is a pipe here and so is buffered in full. Without the flush the id would stay
  // in memory, and the kill would lose it.
  std::fflush(stdout);
  // Long enough for the first process to act, yet an end of its own should nobody kill this one.
  std::this_thread::sleep_for(60s);
}

TEST(Process, AChildEndingWithThisProcessGetsItsSignalWhenThisProcessIsKilled) {
  // /proc/self/exe is this very test program, started again with a filter that selects the one
  // test above and the variable that lets it run.
  Result<Child> starter = Command(fs::read_symlink("/proc/self/exe").string())
                              .arg("--gtest_filter=Process.StartsAChildEndingWithItAndWaits")
                              .env(starter_variable, "1")
                              .stdin_mode(Stdio::null)
                              .stdout_mode(Stdio::piped)
                              .stderr_mode(Stdio::null)
                              .spawn();
  ASSERT_TRUE(starter) << starter.error().message;
  UniqueFd out = starter->take_stdout();
  // Past the test framework's own lines to the child's id.
  std::string line;
  // A line counts when it is not empty and holds nothing but digits, which passes over lines such
  // as the framework's run banner. After end of file read_line() keeps returning empty lines, and
  // the bound of 100 stops the loop.
  for (int lines = 0; lines < 100 && (line.empty() || line.find_first_not_of("0123456789") != std::string::npos);
       ++lines)
    line = read_line(out.get());
  // The loop may also have ended on its bound, so the condition is tested again before the text is
  // turned into a number.
  ASSERT_FALSE(line.empty() || line.find_first_not_of("0123456789") != std::string::npos) << line;
  const pid_t child = std::stoi(line);
  // SIGKILL cannot be caught, so no destructor runs in the starter. The sleep must get its signal
  // by some way other than its handle being dropped.
  ASSERT_TRUE(starter->signal(SIGKILL));
  ASSERT_TRUE(starter->wait({.timeout = 10s}));
  EXPECT_TRUE(ends_within(child, 10s)) << "the child outlived the process that started it";
}

// ---- Looking programs up ----

class FindProgram : public ::testing::Test {
 protected:
  // The layout is an executable "tool", a "plain" without the execute bit and a directory
  // "tool-dir" in first, and an executable "plain" in second. The old working directory is saved
  // before anything can fail, because TearDown goes back to it even then.
  void SetUp() override {
    previous_cwd_ = fs::current_path();
    Result<TempDir> dir = TempDir::create("find-program-");
    ASSERT_TRUE(dir) << dir.error().message;
    dir_.emplace(std::move(*dir));
    fs::create_directories(first() / "tool-dir");
    fs::create_directories(second());
    write_script(first() / "tool", "exit 0");
    write_script(first() / "plain", "exit 0", 0644);
    write_script(second() / "plain", "exit 0");
    fs::current_path(first());  // a search that fell back to here would find everything
  }
  // The working directory belongs to the whole process, and it must be out of the temporary tree
  // before dir_ is destroyed.
  void TearDown() override { fs::current_path(previous_cwd_); }

  fs::path first() const { return dir_->path() / "first"; }
  fs::path second() const { return dir_->path() / "second"; }

  // Optional because the directory is created in SetUp, where a failure can be reported; first()
  // and second() need it to be set.
  std::optional<TempDir> dir_;
  fs::path previous_cwd_;
};

TEST_F(FindProgram, SearchesOnlyAbsoluteEntriesForRegularExecutables) {
  const std::string one = first().string(), two = second().string();
  struct Case {
    std::string name, search_path;
    // Left empty where the search must fail, and then the reason is compared instead.
    std::optional<fs::path> found;
    const char* reason = "No such file or directory";
  };
  // Empty and relative entries are passed over, so "::" before first does not stand for the
  // working directory. For "plain", first alone gives "Permission denied", while first and then
  // second goes past the unusable file and finds the other. A directory is no program even though
  // its execute bits are set. A name with a slash ignores the search path and comes back as it was
  // given.
  const std::vector<Case> cases = {
      {"tool", one, first() / "tool"},
      {"tool", "::" + one + ":", first() / "tool"},
      {"tool", "", {}},
      {"tool", ":", {}},
      {"tool", ".", {}},
      {"tool", "../first", {}},
      {"plain", one, {}, "Permission denied"},
      {"plain", one + ":" + two, second() / "plain"},
      {"tool-dir", one, {}, "Permission denied"},
      {"./tool", "", "./tool"},
      {one + "/tool", "", first() / "tool"},
      {"./plain", one + ":" + two, {}, "Permission denied"},
      {"/nonexistent/tool", one, {}},
      {"", one, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "' on '" + c.search_path + "'");
    Result<fs::path> found = find_program(c.name, c.search_path);
    if (c.found) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.error().message, "failed to find program `" + c.name + "`: " + c.reason);
    }
  }
}

TEST_F(FindProgram, UsesPathFromTheEnvironment) {
  // The entry that does not exist is passed over and the search goes on to second.
  const test_support::ScopedEnv path("PATH", "/nonexistent:" + second().string());
  Result<fs::path> found = find_program("plain");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, second() / "plain");
  // "tool" lies in the working directory but in no directory on this PATH, so it must not be
  // found.
  EXPECT_FALSE(find_program("tool"));
}

}  // namespace
}  // namespace tarvik::platform
