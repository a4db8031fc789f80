/*
 * Records a variable's present value before each change and puts the records back on destruction.
 */
#pragma once
// Sets or removes environment variables for one test and restores them.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"

namespace tarvik::desktop::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first, so that a variable set twice ends with the value it had before the first
    // change. A variable that was absent is recorded as nullopt and removed again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    // Must come before apply, or the new value would be recorded as the old one.
    saved_.emplace_back(name, env_raw(name));
    apply(name, value);
    return *this;
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvik::desktop::testing
