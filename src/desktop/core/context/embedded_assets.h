#pragma once
// The front end compiled into the program: every file of ui/dist, compressed
// with zlib at build time by tarvik_asset_pack and decompressed here when
// served (WebKit does not decode compressed custom-scheme responses).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::desktop {

// One row of a generated table; the tables are sorted by path.
struct EmbeddedAssetEntry {
  std::string_view path;        // "/index.html", "/assets/app.js"
  std::string_view mime;        // from the file's extension
  std::string_view compressed;  // a zlib stream
  size_t size;                  // bytes once decompressed
};

struct Asset {
  std::string bytes;
  std::string_view mime;
};

// The application context's source of front-end files.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare() = 0;
  // The file at `path` exactly, or none.
  virtual std::optional<Asset> get(std::string_view path) const = 0;
  virtual std::vector<std::pair<std::string_view, Asset>> list() const = 0;
  // The content-security script hashes that apply to the page at `path`.
  virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

class EmbeddedAssetTable final : public AssetProvider {
 public:
  // `script_hashes` apply to every page; there are no page-specific ones.
  EmbeddedAssetTable(std::span<const EmbeddedAssetEntry> entries, std::vector<std::string> script_hashes);

  void prepare() override {}
  std::optional<Asset> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, Asset>> list() const override;
  std::vector<std::string> csp_hashes(std::string_view path) const override;

 private:
  std::span<const EmbeddedAssetEntry> entries_;
  std::vector<std::string> script_hashes_;
};

// What the asset scheme answers for `path`: the file itself; for a path
// whose last segment has no extension (a front-end route such as
// "/settings"), "/index.html"; otherwise none (a 404).
std::optional<Asset> serve_asset(const AssetProvider& assets, std::string_view path);

// The table generated from ui/dist.
std::span<const EmbeddedAssetEntry> ui_dist_assets();

// The front end's table with the hashes of the global scripts, as the
// start-up builds it.
EmbeddedAssetTable embedded_asset_table();

}  // namespace tarvik::desktop
