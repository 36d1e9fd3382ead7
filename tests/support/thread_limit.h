// A cap on the threads the calling process may start, for tests of what
// happens when thread creation fails. Meant for a child process (a death
// test): it gives up root, which it cannot get back.
#pragma once

#include <cstddef>

namespace velmora::test {

// Makes the process run as an otherwise unused user whose process and
// thread count may not pass `threads` (this thread included). False when the
// process is not root and so cannot do it.
bool CapThreadsForGood(std::size_t threads);
// Moves the cap set by CapThreadsForGood; false when that failed.
bool MoveThreadCap(std::size_t threads);

}  // namespace velmora::test
