#include "desktop/core/trusted_paths/trusted_paths.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"

namespace tarvik::desktop {

namespace fs = std::filesystem;

namespace {

// canonical_path's text without the path it names: the caller adds its own
// sentence and the system's reason.
Result<fs::path> resolve(const fs::path& path, std::string_view failure) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return make_error(fmt::format("{}: {}", failure, ec.message()));
  return resolved;
}

template <class Map>
void prune(Map& map, platform::Clock::time_point now) {
  std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace

void TrustedPaths::trust_path(Locked<ExpiryMap>& map, const fs::path& path, platform::Clock::duration lifetime) {
  auto resolved = platform::canonical_path(path);
  if (!resolved) return;
  // A broken lock or clock records nothing and reports nothing: the later take fails.
  (void)map.with_lock([&](ExpiryMap& entries) {
    const auto now = clock_();
    prune(entries, now);
    entries[*resolved] = now + lifetime;
  });
}

Result<fs::path> TrustedPaths::take_path(Locked<ExpiryMap>& map, const fs::path& path, std::string_view resolve_text,
                                         std::string_view absent_text) {
  fs::path resolved = TRY(resolve(path, resolve_text));
  const bool present = TRY(map.with_lock([&](ExpiryMap& entries) {
    prune(entries, clock_());
    return entries.erase(resolved) == 1;
  }));
  if (!present) return make_error(std::string(absent_text));
  return resolved;
}

void TrustedPaths::trust_chat_drop_paths(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) trust_path(dropped_paths_, path, dropped_path_lifetime);
}

Result<fs::path> TrustedPaths::take_trusted_chat_drop_path(const fs::path& path) {
  return take_path(dropped_paths_, path, "failed to resolve dropped file path",
                   "dropped files must come from the current OS drag-and-drop event");
}

void TrustedPaths::trust_knowledge_pick_path(const fs::path& path) {
  trust_path(picked_paths_, path, picked_path_lifetime);
}

Result<fs::path> TrustedPaths::take_trusted_knowledge_pick_path(const fs::path& path) {
  return take_path(picked_paths_, path, "failed to resolve picked file path",
                   "choose the file via the Choose file dialog first");
}

}  // namespace tarvik::desktop
