#pragma once
// Keeps the log lines written while it lives, for checks on warnings.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace tarvik::desktop::meetings::testing {

class LogLines {
 public:
  explicit LogLines(std::string_view level = "debug") : sink_(std::make_shared<Sink>()) {
    previous_ = platform::log::set_sink(sink_);
    platform::log::set_filter(platform::log::Filter::parse(level));
  }
  ~LogLines() {
    platform::log::set_sink(previous_);
    platform::log::set_filter(platform::log::Filter());
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The lines that carry `text`.
  std::vector<std::string> with(std::string_view text) const {
    std::vector<std::string> found;
    for (std::string& line : sink_->lines())
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
    return found;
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

}  // namespace tarvik::desktop::meetings::testing
