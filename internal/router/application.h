// The server process as one object: the database, the simulator, the
// background monitors and the HTTP server. Members come in dependency order,
// so each part ends before what it uses.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/platform/settings.h"
#include "internal/platform/termination.h"
#include "internal/platform/time.h"

namespace velmora::router {

class Application {
 public:
  // Blocks SIGTERM and SIGINT for every thread started later: make it before
  // any other thread exists.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Builds the rest and serves HTTP on port 8080 until the process ends; the
  // exit status of a start-up that fails.
  int Run();

 private:
  struct Storage;
  struct Background;
  struct Monitoring;
  struct Serving;

  platform::TerminationSignals termination_;
  const platform::SystemClock clock_;
  const platform::Settings settings_;
  const std::uint64_t open_file_limit_;  // every connection, socket and pipe takes a descriptor
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Background> background_;
  std::unique_ptr<Monitoring> monitoring_;
  std::unique_ptr<Serving> serving_;
};

}  // namespace velmora::router
