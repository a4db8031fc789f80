#include "support/websocket_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/encoding.h"

namespace tarvik::test_support {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The value of a header in a request head, by a lower-case name.
std::string header_value(const std::string& head, std::string_view name) {
  const std::string folded = lower(head);
  const std::string key = "\r\n" + std::string(name) + ":";
  const std::size_t at = folded.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size();
  const std::size_t end = head.find("\r\n", start);
  while (start < end && head[start] == ' ') ++start;
  return head.substr(start, end - start);
}

std::string accept_key(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

void WebSocketPeer::Session::write(std::string_view bytes) { write_all(fd_, bytes); }

void WebSocketPeer::Session::header_only(std::uint8_t opcode, std::uint64_t length) {
  std::string head(1, static_cast<char>(0x80 | opcode));
  if (length < 126) {
    head += static_cast<char>(length);
  } else if (length < 65536) {
    head += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  } else {
    head += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  }
  write(head);
}

void WebSocketPeer::Session::frame(std::uint8_t opcode, std::string_view payload) {
  header_only(opcode, payload.size());
  write(payload);
}

void WebSocketPeer::Session::close(std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  frame(0x8, std::string_view(payload, 2));
}

bool WebSocketPeer::Session::read_exactly(char* into, std::size_t size, std::chrono::milliseconds timeout) {
  while (size > 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return false;
    const ssize_t got = ::recv(fd_, into, size, 0);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::pair<std::uint8_t, std::string>> WebSocketPeer::Session::read_frame(
    std::chrono::milliseconds timeout) {
  unsigned char head[2];
  if (!read_exactly(reinterpret_cast<char*>(head), 2, timeout)) return std::nullopt;
  std::uint64_t length = head[1] & 0x7f;
  const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extended) {
    unsigned char bytes[8];
    if (!read_exactly(reinterpret_cast<char*>(bytes), extended, timeout)) return std::nullopt;
    length = 0;
    for (int i = 0; i < extended; ++i) length = (length << 8) | bytes[i];
  }
  char mask[4] = {};
  if ((head[1] & 0x80) && !read_exactly(mask, 4, timeout)) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_exactly(payload.data(), length, timeout)) return std::nullopt;
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return std::pair{static_cast<std::uint8_t>(head[0] & 0x0f), std::move(payload)};
}

bool WebSocketPeer::Session::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char dropped[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    if (::recv(fd_, dropped, sizeof dropped, 0) <= 0) return true;
  }
}

WebSocketPeer::WebSocketPeer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("the WebSocket peer cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

WebSocketPeer::~WebSocketPeer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    connections = std::move(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void WebSocketPeer::on_get(std::string path, int status, std::string json_body) {
  std::lock_guard lock(mutex_);
  gets_[std::move(path)] = {status, std::move(json_body)};
}

void WebSocketPeer::refuse_upgrades(std::string status_line) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(status_line);
}

void WebSocketPeer::hold_upgrades(std::string prefix, std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  holding_ = {std::move(prefix), limit};
}

std::string WebSocketPeer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> WebSocketPeer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

void WebSocketPeer::accept_loop() {
  while (true) {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void WebSocketPeer::serve(int fd) {
  std::string head;
  char byte;
  while (head.size() < 65536 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    if (::recv(fd, &byte, 1, 0) != 1) break;
    head += byte;
  }
  const bool upgrade = lower(header_value(head, "upgrade")) == "websocket";
  std::optional<std::string> refusal;
  std::optional<std::pair<int, std::string>> get;
  std::optional<std::chrono::milliseconds> holding;
  {
    std::lock_guard lock(mutex_);
    if (upgrade) handshakes_.push_back(head);
    refusal = refusal_;
    const std::size_t start = head.find(' ') + 1;
    std::string path = head.substr(start, head.find_first_of(" ?", start) - start);
    if (holding_ && path.starts_with(holding_->first)) holding = holding_->second;
    if (auto found = gets_.find(path); found != gets_.end()) get = found->second;
  }
  if (upgrade && holding) {
    Session(fd).closed_within(*holding);
  } else if (upgrade && !refusal) {
    write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                      accept_key(header_value(head, "sec-websocket-key")) + "\r\n\r\n");
    Session session(fd);
    script_(session);
  } else {
    const auto [status, body] = upgrade ? std::pair<int, std::string>{0, ""} : get.value_or(std::pair{404, std::string("{}")});
    const std::string status_line = upgrade ? *refusal : std::to_string(status) + " Reply";
    write_all(fd, "HTTP/1.1 " + status_line + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace tarvik::test_support
