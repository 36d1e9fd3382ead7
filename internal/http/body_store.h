// Reply texts of megabytes kept for the next reply of their kind. Writing a
// text into fresh memory takes a page fault per 4 KiB page it fills, which for
// a list of thousands of records costs about as much as writing it; a text
// whose pages were filled once and kept takes none.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::http {

class BodyStore {
 public:
  explicit BodyStore(std::size_t keep = 2) : keep_(keep) {}
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  // An empty text, with the room of one given back when one is kept.
  std::string Take();
  // Keeps `text` for a later Take while fewer than `keep` are kept.
  void Give(std::string text);
  std::size_t KeptCount() const;

 private:
  const std::size_t keep_;
  mutable std::mutex mu_;  // guards kept_
  std::vector<std::string> kept_;
};

}  // namespace velmora::http
