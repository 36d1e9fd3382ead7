/*
 * Builds the `ping` command line for the platform and hands it to the reactor, which starts it and
 * reports the outcome.
 */
#include "internal/platform/ping.h"

#include <string>
#include <vector>

namespace velmora::platform {

namespace {

std::vector<std::string> PingArguments(std::string_view address) {
#ifdef _WIN32
  return {"ping", "-n", "1", "-w", "3000", std::string(address)};
#else
  // Here -W counts seconds, while -w on Windows counts milliseconds: both wait 3 s.
  return {"ping", "-c", "1", "-W", "3", std::string(address)};
#endif
}

}  // namespace

void RunPingAsync(ProcessReactor& reactor, std::string_view address,
                  std::chrono::milliseconds deadline, ProcessReactor::Callback done) {
  reactor.Run(PingArguments(address), {.deadline = deadline}, std::move(done));
}

}  // namespace velmora::platform
