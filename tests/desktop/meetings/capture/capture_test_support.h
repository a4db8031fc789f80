#pragma once
// Helpers of the capture tests: a private capture directory and the warnings
// logged while a test runs.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/meetings/capture/layout.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture::testing {

class LogLines : public platform::log::Sink {
 public:
  void write(std::string_view line) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count_of(std::string_view message) const {
    std::size_t n = 0;
    for (const std::string& line : lines())
      if (line.find(message) != std::string::npos) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Collects warnings for the life of the object.
class CapturedWarnings {
 public:
  CapturedWarnings() {
    platform::log::set_filter(platform::log::Filter::parse("warn"));
    previous_ = platform::log::set_sink(lines_);
  }
  ~CapturedWarnings() {
    platform::log::set_sink(previous_);
    platform::log::set_filter(platform::log::Filter());
  }
  const LogLines& log() const { return *lines_; }

 private:
  std::shared_ptr<LogLines> lines_ = std::make_shared<LogLines>();
  std::shared_ptr<platform::log::Sink> previous_;
};

// A capture directory with "mic" and "system" in a fresh temporary directory.
struct CaptureDir {
  platform::TempDir temp = platform::TempDir::create("capture-test-").value();
  std::filesystem::path directory = temp.path() / "meeting-capture-1";
  meetings::MeetingCaptureOutput output = capture_output_for_directory(directory);

  CaptureDir() {
    std::filesystem::create_directories(directory / "mic");
    std::filesystem::create_directories(directory / "system");
  }
  void write(const std::filesystem::path& file, std::string_view text) const {
    if (!platform::write_file(file, text, 0600)) std::abort();
  }
};

}  // namespace tarvik::desktop::meetings::capture::testing
