// Bounded waits for what another thread or process does: a test that waits
// on an event fails at a deadline instead of hanging or guessing a sleep.
#pragma once

#include <chrono>
#include <functional>

namespace velmora::test {

// Polls `condition` every `interval` until it holds (true) or `limit` has
// passed (false, after a last look at the deadline). Callers assert on the
// result, or on what they waited for right after it.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

}  // namespace velmora::test
