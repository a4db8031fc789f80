#pragma once
// The list normalisation every connector record uses for scopes and the
// like.

#include <string>
#include <vector>

namespace tarvik::desktop::connectors {

// Every value trimmed of white space, blanks dropped, sorted by byte order,
// repeats removed.
std::vector<std::string> normalize_string_values(std::vector<std::string> values);

}  // namespace tarvik::desktop::connectors
