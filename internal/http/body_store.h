// Reply texts of megabytes kept for the next reply of their kind. Writing a
// text into fresh memory takes a page fault per 4 KiB page it fills, which for
// a list of thousands of records costs about as much as writing it; a text
// whose pages were filled once and kept takes none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::http {

class BodyStore {
 public:
  // Keeps at most `keep` texts, none whose room passes `largest` bytes.
  explicit BodyStore(std::size_t keep = 2, std::size_t largest = SIZE_MAX)
      : keep_(keep), largest_(largest) {}
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  // An empty text, with the room of one given back when one is kept.
  std::string Take();
  // Keeps `text` for a later Take while fewer than `keep` are kept and its
  // room is not past `largest`.
  void Give(std::string text);
  std::size_t KeptCount() const;

 private:
  const std::size_t keep_;
  const std::size_t largest_;
  mutable std::mutex mu_;  // guards kept_
  std::vector<std::string> kept_;
};

}  // namespace velmora::http
