/*
 * Opens a WebSocket over plain TCP or TLS and hands out its text messages, running asynchronous
 * Asio and Beast operations as blocking calls on the caller's thread. open_frame_stream() splits
 * the URL into a Target, then resolves, connects, does the TLS handshake for wss and upgrades to
 * WebSocket, in that order. Each of these network steps, and each read in next(), goes through
 * Connection::run(), where a cancellation closes the socket to end the wait. The Connection
 * carries socket, buffer and close flag from the opening to the later reads.
 */
#include "workspaces/stream.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <utility>
#include <variant>

#include "platform/whatwg_url.h"

namespace tarvik::workspaces {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Where a "ws" or "wss" URL leads.
struct Target {
  bool tls = false;
  std::string host;       // as resolved: an IPv6 address without brackets
  std::string host_header;  // the serialised host, with a port that is not the default
  std::string port;
  std::string resource;   // path and query
};

WorkspacesResult<Target> target_of(std::string_view url) {
  Result<platform::whatwg::Url> parsed = platform::whatwg::Url::parse(url);
  if (!parsed) return stream_failed("URL error: " + parsed.error().message);
  Target target;
  if (parsed->scheme() == "wss")
    target.tls = true;
  else if (parsed->scheme() != "ws")
    return stream_failed("URL error: URL scheme not supported");
  const std::string host = parsed->hostname();
  if (host.empty()) return stream_failed("URL error: no host name in the URL");
  // front() relies on the emptiness check above. The brackets go because the resolver and
  // make_address() take a bare IPv6 address.
  target.host = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  target.port = std::to_string(parsed->port().value_or(target.tls ? 443 : 80));
  target.host_header = parsed->port() ? host + ":" + target.port : host;
  target.resource = parsed->path();
  if (parsed->query()) target.resource += "?" + *parsed->query();
  return target;
}

// A header value may hold no control character but the tab.
bool valid_header_value(std::string_view value) {
  // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and be refused
  // as control characters.
  for (const unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

struct FrameStream::Connection {
  // Declared before the resolver and the socket, which refer to it: members are destroyed in
  // reverse order, so it outlives them. The same holds for the TLS context and the socket.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  tcp::resolver resolver{io};
  std::variant<std::monostate, PlainSocket, TlsSocket> socket;
  beast::flat_buffer buffer;
  bool close_received = false;

  template <class F>
  auto with_socket(F&& f) {
    return std::visit(
        [&](auto& s) {
          // std::visit needs one return type for all alternatives, so with no socket yet this
          // gives a default value of the type f returns for a PlainSocket, without calling f.
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>)
            return decltype(f(std::get<PlainSocket>(socket)))();
          else
            return f(s);
        },
        socket);
  }

  // Ends whatever is in flight: its handler then sees operation_aborted.
  void close() {
    resolver.cancel();
    with_socket([](auto& s) { beast::get_lowest_layer(s).close(); });
  }

  // Starts one asynchronous operation and runs it on this thread until it
  // completes; a cancellation closes the socket, which completes it at once.
  template <class Start>
  beast::error_code run(const platform::CancellationToken& cancel, Start&& start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // A context that ran out of work in an earlier run() stays stopped, and run_one() would then
    // return at once.
    io.restart();
    // The callback may fire on another thread, so it only posts; close() itself runs inside
    // run_one() below, on the thread that uses the socket.
    const auto registration = cancel.on_cancel([this] { asio::post(io, [this] { close(); }); });
    // The handler writes to this frame's locals, so the loop goes on until it has run or the
    // context has no work left.
    while (!done && io.run_one()) {
    }
    return result;
  }
};

namespace {

template <class Socket>
beast::error_code handshake(FrameStream::Connection& c, Socket& socket, const Target& target, const std::string& token,
                            const platform::CancellationToken& cancel, websocket::response_type& reply) {
  // The decorator edits the upgrade request before it is sent; it owns its copy of the bearer
  // text.
  socket.set_option(websocket::stream_base::decorator([bearer = "Bearer " + token](websocket::request_type& request) {
    request.erase(http::field::user_agent);
    request.set(http::field::authorization, bearer);
  }));
  return c.run(cancel, [&](auto handler) { socket.async_handshake(reply, target.host_header, target.resource, handler); });
}

WorkspacesError handshake_failure(const beast::error_code& ec, const websocket::response_type& reply) {
  // Here the server did answer, without switching protocols, so its status is reported, such as
  // "HTTP error: 401 Unauthorized". On other errors the reply may be empty.
  if (ec == websocket::error::upgrade_declined)
    return stream_failed(fmt::format("HTTP error: {} {}", reply.result_int(), std::string(reply.reason())));
  return stream_failed(ec.message());
}

}  // namespace

// The special members are defined here, where Connection is complete, as unique_ptr needs to
// destroy it.
FrameStream::FrameStream(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
FrameStream::FrameStream(FrameStream&&) noexcept = default;
FrameStream& FrameStream::operator=(FrameStream&&) noexcept = default;
FrameStream::~FrameStream() = default;

// Loops past binary messages until a text, the end or an error. A moved-from stream has no
// connection and must not be read.
WorkspacesResult<std::optional<std::string>> FrameStream::next(const platform::CancellationToken& cancel) {
  Connection& c = *connection_;
  while (!cancel.is_cancelled()) {
    c.buffer.clear();
    bool text = false;
    const beast::error_code ec = c.run(cancel, [&](auto handler) {
      c.with_socket([&](auto& s) {
        s.async_read(c.buffer, [&s, &text, handler](beast::error_code error, std::size_t size) {
          text = s.got_text();
          handler(error, size);
        });
      });
    });
    // A close message ends the stream without error, also when a TLS peer
    // then hangs up without TLS's own closing alert.
    const bool closed = ec == websocket::error::closed || (c.close_received && ec == ssl::error::stream_truncated);
    // Cancellation is tested before the error, because closing the socket makes the read fail with
    // operation_aborted, which would otherwise count as a failure. A message that arrives as the
    // token fires is dropped.
    if (cancel.is_cancelled() || closed) break;
    if (ec) return stream_failed(ec.message());
    // Binary messages are dropped; pings and pongs never reach here.
    if (text) return std::optional<std::string>(beast::buffers_to_string(c.buffer.data()));
  }
  return std::optional<std::string>();
}

WorkspacesResult<FrameStream> open_frame_stream(std::string_view url, const SecretValue& token,
                                                const platform::CancellationToken& cancel, const StreamSeam& seam) {
  const Target target = TRY(target_of(url));
  if (!valid_header_value(token.expose())) return stream_failed("failed to parse header value");
  auto c = std::make_unique<FrameStream::Connection>();

  tcp::resolver::results_type endpoints;
  // A cancellation while opening comes back as StreamFailed with the aborted operation's text, not
  // as the empty result next() gives.
  beast::error_code ec = c->run(cancel, [&](auto handler) {
    c->resolver.async_resolve(target.host, target.port,
                              [&endpoints, handler](beast::error_code error, tcp::resolver::results_type found) {
                                endpoints = std::move(found);
                                handler(error);
                              });
  });
  if (ec) return stream_failed(ec.message());

  websocket::response_type reply;
  if (!target.tls) {
    // Placed in the variant before connecting, so that close() finds a socket to close if the
    // token fires meanwhile.
    PlainSocket& socket = c->socket.emplace<PlainSocket>(c->io);
    ec = c->run(cancel, [&](auto handler) { beast::get_lowest_layer(socket).async_connect(endpoints, handler); });
    if (ec) return stream_failed(ec.message());
    ec = handshake(*c, socket, target, token.expose(), cancel, reply);
  } else {
    if (seam.ca_bundle_path.empty())
      c->tls.set_default_verify_paths(ec);
    else
      c->tls.load_verify_file(seam.ca_bundle_path, ec);
    if (ec) return stream_failed(ec.message());
    // Must precede the socket's creation: an OpenSSL connection takes over its context's verify
    // mode when it is made.
    c->tls.set_verify_mode(ssl::verify_peer);
    TlsSocket& socket = c->socket.emplace<TlsSocket>(c->io, c->tls);
    socket.next_layer().set_verify_callback(ssl::host_name_verification(target.host));
    // Server name indication for a name; an address is not sent.
    boost::system::error_code not_address;
    asio::ip::make_address(target.host, not_address);
    if (not_address) SSL_set_tlsext_host_name(socket.next_layer().native_handle(), target.host.c_str());
    ec = c->run(cancel, [&](auto handler) { beast::get_lowest_layer(socket).async_connect(endpoints, handler); });
    if (ec) return stream_failed(ec.message());
    ec = c->run(cancel, [&](auto handler) { socket.next_layer().async_handshake(ssl::stream_base::client, handler); });
    if (ec) return stream_failed(ec.message());
    ec = handshake(*c, socket, target, token.expose(), cancel, reply);
  }
  if (ec) return handshake_failure(ec, reply);
  // The callback keeps a reference to the Connection itself, whose heap address stays the same
  // when the FrameStream is moved.
  FrameStream::Connection& connection = *c;
  c->with_socket([&connection](auto& s) {
    s.control_callback([&connection](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) connection.close_received = true;
    });
  });
  return FrameStream(std::move(c));
}

}  // namespace tarvik::workspaces
