#pragma once
// Reads whole lines from a descriptor, such as a child's piped standard
// output, each within a time limit; and a child spoken to a line at a time.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tarvik::test_support {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; none on time-out or at the end.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char bytes[4096];
      const ssize_t got = ::read(fd_, bytes, sizeof bytes);
      if (got <= 0) return std::nullopt;
      pending_.append(bytes, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

// A child spoken to a line at a time, such as tarvik-invoke in its line
// form: its standard input and output piped to the test, its standard error
// discarded unless the command sends it to a file.
class LineSession {
 public:
  // `command` started so. One that cannot start fails the test and gives a
  // session that is not started().
  explicit LineSession(platform::Command command) {
    auto child = command.stdin_mode(platform::Stdio::piped)
                     .stdout_mode(platform::Stdio::piped)
                     .stderr_mode(platform::Stdio::null)
                     .spawn();
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return;
    child_.emplace(std::move(*child));
    input_ = child_->take_stdin();
    output_ = child_->take_stdout();
    lines_.emplace(output_.get());
  }

  bool started() const { return child_.has_value(); }
  platform::Child& child() { return *child_; }

  // Writes `text` (whole lines) to its input; false when not all of it went.
  bool send(std::string_view text) { return input_ && platform::write_all(input_.get(), text) == 0; }
  void end_input() { input_.reset(); }
  // Stops reading its output: its next write finds no reader.
  void close_output() {
    lines_.reset();
    output_.reset();
  }

  // The next line of its output; none on time-out or at the end.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    return lines_ ? lines_->next(timeout) : std::nullopt;
  }

  // The next line that starts with `prefix`, passing over those before it;
  // none on time-out or at the end.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds timeout) {
    return next_matching([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
  }

  // The answer to request `id`: the next line whose "id" it is, passing
  // over the events and other answers before it; none on time-out or at
  // the end.
  std::optional<std::string> answer(long long id, std::chrono::milliseconds timeout) {
    const std::string wanted = std::to_string(id);
    return next_matching(
        [&](const std::string& line) {
          const auto value = json::parse(line);
          const json::Value* answered = value && value->is_object() ? value->find("id") : nullptr;
          return answered && json::to_string(*answered) == wanted;
        },
        timeout);
  }

 private:
  template <class Matches>
  std::optional<std::string> next_matching(Matches matches, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> line = next_line(left);
      if (!line || matches(*line)) return line;
    }
  }

  std::optional<platform::Child> child_;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  std::optional<LineReader> lines_;
};

// This test program run again for the test `name` alone: the second process
// of a test that needs one.
inline platform::Command this_test_alone(std::string_view name) {
  platform::Command command(std::filesystem::read_symlink("/proc/self/exe").string());
  command.arg("--gtest_filter=" + std::string(name));
  return command;
}

}  // namespace tarvik::test_support
