#pragma once
// A browser's side of a loopback listener on 127.0.0.1, played by a raw
// socket: the tests of the sign-in and connector callbacks send exactly the
// bytes they mean, split where they mean, or nothing at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::test_support {

// A socket connected to `port` on 127.0.0.1, or -1 when nobody listens.
inline int connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// After the parts: the sending side stays open until the answer has come,
// as a browser's does, or closes (with no parts, a connection that says
// nothing).
enum class AfterSending { keep_open, close };

// Sends the parts with `gap` between them, then reads everything the
// listener answers until it closes; "<refused>" when nobody listens.
inline std::string loopback_exchange(std::uint16_t port, const std::vector<std::string>& parts,
                                     std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                                     AfterSending after = AfterSending::keep_open) {
  const int fd = connect_to_loopback(port);
  if (fd < 0) return "<refused>";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    (void)::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
  }
  if (after == AfterSending::close) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace tarvik::test_support
