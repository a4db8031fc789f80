#pragma once
// A listener on 127.0.0.1 with a port the system picks, for a browser that
// comes back to the desktop after an authorization page, and the connections
// it accepts. Every wait (accept, read) is raced against a deadline and a
// cancellation token; a tie goes to the token. Each caller words its own
// failures through LoopbackTexts; a time-out fails with ErrorKind::timeout
// and a fired token with ErrorKind::cancelled, so a caller can tell those
// apart from the rest. Nothing read or written is logged: requests carry
// codes and states.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/timer.h"

namespace tarvik::platform {

// The failure texts of one user of the listener. A text holding "{}" gets
// the system's reason there; one without it stands alone.
struct LoopbackTexts {
  std::string bind;     // creating, binding or listening
  std::string inspect;  // reading the bound address
  std::string accept;
  std::string accept_timed_out;
  std::string read;
  std::string read_timed_out;
  std::string write;
  std::string cancelled;
};

// One accepted connection; closed when dropped.
class LoopbackConnection {
 public:
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // One read of at most `limit` bytes, once some arrive; empty when the
  // peer closed without sending.
  Result<std::string> read_once(std::size_t limit, Deadline deadline, const CancellationToken& cancel,
                                const LoopbackTexts& texts);
  // Reads until the request head's blank line, the end of the connection or
  // `limit` bytes, whichever comes first.
  Result<std::string> read_head(std::size_t limit, Deadline deadline, const CancellationToken& cancel,
                                const LoopbackTexts& texts);
  // Writes every byte, waiting at most `limit` for the peer to take them;
  // not raced against any token, so a reply once begun is written whole. A
  // write that takes nothing fails too.
  Status write_all(std::string_view bytes, std::chrono::milliseconds limit, const LoopbackTexts& texts);
  // Tells the peer nothing more follows, before the connection is dropped.
  void shut_down_writing();

 private:
  friend class LoopbackListener;
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class LoopbackListener {
 public:
  static Result<LoopbackListener> bind(const LoopbackTexts& texts);

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

  // The next connection. A connection the peer dropped before it was taken
  // is passed over.
  Result<LoopbackConnection> accept(Deadline deadline, const CancellationToken& cancel,
                                    const LoopbackTexts& texts) const;

  // Stops listening now: a browser that comes later finds no listener.
  void close();

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tarvik::platform
