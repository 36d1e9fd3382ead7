/*
 * Stands in for the ping program by generating a shell script of that name in a directory of its
 * own, which path_ puts ahead of the current search path. Each setter changes the stored answers
 * or options and rewrites the whole script, so runs started afterwards follow the new settings.
 * The script reports back through files beside it, and the reading methods parse those files.
 * PathGuard swaps PATH for its own lifetime and then puts the old state back.
 */
#include "tests/fakes/fake_ping.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmora::test {
namespace {

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The milliseconds are padded to three digits, since 50 ms must give 0.050 and not 0.50.
std::string Seconds(std::chrono::milliseconds delay) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(delay.count() / 1000),
                static_cast<long long>(delay.count() % 1000));
  return text;
}

std::vector<std::string> Lines(const std::filesystem::path& file_path) {
  std::ifstream file(file_path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace

PathGuard::PathGuard(const std::string& path) {
  if (const char* old = std::getenv("PATH")) old_ = old;
  ::setenv("PATH", path.c_str(), 1);
}

PathGuard::~PathGuard() {
  // An unset PATH is restored as unset, which differs from an empty one.
  if (old_) {
    ::setenv("PATH", old_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

std::string PathGuard::Current() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

FakePing::FakePing() : path_(dir_.path().string() + ":" + PathGuard::Current()) {
  std::filesystem::create_directories(dir_.path() / "running");
  Write();
}

FakePing::FakePing(FakePingMode mode) : FakePing() { SetMode(mode); }

void FakePing::SetMode(FakePingMode mode) {
  switch (mode) {
    case FakePingMode::kReply:
      fallback_ = "printf '%s' 'ttl=64 time=0.1 ms'; rc=0";
      break;
    case FakePingMode::kNoReply:
      fallback_ = "rc=1";
      break;
    case FakePingMode::kSlowNoReply:
      fallback_ = "/bin/sleep 3; rc=1";
      break;
  }
  Write();
}

// A later call for the same address replaces the earlier action. Output "ttl=64" with status 0 and
// a delay of 250 ms becomes: /bin/sleep 0.250; printf '%s' 'ttl=64'; rc=0. The output is an
// argument to printf, not its format, so percent signs and backslashes come out unchanged.
void FakePing::Answer(const std::string& address, const std::string& output, int exit_status,
                      std::chrono::milliseconds delay) {
  std::string action;
  if (delay.count() > 0) action += "/bin/sleep " + Seconds(delay) + "; ";
  action += "printf '%s' " + ShellQuoted(output) + "; rc=" + std::to_string(exit_status);
  cases_[address] = action;
  Write();
}

void FakePing::Hang(const std::string& address) {
  // Sets no rc, so a run that outlives the sleep exits with the script's initial rc=1.
  cases_[address] = "/bin/sleep 30";
  Write();
}

void FakePing::AnswerEveryOther() {
  fallback_ = "printf '%s' 'ttl=64 time=0.1 ms'; rc=0";
  Write();
}

void FakePing::LingerBeforeAnswering(std::chrono::milliseconds linger) {
  linger_ = linger;
  Write();
}

void FakePing::ReportDescriptors() {
  // Must exist before the new script is in place, because the script redirects into it.
  std::filesystem::create_directories(dir_.path() / "descriptors");
  report_descriptors_ = true;
  Write();
}

std::vector<std::map<int, std::string>> FakePing::Descriptors() const {
  std::vector<std::map<int, std::string>> reports;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir_.path() / "descriptors", ignored)) {
    // A draft is a listing that may still be being written; the script renames it once complete.
    if (entry.path().extension() == ".draft") continue;
    std::map<int, std::string> report;
    // "lrwx------ 1 root root 64 Jan  1 00:00 3 -> socket:[123]"
    for (const std::string& line : Lines(entry.path())) {
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      // Searches backwards from the arrow for the descriptor number: "00:00 3 -> socket:[123]"
      // gives 3 and "socket:[123]".
      const std::size_t number = line.rfind(' ', arrow - 1);
      report[std::atoi(line.c_str() + number + 1)] = line.substr(arrow + 4);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<std::string> FakePing::Calls() const { return Lines(dir_.path() / "calls"); }

std::size_t FakePing::PeakOverlap() const {
  std::size_t peak = 0;
  for (const std::string& line : Lines(dir_.path() / "overlap")) {
    peak = std::max<std::size_t>(peak, std::strtoul(line.c_str(), nullptr, 10));
  }
  return peak;
}

// A run's file goes only when its script reaches the final rm, so a run killed earlier stays
// counted.
std::size_t FakePing::Running() const {
  std::error_code ignored;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dir_.path() / "running", ignored)) {
    ++count;
  }
  return count;
}

// Written aside and renamed, so a run starting meanwhile sees a whole script.
// Shell built-ins only, apart from sleep, so that hundreds start quickly.
void FakePing::Write() const {
  const auto script = dir_.path() / "ping";
  const auto draft = dir_.path() / "ping.draft";
  const std::string running = ShellQuoted((dir_.path() / "running").string());
  const std::string overlap = ShellQuoted((dir_.path() / "overlap").string());
  // Counts the registered runs that are still alive: a run killed at its
  // deadline leaves its file behind.
  const std::string count_alive = "n=0; for f in " + running +
                                  "/*; do kill -0 \"${f##*/}\" 2>/dev/null && n=$((n + 1)); "
                                  "done; echo $n >> " + overlap + "\n";
  std::ofstream file(draft);
  // The loop leaves the last argument in $last, which selects the answer. A run registers its
  // process id before counting, so it counts itself: two overlapping runs can record 1 and then 2.
  file << "#!/bin/sh\n"
       << "for last in \"$@\"; do :; done\n"
       << "echo \"$*\" >> " << ShellQuoted((dir_.path() / "calls").string()) << "\n"
       << ": > " << running << "/$$\n"
       << count_alive;
  if (report_descriptors_) {
    // In a subshell, so the redirection is the subshell's: the listing is
    // of this shell's descriptors as the server left them.
    const std::string report = ShellQuoted((dir_.path() / "descriptors").string()) + "/$$";
    file << "(ls -l /proc/$$/fd > " << report << ".draft); mv " << report << ".draft " << report
         << "\n";
  }
  // Counts again after the wait, so runs that started meanwhile are included in the peak.
  if (linger_.count() > 0) {
    file << "/bin/sleep " << Seconds(linger_) << "\n"
         << count_alive;
  }
  file << "rc=1\n"
       << "case \"$last\" in\n";
  // Quoted patterns match literally, and they precede the catch-all because the shell takes the
  // first match.
  for (const auto& [address, action] : cases_) {
    file << "  " << ShellQuoted(address) << ") " << action << ";;\n";
  }
  file << "  *) " << fallback_ << ";;\n"
       << "esac\n"
       << "rm -f " << running << "/$$\n"
       << "exit $rc\n";
  // Closing flushes the text, and the mode is set before the rename, so the script is complete and
  // executable once it appears under its final name.
  file.close();
  ::chmod(draft.c_str(), 0755);
  std::filesystem::rename(draft, script);
}

}  // namespace velmora::test
