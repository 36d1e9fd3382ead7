// A board's AT interface answers one command at a time, so the exchanges with
// one address take turns; different addresses never wait for each other.
// Made once at start-up and shared by every device communication service of
// the process, so that no two of them talk to one board at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::service {

struct DeviceTurnsOptions {
  // Commands that may wait for one address while another has its turn. A
  // board that stops answering holds its turn for a whole time-out (30 s);
  // more commands would only wait behind it, so they are refused at once.
  // Far above what operators, pollers and syncs ask of one board together.
  std::size_t max_waiting_per_device = 8;
  // Commands waiting for any address, all together: each waits on a thread of
  // its own outside the worker pools' caps (see platform::ThreadPool::Parked).
  std::size_t max_waiting = 512;
};

class DeviceTurns {
 public:
  explicit DeviceTurns(DeviceTurnsOptions options = {}) : options_(options) {}
  DeviceTurns(const DeviceTurns&) = delete;
  DeviceTurns& operator=(const DeviceTurns&) = delete;

  // One address's turn while it lives; the next waiter (first come, first
  // served) has it when it ends.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    const std::string& address() const { return address_; }

   private:
    friend class DeviceTurns;
    Turn(DeviceTurns& turns, std::string address) : turns_(&turns), address_(std::move(address)) {}
    DeviceTurns* turns_;
    std::string address_;
  };

  // The turn of `address`, waiting for it at most `timeout`. Refused at once
  // with "device busy: ..." (kBusy) when the address already has its
  // full number of waiting commands; "device %s is busy with another command:
  // timeout after %d ms" (kTimeout) when the time-out passes first.
  Result<Turn> Take(std::string_view address, std::chrono::milliseconds timeout);

  // Commands waiting for `address` now (for tests and diagnosis).
  std::size_t Waiting(std::string_view address) const;

 private:
  struct Waiter {
    bool granted = false;
  };
  struct Slot {
    bool held = false;
    std::list<Waiter*> queue;  // first come, first served
    std::condition_variable granted;
  };

  void Release(const std::string& address);

  const DeviceTurnsOptions options_;
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, Slot, std::less<>> slots_;  // addresses in use or waited for
  std::size_t waiting_ = 0;
};

}  // namespace velmora::service
