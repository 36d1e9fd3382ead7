// The built-in topology simulator: every 30 seconds (the first pass 5 seconds
// after Start) it derives a neighbour list for every stored device from the
// board types, reports each list to the system's own link route and then
// writes a pseudo-random signal strength and SNR to the topology node whose id
// is the device's id. It talks to the system only over HTTP, as an outside
// client, and reads nothing but the devices table itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/db/connection.h"
#include "internal/platform/http_client.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/time.h"

namespace velmora::simulator {

struct SimulatorOptions {
  std::chrono::milliseconds request_timeout{10000};  // each whole exchange
  std::chrono::nanoseconds first_delay = std::chrono::seconds(5);
  std::chrono::nanoseconds period = std::chrono::seconds(30);
};

// What one pass did, measured on the steady clock of the machine.
struct PassStats {
  std::size_t devices = 0;                  // devices read for the link reports
  std::chrono::nanoseconds link_phase{0};   // from the device read to the last report's end
  std::chrono::nanoseconds total{0};
};

class Simulator {
 public:
  // `clock` is the wall clock the signal values are drawn from; the passes
  // run as a job of `scheduler`, their link reports on its simulator pool.
  Simulator(db::Pool& db, platform::Scheduler& scheduler, const platform::Clock& clock,
            SimulatorOptions options = {});
  // Stops the loop and waits for a pass in progress to give up.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // `backend_url` is the base address without a trailing slash; an empty
  // token sends no "Authorization" header. Returns at once; a second call
  // changes nothing.
  void Start(std::string backend_url, std::string auth_token);

  // One pass on the caller's thread: the link reports of every device, all
  // ended before the first signal value, then the signal values one device
  // after another. Every failure is logged and skipped.
  PassStats ReportTopology();

 private:
  struct Shared;
  void RunPass(PassStats& stats, std::chrono::steady_clock::time_point began,
               const std::string& backend_url, const platform::HttpHeaders& headers);

  db::Pool& db_;
  platform::Scheduler& scheduler_;
  const platform::Clock& clock_;
  const SimulatorOptions options_;
  std::shared_ptr<Shared> shared_;  // also held by link reports in flight
};

}  // namespace velmora::simulator
