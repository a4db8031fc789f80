#pragma once
// An optional value kept on the heap: a std::optional<T> for a large T that
// is mostly none, so that the record holding it stays one pointer wide
// instead of carrying T's bytes in every copy. A value type like
// std::optional: copies are deep, a move leaves the source none, `==`
// compares the values, and the JSON codec reads and writes it as it does a
// std::optional<T> (json/codec.h).

#include <memory>
#include <optional>
#include <utility>

namespace tarvik {

template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(const T& value) : value_(std::make_unique<T>(value)) {}
  HeapOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
  HeapOptional(const std::optional<T>& other) {
    if (other) value_ = std::make_unique<T>(*other);
  }
  HeapOptional(std::optional<T>&& other) {
    if (other) value_ = std::make_unique<T>(std::move(*other));
  }
  HeapOptional(const HeapOptional& other) {
    if (other) value_ = std::make_unique<T>(*other);
  }
  HeapOptional(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  // A copy into one that holds a value already reuses its allocation.
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) assign_from(other ? &*other : nullptr);
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  HeapOptional& operator=(const T& value) {
    assign(value);
    return *this;
  }
  HeapOptional& operator=(T&& value) {
    assign(std::move(value));
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& other) {
    assign_from(other ? &*other : nullptr);
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& other) {
    if (other)
      assign(std::move(*other));
    else
      reset();
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  T& value() & {
    require_value();
    return *value_;
  }
  const T& value() const& {
    require_value();
    return *value_;
  }
  T&& value() && {
    require_value();
    return std::move(*value_);
  }

  void reset() noexcept { value_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a; }
  friend bool operator==(const HeapOptional& a, const T& b) { return a && *a == b; }

 private:
  template <class U>
  void assign(U&& value) {
    if (value_)
      *value_ = std::forward<U>(value);
    else
      value_ = std::make_unique<T>(std::forward<U>(value));
  }
  void assign_from(const T* value) {
    if (value)
      assign(*value);
    else
      reset();
  }
  void require_value() const {
    if (!value_) throw std::bad_optional_access();
  }

  std::unique_ptr<T> value_;
};

}  // namespace tarvik
