// The status writes of the ping checks, grouped: checks that end close
// together are written in one short transaction instead of one each, so that
// thousands of checks a second neither queue for the writer's turn nor hold
// connections that reads need. Every row keeps the time of its own check.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/db/connection.h"

namespace velmora::service {

class StatusWriter {
 public:
  explicit StatusWriter(db::Pool& db, std::size_t max_batch = 512);
  // Writes what is queued, then stops.
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  db::Pool& pool() const { return db_; }
  // Queues the write of `status` and `checked` (the stored time text) into
  // the device's row; `written` runs on the writer's thread once the write is
  // over, whatever its outcome (a failed write goes unnoticed). It must not block.
  void Store(std::uint64_t device_id, std::string status, std::string checked,
             std::function<void()> written);

 private:
  struct Write {
    std::uint64_t device_id;
    std::string status;
    std::string checked;
    std::function<void()> written;
  };
  void Run();
  void WriteBatch(std::deque<Write>& batch);

  db::Pool& db_;
  std::size_t max_batch_;
  std::mutex mu_;  // guards queued_, stopping_
  std::condition_variable wake_;
  std::deque<Write> queued_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::service
