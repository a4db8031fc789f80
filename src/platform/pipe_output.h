#pragma once
// Output to a pipe that lends the kernel a large text's pages instead of
// copying them (vmsplice): the reader then copies the text once, straight
// from our memory, and the writer's copy into fresh pipe pages is gone
// (a third of the time of a multi-megabyte line through a pipe here).
//
// A lent text must stay unchanged until the reader has read past it, so
// the writer keeps its owner until then. How far the reader has read is the
// bytes this writer put in the pipe less those still in it (FIONREAD): any
// other writer to the same pipe only makes that smaller, so a text is never
// given back early. Texts still lent when the writer goes are kept for the
// rest of the process: freeing one would write the allocator's own words
// into bytes not yet read.
//
// Not thread-safe: one writer a pipe, its caller serialises the calls.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::platform {

class PipeOutput {
 public:
  // Lent pieces at least this long are lent; shorter ones are copied, as
  // each lent piece takes slots of the pipe's own.
  static constexpr std::size_t lent_piece_bytes = 16 * 1024;

  // `fd` is a pipe's write end, not owned.
  explicit PipeOutput(int fd);
  PipeOutput(const PipeOutput&) = delete;
  PipeOutput& operator=(const PipeOutput&) = delete;
  ~PipeOutput();

  static bool is_pipe(int fd);

  // Writes `bytes` after what came before, gathered with the next small
  // pieces into one write. False once a write failed (the reader gone):
  // everything after is dropped.
  bool copy(std::string_view bytes);
  // `piece` lies within `*owner`: lent when long enough, `owner` then kept
  // until the reader has read past it; else copied.
  bool lend(std::string_view piece, const std::shared_ptr<const std::string>& owner);
  // Writes what is gathered, and gives back the texts the reader has read past.
  bool flush();

  // The bytes this writer put in the pipe, and the lent texts still kept.
  std::uint64_t bytes_written() const { return written_; }
  std::size_t texts_kept() const { return kept_.size(); }

 private:
  bool send_all(std::string_view bytes, bool lend);
  bool wait_writable();
  void give_back_read_texts();

  struct KeptText {
    std::shared_ptr<const std::string> text;
    std::uint64_t end;  // bytes_written() once its last lent byte went in
  };

  int fd_;
  bool failed_ = false;
  bool lending_ = true;  // until the kernel refuses it
  std::uint64_t written_ = 0;
  std::string gathered_;
  std::deque<KeptText> kept_;
};

}  // namespace tarvik::platform
