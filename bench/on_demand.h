#pragma once
// Reading with simdjson On Demand, compiled apart (see on_demand.cpp). No
// On Demand type crosses this header: their namespace depends on the
// kernel the including file was compiled for.

#include <simdjson.h>

#include "records.h"

namespace tarvik::bench {

// Throws simdjson_error or std::runtime_error on malformed input.
template <class T>
T read_on_demand(const simdjson::padded_string& text);

extern template SessionSnapshot read_on_demand<SessionSnapshot>(const simdjson::padded_string&);
extern template ContactList read_on_demand<ContactList>(const simdjson::padded_string&);
extern template Document read_on_demand<Document>(const simdjson::padded_string&);

// The On Demand kernel this build uses: "haswell", "westmere", "fallback", ...
const char* on_demand_kernel();

}  // namespace tarvik::bench
