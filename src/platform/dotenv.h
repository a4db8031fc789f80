#pragma once
// .env files: variables for local runs, read into the environment at start-up.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvik::platform {

// The variables of a .env text in file order, a name repeated as often as it
// is written. Lines are "NAME=value" or "export NAME=value" (names as POSIX
// has them: letters, digits and '_', not starting with a digit, with blanks
// allowed around the '='), blank lines and '#' comment lines. Values are
// - unquoted: up to the end of the line or a '#' that follows a space or tab,
//   with surrounding blanks trimmed; quotes inside are kept;
// - 'single-quoted': taken literally;
// - "double-quoted": \n, \t, \r, \", \\, \$, \' and \` stand for their
//   character, any other backslash is kept as written.
// Quoted values may span lines and may only be followed by blanks and a
// comment. Lines may end in "\r\n". A malformed line fails with
// "line N: <what is wrong>", naming neither the variable nor its value.
Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

// Reads the file and sets its variables, leaving alone every variable that
// was set before (even to an empty value); among the others a later line wins
// over an earlier one. All are added in one step, so the time grows with the
// file's size alone. A malformed file sets nothing; every failure names the
// file once ("failed to load {path}: line N: …", "failed to read {path}: …").
// Returns false when there is no file at `path`. Changes the environment:
// call it at start-up, before other threads run.
Result<bool> load_dotenv_file(const std::filesystem::path& path);

}  // namespace tarvik::platform
