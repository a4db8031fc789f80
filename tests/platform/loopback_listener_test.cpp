/*
 * Drives a LoopbackListener from a plain client socket in the same thread. The client connects
 * before accept() is called, which works because the kernel completes a connection to a listening
 * socket and queues it. The accepted connection then does the reads and writes, and each wait is
 * given a deadline, a token and the wording for its errors. The tests tell what ended a wait by
 * the message and kind it returns.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/descriptor_table.h"
#include "support/loopback_client.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;

// Each ending has its own wording, so a message alone shows which step failed and why. The read
// text has a place for the cause.
const LoopbackTexts texts{
    .bind = "bind failed",
    .inspect = "inspect failed",
    .accept = "accept failed",
    .accept_timed_out = "no connection in time",
    .read = "read failed: {}",
    .read_timed_out = "no request in time",
    .write = "write failed",
    .cancelled = "stopped",
};

int connect_to(std::uint16_t port) {
  const int fd = test_support::connect_to_loopback(port);
  EXPECT_GE(fd, 0) << "nobody listens on " << port;
  return fd;
}

TEST(LoopbackListener, OneReadTakesWhatHasArrivedUpToTheLimit) {
  auto listener = LoopbackListener::bind(texts);
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port(), 0);
  const int browser = connect_to(listener->port());
  // Fifteen bytes against a first limit of 8: the first read gets "GET /012" and the 7 left over
  // wait for the next one.
  ASSERT_EQ(::send(browser, "GET /0123456789", 15, 0), 15);
  auto connection = listener->accept(Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(connection) << connection.error().message;
  std::this_thread::sleep_for(20ms);
  auto first = connection->read_once(8, Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "GET /012");
  ASSERT_TRUE(connection->write_all("reply", 1s, texts));
  ::shutdown(browser, SHUT_WR);
  auto rest = connection->read_once(64, Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "3456789");
  // With the client's sending side shut and nothing left to read, the result is a success holding
  // an empty string, not an error.
  auto end = connection->read_once(64, Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "") << "the peer closed its side";
  char answer[16];
  EXPECT_EQ(::recv(browser, answer, sizeof answer, 0), 5);
  ::close(browser);
}

TEST(LoopbackListener, WaitsEndByTheDeadlineOrTheTokenInTheCallersWords) {
  auto listener = LoopbackListener::bind(texts);
  ASSERT_TRUE(listener);
  auto late = listener->accept(Deadline::after(50ms), CancellationToken(), texts);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "no connection in time");
  EXPECT_TRUE(late.error().is(ErrorKind::timeout));

  const CancellationToken cancel;
  cancel.cancel();
  // The deadline never comes, so the token alone can end this wait.
  auto stopped = listener->accept(Deadline::never(), cancel, texts);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stopped");
  EXPECT_TRUE(stopped.error().is(ErrorKind::cancelled));

  const int browser = connect_to(listener->port());
  auto connection = listener->accept(Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(connection);
  auto silent = connection->read_once(64, Deadline::after(50ms), CancellationToken(), texts);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "no request in time");
  ::close(browser);
}

// A wait whose token has no descriptor yet fails in the caller's words with
// the cause, instead of ending the process.
TEST(LoopbackListener, AFullDescriptorTableFailsWaitsWithTheCause) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  auto listener = LoopbackListener::bind(texts);
  ASSERT_TRUE(listener);
  const int browser = connect_to(listener->port());
  auto connection = listener->accept(Deadline::after(2s), CancellationToken(), texts);
  ASSERT_TRUE(connection) << connection.error().message;
  {
    // The listener, client and connection are made beforehand because each needs a descriptor. The
    // table stays full until this block ends.
    const test_support::FullDescriptorTable full;
    auto accepted = listener->accept(Deadline::after(2s), CancellationToken(), texts);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().message, "accept failed");
    auto read = connection->read_once(8, Deadline::after(2s), CancellationToken(), texts);
    ASSERT_FALSE(read);
    // The placeholder in the read text is filled with the cause; the accept text has none and
    // comes back as written.
    EXPECT_EQ(read.error().message, "read failed: too many open files");
  }
  ::close(browser);
}

}  // namespace
}  // namespace tarvik::platform
