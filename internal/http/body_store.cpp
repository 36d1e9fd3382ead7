/*
 * Recycles the room of large strings: Give moves a used one onto a stack under the mutex, and Take
 * pops the latest and empties it before handing it out.
 */
#include "internal/http/body_store.h"

#include <utility>

namespace velmora::http {

std::string BodyStore::Take() {
  std::lock_guard lock(mu_);
  if (kept_.empty()) return {};
  std::string text = std::move(kept_.back());
  kept_.pop_back();
  text.clear();  // keeps the room
  return text;
}

void BodyStore::Give(std::string text) {
  std::lock_guard lock(mu_);
  if (text.capacity() > largest_) return;
  if (kept_.size() < keep_) kept_.push_back(std::move(text));
}

std::size_t BodyStore::KeptCount() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

}  // namespace velmora::http
