#pragma once
// Sets or unsets environment variables for a scope. When the scope ends each
// variable gets back the value it had before, or is unset again if it was
// unset, in the reverse order of the changes.
//
//   const test_support::ScopedEnv tz("TZ", "America/New_York");
//   test_support::ScopedEnv env;
//   env.set("TARVIK_HOME", home).set("HOME", std::nullopt);

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::test_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable; nullopt unsets it.
  ScopedEnv(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  // nullopt unsets the variable. Setting one variable twice restores the
  // value from before the first.
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, current(name));
    apply(name, value);
    return *this;
  }

 private:
  static std::optional<std::string> current(const std::string& name) {
    if (const char* value = ::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvik::test_support
