#pragma once
// A free JSON value. Objects keep their members in ascending byte order of
// the keys with each key once (a repeated key keeps its last value); numbers
// are a signed or unsigned 64-bit integer or a double, as read.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvik::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { null, boolean, negative_integer, unsigned_integer, floating, string, array, object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int n) : Value(static_cast<long long>(n)) {}
  Value(long n) : Value(static_cast<long long>(n)) {}
  Value(long long n);
  Value(unsigned n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(unsigned long n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(unsigned long long n) : data_(static_cast<std::uint64_t>(n)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  // Sorts the members by key; of a repeated key the last one stays.
  Value(Object o);

  static Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
  static Value array(std::initializer_list<Value> elements) { return Value(Array(elements)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::negative_integer || kind() == Kind::unsigned_integer; }
  bool is_number() const { return is_integer() || kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }

  // The member with this key of an object, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const = default;

  // A value whose object members keep the order in which they were read,
  // repeats included. Only the record readers build and use these; the
  // free value handed out of the codec is always normalized.
  static Value ordered(Object members) {
    Value v;
    v.data_ = std::move(members);
    return v;
  }
  // Brings every object at every depth into key order, last repeat winning.
  void normalize();

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

}  // namespace tarvik::json
