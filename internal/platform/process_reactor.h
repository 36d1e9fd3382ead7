// Child processes waited on by one thread for all of them: many children (a
// thousand pings to devices that do not answer) can run at once without a
// thread each. The outcome is that of RunProcess: output collected, the whole
// process group killed at the deadline, the child always reaped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/process.h"

namespace velmora::platform {

class ProcessReactor {
 public:
  // Called once per child on the reactor's thread: keep it short (hand
  // longer work to a pool).
  using Callback = std::function<void(Result<ProcessResult>)>;

  ProcessReactor();
  // Kills and reaps the children still running; their callbacks are not called.
  ~ProcessReactor();
  ProcessReactor(const ProcessReactor&) = delete;
  ProcessReactor& operator=(const ProcessReactor&) = delete;

  // Starts the child on the calling thread. A failure to start is passed to
  // `done` before this returns.
  void Run(const std::vector<std::string>& argv, const ProcessOptions& options, Callback done);

  std::size_t RunningCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform
