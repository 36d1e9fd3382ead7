#include "internal/platform/ping.h"

#include <string>
#include <vector>

namespace velmora::platform {

Result<ProcessResult> RunPing(std::string_view address, std::chrono::milliseconds deadline) {
#ifdef _WIN32
  const std::vector<std::string> argv = {"ping", "-n", "1", "-w", "3000", std::string(address)};
#else
  const std::vector<std::string> argv = {"ping", "-c", "1", "-W", "3", std::string(address)};
#endif
  return RunProcess(argv, {.deadline = deadline});
}

}  // namespace velmora::platform
