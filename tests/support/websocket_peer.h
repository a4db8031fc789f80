#pragma once
// A kernel on 127.0.0.1 for the stream tests: plain HTTP GETs answered from
// a table, WebSocket handshakes upgraded (or refused) and then handed to a
// script that writes raw RFC 6455 frames, including what a library would
// refuse to send: invalid UTF-8, a drop without a close, an oversize header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvik::test_support {

class WebSocketPeer {
 public:
  // One upgraded connection, as the script sees it.
  class Session {
   public:
    explicit Session(int fd) : fd_(fd) {}
    void text(std::string_view payload) { frame(0x1, payload); }
    void binary(std::string_view payload) { frame(0x2, payload); }
    void ping(std::string_view payload) { frame(0x9, payload); }
    void pong(std::string_view payload) { frame(0xA, payload); }
    void close(std::uint16_t code);
    // A final unmasked frame with this opcode and payload.
    void frame(std::uint8_t opcode, std::string_view payload);
    // Bytes written as they are.
    void raw(std::string_view bytes) { write(bytes); }
    // A frame header declaring `length` bytes, with no payload after it.
    void header_only(std::uint8_t opcode, std::uint64_t length);
    // The next frame from the client, unmasked: opcode and payload; none
    // when the connection ends first or nothing comes within `timeout`.
    std::optional<std::pair<std::uint8_t, std::string>> read_frame(std::chrono::milliseconds timeout);
    // Whether the client closes its end within `timeout` (what it sends
    // before is read and dropped).
    bool closed_within(std::chrono::milliseconds timeout);

   private:
    void write(std::string_view bytes);
    bool read_exactly(char* into, std::size_t size, std::chrono::milliseconds timeout);
    int fd_;
  };
  using Script = std::function<void(Session&)>;

  explicit WebSocketPeer(Script script);
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;
  ~WebSocketPeer();

  // The reply to a plain GET of `path` (without query); 404 otherwise.
  void on_get(std::string path, int status, std::string json_body);
  // Upgrades are answered with this status line ("401 Unauthorized").
  void refuse_upgrades(std::string status_line);
  // Upgrades to paths beginning with `prefix` get no answer until the
  // client goes or `limit` passes, when the peer hangs up.
  void hold_upgrades(std::string prefix = "/", std::chrono::milliseconds limit = std::chrono::minutes(1));

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // The handshake requests received, head only, in arrival order.
  std::vector<std::string> handshakes() const;

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> gets_;  // guarded by mutex_
  std::optional<std::string> refusal_;                       // guarded by mutex_
  std::optional<std::pair<std::string, std::chrono::milliseconds>> holding_;  // guarded by mutex_
  std::vector<std::string> handshakes_;                      // guarded by mutex_
  std::vector<int> open_fds_;                                // guarded by mutex_
  std::vector<std::thread> connections_;                     // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace tarvik::test_support
