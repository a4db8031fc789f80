#pragma once
// SecretValue: the owned text of a token. It is written and read as a plain
// JSON string (the stored credentials); anywhere else its text is reached
// only through expose(), so that it does not slip into a log or a message.

#include <string>
#include <utility>

#include "json/codec.h"

namespace tarvik::workspaces {

class SecretValue {
 public:
  SecretValue() = default;
  explicit SecretValue(std::string text) : text_(std::move(text)) {}

  const std::string& expose() const { return text_; }
  bool operator==(const SecretValue&) const = default;

 private:
  std::string text_;
};

}  // namespace tarvik::workspaces

template <>
struct tarvik::json::Codec<tarvik::workspaces::SecretValue> {
  using Secret = tarvik::workspaces::SecretValue;
  static bool read(TextReader& r, Secret& out) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    out = Secret(std::move(text));
    return true;
  }
  static bool read(TreeReader& t, const Value& v, Secret& out) {
    std::string text;
    if (!Codec<std::string>::read(t, v, text)) return false;
    out = Secret(std::move(text));
    return true;
  }
  static void write(Writer& w, const Secret& secret) { Codec<std::string>::write(w, secret.expose()); }
};
