/*
 * Hands out one turn per address and kind, queueing callers in arrival order. Take gets a free
 * slot at once, is refused, or waits on its own Waiter until Release grants it the turn, another
 * Take evicts it, or the deadline passes. A Turn's destructor calls Release, which passes the slot
 * on or erases it, so a slot is in the map only while its turn is held. One mutex covers the
 * slots, their queues and the total count of waiters.
 */
#include "internal/service/devicecomm/device_turns.h"

#include <utility>

#include "internal/platform/thread_pool.h"
#include "internal/text/format.h"

namespace velmora::service {

// The source is left with a null pointer, so its destructor releases nothing and the turn ends
// only once.
DeviceTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), key_(std::move(other.key_)) {}

DeviceTurns::Turn::~Turn() {
  if (turns_ != nullptr) turns_->Release(key_);
}

std::string DeviceTurns::SlotKey(std::string_view address, TurnKind kind) {
  std::string key(address);
  // A blank never occurs in a device address.
  if (kind == TurnKind::kService) key += " service";
  return key;
}

// Slots without waiters are skipped, so the result is end() when nobody waits. With queues of 3, 5
// and 5, the five with the earlier held_since wins.
DeviceTurns::Slots::iterator DeviceTurns::Longest() {
  auto longest = slots_.end();
  for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
    if (slot->second.queue.empty()) continue;
    if (longest == slots_.end() || slot->second.queue.size() > longest->second.queue.size() ||
        (slot->second.queue.size() == longest->second.queue.size() &&
         slot->second.held_since < longest->second.held_since)) {
      longest = slot;
    }
  }
  return longest;
}

Result<DeviceTurns::Turn> DeviceTurns::Take(std::string_view address,
                                            std::chrono::milliseconds timeout, TurnKind kind) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string key = SlotKey(address, kind);
  const std::string_view waiting_ones = kind == TurnKind::kCommand ? "commands" : "requests";
  std::unique_lock lock(mu_);
  auto slot = slots_.try_emplace(key).first;
  if (!slot->second.held) {
    slot->second.held = true;
    slot->second.held_since = std::chrono::steady_clock::now();
    return Turn(*this, slot->first);
  }
  if (slot->second.queue.size() >= options_.max_waiting_per_device) {
    return Fail(text::Format("device busy: %d %s are already waiting for device %s, "
                             "nothing was sent; try again later",
                             slot->second.queue.size(), waiting_ones, address),
                ErrorCode::kBusy);
  }
  if (waiting_ >= options_.max_waiting) {
    // Every place is taken: one address holding far more of them than this
    // one gives its newest up, so commands to boards that never answer
    // cannot shut the others out. Otherwise this command is refused.
    const auto longest = Longest();
    // The gap must be at least two: 7 waiting there and 5 here become 6 and 6, while 6 against 5
    // would only swap the imbalance and is refused. It also keeps an address from evicting its own
    // waiter.
    if (longest == slots_.end() ||
        longest->second.queue.size() < slot->second.queue.size() + 2) {
      const std::string_view top = longest == slots_.end() ? std::string_view() : longest->first;
      return Fail(text::Format("device busy: all %d places for exchanges waiting for a device "
                               "are taken (%d by exchanges with device %s), nothing was sent to "
                               "device %s; try again later",
                               options_.max_waiting,
                               longest == slots_.end() ? 0 : longest->second.queue.size(),
                               top.substr(0, top.find(' ')), address),
                  ErrorCode::kBusy);
    }
    Waiter* evicted = longest->second.queue.back();
    longest->second.queue.pop_back();
    --waiting_;
    evicted->gave_up_place = true;
    evicted->wake.notify_one();
  }
  // Lives on this stack while the queue points to it, so it must be unlinked before every return:
  // Release and eviction pop it, the time-out path removes it itself.
  Waiter me;
  slot->second.queue.push_back(&me);
  ++waiting_;
  {
    // The wait holds no worker that requests to other devices need.
    const platform::ThreadPool::Parked parked;
    me.wake.wait_until(lock, deadline, [&me] { return me.granted || me.gave_up_place; });
  }
  // Tested before the time-out: a grant that lands as the deadline passes must become a Turn, or
  // the slot would stay held with nothing to release it.
  if (me.granted) return Turn(*this, slot->first);
  if (me.gave_up_place) {
    // Already out of the queue; the slot may be gone by now.
    return Fail(text::Format("device busy: all %d places for exchanges waiting for a device are "
                             "taken and device %s held the most, so this one gave its place to "
                             "an exchange with another device; nothing was sent; try again later",
                             options_.max_waiting, address),
                ErrorCode::kBusy);
  }
  slot->second.queue.remove(&me);
  --waiting_;
  return Fail(text::Format("device %s is busy with another %s: timeout after %d ms", address,
                           kind == TurnKind::kCommand ? "command" : "request", timeout.count()),
              ErrorCode::kTimeout);
}

void DeviceTurns::Release(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto slot = slots_.find(key);
  if (slot == slots_.end()) return;
  if (slot->second.queue.empty()) {
    slots_.erase(slot);
    return;
  }
  // Handed straight to the next waiter, so no newcomer slips in between.
  Waiter* next = slot->second.queue.front();
  slot->second.queue.pop_front();
  --waiting_;
  // The slot stays marked as held across the hand-over; only the start time is renewed, which
  // Longest uses to break ties.
  slot->second.held_since = std::chrono::steady_clock::now();
  next->granted = true;
  next->wake.notify_one();
}

std::size_t DeviceTurns::Waiting(std::string_view address, TurnKind kind) const {
  std::lock_guard lock(mu_);
  const auto slot = slots_.find(SlotKey(address, kind));
  return slot == slots_.end() ? 0 : slot->second.queue.size();
}

std::size_t DeviceTurns::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace velmora::service
