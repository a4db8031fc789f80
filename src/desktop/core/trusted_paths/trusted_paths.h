#pragma once
// Paths the user handed over outside any command: files dropped on the
// window (30 s, taken once by the chat attachment commands) and a knowledge
// document picked in the dialog (600 s, taken once by its upload). A command
// accepts a path from the page only when it is taken from here, so the page
// alone cannot name a file to read. Entries are kept as canonical paths on
// the application's monotonic clock.

#include <filesystem>
#include <map>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/families.h"
#include "platform/timer.h"

namespace tarvik::desktop {

class TrustedPaths final : public FamilyState {
 public:
  static constexpr platform::Clock::duration dropped_path_lifetime = std::chrono::seconds(30);
  static constexpr platform::Clock::duration picked_path_lifetime = std::chrono::seconds(600);

  explicit TrustedPaths(AppState::MonotonicClock clock) : clock_(std::move(clock)) {}

  // Paths that do not resolve are skipped; a broken lock records nothing.
  void trust_chat_drop_paths(const std::vector<std::filesystem::path>& paths);
  Result<std::filesystem::path> take_trusted_chat_drop_path(const std::filesystem::path& path);

  void trust_knowledge_pick_path(const std::filesystem::path& path);
  Result<std::filesystem::path> take_trusted_knowledge_pick_path(const std::filesystem::path& path);

 private:
  using ExpiryMap = std::map<std::filesystem::path, platform::Clock::time_point>;

  void trust_path(Locked<ExpiryMap>& map, const std::filesystem::path& path, platform::Clock::duration lifetime);
  Result<std::filesystem::path> take_path(Locked<ExpiryMap>& map, const std::filesystem::path& path,
                                          std::string_view resolve_text, std::string_view absent_text);

  const AppState::MonotonicClock clock_;
  Locked<ExpiryMap> dropped_paths_{"failed to lock trusted dropped file state"};
  Locked<ExpiryMap> picked_paths_{"failed to lock picked file state"};
};

}  // namespace tarvik::desktop
