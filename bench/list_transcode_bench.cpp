// The transcoder alone on the long list bodies of list_commands_bench: the
// 10,000-row notification feed and chat session list, in each form a peer
// may send (list_bodies.h); in the tool's own form transcode_reusing checks
// them and answers them in their own buffer. Prints the median time of a
// pass and its throughput.
//
// Not part of the test suite; `list_transcode_bench SECONDS [notifications|
// sessions]` loops that long on each body or on one (e.g. under `perf record
// -g`), 2 s by default.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/chat_contract/session.h"
#include "desktop/console/notifications/records.h"
#include "json/transcode.h"
#include "list_bodies.h"

namespace tarvik::bench {
namespace {

using Clock = std::chrono::steady_clock;

template <class T>
void run(const std::string& name, const std::string& body, double seconds) {
  const auto written = json::transcode<T>(body);
  const auto read = json::from_text<T>(body);
  if (!written || !read || *written != json::to_string(*read)) {
    std::fprintf(stderr, "%s: the body does not transcode as it reads and writes\n", name.c_str());
    std::exit(1);
  }
  std::vector<double> times;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::size_t answered = 0;
  while (Clock::now() < until || times.size() < 5) {
    std::string text = body;  // given up to the call, as a reply's body is
    const auto started = Clock::now();
    const auto answer = json::transcode_reusing<T>(std::move(text));
    times.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    answered += answer ? answer->size() : 0;
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%s, %zu bytes: %.2f ms a pass (median of %zu), %.0f MB/s\n", name.c_str(), body.size(), median * 1e3,
              times.size(), static_cast<double>(body.size()) / median / 1e6);
  if (answered == 0) std::exit(1);
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string_view only = argc > 2 ? argv[2] : "";
  for (const bench::BodyForm form : bench::body_forms) {
    const std::string form_name(bench::form_name(form));
    if (only.empty() || only == "notifications")
      bench::run<desktop::console::notifications::NotificationListResponse>(
          "notification feed, 10,000 rows, " + form_name, bench::notification_feed(10000, form), seconds);
    if (only.empty() || only == "sessions")
      bench::run<std::vector<desktop::chat_contract::ChatSessionListEntry>>(
          "chat session list, 10,000 rows, " + form_name, bench::session_list(10000, form), seconds);
  }
}
