#include "internal/http/body_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/platform/log.h"

namespace velmora::http {
namespace {

// Bytes gathered before each write, so that the parser's small reads do not
// each cost a system call.
constexpr std::size_t kWriteBatch = std::size_t{256} << 10;

// An unlinked file in `dir`: gone as soon as its descriptor closes, even
// when the process dies. -1 when none can be made.
int OpenUnlinkedFile(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, removed at once.
  std::string name = (dir / "velmora-upload-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(name.c_str());
  return fd;
}

// 0, or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

// One spool is written by the I/O thread reading its request and then taken
// by the worker that answers it, never by both at once.
struct BodySpools::Spool {
  int fd = -1;
  std::uint64_t size = 0;
  std::string pending;
  bool failed = false;
  int error = 0;  // errno of the failed write
  // When the spool last took bytes (or opened), in the spools' clock: read
  // by the sweep while the I/O thread writes it.
  std::atomic<std::chrono::steady_clock::rep> active{0};

  ~Spool() {
    if (fd >= 0) ::close(fd);
  }

  bool Write(std::string_view bytes) {
    if (failed) return false;
    error = WriteAll(fd, bytes);
    failed = error != 0;
    return !failed;
  }

  bool Flush() {
    if (!Write(pending)) return false;
    pending.clear();
    return true;
  }
};

BodySpools::BodySpools(std::filesystem::path dir, std::chrono::steady_clock::duration idle_limit,
                       std::size_t max_open)
    : dir_(std::move(dir)), idle_limit_(idle_limit), max_open_(max_open) {}

BodySpools::~BodySpools() = default;

std::uint64_t BodySpools::Open() {
  const auto now = now_();
  {
    std::lock_guard lock(mu_);
    DropIdleLocked(now);
    if (spools_.size() >= max_open_) return 0;
  }
  const int fd = OpenUnlinkedFile(dir_);
  if (fd < 0) {
    platform::Log("failed to make a file for an upload in %s: %s", dir_.string(),
                  std::strerror(errno));
    return 0;
  }
  auto spool = std::make_shared<Spool>();
  spool->fd = fd;
  spool->active.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  if (spools_.size() >= max_open_) return 0;  // the spool closes its file
  const std::uint64_t id = next_id_++;
  spools_.emplace(id, std::move(spool));
  return id;
}

bool BodySpools::Append(std::uint64_t id, std::string_view bytes) {
  const std::shared_ptr<Spool> spool = Find(id);
  if (!spool || spool->failed) return false;
  spool->active.store(now_().time_since_epoch().count(), std::memory_order_relaxed);
  spool->size += bytes.size();
  if (spool->pending.size() + bytes.size() < kWriteBatch) {
    spool->pending.append(bytes);
    return true;
  }
  if (!spool->Flush()) return false;
  if (bytes.size() >= kWriteBatch) return spool->Write(bytes);
  spool->pending.append(bytes);
  return true;
}

std::uint64_t BodySpools::Size(std::uint64_t id) const {
  const std::shared_ptr<Spool> spool = Find(id);
  return spool ? spool->size : 0;
}

Result<std::shared_ptr<const SpooledBody>> BodySpools::Take(std::uint64_t id) {
  std::shared_ptr<Spool> spool;
  {
    std::lock_guard lock(mu_);
    const auto found = spools_.find(id);
    if (found != spools_.end()) {
      spool = std::move(found->second);
      spools_.erase(found);
    }
  }
  if (!spool) return Fail("the stored request body is gone");
  if (!spool->Flush()) {
    return Fail(text::Format("failed to store the request body: %s", std::strerror(spool->error)));
  }
  auto body = std::make_shared<const SpooledBody>(std::exchange(spool->fd, -1), spool->size);
  return body;
}

void BodySpools::Drop(std::uint64_t id) {
  std::shared_ptr<Spool> spool;  // closed outside the lock
  std::lock_guard lock(mu_);
  const auto found = spools_.find(id);
  if (found == spools_.end()) return;
  spool = std::move(found->second);
  spools_.erase(found);
}

bool BodySpools::Has(std::uint64_t id) const { return Find(id) != nullptr; }

std::size_t BodySpools::DropIdle() {
  std::lock_guard lock(mu_);
  return DropIdleLocked(now_());
}

std::size_t BodySpools::OpenCount() const {
  std::lock_guard lock(mu_);
  return spools_.size();
}

std::shared_ptr<BodySpools::Spool> BodySpools::Find(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  const auto found = spools_.find(id);
  return found == spools_.end() ? nullptr : found->second;
}

std::size_t BodySpools::DropIdleLocked(std::chrono::steady_clock::time_point now) {
  const auto oldest = (now - idle_limit_).time_since_epoch().count();
  return std::erase_if(spools_, [&](const auto& entry) {
    return entry.second->active.load(std::memory_order_relaxed) < oldest;
  });
}

}  // namespace velmora::http
