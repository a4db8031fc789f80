#include "support/http_peer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"

namespace tarvik::test_support {
namespace {

using namespace std::chrono_literals;

// cpp-httplib's own pool has a fixed size; a peer must hold as many slow
// requests at once as a test makes, so every connection gets a thread.
// Finished threads are joined when the next connection comes.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    workers_.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    std::lock_guard lock(mutex_);
    for (Worker& w : workers_) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;  // guards workers_ between the accept loop and shutdown
  std::list<Worker> workers_;
};

// cpp-httplib listens with a backlog of 5, too few for a burst of parallel
// clients; listening again on the bound socket widens it.
template <class Base>
class PeerServer : public Base {
 public:
  using Base::Base;
  void widen_backlog() { ::listen(this->svr_sock_, SOMAXCONN); }
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The support code fails loudly: a test cannot go on without its peer.
template <class T>
T unwrap(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(result).value();
}

void unwrap(Status status) {
  if (!status) throw std::runtime_error(status.error().message);
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificate: {} failed", what));
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "adding an extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself
// when none is given); signed later, once its extensions are in.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  return cert;
}

}  // namespace

std::optional<std::string> PeerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_lowercase(key) == ascii_lowercase(name)) return value;
  return std::nullopt;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds before_headers) {
  delay = before_headers;
  return *this;
}

Reply& Reply::with_gaps(std::chrono::milliseconds between_parts) {
  gap = between_parts;
  return *this;
}

Reply& Reply::held_open(std::chrono::milliseconds after_last_part) {
  hold = after_last_part;
  return *this;
}

Reply& Reply::broken_off() {
  broken = true;
  return *this;
}

Reply reply_json(int status, std::string json) { return reply_parts(status, {std::move(json)}, "application/json"); }

Reply reply_text(int status, std::string text, std::string content_type) {
  return reply_parts(status, {std::move(text)}, std::move(content_type));
}

