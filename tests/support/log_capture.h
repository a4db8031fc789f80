#pragma once
// A log sink that keeps the lines written while it lives.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace tarvik::test_support {

// Keeps every log line at `level` and above written while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view level = "trace") : sink_(std::make_shared<Sink>()) {
    previous_ = platform::log::set_sink(sink_);
    platform::log::set_filter(platform::log::Filter::parse(level));
  }
  ~LogCapture() {
    platform::log::set_sink(previous_);
    platform::log::set_filter(platform::log::Filter());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }
  // The lines that carry `text`.
  std::vector<std::string> with(std::string_view text) const {
    std::vector<std::string> found;
    for (std::string& line : lines())
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
    return found;
  }
  // Fails the test when a line holds one of the secrets.
  void expect_none_of(std::initializer_list<std::string_view> secrets) const {
    for (const std::string& line : lines())
      for (std::string_view secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

 private:
  class Sink final : public platform::log::Sink {
   public:
    void write(std::string_view line) noexcept override {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<platform::log::Sink> previous_;
};

}  // namespace tarvik::test_support
