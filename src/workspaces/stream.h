#pragma once
// A receive-only WebSocket connection to the kernel: its text messages one
// at a time. The desktop writes nothing on it; the WebSocket layer answers
// pings while reading. Dropping it closes the socket without a closing
// handshake. Every blocking step honours a cancellation token within
// milliseconds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancellation.h"
#include "workspaces/error.h"
#include "workspaces/secret.h"

namespace tarvik::workspaces {

// A test seam, empty in the product: the CA certificates wss trusts
// instead of the system's.
struct StreamSeam {
  std::string ca_bundle_path;
};

class FrameStream {
 public:
  struct Connection;

  explicit FrameStream(std::unique_ptr<Connection> connection);
  FrameStream(FrameStream&&) noexcept;
  FrameStream& operator=(FrameStream&&) noexcept;
  ~FrameStream();

  // The next text message; none at the end (a close message, or `cancel`
  // fired); `StreamFailed` with the layer's text on any other read failure.
  WorkspacesResult<std::optional<std::string>> next(const platform::CancellationToken& cancel);

 private:
  std::unique_ptr<Connection> connection_;
};

// Connects to a "ws" or "wss" URL with `Authorization: Bearer <token>` as
// the handshake's only header of its own. Failures are `StreamFailed`.
WorkspacesResult<FrameStream> open_frame_stream(std::string_view url, const SecretValue& token,
                                                const platform::CancellationToken& cancel,
                                                const StreamSeam& seam = {});

}  // namespace tarvik::workspaces
