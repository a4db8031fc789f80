#pragma once
// A record's keys read one by one from its object, each with the field that
// reads it. Keys mostly come in declared order: the field after the last one
// found is matched first, in place against its `key"` text, without a scan
// or a look-up.

#include <cstddef>
#include <string_view>

#include "json/reader.h"
#include "json/record.h"

namespace tarvik::json {

class RecordKeys {
 public:
  explicit RecordKeys(const RecordSchema& schema) : schema_(schema) {}

  // 1 with `index` the field that reads the next key (-1 for none), 0 at the
  // object's end, -1 on failure (the reader holds it).
  int next(TextReader& r, int& index) {
    const std::string_view likely = likely_key();
    const int step = r.next_key(first_, key_, likely);
    if (step <= 0) return step;
    const bool as_likely = !key_.empty() && key_.data() == likely.data();
    index = as_likely ? static_cast<int>(expected_next_) : schema_.find(key_, expected_next_);
    if (index >= 0) expected_next_ = static_cast<std::size_t>(index) + 1 == schema_.fields.size() ? 0 : index + 1;
    return 1;
  }
  std::string_view key() const { return key_; }

 private:
  std::string_view likely_key() const {
    return expected_next_ < schema_.fields.size() ? std::string_view(schema_.fields[expected_next_].read_key_text)
                                                  : std::string_view();
  }

  const RecordSchema& schema_;
  bool first_ = true;
  std::string_view key_;
  std::size_t expected_next_ = 0;
};

}  // namespace tarvik::json
