// Drives simulator passes against a running server and prints their figures:
// link-report phase and whole pass, the server's CPU during each pass, the
// link rows left afterwards and the time of GET /api/topology/graph.
// Usage: bench_simulator_pass DB_FILE SERVER_PID PASSES   (VELMORA_JWT_SECRET
// must be the server's signing key). bench/simulator_pass.sh sets it all up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "internal/db/connection.h"
#include "internal/platform/http_client.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/settings.h"
#include "internal/platform/time.h"
#include "internal/service/auth/account.h"
#include "internal/simulator/simulator.h"

namespace {

using namespace velmora;

// User plus system CPU seconds of a process so far.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name sits in parentheses and may itself hold spaces or a ')', so fields are
  // counted only from the last ')'. If the stat file could not be opened, the line is empty, no
  // ')' is found and the result is -1.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Skipping ") " makes the first token field 3, the state, so the index matches the numbering of
  // proc's stat. Fields 14 and 15 are user and system time in clock ticks.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) {
      stime = std::stod(field);
      break;
    }
  }
  // At 100 ticks per second, 200 user and 50 system ticks give 2.5 s.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives -1 when no connection could be had or the query hands over no row. With several rows the
// last one would win, so the SQL should yield just one.
std::int64_t Scalar(db::Pool& pool, const std::string& sql) {
  auto conn = pool.Acquire();
  std::int64_t value = -1;
  if (conn) (void)(**conn).Query(sql, {}, [&](const db::Row& row) { value = row.Int(0); });
  return value;
}

double Ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DB_FILE SERVER_PID PASSES\n", argv[0]);
    return 2;
  }
  const std::string db_file = argv[1];
  const int pid = std::atoi(argv[2]);
  // Text that is not a number becomes 0 here, which skips the pass loop and leaves the medians at
  // 0.
  const int passes = std::atoi(argv[3]);

  auto pool = db::Pool::Open({.path = db_file});
  if (!pool) {
    std::fprintf(stderr, "open %s: %s\n", db_file.c_str(), pool.error().message.c_str());
    return 1;
  }
  const platform::SystemClock clock;
  const platform::Settings settings = platform::Settings::FromEnvironment();
  const service::AuthService auth(**pool, settings, clock);
  auto token = auth.GenerateToken(service::kSimulatorUserID, service::kSimulatorUsername,
                                  service::kSimulatorTokenValidity);
  if (!token) return 1;

  const platform::SystemSteadyClock steady;
  platform::Scheduler scheduler(steady);
  // The first delay of a year keeps scheduled passes from mixing with the measured ones, which the
  // loop below runs by calling ReportTopology directly.
  simulator::Simulator simulator(**pool, scheduler, clock,
                                 {.first_delay = std::chrono::hours(24 * 365)});
  simulator.Start("http://127.0.0.1:8080", *token);

  std::vector<double> links_ms, total_ms, cpu_share;
  for (int pass = 0; pass < passes; ++pass) {
    const double cpu_before = CpuSeconds(pid);
    const simulator::PassStats stats = simulator.ReportTopology();
    // The difference covers everything the server did during the pass, including work for other
    // clients.
    const double cpu = CpuSeconds(pid) - cpu_before;
    links_ms.push_back(Ms(stats.link_phase));
    total_ms.push_back(Ms(stats.total));
    // CPU seconds per second of wall time, so a server busy on several threads can exceed 1: 3 s
    // of CPU in a 2000 ms pass is 1.5, printed as 150%.
    cpu_share.push_back(cpu / (Ms(stats.total) / 1000));
    std::printf("pass %2d: %zu devices, link phase %8.1f ms, whole pass %8.1f ms, server CPU "
                "%6.2f s (%.0f%% of one core)\n",
                pass + 1, stats.devices, links_ms.back(), total_ms.back(), cpu,
                100 * cpu_share.back());
  }
  // Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
  // value: for 1, 2, 3, 4 it is index 2, the 3.
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  std::printf("median: link phase %.1f ms, whole pass %.1f ms, server CPU %.0f%% of one core\n",
              median(links_ms), median(total_ms), 100 * median(cpu_share));
  std::printf("device_links rows %lld, live links %lld\n",
              static_cast<long long>(Scalar(**pool, "SELECT count(*) FROM device_links")),
              static_cast<long long>(
                  Scalar(**pool, "SELECT count(*) FROM device_links WHERE deleted_at IS NULL")));

  const platform::HttpClient client({.timeout = std::chrono::seconds(30)});
  std::vector<double> graph_ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    const auto began = std::chrono::steady_clock::now();
    auto graph = client.Get("http://127.0.0.1:8080/api/topology/graph",
                            {{"Authorization", "Bearer " + *token}});
    // The time is taken before the status is checked, but a failed request ends the run, so only
    // replies with status 200 reach the printed figures.
    graph_ms.push_back(Ms(std::chrono::steady_clock::now() - began));
    if (!graph || graph->status != 200) {
      std::fprintf(stderr, "graph request failed\n");
      return 1;
    }
    bytes = graph->body.size();
  }
  // Five times are present by now, so min_element has a value to point at and the median is the
  // third smallest. The byte count is that of the last reply.
  std::printf("GET /api/topology/graph: median %.1f ms, min %.1f ms, %zu bytes\n",
              median(graph_ms), *std::min_element(graph_ms.begin(), graph_ms.end()), bytes);
  return 0;
}
