// FPGA discovery under a flood, in process on loopback: a 6 s discovery while
// one sender sends 400,000 answers of 3.3 KB, then one while 400 senders
// answer once each (past the byte bound). Prints the boards kept, the size of
// the route's answer and the peak resident memory above what the process
// held before. bench/discovery_flood.sh runs it in a network namespace.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/service/devicecomm/fpga.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_udp_responder.h"

namespace {

using namespace std::chrono_literals;
using velmora::service::DiscoveredFPGA;

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the discovery route answers, written as it writes it.
std::string RouteAnswer(const std::vector<DiscoveredFPGA>& boards) {
  velmora::text::JsonArray devices;
  for (const auto& board : boards) {
    velmora::text::JsonObject entry;
    for (const auto& [key, value] : board) entry.Add(key, value);
    devices.Push(entry);
  }
  return velmora::text::JsonObject().Add("devices", devices).str();
}

// A well-formed answer of about 3.3 KB: a few members and one long one.
std::string Answer(int index) {
  return velmora::text::Format(R"({"device":"fpga","name":"fpga-%d","pad":"%s"})", index,
                               std::string(3250, 'p'));
}

void Report(const char* what, long idle_kib, const std::vector<DiscoveredFPGA>& boards,
            std::chrono::steady_clock::duration taken, std::size_t sent) {
  const std::string answer = RouteAnswer(boards);
  const long peak_kib = StatusKiB("VmHWM:");
  std::printf("  %s: %zu datagrams sent, %zu boards kept, answer %zu bytes, %.2f s, "
              "peak +%.1f MB above idle (%.1f MB)\n",
              what, sent, boards.size(), answer.size(),
              std::chrono::duration<double>(taken).count(), (peak_kib - idle_kib) / 1024.0,
              idle_kib / 1024.0);
}

}  // namespace

int main() {
  // The service needs a store for its device lookups; discovery reads none.
  const std::filesystem::path db_path =
      std::filesystem::temp_directory_path() /
      velmora::text::Format("velmora-discovery-bench-%d.db", static_cast<int>(::getpid()));
  struct Remove {
    std::filesystem::path path;
    ~Remove() {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    }
  } remove{db_path};
  auto pool = velmora::db::Pool::Open({.path = db_path.string()});
  if (!pool) {
    std::fprintf(stderr, "no database: %s\n", pool.error().message.c_str());
    return 1;
  }
  const velmora::service::FPGAService fpga(**pool);

  {
    velmora::test::FakeUdpResponder board("127.0.0.1");
    board.SetAnswers({Answer(0)});
    const long idle = StatusKiB("VmRSS:");
    ResetPeak();
    std::size_t sent = 0;
    std::thread flood([&] {
      if (!board.WaitForDatagrams(1)) return;
      sent = board.FloodLatest(Answer(1), 400000, 6s);
    });
    const auto start = std::chrono::steady_clock::now();
    auto boards = fpga.DiscoverFPGA(6000ms, {.address = board.ip(), .port = board.port()});
    const auto taken = std::chrono::steady_clock::now() - start;
    flood.join();
    if (!boards) {
      std::fprintf(stderr, "discovery failed: %s\n", boards.error().message.c_str());
      return 1;
    }
    Report("one sender, 400,000 datagrams of 3.3 KB", idle, *boards, taken, sent);
  }

  {
    velmora::test::FakeUdpResponder target("127.0.0.1");
    std::vector<std::unique_ptr<velmora::test::FakeUdpResponder>> senders;
    for (int i = 0; i < 400; ++i) {
      senders.push_back(std::make_unique<velmora::test::FakeUdpResponder>(
          velmora::text::Format("127.0.%d.%d", 10 + i / 200, 1 + i % 200)));
    }
    const long idle = StatusKiB("VmRSS:");
    ResetPeak();
    std::size_t sent = 0;
    std::thread answers([&] {
      if (!target.WaitForDatagrams(1)) return;
      const std::string discoverer = target.LatestSender();
      for (int i = 0; i < 400; ++i) {
        sent += senders[i]->SendTo(discoverer, Answer(i)) ? 1 : 0;
        std::this_thread::sleep_for(1ms);  // paced, so that the socket's buffer does not drop them
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto boards = fpga.DiscoverFPGA(6000ms, {.address = target.ip(), .port = target.port()});
    const auto taken = std::chrono::steady_clock::now() - start;
    answers.join();
    if (!boards) {
      std::fprintf(stderr, "discovery failed: %s\n", boards.error().message.c_str());
      return 1;
    }
    Report("400 senders, one 3.3 KB answer each", idle, *boards, taken, sent);
  }
  return 0;
}
