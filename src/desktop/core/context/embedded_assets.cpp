#include "desktop/core/context/embedded_assets.h"

#include <zlib.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "desktop/core/context/global_scripts.h"

namespace tarvik::desktop {

namespace {

// None when the stream does not inflate to exactly the recorded size, which
// only a broken build can produce.
std::optional<Asset> inflate_entry(const EmbeddedAssetEntry& entry) {
  std::string bytes(entry.size, '\0');
  uLongf length = static_cast<uLongf>(bytes.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length,
                      reinterpret_cast<const Bytef*>(entry.compressed.data()),
                      static_cast<uLong>(entry.compressed.size()));
  if (rc != Z_OK || length != entry.size) return std::nullopt;
  return Asset{std::move(bytes), entry.mime};
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAssetEntry> entries,
                                       std::vector<std::string> script_hashes)
    : entries_(entries), script_hashes_(std::move(script_hashes)) {}

std::optional<Asset> EmbeddedAssetTable::get(std::string_view path) const {
  auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                [](const EmbeddedAssetEntry& e, std::string_view p) { return e.path < p; });
  if (found == entries_.end() || found->path != path) return std::nullopt;
  return inflate_entry(*found);
}

std::vector<std::pair<std::string_view, Asset>> EmbeddedAssetTable::list() const {
  std::vector<std::pair<std::string_view, Asset>> assets;
  for (const EmbeddedAssetEntry& entry : entries_)
    if (std::optional<Asset> asset = inflate_entry(entry)) assets.emplace_back(entry.path, std::move(*asset));
  return assets;
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view) const { return script_hashes_; }

std::optional<Asset> serve_asset(const AssetProvider& assets, std::string_view path) {
  if (std::optional<Asset> asset = assets.get(path)) return asset;
  std::string_view last_segment = path.substr(path.rfind('/') + 1);
  if (last_segment.find('.') != std::string_view::npos) return std::nullopt;
  return assets.get("/index.html");
}

EmbeddedAssetTable embedded_asset_table() {
  std::vector<std::string> hashes;
  for (std::string_view script : global_scripts()) {
    Sha256Digest digest = sha256(script);
    hashes.push_back("'sha256-" + base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'");
  }
  return EmbeddedAssetTable(ui_dist_assets(), std::move(hashes));
}

}  // namespace tarvik::desktop
