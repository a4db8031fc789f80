#pragma once
// An opener for tests whose commands open addresses from worker threads: it
// keeps every address instead of opening it, and refuses once told to fail.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_services.h"

namespace tarvik::test_support {

class RecordingUrlOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    if (fail_) return make_error("no handler for this address");
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not used"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not used"); }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  void fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  bool fail_ = false;
};

}  // namespace tarvik::test_support
