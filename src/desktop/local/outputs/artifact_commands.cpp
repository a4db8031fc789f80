/*
 * Declares the artifact list and the thumbnail upload as control plane table rows, which
 * output_family adds to its own commands.
 */
#include "desktop/local/outputs/artifact_commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/local/outputs/artifact_records.h"

namespace tarvik::desktop::local::outputs {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds artifact_timeout = 30s;

}  // namespace

// The template arguments name the record the reply is read into and, for the thumbnail, the one
// sent as the body. `limit` is optional, so a caller may list artifacts without giving one.
ControlPlaneTable artifact_table() {
  return {
      control_plane_command<std::vector<Artifact>>(
          {.name = "list_artifacts", .path = "/v1/artifacts", .timeout = artifact_timeout, .label = "list artifacts"},
          query_arg<std::optional<std::uint64_t>>("limit", "limit")),
      control_plane_command<PersistArtifactThumbnailResponse, PersistArtifactThumbnailRequest>(
          {.name = "persist_artifact_thumbnail",
           .method = platform::HttpMethod::post,
           .path = "/v1/artifacts/thumbnail",
           .timeout = artifact_timeout,
           .label = "persist artifact thumbnail"},
          body_arg<PersistArtifactThumbnailRequest>("request")),
  };
}

}  // namespace tarvik::desktop::local::outputs
