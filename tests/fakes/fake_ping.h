// A fake `ping` program for tests: a shell script in a directory of its own
// that answers per address (its last argument) as the test says, and every
// other address by its mode (no reply unless set). Put `path()` on PATH (PathGuard) to have this process and the
// servers it starts run it. Every run appends its arguments to a call list and
// can report how many runs were alive at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velmora::test {

// Sets PATH for this test program (and so for its children) and puts the old
// value back at the end.
class PathGuard {
 public:
  explicit PathGuard(const std::string& path);
  ~PathGuard();
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;
  static std::string Current();

 private:
  std::optional<std::string> old_;
};

// What every address the test has not named gets.
enum class FakePingMode {
  kReply,        // prints a reply line holding "ttl=" and "time=" and exits 0
  kNoReply,      // prints nothing and exits 1
  kSlowNoReply,  // waits 3 s, prints nothing, exits 1
};

class FakePing {
 public:
  FakePing();  // kNoReply
  explicit FakePing(FakePingMode mode);
  void SetMode(FakePingMode mode);

  // Writes `output` and exits with `exit_status`, after `delay` when given.
  void Answer(const std::string& address, const std::string& output, int exit_status,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Never ends by itself (the caller's deadline kills it).
  void Hang(const std::string& address);
  // For every address not named: a reply ("ttl=64 time=0.1 ms") instead of exit 1.
  void AnswerEveryOther();
  // Each run stays alive this long before it answers, so that runs started
  // within that time are seen together.
  void LingerBeforeAnswering(std::chrono::milliseconds linger);

  // Every run first records the descriptors it holds (see Descriptors).
  void ReportDescriptors();
  // Per run that recorded them: descriptor number to what it refers to, as
  // /proc shows it ("/dev/null", "pipe:[123]", "socket:[456]", a path).
  std::vector<std::map<int, std::string>> Descriptors() const;
  // The script every run executes (a run's shell holds it open).
  std::string ScriptPath() const { return (dir_.path() / "ping").string(); }

  // The arguments of every run, in the order the runs started.
  std::vector<std::string> Calls() const;
  // The most runs seen alive at once (a lower bound of the true peak).
  std::size_t PeakOverlap() const;
  // Runs still alive, or killed before they could deregister.
  std::size_t Running() const;
  std::size_t Runs() const { return Calls().size(); }
  // The directory to put first on PATH, followed by the current PATH.
  const std::string& path() const { return path_; }
  const std::string& SearchPath() const { return path_; }

 private:
  void Write() const;

  TempDir dir_;
  std::string path_;
  std::map<std::string, std::string> cases_;
  std::string fallback_ = "exit 1";
  std::chrono::milliseconds linger_{0};
  bool report_descriptors_ = false;
};

}  // namespace velmora::test
