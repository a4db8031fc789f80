#pragma once
// The bytes of a JSON string as the reader, the writer and the own-form
// check all look at them.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::json {

#if defined(__SSE2__)
// One bit for each of sixteen bytes that ends a run of plain string bytes:
// a quote, a backslash or a control character (one whose unsigned minimum
// with 0x1F is itself). The writer escapes exactly these.
inline unsigned string_stops(__m128i chunk) {
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The value of one hex digit of a \u escape, either case; -1 for another byte.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tarvik::json
