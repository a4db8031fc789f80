#pragma once
// A local HTTP(S) peer for tests: an in-process server on 127.0.0.1 with a
// port the system picks, answering scripted replies per method and path and
// recording every request it gets.
//
//   HttpPeer peer;
//   peer.on("GET", "/v2/notifications", reply_json(200, R"({"items":[]})"));
//   client.send(HttpRequest::get(peer.url("/v2/notifications?limit=5")));
//   peer.requests()[0].target == "/v2/notifications?limit=5"
//
// A client may outlive the peer: its destructor ends the connections still
// open to it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace tarvik::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct PeerRequest {
  std::string method;
  std::string target;  // as sent: the path with its query
  std::string path;
  HeaderList headers;  // names in ASCII case-insensitive order
  std::string body;
  int remote_port = 0;  // the client's side of the connection

  // The first value of the header; names compare without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// A scripted reply: the status and headers after `delay`, then the body in
// its parts with `gap` before each part after the first.
struct Reply {
  enum class Framing { length, chunked };

  int status = 200;
  HeaderList headers;
  std::string content_type;
  std::vector<std::string> parts;
  Framing framing = Framing::length;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds gap{0};
  // Chunked only: how long the stream stays open after its last part.
  std::chrono::milliseconds hold{0};
  // The connection is closed before the body is complete: with length
  // framing one byte more is announced than sent, a chunked body lacks its
  // end.
  bool broken = false;

  Reply& with_header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds before_headers);
  Reply& with_gaps(std::chrono::milliseconds between_parts);
  Reply& held_open(std::chrono::milliseconds after_last_part);
  Reply& broken_off();
};

Reply reply_json(int status, std::string json);
Reply reply_text(int status, std::string text, std::string content_type = "text/plain; charset=utf-8");
// No body at all (204, or a bare status).
Reply reply_status(int status);
Reply reply_redirect(int status, std::string location);
// A body announced with Content-Length and written in parts.
Reply reply_parts(int status, std::vector<std::string> parts, std::string content_type);
// A chunked 200 response, one chunk a part (newline-delimited JSON by default).
Reply reply_stream(std::vector<std::string> chunks, std::string content_type = "application/x-ndjson");

// A throwaway certificate authority and a server certificate it signed for
// the hosts, "localhost" and 127.0.0.1 (the hosts alone with `only_hosts`).
struct PeerTls {
  std::vector<std::string> hosts;
  bool only_hosts = false;
};

// A PeerTls made, as PEM files in a directory of their own.
struct PeerTlsFiles {
  platform::TempDir directory;
  std::filesystem::path ca_certificate() const { return directory.path() / "ca.pem"; }
  std::filesystem::path certificate() const { return directory.path() / "server.pem"; }
  std::filesystem::path key() const { return directory.path() / "server-key.pem"; }
};
PeerTlsFiles make_peer_tls(const PeerTls& tls);

class HttpPeer {
 public:
  using Handler = std::function<Reply(const PeerRequest&)>;

  HttpPeer();
  // Plain HTTP on another loopback address ("127.0.0.2"): another origin
  // for the same port numbers.
  explicit HttpPeer(std::string address);
  explicit HttpPeer(PeerTls tls);
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  ~HttpPeer();

  // Replaces the reply for the method and path (without query). Requests
  // nobody scripted get 404 with a text naming them.
  void on(std::string method, std::string path, Reply reply);
  // Called on the peer's thread for each request; may block (for at most
  // as long as whatever it waits for lives).
  void on(std::string method, std::string path, Handler handler);

  int port() const { return port_; }
  // "http://{address}:{port}{path_and_query}" (https with TLS).
  std::string url(std::string_view path_and_query) const;
  // With TLS: the CA certificate file a client must trust, and a route that
  // sends connections for host:port here.
  const std::string& ca_bundle_path() const { return ca_bundle_path_; }
  platform::HostRoute route(std::string host, int port) const;

  std::vector<PeerRequest> requests() const;
  // Requests from now on are answered but not kept: a benchmark's hundreds
  // of thousands would grow the record, and stall the peer, without bound.
  void stop_recording() { recording_ = false; }
  // Waits until at least `count` requests have come in; false on time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void start();
  void serve(Reply reply, httplib::Response& response) const;

  std::string address_ = "127.0.0.1";
  std::optional<PeerTlsFiles> tls_;
  std::string ca_bundle_path_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread listener_;
  // Fired by the destructor: every delay and held stream ends at once.
  platform::CancellationToken stopping_;
  Locked<std::map<std::pair<std::string, std::string>, Handler>> handlers_{"failed to lock peer handlers"};
  mutable Locked<std::vector<PeerRequest>> requests_{"failed to lock peer requests"};
  std::atomic<bool> recording_{true};
};

}  // namespace tarvik::test_support
