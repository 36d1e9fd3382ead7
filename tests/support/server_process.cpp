/*
 * Runs the real server as a child process of the test and ends it again. The constructor takes the
 * machine-wide port lock before it fills the working directory, Start forks and polls until the
 * port answers, and Stop, which the destructor calls too, ends the child. pid_ and exit_status_
 * carry the state between these calls: pid_ is -1 while there is no child to reap, and the wait
 * that reaps the child keeps its status for later calls. The child writes its output to two log
 * files, which Start itself also reads.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/wait.h"

namespace velmora::test {
namespace {

constexpr const char* kPortLockFile = "/tmp/velmora-e2e-port-8080.lock";

bool PortOpen() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8080);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

// In the child before exec: CAP_NET_RAW leaves the bounding, inheritable and
// ambient sets, so the server (and what it runs) can open no raw socket.
bool DropNetRaw() {
  // For a root process execve grants the capabilities of the bounding set anew, so clearing the
  // sets below would not outlast the exec without this drop.
  if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0 && errno != EINVAL) return false;
  (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Capability version 3 spreads 64 bits over two 32-bit elements. CAP_NET_RAW is number 13, so it
  // is bit 13 of element 0. The sets were read first, so every other capability keeps its value.
  auto& set = data[CAP_TO_INDEX(CAP_NET_RAW)];
  set.inheritable &= ~CAP_TO_MASK(CAP_NET_RAW);
  set.effective &= ~CAP_TO_MASK(CAP_NET_RAW);
  set.permitted &= ~CAP_TO_MASK(CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

// The line the server logs at start for the path the options ask for.
const char* EchoPathLine(EchoPath path) {
  return path == EchoPath::kEngine
             ? "Status checks send ICMP echo requests from the server (raw socket)"
             : "Status checks run the ping program";
}

// A file that cannot be opened reads as an empty string, so the logs can be asked for before the
// server has made them.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

Port8080Lock::Port8080Lock() {
  fd_ = open(kPortLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

Port8080Lock::~Port8080Lock() {
  // Closing the descriptor releases the lock. The file stays, so that every process locks the same
  // one.
  if (fd_ >= 0) close(fd_);
}

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  namespace fs = std::filesystem;
  // An flock lock lasts as long as any descriptor of the same open file. The forked child shares
  // this one until its exec closes it, which O_CLOEXEC sees to.
  lock_fd_ = open(kPortLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ >= 0) flock(lock_fd_, LOCK_EX);
  const fs::path source = VELMORA_SOURCE_DIR;
  if (options_.copy_static) fs::copy(source / "static", dir() / "static", fs::copy_options::recursive);
  fs::create_directories(dir() / "config");
  fs::copy(source / "config" / "boards", dir() / "config" / "boards", fs::copy_options::recursive);
  fs::create_directories(dir() / "internal" / "db");
  fs::copy(source / "internal" / "db" / "migrations", dir() / "internal" / "db" / "migrations",
           fs::copy_options::recursive);
}

ServerProcess::~ServerProcess() {
  // The child must be gone before the lock is released, or the next holder could find port 8080
  // still taken.
  Stop();
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool ServerProcess::Start() {
  const std::string out = (dir() / "stdout.log").string();
  const std::string err = (dir() / "stderr.log").string();
  const std::string binary = VELMORA_BINARY;
  const std::string workdir = dir().string();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    // A variable the options set (PATH, for a fake program) replaces the inherited one.
    const std::string name = item.substr(0, item.find('='));
    // Inherited VELMORA_ variables are dropped, so the settings of the calling shell cannot change
    // a test; those of the options are added below.
    if (item.rfind("VELMORA_", 0) != 0 && !options_.environment.contains(name)) {
      environment.push_back(item);
    }
  }
  for (const auto& [name, value] : options_.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of environment, which must not change from here until the
  // exec.
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // Each step that fails before the server runs has an exit status of its own: 126 the
    // directory, 124 the capability, 125 the file limit, 127 the exec.
    if (chdir(workdir.c_str()) != 0) _exit(126);
    if (options_.echo == EchoPath::kPingProgram && !DropNetRaw()) _exit(124);
    if (options_.open_file_limit != 0) {
      const rlimit limit{options_.open_file_limit, options_.open_file_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    execve(binary.c_str(), argv, envp.data());
    _exit(127);
  }
  // Ready once the port answers, or done with waiting once the process has ended.
  if (!Eventually([this] { return Reaped() || PortOpen(); }, options_.start_timeout)) return false;
  // Our own server holds the port only if it is still running.
  if (Reaped()) return false;
  // Logged before the server listens.
  if (Stderr().find(EchoPathLine(options_.echo)) == std::string::npos) {
    std::fprintf(stderr, "the server does not use the echo path the test asks for: %s\n",
                 Stderr().c_str());
    // The child is still running here; Stop or the destructor ends it.
    return false;
  }
  return true;
}

bool ServerProcess::Reaped() {
  if (pid_ < 0) return true;
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child runs. A child can be reaped only once, hence the
  // kept status and the pid_ of -1 that answers later calls.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // Death by a signal is told as a shell tells it: SIGTERM, 15, gives 143.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return true;
}

int ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return exit_status_;
  return Eventually([this] { return Reaped(); }, timeout) ? exit_status_ : -1;
}

int ServerProcess::Stop() {
  if (pid_ < 0) return exit_status_;
  kill(pid_, SIGTERM);
  // Exit statuses are 0 or more, so -1 can only mean that the five seconds ran out.
  if (WaitExit(std::chrono::seconds(5)) >= 0) return exit_status_;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_status_ = 128 + SIGKILL;
  pid_ = -1;
  return exit_status_;
}

std::string ServerProcess::Stdout() const { return ReadFile(dir() / "stdout.log"); }

std::string ServerProcess::Stderr() const { return ReadFile(dir() / "stderr.log"); }

bool ServerProcess::WaitForStderr(std::string_view part, std::size_t count,
                                  std::chrono::milliseconds limit) const {
  // Each look reads the whole log again and counts from its start. The search resumes one
  // character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
  return Eventually(
      [&] {
        const std::string text = Stderr();
        std::size_t seen = 0;
        for (auto at = text.find(part); at != std::string::npos && seen < count;
             at = text.find(part, at + 1)) {
          ++seen;
        }
        return seen >= count;
      },
      limit);
}

}  // namespace velmora::test