Reply reply_status(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply reply_redirect(int status, std::string location) { return reply_status(status).with_header("Location", location); }

Reply reply_parts(int status, std::vector<std::string> parts, std::string content_type) {
  Reply reply = reply_status(status);
  reply.parts = std::move(parts);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply reply_stream(std::vector<std::string> chunks, std::string content_type) {
  Reply reply = reply_parts(200, std::move(chunks), std::move(content_type));
  reply.framing = Reply::Framing::chunked;
  return reply;
}

namespace {

// Settings that must be in place before the socket is made; then binds a
// port on the loopback address.
template <class Base>
int bind_local(PeerServer<Base>& server, const std::string& address) {
  server.set_tcp_nodelay(true);  // headers and body are written apart
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(2);
  server.new_task_queue = [] { return new ThreadPerConnection; };
  const int port = server.bind_to_any_port(address);
  if (port <= 0) throw std::runtime_error("test peer: no port on " + address);
  server.widen_backlog();
  return port;
}

}  // namespace

HttpPeer::HttpPeer() : HttpPeer(std::string("127.0.0.1")) {}

HttpPeer::HttpPeer(std::string address) : address_(std::move(address)) {
  auto server = std::make_unique<PeerServer<httplib::Server>>();
  port_ = bind_local(*server, address_);
  server_ = std::move(server);
  start();
}

HttpPeer::HttpPeer(PeerTls tls) : tls_(make_peer_tls(tls)), ca_bundle_path_(tls_->ca_certificate().string()) {
  auto server =
      std::make_unique<PeerServer<httplib::SSLServer>>(tls_->certificate().c_str(), tls_->key().c_str());
  if (!server->is_valid()) throw std::runtime_error("test peer: TLS server setup failed");
  port_ = bind_local(*server, address_);
  server_ = std::move(server);
  start();
}

namespace {

// Whether `fd` is a connection the peer accepted on address:port.
bool is_accepted_connection(int fd, const std::string& address, int port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
      ntohs(local.sin_port) != port)
    return false;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr || address != text) return false;
  int listening = 0;
  length = sizeof listening;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening == 0;
}

// cpp-httplib lets an idle kept-alive connection wait out its keep-alive
// time-out (two seconds) before a stopped server ends it; shutting the
// connections down ends their waits at once. The server keeps them out of
// reach, so they are found among the process's descriptors.
void end_accepted_connections(const std::string& address, int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (is_accepted_connection(fd, address, port)) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

HttpPeer::~HttpPeer() {
  stopping_.cancel();
  server_->stop();
  end_accepted_connections(address_, port_);
  listener_.join();
}

void HttpPeer::start() {
  const auto handle = [this](const httplib::Request& raw, httplib::Response& response) {
    PeerRequest request{raw.method, raw.target, raw.path, {}, raw.body, raw.remote_port};
    for (const auto& header : raw.headers) request.headers.push_back(header);
    if (recording_) unwrap(requests_.with_lock([&](auto& requests) { requests.push_back(request); }));
    const Handler handler = unwrap(handlers_.with_lock([&](auto& handlers) -> Handler {
      auto found = handlers.find({request.method, request.path});
      return found == handlers.end() ? Handler() : found->second;
    }));
    if (!handler) {
      serve(reply_text(404, fmt::format("no reply for {} {}", request.method, request.path)), response);
      return;
    }
    serve(handler(request), response);
  };
  // Every path, also one whose decoded form holds a line break ('.' stops
  // at one).
  const std::string any_path = R"([\s\S]*)";
  server_->Get(any_path, handle);
  server_->Post(any_path, handle);
  server_->Put(any_path, handle);
  server_->Patch(any_path, handle);
  server_->Delete(any_path, handle);

  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

void HttpPeer::serve(Reply reply, httplib::Response& response) const {
  if (reply.delay > 0ms && stopping_.wait_for(reply.delay)) return;
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.headers.emplace(name, value);
  if (reply.framing == Reply::Framing::length && reply.parts.empty() && !reply.broken) return;

  struct Progress {
    Reply reply;
    size_t next = 0;
    size_t passed = 0;  // the body's bytes in the parts before `next`
  };
  auto progress = std::make_shared<Progress>(Progress{std::move(reply)});
  const platform::CancellationToken stopping = stopping_;
  // Writes the next part from the body's byte `from` on (where the server
  // starts a range request's reply: it writes only what is asked for); false
  // ends the connection.
  const auto write_next = [progress, stopping](size_t from, httplib::DataSink& sink) {
    const Reply& r = progress->reply;
    if (progress->next > 0 && stopping.wait_for(r.gap)) return false;
    const std::string& part = r.parts[progress->next++];
    const size_t skipped = from > progress->passed ? std::min(from - progress->passed, part.size()) : 0;
    progress->passed += part.size();
    return sink.write(part.data() + skipped, part.size() - skipped);
  };

  if (progress->reply.framing == Reply::Framing::length) {
    size_t length = progress->reply.broken ? 1 : 0;
    for (const auto& part : progress->reply.parts) length += part.size();
    response.set_content_provider(length, progress->reply.content_type,
                                  [progress, write_next](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (progress->next == progress->reply.parts.size()) return false;
                                    return write_next(offset, sink);
                                  });
    return;
  }
  response.set_chunked_content_provider(progress->reply.content_type,
                                        [progress, write_next, stopping](size_t, httplib::DataSink& sink) {
                                          if (progress->next < progress->reply.parts.size()) return write_next(0, sink);
                                          if (stopping.wait_for(progress->reply.hold) || progress->reply.broken)
                                            return false;
                                          sink.done();
                                          return true;
                                        });
}

void HttpPeer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const PeerRequest&) { return reply; });
}

void HttpPeer::on(std::string method, std::string path, Handler handler) {
  unwrap(handlers_.with_lock([&](auto& handlers) {
    handlers.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
  }));
}

std::string HttpPeer::url(std::string_view path_and_query) const {
  return fmt::format("{}://{}:{}{}", tls_ ? "https" : "http", address_, port_, path_and_query);
}

platform::HostRoute HttpPeer::route(std::string host, int port) const {
  return platform::HostRoute{std::move(host), port, address_, port_};
}

std::vector<PeerRequest> HttpPeer::requests() const {
  return unwrap(requests_.with_lock([](auto& requests) { return requests; }));
}

bool HttpPeer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (unwrap(requests_.with_lock([](auto& requests) { return requests.size(); })) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

namespace {

void write_pem(const std::filesystem::path& file, const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
  require(pem != nullptr && write(pem.get()) == 1, "writing a PEM file");
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  unwrap(platform::write_file(file, std::string_view(data, size)));
}

}  // namespace

// A CA and a server certificate it signed, written to a fresh directory.
PeerTlsFiles make_peer_tls(const PeerTls& tls) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EC key generation");

  Cert ca = make_certificate(ca_key.get(), "tarvik test CA", nullptr, 1);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA");

  Cert server = make_certificate(server_key.get(), "tarvik test peer", ca.get(), 2);
  std::string names = tls.only_hosts ? "" : "DNS:localhost,IP:127.0.0.1";
  for (const auto& host : tls.hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  require(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate");

  PeerTlsFiles files{unwrap(platform::TempDir::create("tarvik-http-peer-"))};
  write_pem(files.ca_certificate(), [&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  write_pem(files.certificate(), [&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  write_pem(files.key(), [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace tarvik::test_support
