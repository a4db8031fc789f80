/*
 * Keeps an object's members in key order with each key once, which is what lets find use a binary
 * search. The Object constructor orders one level as it takes the members in, while normalize does
 * so at every depth. A value from Value::ordered needs normalize first, since find can miss a key
 * in unsorted members.
 */
#include "json/value.h"

#include <algorithm>

namespace tarvik::json {

namespace {

void sort_members(Object& members) {
  const auto out_of_order = [](const Member& a, const Member& b) { return a.first >= b.first; };
  // Equal neighbours count as out of order too, so only strictly ascending keys return here.
  if (std::adjacent_find(members.begin(), members.end(), out_of_order) == members.end()) return;
  // Stability keeps equal keys in reading order, so the end of a run is the last one read.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Among equal keys the last read is the one kept.
  auto out = members.begin();
  for (auto it = members.begin(); it != members.end();) {
    auto last = it;
    while (std::next(last) != members.end() && std::next(last)->first == it->first) ++last;
    // Keys a, a, b: the second a moves to slot 0, b to slot 1, and the tail from slot 2 is erased.
    // The test avoids moving a member onto itself.
    if (out != last) *out = std::move(*last);
    ++out;
    it = std::next(last);
  }
  members.erase(out, members.end());
}

}  // namespace

// Non-negative integers are held unsigned, so equal numbers compare equal
// whichever constructor made them.
Value::Value(long long n) {
  if (n < 0)
    data_ = static_cast<std::int64_t>(n);
  else
    data_ = static_cast<std::uint64_t>(n);
}

Value::Value(Object o) {
  sort_members(o);
  data_ = std::move(o);
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

void Value::normalize() {
  if (auto* a = std::get_if<Array>(&data_)) {
    for (Value& v : *a) v.normalize();
  } else if (auto* o = std::get_if<Object>(&data_)) {
    for (Member& m : *o) m.second.normalize();
    sort_members(*o);
  }
}

}  // namespace tarvik::json
