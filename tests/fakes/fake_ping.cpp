#include "tests/fakes/fake_ping.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velmora::test {

FakePing::FakePing(FakePingMode mode) { SetMode(mode); }

void FakePing::SetMode(FakePingMode mode) {
  // The address is the last argument; it is recorded before the answer.
  std::string body = "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> \"" +
                     (dir() / "runs").string() + "\"\n";
  switch (mode) {
    case FakePingMode::kReply:
      body += "echo \"64 bytes from $last: icmp_seq=1 ttl=64 time=0.05 ms\"\nexit 0\n";
      break;
    case FakePingMode::kNoReply:
      body += "exit 1\n";
      break;
    case FakePingMode::kSlowNoReply:
      body += "sleep 3\nexit 1\n";
      break;
  }
  const auto script = dir() / "ping";
  const auto staged = dir() / "ping.new";
  {
    std::ofstream out(staged, std::ios::trunc);
    out << body;
  }
  ::chmod(staged.c_str(), 0755);
  // Renamed into place, so a run never reads a half-written script.
  std::filesystem::rename(staged, script);
}

std::string FakePing::SearchPath() const {
  const char* path = std::getenv("PATH");
  return dir().string() + ":" + (path ? path : "/usr/bin:/bin");
}

std::size_t FakePing::Runs() const {
  std::ifstream in(dir() / "runs");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

ScopedSearchPath::ScopedSearchPath(const std::string& path) {
  const char* saved = std::getenv("PATH");
  saved_ = saved ? saved : "";
  ::setenv("PATH", path.c_str(), 1);
}

ScopedSearchPath::~ScopedSearchPath() { ::setenv("PATH", saved_.c_str(), 1); }

}  // namespace velmora::test
