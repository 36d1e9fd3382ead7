// A fake `ping` program for tests: a script in a directory of its own that a
// test puts first on the search path (of the server's environment, or of the
// test process itself). It answers like a reply, like no reply, or after a
// wait, and counts its runs in a file beside it.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/temp_dir.h"

namespace velmora::test {

enum class FakePingMode {
  kReply,     // prints a reply line holding "ttl=" and exits 0
  kNoReply,   // prints nothing and exits 1
  kSlowNoReply,  // waits 3 s, prints nothing, exits 1
};

class FakePing {
 public:
  explicit FakePing(FakePingMode mode = FakePingMode::kReply);
  void SetMode(FakePingMode mode);
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The directory, then the current search path.
  std::string SearchPath() const;
  // Runs so far (each appends its address to the count file).
  std::size_t Runs() const;

 private:
  TempDir dir_;
};

// Puts the fake first on this process's search path for the object's life.
class ScopedSearchPath {
 public:
  explicit ScopedSearchPath(const std::string& path);
  ~ScopedSearchPath();
  ScopedSearchPath(const ScopedSearchPath&) = delete;
  ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;

 private:
  std::string saved_;
};

}  // namespace velmora::test
