#pragma once
// Distances between instants on the diarization time line.

#include <cstdint>
#include <limits>
#include <optional>

#include "base/time.h"

namespace tarvik::desktop::meetings::diarization {

// `later` minus `earlier` in whole microseconds, truncated toward zero; none
// when that does not fit in a signed 64-bit integer.
inline std::optional<std::int64_t> microseconds_between(Timestamp earlier, Timestamp later) {
  const __int128 nanoseconds = static_cast<__int128>((later.seconds() - earlier.seconds()).count()) * 1'000'000'000 +
                               (later.subsecond() - earlier.subsecond()).count();
  const __int128 microseconds = nanoseconds / 1000;
  if (microseconds > std::numeric_limits<std::int64_t>::max() || microseconds < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(microseconds);
}

}  // namespace tarvik::desktop::meetings::diarization
