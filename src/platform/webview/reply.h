#pragma once
// The answer to one call from the page. A Reply is settled exactly once,
// from any thread; the answer travels to the GTK main thread, where WebKit
// may be used. A Reply dropped unsettled rejects with `dropped_reply_text`,
// so a page promise never hangs.

#include <memory>
#include <string>
#include <string_view>

namespace tarvik::webview {

inline constexpr std::string_view dropped_reply_text = "the call ended without an answer";

class Reply {
 public:
  // Receives the settled answer on the GTK main thread: `resolved`, and the
  // value or the rejection as JSON text.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void settle(bool resolved, std::string json_text) = 0;
  };

  Reply() = default;
  explicit Reply(std::unique_ptr<Sink> sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // `json_text` is handed to the page unchanged and parsed there, so the key
  // order of objects is kept.
  void resolve(std::string json_text);
  void reject(std::string json_text);
  // Rejects with `message` as a JSON string.
  void reject_message(std::string_view message);

  bool settled() const { return sink_ == nullptr; }

 private:
  void settle(bool resolved, std::string json_text);

  std::unique_ptr<Sink> sink_;
};

}  // namespace tarvik::webview
