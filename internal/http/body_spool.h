// Upload bodies on their way in. Each is written to an unlinked file as its
// bytes arrive, so a large upload never sits in memory; the handler then gets
// the file (SpooledBody).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/result.h"
#include "internal/http/message.h"

namespace velmora::http {

class BodySpools {
 public:
  // Files go to `dir`. A spool that has taken no bytes for `idle_limit`
  // belongs to a request whose body stopped arriving and is dropped by the
  // next sweep (DropIdle, and every opening). At most `max_open` spools are
  // open at once.
  BodySpools(std::filesystem::path dir, std::chrono::steady_clock::duration idle_limit,
             std::size_t max_open = 64);
  ~BodySpools();
  BodySpools(const BodySpools&) = delete;
  BodySpools& operator=(const BodySpools&) = delete;

  // A new spool's id, never 0; 0 when no file could be made or `max_open`
  // spools are open already (Full tells which).
  std::uint64_t Open();
  // Adds bytes to the body; false when they could not be stored or the spool
  // is unknown (Has tells which). A failed spool stays failed.
  bool Append(std::uint64_t id, std::string_view bytes);
  // Bytes taken so far; 0 for an unknown spool.
  std::uint64_t Size(std::uint64_t id) const;
  // Whether the spool is open (not taken, dropped or swept).
  bool Has(std::uint64_t id) const;
  // Ends the spool and hands over its body.
  Result<std::shared_ptr<const SpooledBody>> Take(std::uint64_t id);
  // Ends the spool and drops its body.
  void Drop(std::uint64_t id);
  // Drops the spools idle for longer than the limit; how many went.
  std::size_t DropIdle();
  // Spools opened and not yet ended.
  std::size_t OpenCount() const;
  bool Full() const { return OpenCount() >= max_open_; }

  // For tests: the clock that ages spools.
  void SetClockForTest(std::chrono::steady_clock::time_point (*now)()) { now_ = now; }

 private:
  struct Spool;

  std::shared_ptr<Spool> Find(std::uint64_t id) const;
  std::size_t DropIdleLocked(std::chrono::steady_clock::time_point now);  // with mu_ held

  const std::filesystem::path dir_;
  const std::chrono::steady_clock::duration idle_limit_;
  const std::size_t max_open_;
  std::chrono::steady_clock::time_point (*now_)() = &std::chrono::steady_clock::now;
  mutable std::mutex mu_;  // guards the two below
  std::unordered_map<std::uint64_t, std::shared_ptr<Spool>> spools_;
  std::uint64_t next_id_ = 1;
};

}  // namespace velmora::http
