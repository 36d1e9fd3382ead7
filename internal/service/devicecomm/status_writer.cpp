#include "internal/service/devicecomm/status_writer.h"

#include <pthread.h>

#include <utility>

#include "internal/db/record.h"
#include "internal/model/device.h"

namespace velmora::service {
namespace {

db::ColumnValues StatusColumns(const std::string& status, const std::string& checked) {
  return {{"status", status}, {"last_seen", checked}, {"updated_at", checked}};
}

}  // namespace

StatusWriter::StatusWriter(db::Pool& db, std::size_t max_batch)
    : db_(db), max_batch_(max_batch == 0 ? 1 : max_batch), thread_([this] { Run(); }) {}

StatusWriter::~StatusWriter() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StatusWriter::Store(std::uint64_t device_id, std::string status, std::string checked,
                         std::function<void()> written) {
  {
    const std::lock_guard lock(mu_);
    if (!stopping_) {
      queued_.push_back({device_id, std::move(status), std::move(checked), std::move(written)});
      if (queued_.size() == 1) wake_.notify_one();
      return;
    }
  }
  // Past the end of the writer: written at once on the caller's thread.
  (void)db::UpdateByID<model::Device>(db_, device_id, StatusColumns(status, checked));
  if (written) written();
}

void StatusWriter::Run() {
  pthread_setname_np(pthread_self(), "status-writer");  // for per-thread CPU figures
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, nothing left
    // What queued while the last batch was written goes in the next one.
    std::deque<Write> batch;
    while (!queued_.empty() && batch.size() < max_batch_) {
      batch.push_back(std::move(queued_.front()));
      queued_.pop_front();
    }
    lock.unlock();
    WriteBatch(batch);
    lock.lock();
  }
}

void StatusWriter::WriteBatch(std::deque<Write>& batch) {
  auto grouped = db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    for (const Write& write : batch) {
      auto updated = db::UpdateByID<model::Device>(tx, write.device_id,
                                                   StatusColumns(write.status, write.checked));
      if (!updated) return std::unexpected(updated.error());
    }
    return {};
  });
  if (!grouped) {
    // One bad write must not take the others with it: each on its own.
    for (const Write& write : batch) {
      (void)db::UpdateByID<model::Device>(db_, write.device_id,
                                          StatusColumns(write.status, write.checked));
    }
  }
  for (Write& write : batch) {
    if (write.written) write.written();
  }
}

}  // namespace velmora::service
