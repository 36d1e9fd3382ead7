// One ICMP echo request through the operating system's `ping` program, run
// without a shell with the address as one argument. The options differ per
// system; on Linux it is `ping -c 1 -W 3 ADDRESS` (one request, 3 s wait).
#pragma once

#include <chrono>
#include <string_view>

#include "internal/platform/process.h"
#include "internal/platform/process_reactor.h"

namespace velmora::platform {

// The run waited on by `reactor`; `done` is called on the reactor's thread,
// with a failure only when `ping` cannot be started (for instance, not in
// PATH), then before this returns.
void RunPingAsync(ProcessReactor& reactor, std::string_view address,
                  std::chrono::milliseconds deadline, ProcessReactor::Callback done);

}  // namespace velmora::platform
