// A clock that tests set and advance by hand.
#pragma once

#include <chrono>
#include <mutex>

#include "internal/platform/time.h"

namespace velmora::test {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(platform::Time now = platform::Time::Now()) : now_(now) {}

  platform::Time Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(platform::Time now) {
    std::lock_guard lock(mu_);
    now_ = now;
  }
  void Advance(std::chrono::nanoseconds delta) {
    std::lock_guard lock(mu_);
    now_ = now_.Add(delta);
  }

 private:
  mutable std::mutex mu_;  // guards now_
  platform::Time now_;
};

}  // namespace velmora::test
