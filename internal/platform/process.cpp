#include "internal/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/text/format.h"

extern char** environ;

namespace velmora::platform {
namespace {

class ProcessFd {
 public:
  explicit ProcessFd(int fd = -1) : fd_(fd) {}
  ProcessFd(const ProcessFd&) = delete;
  ProcessFd& operator=(const ProcessFd&) = delete;
  ~ProcessFd() { Close(); }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string ProcessErrorText(int error_number) {
  char buffer[256];
  std::string message = ::strerror_r(error_number, buffer, sizeof buffer);
  if (!message.empty()) message[0] = static_cast<char>(std::tolower(message[0]));
  return message;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so a wait never ends just before the deadline and spins.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<SpawnedProcess> SpawnProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Fail("no program to run", ErrorCode::kInvalid);
  // Close-on-exec, so that children started by other threads at the same
  // moment never inherit the write end (which would hold our read open).
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Fail(text::Format("cannot start %s: %s", argv[0], ProcessErrorText(errno)));
  }
  ProcessFd read_end(pipe_fds[0]);
  ProcessFd write_end(pipe_fds[1]);

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDERR_FILENO);
  // The child keeps its three standard descriptors and nothing else of ours,
  // even a descriptor that another thread has just opened and not yet marked
  // close-on-exec: a listening socket held by a child would keep the port
  // bound after the server ends.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Its own process group, so the kill at the deadline reaches whatever it
  // started; default signal handling and an empty mask, whatever the server
  // itself ignores or blocks.
  ::posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM}) {
    sigaddset(&defaults, signal_number);
  }
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                                     arguments.data(), environ);
  write_end.Close();
  if (spawned != 0) {
    return Fail(text::Format("cannot start %s: %s", argv[0], ProcessErrorText(spawned)),
                spawned == ENOENT ? ErrorCode::kNotFound : ErrorCode::kOther);
  }
  SpawnedProcess spawned_process;
  spawned_process.pid = pid;
  spawned_process.output_fd = read_end.Release();
  // (Called through syscall: glibc's C++ declaration of pidfd_open lacks C linkage.)
  spawned_process.exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return spawned_process;
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;

  auto spawned = SpawnProcess(argv);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  ProcessFd read_end(spawned->output_fd);
  // Readable when the child ends, so one poll waits for output and exit together.
  ProcessFd exit_fd(spawned->exit_fd);

  ProcessResult result;
  bool output_open = true;
  bool exited = false;
  int wait_status = 0;
  bool status_known = false;  // false when the child was reaped elsewhere (SIGCHLD ignored)
  char buffer[4096];
  while (output_open || !exited) {
    const int remaining = RemainingMs(deadline);
    if (remaining == 0) break;
    pollfd waits[2];
    nfds_t count = 0;
    if (output_open) waits[count++] = {.fd = read_end.get(), .events = POLLIN, .revents = 0};
    if (!exited && exit_fd.get() >= 0) {
      waits[count++] = {.fd = exit_fd.get(), .events = POLLIN, .revents = 0};
    }
    // Without a pid descriptor the exit is checked every few milliseconds.
    const bool check_exit_by_polling = !exited && exit_fd.get() < 0;
    const int wait_ms = check_exit_by_polling ? std::min(remaining, 10) : remaining;
    const int ready = ::poll(waits, count, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (waits[i].revents == 0) continue;
      if (waits[i].fd == read_end.get()) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
          const std::size_t room = options.max_output_bytes - std::min(options.max_output_bytes,
                                                                       result.output.size());
          result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          output_open = false;
        }
      }
    }
    if (!exited && (check_exit_by_polling || ready > 0)) {
      const pid_t reaped = ::waitpid(pid, &wait_status, WNOHANG);
      if (reaped == pid) status_known = true;
      if (reaped == pid || (reaped < 0 && errno == ECHILD)) exited = true;
    }
  }

  if (output_open || !exited) {
    // The deadline passed: end the whole group, then reap the child.
    ::kill(-pid, SIGKILL);
    result.killed = true;
    while (!exited) {
      const pid_t reaped = ::waitpid(pid, &wait_status, 0);
      if (reaped == pid) status_known = true;
      if (reaped == pid || (reaped < 0 && errno != EINTR)) exited = true;
    }
  }
  if (status_known && !result.killed && WIFEXITED(wait_status)) {
    result.exit_status = WEXITSTATUS(wait_status);
  }
  return result;
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace velmora::platform
