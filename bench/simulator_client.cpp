// The CPU that the simulator's requests cost on both ends: sends the three
// requests of a "board_fpga" device (link report of null, signal, SNR) for
// COUNT devices one after another, as the simulator's signal values go, with
// the simulator's client (its connections kept, or a new one per request),
// and prints this process's CPU and the server's per request.
// Usage: bench_simulator_client SERVER_PID COUNT TOKEN [fresh]
// bench/request_cost.sh sets it up.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/platform/http_client.h"

namespace {

using namespace velmora;

double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) ticks += std::stod(field);
    if (index == 15) {
      ticks += std::stod(field);
      break;
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SERVER_PID COUNT TOKEN [fresh]\n", argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const std::string token = argv[3];
  const bool keep = !(argc > 4 && std::string(argv[4]) == "fresh");
  const platform::HttpClient client(
      {.timeout = std::chrono::seconds(10), .keep_connections = keep});
  const platform::HttpHeaders headers = {{"Authorization", "Bearer " + token}};
  const std::string base = "http://127.0.0.1:8080";

  const double own_before = OwnCpuSeconds();
  const double server_before = ProcessCpuSeconds(pid);
  const auto began = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 1; i <= count; ++i) {
    const std::string id = std::to_string(i);
    const auto links = client.Post(base + "/api/devices/" + id + "/links", "application/json",
                                   R"({"neighbors":null})", headers);
    const auto signal = client.Put(base + "/api/topology/nodes/" + id + "/signal",
                                   "application/json", R"({"strength":0.55})", headers);
    const auto snr = client.Put(base + "/api/topology/nodes/" + id + "/snr", "application/json",
                                R"({"snr":20.4})", headers);
    for (const auto* reply : {&links, &signal, &snr}) {
      if (!*reply || (*reply)->status != 200) ++failed;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double own = OwnCpuSeconds() - own_before;
  const double server = ProcessCpuSeconds(pid) - server_before;
  const double requests = 3.0 * count;
  std::printf("%s client: %.0f requests in %.1f s (%d failed), client CPU %.1f us and server "
              "CPU %.1f us per request\n",
              keep ? "kept-connection" : "new-connection", requests, seconds, failed,
              1e6 * own / requests, 1e6 * server / requests);
  return failed == 0 ? 0 : 1;
}
