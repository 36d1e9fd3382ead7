// A board's AT interface answers one command at a time, so the exchanges with
// one address take turns; different addresses never wait for each other. Its
// other services (the web login, the health information, an FPGA board's
// configuration and update) take turns of their own beside the AT commands,
// so that many requests to a board that does not answer wait without a
// worker, like its commands, instead of each holding one.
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

// Which of a board's services an exchange is for: each has its own turns.
enum class TurnKind {
  kCommand,  // the AT interface
  kService,  // login, health information, FPGA configuration and update
};

struct DeviceTurnsOptions {
  // Commands that may wait for one address while another has its turn. A
  // board that stops answering holds its turn for a whole time-out (30 s);
  // more commands would only wait behind it, so they are refused at once.
  // Far above what operators, pollers and syncs ask of one board together.
  std::size_t max_waiting_per_device = 8;
  // Commands waiting for any address, of either kind, all together: each waits on a thread of
  // its own outside the worker pools' caps (see platform::ThreadPool::Parked).
  // When they are all taken, the address that holds the most of them gives
  // up its newest one to a command for an address that holds far fewer, so
  // boards that never answer cannot keep commands to the others from their
  // place.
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

   private:
    friend class DeviceTurns;
    Turn(DeviceTurns& turns, std::string key) : turns_(&turns), key_(std::move(key)) {}
    DeviceTurns* turns_;
    std::string key_;  // the slot's: the address, and the kind when not kCommand
  };

  // The turn of `address`, waiting for it at most `timeout`. Refused with
  // "device busy: ..." (kBusy), the text naming which bound: at once when the
  // address already has its full number of waiting commands, or when every
  // waiting place of the process is taken and no address holds far more of
  // them; later, when a waiting command gives its place up (see
  // DeviceTurnsOptions::max_waiting). "device %s is busy with another
  // command: timeout after %d ms" (kTimeout) when the time-out passes first.
  Result<Turn> Take(std::string_view address, std::chrono::milliseconds timeout,
                    TurnKind kind = TurnKind::kCommand);

  // Exchanges waiting for `address` now, and for all addresses together (for
  // tests and diagnosis).
  std::size_t Waiting(std::string_view address, TurnKind kind = TurnKind::kCommand) const;
  std::size_t Waiting() const;

 private:
  struct Waiter {
    bool granted = false;
    bool gave_up_place = false;  // its place went to a command for another address
    std::condition_variable wake;  // its own: an evicted waiter's slot may be gone
  };
  struct Slot {
    bool held = false;
    std::chrono::steady_clock::time_point held_since;
    std::list<Waiter*> queue;  // first come, first served
  };
  using Slots = std::map<std::string, Slot, std::less<>>;  // by SlotKey

  // With mu_ held: the address with the longest queue, of equal ones the one
  // whose turn is held longest (a board that answers gives its turn up soon).
  Slots::iterator Longest();
  static std::string SlotKey(std::string_view address, TurnKind kind);
  void Release(const std::string& key);

  const DeviceTurnsOptions options_;
  mutable std::mutex mu_;  // guards everything below
  Slots slots_;  // addresses in use or waited for
  std::size_t waiting_ = 0;  // waiters in every queue
};

}  // namespace velmora::service
