#pragma once
// A kernel on 127.0.0.1 for the stream tests: plain HTTP GETs answered from
// a table, WebSocket handshakes upgraded (or refused) and then handed to a
// script that writes raw RFC 6455 frames, including what a library would
// refuse to send: invalid UTF-8, a drop without a close, an oversize header;
// all of it over TLS when asked.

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

#include "support/http_peer.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tarvik::test_support {

class WebSocketPeer {
 public:
  // One upgraded connection, as the script sees it.
  class Session {
   public:
    // Over TLS when `tls` is given, an established server-side connection.
    explicit Session(int fd, ssl_st* tls = nullptr) : fd_(fd), tls_(tls) {}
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
    friend class WebSocketPeer;
    void write(std::string_view bytes);
    // Up to `size` bytes once some are there; 0 at the end, none on time-out.
    std::optional<std::size_t> read_some(char* into, std::size_t size, std::chrono::milliseconds timeout);
    bool read_exactly(char* into, std::size_t size, std::chrono::milliseconds timeout);
    int fd_;
    ssl_st* tls_;
  };
  using Script = std::function<void(Session&)>;

  explicit WebSocketPeer(Script script);
  // Everything over TLS ("https" and "wss" URLs), with a certificate from a
  // CA of its own, trusted through ca_bundle_path().
  WebSocketPeer(Script script, const PeerTls& tls);
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;
  ~WebSocketPeer();

  // The reply to a plain GET of `path` (without query); 404 otherwise.
  // After a `delay` it is written only if the client is still there.
  void on_get(std::string path, int status, std::string json_body, std::chrono::milliseconds delay = {});
  // Plain GETs received, and those whose client hung up during the delay.
  int gets_received() const;
  int gets_abandoned() const;
  // Upgrades are answered with this status line ("401 Unauthorized").
  void refuse_upgrades(std::string status_line);
  // Upgrades to paths beginning with `prefix` get no answer until the
  // client goes or `limit` passes, when the peer hangs up.
  void hold_upgrades(std::string prefix = "/", std::chrono::milliseconds limit = std::chrono::minutes(1));

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}" ("https" over TLS).
  std::string url(std::string_view path) const;
  // Over TLS: the CA certificate file a client must trust.
  std::string ca_bundle_path() const;
  // The handshake requests received, head only, in arrival order.
  std::vector<std::string> handshakes() const;

 private:
  void listen();
  void accept_loop();
  void serve(int fd);
  // Reads one request head and answers it.
  void answer(Session& session);

  Script script_;
  std::optional<PeerTlsFiles> tls_files_;
  ssl_ctx_st* tls_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  struct Get {
    int status = 404;
    std::string body = "{}";
    std::chrono::milliseconds delay{};
  };
  std::map<std::string, Get> gets_;                          // guarded by mutex_
  int gets_received_ = 0;                                    // guarded by mutex_
  int gets_abandoned_ = 0;                                   // guarded by mutex_
  std::optional<std::string> refusal_;                       // guarded by mutex_
  std::optional<std::pair<std::string, std::chrono::milliseconds>> holding_;  // guarded by mutex_
  std::vector<std::string> handshakes_;                      // guarded by mutex_
  std::vector<int> open_fds_;                                // guarded by mutex_
  std::vector<std::thread> connections_;                     // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace tarvik::test_support
