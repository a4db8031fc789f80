#pragma once
// A DOCX document's text, in process: the archive read with libzip, its
// "word/document.xml" parsed with expat. Synchronous and CPU-bound: run on
// the blocking pool.
//
// Text comes from the character data inside elements whose local name is
// "t" (the part after the first ':', whatever the prefix); every "p" element
// ends with a newline. Tabs, breaks and everything else add nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::desktop::local::document_text {

inline constexpr std::string_view docx_document_part = "word/document.xml";
// The document part may be the larger of this and eight times the text limit.
inline constexpr std::uint64_t docx_part_floor = 1048576;

// The document part's byte limit for a text limit.
std::uint64_t docx_part_limit(std::size_t max_text);

// Fails with the archive's, the part's or the XML's message, or with
// ".docx extracted text exceeds {max_text} bytes" as soon as the text passes
// its limit.
Result<std::string> extract_docx_text_in_process(std::string_view docx, std::size_t max_text);

}  // namespace tarvik::desktop::local::document_text
