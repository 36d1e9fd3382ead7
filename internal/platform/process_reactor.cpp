/*
 * Runs many child processes with one thread that waits in epoll for their output, their exits and
 * the nearest deadline. Run spawns on the caller's thread, queues the child under the mutex and
 * writes to an eventfd; the loop then moves it into a map that no other thread touches until the
 * loop's thread is joined. A started child is finished once its output has closed and its exit is
 * noted, or at its deadline, and its callback runs then. Destruction joins the thread before it
 * kills and reaps what is left.
 */
#include "internal/platform/process_reactor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace velmora::platform {

struct ProcessReactor::Impl {
  static constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};  // no pid shifts to it

  struct Child {
    SpawnedProcess process;
    std::size_t max_output_bytes = 0;
    std::chrono::steady_clock::time_point deadline;
    Callback done;
    ProcessResult result;
    bool output_open = true;
    bool exited = false;
    int wait_status = 0;
    bool status_known = false;
  };

  Impl() {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event);
    // Started last, since the loop uses both descriptors from its first pass.
    thread = std::thread([this] { Loop(); });
  }

  ~Impl() {
    // Set before the wake, so that the loop, once woken, sees it at the top of its next pass.
    stopping = true;
    Wake();
    thread.join();
    std::lock_guard lock(mu);
    for (auto& child : incoming) KillAndReap(*child);
    for (auto& [pid, child] : children) KillAndReap(*child);
    ::close(wake_fd);
    ::close(epoll_fd);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
  }

  static void CloseFds(Child& child) {
    if (child.process.output_fd >= 0) ::close(child.process.output_fd);
    if (child.process.exit_fd >= 0) ::close(child.process.exit_fd);
    child.process.output_fd = child.process.exit_fd = -1;
  }

  static void KillAndReap(Child& child) {
    // A reaped pid may already belong to another process, so an exited child is neither signalled
    // nor waited for again.
    if (!child.exited) {
      ::kill(-child.process.pid, SIGKILL);
      while (true) {
        const pid_t reaped = ::waitpid(child.process.pid, &child.wait_status, 0);
        if (reaped == child.process.pid) child.status_known = true;
        if (reaped == child.process.pid || (reaped < 0 && errno != EINTR)) break;
      }
      child.exited = true;
    }
    CloseFds(child);
  }

  void Watch(Child& child) {
    ::fcntl(child.process.output_fd, F_SETFL, ::fcntl(child.process.output_fd, F_GETFL) | O_NONBLOCK);
    // Pid 1234 gives key 2468 for output and 2469 for exit; shifting right by one restores the
    // pid.
    const auto key = static_cast<std::uint64_t>(child.process.pid);
    epoll_event event{};
    event.events = EPOLLIN;
    // Output and exit descriptors are told apart by the low bit.
    event.data.u64 = key << 1;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, child.process.output_fd, &event);
    if (child.process.exit_fd >= 0) {
      event.data.u64 = (key << 1) | 1;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, child.process.exit_fd, &event);
    }
  }

  void ReadOutput(Child& child) {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(child.process.output_fd, buffer, sizeof buffer);
      if (got > 0) {
        // With a limit of 10 and 8 bytes stored, a read of 5 appends 2. Reading goes on past the
        // limit, so that the child does not block on a full pipe.
        const std::size_t room =
            child.max_output_bytes - std::min(child.max_output_bytes, child.result.output.size());
        child.result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        // A short read has most likely emptied the pipe; epoll is level-triggered here, so
        // anything left, or the end of file, is reported again.
        if (static_cast<std::size_t>(got) < sizeof buffer) return;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      // End of file or a hard error. The descriptor leaves epoll, which would otherwise report it
      // on every wait; CloseFds closes it later.
      child.output_open = false;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, child.process.output_fd, nullptr);
      return;
    }
  }

  void CheckExit(Child& child) {
    const pid_t reaped = ::waitpid(child.process.pid, &child.wait_status, WNOHANG);
    if (reaped == child.process.pid) child.status_known = true;
    // ECHILD means the child was reaped elsewhere: it counts as ended, but its status stays
    // unknown and exit_status stays -1.
    if (reaped == child.process.pid || (reaped < 0 && errno == ECHILD)) {
      child.exited = true;
      if (child.process.exit_fd >= 0) {
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, child.process.exit_fd, nullptr);
      }
    }
  }

  void Finish(int pid) {
    const auto found = children.find(pid);
    if (found == children.end()) return;
    // Taken out of the map and the count first, so the callback sees the child gone and, as mu is
    // not held, may call Run itself.
    std::unique_ptr<Child> child = std::move(found->second);
    children.erase(found);
    running.fetch_sub(1);
    if (!child->output_open && child->exited) {
      CloseFds(*child);
    } else {
      child->result.killed = true;
      KillAndReap(*child);
    }
    if (child->status_known && !child->result.killed && WIFEXITED(child->wait_status)) {
      child->result.exit_status = WEXITSTATUS(child->wait_status);
    }
    child->done(std::move(child->result));
  }

  void Loop() {
    std::vector<epoll_event> events(256);
    while (!stopping) {
      {
        std::lock_guard lock(mu);
        for (auto& child : incoming) {
          Watch(*child);
          const int pid = child->process.pid;
          children.emplace(pid, std::move(child));
        }
        incoming.clear();
      }
      auto now = std::chrono::steady_clock::now();
      int timeout_ms = -1;
      bool poll_exits = false;
      for (const auto& [pid, child] : children) {
        // Rounded up, 2.3 ms becoming 3, so the wait does not end just before the deadline and
        // spin; a deadline already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(child->deadline - now);
        const int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
        if (child->process.exit_fd < 0 && !child->exited) poll_exits = true;
      }
      if (poll_exits) timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
      const int ready = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()),
                                     timeout_ms);
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeKey) {
          // Reading resets the counter; left unread, it would make every later epoll_wait return
          // at once.
          std::uint64_t count = 0;
          [[maybe_unused]] const auto got = ::read(wake_fd, &count, sizeof count);
          continue;
        }
        const int pid = static_cast<int>(events[i].data.u64 >> 1);
        const auto found = children.find(pid);
        if (found == children.end()) continue;
        Child& child = *found->second;
        if (events[i].data.u64 & 1) {
          CheckExit(child);
        } else {
          ReadOutput(child);
        }
        if (!child.output_open && child.exited) Finish(pid);
      }
      now = std::chrono::steady_clock::now();
      // Collected first, because Finish erases from the map being walked here.
      std::vector<int> finished;
      for (auto& [pid, child] : children) {
        if (child->process.exit_fd < 0 && !child->exited) CheckExit(*child);
        if ((!child->output_open && child->exited) || child->deadline <= now) {
          finished.push_back(pid);
        }
      }
      for (const int pid : finished) Finish(pid);
    }
  }

  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> running{0};
  std::mutex mu;  // guards incoming
  std::vector<std::unique_ptr<Child>> incoming;
  std::unordered_map<int, std::unique_ptr<Child>> children;  // reactor thread only
  std::thread thread;
};

ProcessReactor::ProcessReactor() : impl_(std::make_unique<Impl>()) {}

ProcessReactor::~ProcessReactor() = default;

void ProcessReactor::Run(const std::vector<std::string>& argv, const ProcessOptions& options,
                         Callback done) {
  // Taken before the spawn, so that start-up time counts towards the deadline.
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  auto spawned = SpawnProcess(argv);
  if (!spawned) {
    done(std::unexpected(spawned.error()));
    return;
  }
  auto child = std::make_unique<Impl::Child>();
  child->process = *spawned;
  child->max_output_bytes = options.max_output_bytes;
  child->deadline = deadline;
  child->done = std::move(done);
  // Counted before the hand-over, so that Finish cannot subtract first.
  impl_->running.fetch_add(1);
  {
    std::lock_guard lock(impl_->mu);
    impl_->incoming.push_back(std::move(child));
  }
  // The eventfd stays readable until it is read, so a child queued just after the loop emptied
  // `incoming` still ends the coming wait.
  impl_->Wake();
}

std::size_t ProcessReactor::RunningCount() const { return impl_->running.load(); }

}  // namespace velmora::platform
