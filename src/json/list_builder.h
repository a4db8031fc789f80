#pragma once
// Reading a list whose length is not known until its closing bracket. The
// elements are read in place into blocks of fixed size and moved once, at
// the end, into a list reserved to the exact length. Growing the list by
// reallocation instead moves the elements read so far at every doubling and
// touches fresh pages each time: a cost per element that rises with the
// list's length. Lists of up to about a MiB are read straight into the list,
// as one block and its final copy would cost more than the doublings, and
// so are the elements that fit the room a list kept from an earlier read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "json/huge_pages.h"

namespace tarvik::json {

template <class T>
class ListBuilder {
 public:
  // Below the allocator's threshold for mapping pages of its own, so that
  // blocks come from and go back to the heap.
  static constexpr std::size_t block_length = std::max<std::size_t>(16, (64 << 10) / sizeof(T));
  // How many elements are read straight into the list, growing it.
  static constexpr std::size_t direct_length = std::max<std::size_t>(16, (1 << 20) / sizeof(T));

  // `out` is empty, its capacity kept or not; it holds every element read
  // once finish() returns.
  explicit ListBuilder(std::vector<T>& out) : out_(out) {}
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;

  // A default-made element to read the next one into.
  T& next() {
    if (blocks_.empty() && (out_.size() < direct_length || out_.size() < out_.capacity())) return out_.emplace_back();
    if (blocks_.empty() || blocks_.back().size() == block_length) blocks_.emplace_back().reserve(block_length);
    ++in_blocks_;
    return blocks_.back().emplace_back();
  }

  void finish() {
    if (blocks_.empty()) return;
    out_.reserve(out_.size() + in_blocks_);
    advise_huge_pages(out_.data(), out_.capacity() * sizeof(T));
    for (std::vector<T>& block : blocks_) {
      std::move(block.begin(), block.end(), std::back_inserter(out_));
      std::vector<T>().swap(block);  // each block freed once moved: the peak stays near two copies
    }
    blocks_.clear();
    in_blocks_ = 0;
  }

 private:
  std::vector<T>& out_;
  std::vector<std::vector<T>> blocks_;
  std::size_t in_blocks_ = 0;
};

}  // namespace tarvik::json
