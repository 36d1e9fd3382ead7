#include "internal/service/devicecomm/device_turns.h"

#include <utility>

#include "internal/platform/thread_pool.h"
#include "internal/text/format.h"

namespace velmora::service {

DeviceTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), address_(std::move(other.address_)) {}

DeviceTurns::Turn::~Turn() {
  if (turns_ != nullptr) turns_->Release(address_);
}

Result<DeviceTurns::Turn> DeviceTurns::Take(std::string_view address,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  auto slot = slots_.find(address);
  if (slot == slots_.end()) slot = slots_.try_emplace(std::string(address)).first;
  if (!slot->second.held) {
    slot->second.held = true;
    return Turn(*this, slot->first);
  }
  if (slot->second.queue.size() >= options_.max_waiting_per_device ||
      waiting_ >= options_.max_waiting) {
    return Fail(text::Format("device busy: %d commands are already waiting for device %s, "
                             "nothing was sent; try again later",
                             slot->second.queue.size(), address),
                ErrorCode::kBusy);
  }
  Waiter me;
  slot->second.queue.push_back(&me);
  ++waiting_;
  {
    // The wait holds no worker that requests to other devices need.
    const platform::ThreadPool::Parked parked;
    slot->second.granted.wait_until(lock, deadline, [&me] { return me.granted; });
  }
  --waiting_;
  if (me.granted) return Turn(*this, slot->first);
  slot->second.queue.remove(&me);
  return Fail(text::Format("device %s is busy with another command: timeout after %d ms", address,
                           timeout.count()),
              ErrorCode::kTimeout);
}

void DeviceTurns::Release(const std::string& address) {
  std::lock_guard lock(mu_);
  const auto slot = slots_.find(address);
  if (slot == slots_.end()) return;
  if (slot->second.queue.empty()) {
    slots_.erase(slot);
    return;
  }
  // Handed straight to the next waiter, so no newcomer slips in between.
  slot->second.queue.front()->granted = true;
  slot->second.queue.pop_front();
  slot->second.granted.notify_all();
}

std::size_t DeviceTurns::Waiting(std::string_view address) const {
  std::lock_guard lock(mu_);
  const auto slot = slots_.find(address);
  return slot == slots_.end() ? 0 : slot->second.queue.size();
}

}  // namespace velmora::service
