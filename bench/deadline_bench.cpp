// How long the waits that end at a deadline really take, and how long what
// must not wait behind them takes. The functional tests assert only order
// and outcome; these are the figures in milliseconds of wall time.
//
//   cmake -S . -B build -DVELMORA_BENCH=ON && ninja -C build deadline_bench
//   unshare -n sh -c 'ip link set lo up && build/bench/deadline_bench'
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/process.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/fpga.h"
#include "tests/fakes/fake_board.h"
#include "tests/fakes/fake_udp_responder.h"
#include "tests/support/temp_database.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run killed at its 300 ms deadline, its background child included.
void BM_RunProcessKilledAtA300msDeadline(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    auto run = platform::RunProcess({"sh", "-c", "sleep 30 & sleep 30"}, {.deadline = 300ms});
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!run || !run->killed) throw std::runtime_error("the run was not killed");
  }
}
BENCHMARK(BM_RunProcessKilledAtA300msDeadline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 200 runs at once, half answering at once, half killed at a 1000 ms deadline.
void BM_TwoHundredRunsAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i) {
      threads.emplace_back([i] {
        (void)(i % 2 == 0 ? platform::RunProcess({"echo", "run"}, {.deadline = 3000ms})
                          : platform::RunProcess({"sleep", "30"}, {.deadline = 1000ms}));
      });
    }
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
}
BENCHMARK(BM_TwoHundredRunsAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// An AT command to one board while another board holds its command.
void BM_ATCommandBesideAHangingBoard(benchmark::State& state) {
  test::FakeBoard hanging({}, {.mode = test::FakeMode::kHang});
  test::FakeBoard answering;
  std::thread held([&] {
    (void)service::SendHTTPRequestToDevice(hanging.ip(), "board_1.0_mesh",
                                           {.command = "AT+A", .timeout = 60s});
  });
  if (!hanging.WaitForRequests(1)) throw std::runtime_error("the hanging board saw nothing");
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = service::SendHTTPRequestToDevice(answering.ip(), "board_1.0_mesh",
                                                  {.command = "AT+C", .timeout = 3000ms});
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!reply) throw std::runtime_error(reply.error().message);
  }
  held.detach();  // ends at its time-out; the process is gone before that matters
}
BENCHMARK(BM_ATCommandBesideAHangingBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// An FPGA discovery of 700 ms with a board answering at once.
void BM_FPGADiscoveryOf700ms(benchmark::State& state) {
  test::FakeUdpResponder board("127.0.0.1");
  board.SetAnswers({R"({"name":"fpga-1","ip":"127.0.0.9"})"});
  test::TempDatabase db;
  const service::FPGAService fpga(db.pool());
  for (auto _ : state) {
    const auto start = Clock::now();
    auto boards = fpga.DiscoverFPGA(700ms, {.address = board.ip(), .port = board.port()});
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!boards) throw std::runtime_error(boards.error().message);
  }
}
BENCHMARK(BM_FPGADiscoveryOf700ms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
