#pragma once
// Descriptors running out. The system's refusal in our texts' words, and a
// small reserve of descriptors kept for calls into GLib: GLib ends the whole
// process when it cannot make a main context's wake-up pipe, and GIO, GDBus
// and libsecret make such contexts (and sockets, pipes) inside their calls.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::platform {

// "too many open files" (EMFILE), "too many open files in the system"
// (ENFILE); empty for any other error number.
std::string_view descriptor_refusal(int error_number);

// descriptor_refusal's words for EMFILE and ENFILE, the system's text for
// any other error number: why a descriptor could not be had.
std::string descriptor_failure(int error_number);

// descriptor_refusal of the errno of one more descriptor asked for now:
// empty while the process can still open one.
std::string_view descriptor_refusal_now();

// What the reserve keeps, and the fewest a call into GLib starts with: GIO
// starting a desktop application takes about eight at once (the files it
// reads, a wake-up pipe, the child's pipes, the session bus).
inline constexpr int spare_descriptors_kept = 16;
inline constexpr int spare_descriptors_needed = 8;

// The reserve given back for the length of one call into GLib: made by
// free_spare_descriptors, it takes the reserve back (as far as the system
// lets it) when dropped.
class SpareDescriptors {
 public:
  SpareDescriptors(SpareDescriptors&& other) noexcept;
  SpareDescriptors& operator=(SpareDescriptors&&) = delete;
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;
  ~SpareDescriptors();

 private:
  friend Result<SpareDescriptors> free_spare_descriptors();
  SpareDescriptors() = default;
  bool held_ = true;
};

// Tops the process's reserve up to spare_descriptors_kept; once a program's
// start-up has its own descriptors, so the reserve is there when the table
// fills later.
void keep_spare_descriptors();

// Frees the reserve for a call into GLib made while the result is held.
// Fails with "too many open files" (descriptor_refusal's words) when fewer
// than spare_descriptors_needed can be had: the call must not be made then.
// Other threads may take freed descriptors meanwhile; the reserve narrows
// that window to the call itself. Callable from any thread.
Result<SpareDescriptors> free_spare_descriptors();

}  // namespace tarvik::platform
