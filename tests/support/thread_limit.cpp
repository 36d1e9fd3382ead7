#include "tests/support/thread_limit.h"

#include <sys/resource.h>
#include <unistd.h>

namespace velmora::test {

bool CapThreadsForGood(std::size_t threads) {
  if (::geteuid() != 0) return false;
  // Root's threads are not counted against the limit, and a user of its own
  // counts no other process of the machine. The hard limit stays, so that
  // the cap can move again after root is given up.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_max < threads) return false;
  limit.rlim_cur = threads;
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  const uid_t user = 200000 + static_cast<uid_t>(::getpid() % 100000);
  return ::setgid(user) == 0 && ::setuid(user) == 0;
}

bool MoveThreadCap(std::size_t threads) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_max < threads) return false;
  limit.rlim_cur = threads;
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

}  // namespace velmora::test
