// The real server binary started in a fresh working directory (with static/,
// config/boards/ and internal/db/migrations/ copied in), for end-to-end tests.
// Its standard output and error are kept in files for the test to read. Port
// 8080 is fixed, so the object holds a machine-wide lock for its whole life:
// servers of concurrent test runs start one after another.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace velmora::test {

// How the server's status checks reach devices. Decided by what the server may
// open (Start checks the server's own log line, so a test never runs on the
// other path by accident). The engine by default: loopback addresses answer
// it, as they answer the real `ping`; tests with a fake `ping` ask for the
// program.
enum class EchoPath {
  // The `ping` program: the server starts without CAP_NET_RAW, and the ICMP
  // datagram socket must be closed to it (net.ipv4.ping_group_range, closed
  // by default in a new network namespace).
  kPingProgram,
  // The server's own echo requests on a raw ICMP socket (needs root or CAP_NET_RAW).
  kEngine,
};

struct ServerOptions {
  std::map<std::string, std::string> environment = {
      {"VELMORA_JWT_SECRET", "e2e-test-signing-key"},
      {"VELMORA_ADAPTER_API_KEY", "e2e-adapter-key"},
      {"VELMORA_MESH_PLACEHOLDER_KEY", "12345678901"},
  };
  bool copy_static = true;
  std::chrono::milliseconds start_timeout = std::chrono::seconds(20);
  // The open-file limit (soft and hard) the server starts with; 0 keeps ours.
  std::uint64_t open_file_limit = 0;
  EchoPath echo = EchoPath::kEngine;
};

// The machine-wide lock that a server of the end-to-end tests holds for its
// life. A test whose own fake peer listens on port 8080 (an FPGA board) holds
// it as well, since that peer and the server cannot both have the port.
class Port8080Lock {
 public:
  Port8080Lock();
  ~Port8080Lock();
  Port8080Lock(const Port8080Lock&) = delete;
  Port8080Lock& operator=(const Port8080Lock&) = delete;

 private:
  int fd_ = -1;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the binary and waits until 127.0.0.1:8080 accepts connections.
  // False when the process ended first, the time-out passed or the server
  // logged another echo path than the options ask for.
  bool Start();
  // Ends the process (SIGTERM, then SIGKILL) and reaps it; returns its exit status.
  int Stop();
  // Waits for the process to end by itself; -1 when it is still running at the deadline.
  int WaitExit(std::chrono::milliseconds timeout);

  const std::filesystem::path& dir() const { return dir_.path(); }
  // The server's process id; -1 when it is not running.
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // True once the server's standard error holds `part` `count` times; false
  // when `limit` passed first.
  bool WaitForStderr(std::string_view part, std::size_t count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

 private:
  // Reaps the process if it has ended and keeps its exit status; true when it is gone.
  bool Reaped();

  ServerOptions options_;
  int lock_fd_ = -1;  // held for the object's life: one server on port 8080 at a time
  TempDir dir_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

}  // namespace velmora::test
