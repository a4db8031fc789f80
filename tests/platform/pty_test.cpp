/*
 * Runs small shell scripts on real pseudo-terminals and checks what arrives at the master side.
 * start opens a pair, spawns the program on it and hands back both; a PtyReader or PtyWriter is
 * then opened on the master, and drain collects output until the reader reports an end or a
 * failure. Scripts that begin with read wait for a line, which lets a test inspect or resize the
 * terminal before the program goes on. The last two tests cover failures: no free descriptors, and
 * a program that does not exist.
 */
#include "platform/pty.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "support/descriptor_table.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Rows come before columns, the order in which stty size prints them: 36 rows and 120 columns give
// "36 120".
constexpr TerminalSize start_size{36, 120, 0, 0};

Command shell(std::string script) {
  Command command("/bin/sh");
  command.arg("-c").arg(std::move(script));
  return command;
}

// Everything the master gives until its end, and how that end came.
struct Drained {
  std::string output;
  std::string end;  // "eof", or the failure text
};

// A failed read ends the collection just as a zero read does, and its text goes into end instead
// of failing the test. Output gathered before the failure is kept, because on Linux a master
// reports an error, not a zero read, once the terminal side is closed everywhere.
Drained drain(PtyReader& reader) {
  Drained drained;
  std::array<char, 4096> buffer;
  for (;;) {
    Result<std::size_t> n = reader.read(buffer);
    if (!n) {
      drained.end = n.error().message;
      return drained;
    }
    if (*n == 0) {
      drained.end = "eof";
      return drained;
    }
    drained.output.append(buffer.data(), *n);
  }
}

// Members are destroyed in reverse order, so child goes while the master is still open.
struct Started {
  PtyPair pair;
  Child child;
};

Started start(Command command, TerminalSize size = start_size) {
  Result<PtyPair> pair = open_pty(size);
  EXPECT_TRUE(pair) << pair.error().message;
  Result<Child> child = spawn_on_pty(std::move(command), *pair);
  EXPECT_TRUE(child) << child.error().message;
  return {std::move(*pair), std::move(*child)};
}

TEST(PtyTest, TheProgramLeadsASessionOnTheTerminalAtItsSize) {
  // Opening /dev/tty works only for a process that has a controlling terminal, so the word
  // "controlling" in the output proves there is one.
  Started started = start(shell("stty size; tty; echo controlling > /dev/tty; exit 3"));
  const std::string name = started.pair.terminal_path.string();
  EXPECT_THAT(name, ::testing::StartsWith("/dev/pts/"));
  EXPECT_FALSE(started.pair.terminal) << "our copy of the terminal side is closed once the program runs";
  auto reader = PtyReader::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(reader) << reader.error().message;
  const Drained drained = drain(*reader);
  // The line discipline turns each "\n" into "\r\n".
  EXPECT_EQ(drained.output, "36 120\r\n" + name + "\r\ncontrolling\r\n");
  EXPECT_EQ(drained.end, "Input/output error") << "EIO once the program has left";
  auto status = started.child.wait({.timeout = 5s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 3);
}

TEST(PtyTest, TheSessionIsTheProgramsOwnAndItsGroupIsForeground) {
  // The shell blocks in read until the test writes a line, so the three queries below concern a
  // running process.
  Started started = start(shell("read line; echo \"$line\""));
  EXPECT_EQ(::getsid(started.child.pid()), started.child.pid());
  EXPECT_EQ(::getpgid(started.child.pid()), started.child.pid());
  // Asked through the master, the kernel names the terminal's foreground process group.
  EXPECT_EQ(::tcgetpgrp(started.pair.master.get()), started.child.pid());
  auto writer = PtyWriter::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->write_all("typed\n"));
  auto reader = PtyReader::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(reader);
  // The terminal echoes the input, then the program prints it.
  EXPECT_EQ(drain(*reader).output, "typed\r\ntyped\r\n");
}

TEST(PtyTest, AResizeReachesTheProgram) {
  Started started = start(shell("read line; stty size"));
  auto size = terminal_size(started.pair.master.get());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, start_size);
  // The size must change before the newline is written, since that newline releases read and lets
  // stty run.
  ASSERT_TRUE(set_terminal_size(started.pair.master.get(), {50, 200, 0, 0}));
  auto writer = PtyWriter::open(started.pair.master, CancellationToken());
  auto reader = PtyReader::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(writer->write_all("\n"));
  EXPECT_EQ(drain(*reader).output, "\r\n50 200\r\n");
}

TEST(PtyTest, ManyBytesArriveInOrderInReadsOfTheBufferSize) {
  // 10000 bytes without line feeds pass the line discipline unchanged.
  Started started = start(shell("i=0; while [ $i -lt 1000 ]; do printf '%09d,' $i; i=$((i+1)); done"));
  auto reader = PtyReader::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(reader);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += fmt::format("{:09},", i);
  std::array<char, 4096> buffer;
  std::string output;
  // Each number takes 10 bytes, so the 10000 bytes need at least three reads of at most 4096. Zero
  // and failure both end the loop; a premature end shows up as a short output.
  for (Result<std::size_t> n = reader->read(buffer); n && *n > 0; n = reader->read(buffer)) {
    EXPECT_LE(*n, buffer.size());
    output.append(buffer.data(), *n);
  }
  EXPECT_EQ(output, expected);
}

TEST(PtyTest, TheStopTokenEndsAWaitForOutput) {
  // The program prints nothing and keeps the terminal open, so the read finds neither data nor an
  // end for 30 seconds.
  Started started = start(shell("sleep 30"));
  CancellationToken stop;
  auto reader = PtyReader::open(started.pair.master, stop);
  ASSERT_TRUE(reader);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  std::array<char, 16> buffer;
  Result<std::size_t> n = reader->read(buffer);
  // Joined before any fatal assertion: returning with a joinable thread would terminate the whole
  // test program.
  stopper.join();
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().message, HasSubstr("closed"));
  // The limit lies well above the 100ms delay and well below the 30s sleep, so the program's own
  // exit cannot pass for the cancellation.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST(PtyTest, AFullDescriptorTableFailsOpensAndWaitsWithTheCause) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  Started started = start(shell("sleep 30"));
  auto reader = PtyReader::open(started.pair.master, CancellationToken());
  ASSERT_TRUE(reader);
  // Filled only after the program and the reader exist, as creating them needs free descriptors.
  const test_support::FullDescriptorTable full;
  Result<PtyPair> another = open_pty(start_size);
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().message, "Too many open files");
  std::array<char, 16> buffer;
  Result<std::size_t> n = reader->read(buffer);
  ASSERT_FALSE(n);
  // The same cause as above but spelled in lower case, so the two expected texts are not
  // interchangeable.
  EXPECT_EQ(n.error().message, "too many open files");
}

TEST(PtyTest, AProgramThatCannotStartLeavesNoTerminalSideOpen) {
  Result<PtyPair> pair = open_pty(start_size);
  ASSERT_TRUE(pair);
  Result<Child> child = spawn_on_pty(Command("/nonexistent/program"), *pair);
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().message, HasSubstr("No such file or directory"));
  // The pair still belongs to the test, so the failed spawn itself must have closed the terminal
  // side.
  EXPECT_FALSE(pair->terminal);
}

}  // namespace
}  // namespace tarvik::platform
