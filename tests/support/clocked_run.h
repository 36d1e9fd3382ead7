// Work run on a thread of its own against a hand-driven clock, for tests
// that advance the clock while the work waits on it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "internal/platform/scheduler.h"

namespace velmora::test {

// Should a failed check leave the work waiting on the clock, the clock is
// moved far on when this goes, so that the work ends and the thread joins.
class ClockedRun {
 public:
  ClockedRun(platform::ManualSteadyClock& clock, std::function<void()> work)
      : clock_(clock), thread_(std::move(work)) {}
  ~ClockedRun() {
    if (!thread_.joinable()) return;
    clock_.Advance(std::chrono::hours(24));
    thread_.join();
  }
  ClockedRun(const ClockedRun&) = delete;
  ClockedRun& operator=(const ClockedRun&) = delete;
  void Join() { thread_.join(); }

 private:
  platform::ManualSteadyClock& clock_;
  std::thread thread_;
};

}  // namespace velmora::test
