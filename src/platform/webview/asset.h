#pragma once
// What the web view's custom scheme serves: files looked up by path in a
// source the program supplies (the built-in asset table, a test bundle).

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::webview {

struct Asset {
  std::string bytes;  // already decompressed: WebKit does not decode custom-scheme bodies
  std::string mime;   // "text/html", "application/javascript", ...
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` is absolute within the front end ("/index.html"). None answers
  // 404; a source that wants single-page fallbacks answers them itself.
  // Called on the GTK main thread.
  virtual std::optional<Asset> lookup(std::string_view path) const = 0;
};

}  // namespace tarvik::webview
