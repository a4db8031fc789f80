/*
 * Listens on a loopback port and gives each accepted connection a thread, which reads one request
 * head and answers it. Plain requests are answered from a table; upgrades are held, refused, or
 * accepted and passed to the script, which exchanges frames through a session that hides whether
 * TLS is in use. The threads share the tables, counters, open descriptors and thread list under
 * one mutex, released before a reply is written or the script runs. Teardown depends on order: the
 * accepting thread ends first, then open sockets are shut down, then the connection threads are
 * joined.
 */
#include "support/websocket_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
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
  // Folding keeps every offset, so a position found here is valid in `head`, and the value keeps
  // its case, which the handshake key needs.
  const std::string folded = lower(head);
  // The leading line break ties the match to the start of a line: "upgrade" does not match inside
  // "Connection: Upgrade".
  const std::string key = "\r\n" + std::string(name) + ":";
  const std::size_t at = folded.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size();
  const std::size_t end = head.find("\r\n", start);
  while (start < end && head[start] == ' ') ++start;
  return head.substr(start, end - start);
}

std::string accept_key(const std::string& key) {
  // RFC 6455 appends this fixed GUID to the key as sent, not base64-decoded, and hashes the two
  // together.
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error; SIGPIPE would end the whole
    // test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

void WebSocketPeer::Session::write(std::string_view bytes) {
  if (!tls_) return write_all(fd_, bytes);
  while (!bytes.empty()) {
    const int sent = SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
    // The rest is dropped without a word, so a script is not told that the client has gone.
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<std::size_t> WebSocketPeer::Session::read_some(char* into, std::size_t size,
                                                             std::chrono::milliseconds timeout) {
  // Bytes TLS has already decrypted are not the socket's to report.
  if (!tls_ || SSL_pending(tls_) == 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  }
  const ssize_t got = tls_ ? SSL_read(tls_, into, static_cast<int>(size)) : ::recv(fd_, into, size, 0);
  // An error such as a reset counts as the end too, so callers tell only data, end and time-out
  // apart.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

namespace {

// A final unmasked frame's header declaring `length` bytes.
std::string frame_header(std::uint8_t opcode, std::uint64_t length) {
  std::string head(1, static_cast<char>(0x80 | opcode));
  // Lengths take the shortest form, high byte first: 5 is the byte 05, 300 is 126 then 01 2c, and
  // 70000 is 127 then 00 00 00 00 00 01 11 70.
  if (length < 126) {
    head += static_cast<char>(length);
  } else if (length < 65536) {
    head += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  } else {
    head += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  }
  return head;
}

}  // namespace

void WebSocketPeer::Session::header_only(std::uint8_t opcode, std::uint64_t length) {
  write(frame_header(opcode, length));
}

// Header and payload in one write, as a server sends a small frame.
void WebSocketPeer::Session::frame(std::uint8_t opcode, std::string_view payload) {
  write(frame_header(opcode, payload.size()).append(payload));
}

void WebSocketPeer::Session::close(std::uint16_t code) {
  // High byte first: 1000 is 0x03e8 and goes out as 03 e8.
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  frame(0x8, std::string_view(payload, 2));
}

// The timeout applies to each wait, not to the whole read. A size of 0 succeeds without touching
// the connection; bytes taken before a failure are not put back.
bool WebSocketPeer::Session::read_exactly(char* into, std::size_t size, std::chrono::milliseconds timeout) {
  while (size > 0) {
    const std::optional<std::size_t> got = read_some(into, size, timeout);
    if (!got || *got == 0) return false;
    into += *got;
    size -= *got;
  }
  return true;
}

// The final-fragment bit is ignored, so each fragment comes back as a frame of its own. After a
// time-out within a frame the next call would start in the middle of it.
std::optional<std::pair<std::uint8_t, std::string>> WebSocketPeer::Session::read_frame(
    std::chrono::milliseconds timeout) {
  unsigned char head[2];
  if (!read_exactly(reinterpret_cast<char*>(head), 2, timeout)) return std::nullopt;
  // The top bit only says that a mask follows: 0x85 is a masked payload of 5 bytes, 0xfe a masked
  // one whose length is in the next 2.
  std::uint64_t length = head[1] & 0x7f;
  const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extended) {
    unsigned char bytes[8];
    if (!read_exactly(reinterpret_cast<char*>(bytes), extended, timeout)) return std::nullopt;
    length = 0;
    for (int i = 0; i < extended; ++i) length = (length << 8) | bytes[i];
  }
  // Left at zero for an unmasked frame, so that the XOR below changes nothing.
  char mask[4] = {};
  if ((head[1] & 0x80) && !read_exactly(mask, 4, timeout)) return std::nullopt;
  std::string payload(length, '\0');
  if (!read_exactly(payload.data(), length, timeout)) return std::nullopt;
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return std::pair{static_cast<std::uint8_t>(head[0] & 0x0f), std::move(payload)};
}

bool WebSocketPeer::Session::closed_within(std::chrono::milliseconds timeout) {
  // A fixed deadline keeps a client that goes on sending from extending the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char dropped[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::size_t> got = read_some(dropped, sizeof dropped, left);
    if (!got) return false;
    if (*got == 0) return true;
  }
}

WebSocketPeer::WebSocketPeer(Script script) : script_(std::move(script)) { listen(); }

WebSocketPeer::WebSocketPeer(Script script, const PeerTls& tls)
    : script_(std::move(script)), tls_files_(make_peer_tls(tls)), tls_(SSL_CTX_new(TLS_server_method())) {
  if (tls_ == nullptr ||
      SSL_CTX_use_certificate_file(tls_, tls_files_->certificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, tls_files_->key().c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when a constructor throws. SSL_CTX_free accepts null.
    SSL_CTX_free(tls_);
    throw std::runtime_error("the WebSocket peer's TLS setup failed");
  }
  listen();
}

void WebSocketPeer::listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address has port 0, so the system picks a free one and getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("the WebSocket peer cannot listen");
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and the stop pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

WebSocketPeer::~WebSocketPeer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // From here on no connection or thread can be added to the lists.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins run without the mutex: each connection thread takes it in order
    // to finish, and joining under it would deadlock.
    connections = std::move(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  SSL_CTX_free(tls_);
}

void WebSocketPeer::on_get(std::string path, int status, std::string json_body, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // A second call for the same path replaces the reply; a request already looked up keeps its
  // copy.
  gets_[std::move(path)] = {status, std::move(json_body), delay};
}

int WebSocketPeer::gets_received() const {
  std::lock_guard lock(mutex_);
  return gets_received_;
}

int WebSocketPeer::gets_abandoned() const {
  std::lock_guard lock(mutex_);
  return gets_abandoned_;
}

void WebSocketPeer::refuse_upgrades(std::string status_line) {
  std::lock_guard lock(mutex_);
  // Without the protocol version, which answer() puts in front. Connections already upgraded carry
  // on.
  refusal_ = std::move(status_line);
}

void WebSocketPeer::hold_upgrades(std::string prefix, std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  // One prefix at a time: a later call replaces it. Holding takes precedence over a refusal.
  holding_ = {std::move(prefix), limit};
}

std::string WebSocketPeer::url(std::string_view path) const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::string WebSocketPeer::ca_bundle_path() const { return tls_files_ ? tls_files_->ca_certificate().string() : ""; }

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
    // Each write goes out at once, as a kernel streaming frames writes them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    // Listed before its thread starts, so that serve() finds the entry to erase. Finished threads
    // stay in `connections_` until the destructor joins them.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void WebSocketPeer::serve(int fd) {
  if (!tls_) {
    Session session(fd);
    answer(session);
  } else if (SSL* tls = SSL_new(tls_)) {
    // A client that refuses the certificate ends the handshake here.
    if (SSL_set_fd(tls, fd) == 1 && SSL_accept(tls) == 1) {
      Session session(fd, tls);
      answer(session);
    }
    // Frees the TLS state but leaves the descriptor open for the close below. No TLS closing alert
    // is sent.
    SSL_free(tls);
  }
  std::lock_guard lock(mutex_);
  // Erased and closed under one lock; otherwise the destructor could shut down a number the system
  // had already given to another file.
  std::erase(open_fds_, fd);
  ::close(fd);
}

void WebSocketPeer::answer(Session& session) {
  std::string head;
  char byte;
  // Read byte by byte so that nothing past the blank line is taken: frames sent right behind the
  // handshake stay for the script.
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    const std::optional<std::size_t> got = session.read_some(&byte, 1, std::chrono::minutes(1));
    if (!got || *got == 0) return;  // no request
    head += byte;
  }
  const bool upgrade = lower(header_value(head, "upgrade")) == "websocket";
  std::optional<std::string> refusal;
  Get get;
  std::optional<std::chrono::milliseconds> holding;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer, so held and refused handshakes are listed too, and a client that
    // has its 101 is already in the list.
    if (upgrade) handshakes_.push_back(head);
    else ++gets_received_;
    refusal = refusal_;
    const std::size_t start = head.find(' ') + 1;
    // "GET /a?x=1 HTTP/1.1" gives "/a". A path not in the table leaves `get` at its default, 404
    // with "{}".
    std::string path = head.substr(start, head.find_first_of(" ?", start) - start);
    if (holding_ && path.starts_with(holding_->first)) holding = holding_->second;
    if (auto found = gets_.find(path); found != gets_.end()) get = found->second;
  }
  if (upgrade && holding) {
    session.closed_within(*holding);
  } else if (upgrade && !refusal) {
    session.raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                accept_key(header_value(head, "sec-websocket-key")) + "\r\n\r\n");
    // When the script returns, the connection closes with no close frame unless the script sent
    // one.
    script_(session);
  } else if (!upgrade && get.delay.count() > 0 && session.closed_within(get.delay)) {
    std::lock_guard lock(mutex_);
    ++gets_abandoned_;
  } else {
    // An upgrade gets here only with a refusal set, since the branches above take the others.
    const std::string status_line = upgrade ? *refusal : std::to_string(get.status) + " Reply";
    const std::string body = upgrade ? "" : get.body;
    session.raw("HTTP/1.1 " + status_line + "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
}

}  // namespace tarvik::test_support
