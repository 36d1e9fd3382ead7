// Running a program as a child process without a shell: the arguments go to
// the program one by one, as given, so no argument is ever read as shell text.
// Standard output and standard error are collected together; the run is killed
// (with every process it started in its process group) when its deadline
// passes, and the child is always reaped before the call returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace velmora::platform {

struct ProcessOptions {
  std::chrono::milliseconds deadline{5000};  // from the start to the kill
  std::size_t max_output_bytes = 1 << 20;    // output past this is read and dropped
};

struct ProcessResult {
  int exit_status = -1;    // the exit status; -1 when the process ended by a signal
  bool killed = false;     // ended by us at the deadline
  std::string output;      // standard output and standard error, interleaved as written
};

// Looks `argv[0]` up in the search path (PATH) and runs it with `argv`. Fails
// only when the program cannot be started (not found, not executable, no
// resources); a non-zero exit or a kill at the deadline is a result.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

// Raises this process's soft limit on open files to its hard limit and
// returns the soft limit then in effect; 0 when it is unlimited or unknown.
std::uint64_t RaiseOpenFileLimit();

// A started child: its pid (leader of its own process group), the read end of
// its output (standard output and error together) and a descriptor that turns
// readable when it ends (-1 where the system has none). The caller closes both
// descriptors and reaps the child.
struct SpawnedProcess {
  int pid = -1;
  int output_fd = -1;
  int exit_fd = -1;
};
Result<SpawnedProcess> SpawnProcess(const std::vector<std::string>& argv);

}  // namespace velmora::platform
