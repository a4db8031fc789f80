// One browser callback of the local Google flow (accept, one read, the
// verdict, the page written) against a bare accept, read and write of the
// same bytes on a loopback socket. The browser's side (connect, send, read
// to the end) runs on the same thread in both, before and after the
// server's steps, so both sides of the ratio carry it alike.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/connectors/google/connector/callback_listener.h"
#include "platform/loopback_listener.h"
#include "ratio_reporter.h"

namespace tarvik::bench {
namespace {

using desktop::connectors::google::google_callback_texts;

constexpr std::string_view state_value = "Yq3x0v2bS8kWc1HhQpZr4A";
const std::string request = "GET /oauth/google/callback?state=" + std::string(state_value) +
                            "&code=4%2F0AQSTgQ-example-code&scope=email%20openid HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n"
                            "User-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n";

// The browser: connects (the listener's backlog takes it) and sends the request.
int browser_sends(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
  return fd;
}

// The browser reads the page until the server closes.
std::size_t browser_reads(int fd) {
  char buffer[8192];
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

void google_callback(benchmark::State& state) {
  auto listener = platform::LoopbackListener::bind(google_callback_texts()).value();
  const platform::CancellationToken never;
  for (auto _ : state) {
    const int browser = browser_sends(listener.port());
    {
      auto connection = listener.accept(platform::Deadline::never(), never, google_callback_texts()).value();
      const std::string received = connection
                                       .read_once(desktop::connectors::google::google_callback_read_limit,
                                                  platform::Deadline::never(), never, google_callback_texts())
                                       .value();
      const auto judged = desktop::connectors::google::judge_google_callback(received, state_value);
      if (!judged.reply || !desktop::connectors::google::write_callback_response(connection, judged.reply->status,
                                                                     judged.reply->title, judged.reply->message))
        state.SkipWithError("callback not answered");
      benchmark::DoNotOptimize(judged.code);
    }
    benchmark::DoNotOptimize(browser_reads(browser));
  }
}

// The same bytes through bare system calls on a listener of the same kind.
void bare_accept_read_write(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  const std::string page = desktop::connectors::google::callback_response(200, "Google account linked",
                                                              "You can close this window and return to Tarvik.");
  char buffer[8192];
  for (auto _ : state) {
    const int browser = browser_sends(ntohs(address.sin_port));
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) state.SkipWithError("nothing read");
    if (::send(connection, page.data(), page.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(page.size()))
      state.SkipWithError("page not written");
    ::close(connection);
    benchmark::DoNotOptimize(browser_reads(browser));
  }
  ::close(listener);
}

BENCHMARK(google_callback)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(bare_accept_read_write)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  tarvik::bench::RatioReporter reporter("google_callback", "bare_accept_read_write", "Google callback / bare accept, read and write", 2.0);
  return tarvik::bench::run_with(reporter, argc, argv);
}
