// Free values from arbitrary bytes. What reads writes back, compact and
// pretty, to text that reads as the same value; compact text is a fixed
// point of reading and writing. Every failure is a syntax failure and
// names a position inside the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json.h"

namespace json = tarvik::json;
using tarvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = json::parse(input);
  if (!parsed) {
    tarvik::fuzz::check_failure(parsed.error().message, input, true);
    return 0;
  }
  const std::string compact = json::to_string(*parsed);
  const auto again = json::parse(compact);
  check(again && *again == *parsed, "compact text reads back to the same value", input);
  check(json::to_string(*again) == compact, "compact text written again is byte-identical", input);
  const auto pretty = json::parse(json::to_string_pretty(*parsed));
  check(pretty && *pretty == *parsed, "pretty text reads back to the same value", input);
  return 0;
}
