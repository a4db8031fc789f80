#pragma once
// One window program per user data directory. The first launch holds an
// flock() on "<dir>/instance.lock" for its whole run and listens on the Unix
// socket "<dir>/instance.sock"; a later launch for the same directory finds
// the lock held, asks the holder over the socket to raise its window, waits
// for its "ok" and leaves. The lock goes with the process however it ends,
// so a killed holder blocks nothing: the next launch takes the lock and
// replaces the socket file left behind.
//
// A lock and a socket rather than D-Bus activation: the key must be the
// directory (TARVIK_HOME), two directories run side by side, and the
// program must also run where no session bus exists.
//
// Request: "raise" or "raise <startup id>" and a line feed (the second
// launch's DESKTOP_STARTUP_ID, else XDG_ACTIVATION_TOKEN, so the desktop lets
// the window take focus); answer "ok" and a line feed. Connections from
// another user are closed unanswered.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace tarvik::desktop {

inline constexpr std::string_view instance_lock_name = "instance.lock";
inline constexpr std::string_view instance_socket_name = "instance.sock";

struct RaiseRequest {
  std::string startup_id;  // empty when the launch had none
};

// The launch that holds the directory: the lock and the listening socket.
class PrimaryInstance {
 public:
  PrimaryInstance(platform::FileLock lock, platform::UniqueFd listener, std::filesystem::path dir);
  PrimaryInstance(PrimaryInstance&&) noexcept;
  PrimaryInstance& operator=(PrimaryInstance&&) = delete;
  // Stops serving, then releases the lock.
  ~PrimaryInstance();

  // From now on each request is read and answered on the default GLib main
  // context, which calls `raise` for it before the answer. Call once, on the
  // main thread. Until then requests wait in the socket's queue.
  void serve(std::function<void(const RaiseRequest&)> raise);
  // Closes the socket and removes its file; the lock stays until this goes.
  // A later launch then waits for the lock and takes the directory itself.
  void stop_serving();

 private:
  struct Watch;
  platform::FileLock lock_;  // released last
  platform::UniqueFd listener_;
  std::filesystem::path dir_;
  std::unique_ptr<Watch> watch_;
};

// This launch's place: the primary, or none once the running instance has
// answered the raise request. Fails when another instance holds the
// directory but did not answer within `answer_wait`, or when the lock
// cannot be taken at all.
Result<std::optional<PrimaryInstance>> claim_instance(const std::filesystem::path& dir, const RaiseRequest& request,
                                                      std::chrono::milliseconds answer_wait);

// The startup id this launch was given: DESKTOP_STARTUP_ID, else
// XDG_ACTIVATION_TOKEN, else empty.
std::string launch_startup_id();

}  // namespace tarvik::desktop
