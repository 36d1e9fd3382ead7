// An FPGA board's configuration sync whose four JSON answers hold many
// members each: the time of the whole sync (fetch, decode, store) for 2,000
// and 8,000 members per answer, into a fresh database and once more over the
// rows the first sync stored. Stored in one transaction per answer with an
// indexed look-up per member, the figures grow with the answer: the ratio of
// 8,000 to 2,000 is near 4.
//
//   cmake -S . -B build -DVELMORA_BENCH=ON && ninja -C build fpga_sync_bench
//   unshare -n sh -c 'ip link set lo up && build/bench/fpga_sync_bench
//       --benchmark_out=fpga_sync.txt --benchmark_out_format=console >/dev/null 2>&1'
//   cat fpga_sync.txt
// (the unshare command is one line)
// The sync's log lines and the statement log (a "record not found" entry per
// new member) go to the process's own output, the figures to the --benchmark_out file.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/device.h"
#include "internal/service/config/sync.h"
#include "internal/service/devicecomm/comm_service.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 4> kPaths = {"/config", "/status", "/statusadvanced",
                                                    "/spectrum"};

// {"p0": 0, "p1": "v1", ...}: numbers and texts alternating, as a board's
// status documents mix them.
std::string Answer(std::string_view prefix, std::size_t members) {
  std::string body = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) body += ",";
    body += "\"" + std::string(prefix) + std::to_string(i) + "\":";
    body += i % 2 ? "\"v" + std::to_string(i) + "\"" : std::to_string(i);
  }
  return body + "}";
}

// One board answering every endpoint, a database and a device of board type
// "board_fpga" at the board's address.
struct Fixture {
  explicit Fixture(std::size_t members)
      : board("127.0.0.61"),
        comm(db.pool(), turns, {.send_timeout = 30s, .board_config_dir = Catalogues()}) {
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      board.AddRoute("GET", std::string(kPaths[i]), 200,
                     Answer(std::string(1, static_cast<char>('a' + i)), members));
    }
    model::Device device;
    device.node_id = "bench-fpga";
    device.name = "bench-fpga";
    device.board_type = "board_fpga";
    device.ip = board.ip();
    device.status = "Online";
    if (!db::Insert(db.pool(), device)) throw std::runtime_error("insert device");
    device_id = device.id;
  }

  std::filesystem::path Catalogues() {
    const std::filesystem::path dir = db.dir().path() / "boards";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "board_fpga.yaml")
        << "board_type: board_fpga\ndescription: 'bench'\nversion: '1.0'\ncommands: {}\n";
    return dir;
  }

  void Sync(std::size_t members) {
    auto result = service::SyncDeviceConfig(comm, device_id);
    if (!result) throw std::runtime_error(result.error().message);
    if (result->success_count != 4) throw std::runtime_error("an endpoint failed");
    auto rows = db::Count<model::DeviceConfig>(db.pool());
    if (!rows || *rows != static_cast<std::int64_t>(4 * members)) {
      throw std::runtime_error("not every member was stored");
    }
  }

  test::TempDatabase db;
  test::FakeBoard board;
  service::DeviceTurns turns;
  service::DeviceCommService comm;
  std::uint64_t device_id = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times one sync of the answers after `earlier` syncs of the same answers
// into the fixture's fresh database.
void TimeSync(benchmark::State& state, int earlier) {
  const auto members = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto fixture = std::make_unique<Fixture>(members);
    for (int i = 0; i < earlier; ++i) fixture->Sync(members);
    const auto start = Clock::now();
    fixture->Sync(members);
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
  state.counters["members"] = static_cast<double>(4 * members);
}

void MemberCounts(benchmark::internal::Benchmark* b) {
  b->Arg(2'000)->Arg(8'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

void BM_FPGASyncIntoAFreshDatabase(benchmark::State& state) { TimeSync(state, 0); }
BENCHMARK(BM_FPGASyncIntoAFreshDatabase)->Apply(MemberCounts);

// The same answers again: every member now finds its row and updates it.
void BM_FPGASyncOverItsStoredRows(benchmark::State& state) { TimeSync(state, 1); }
BENCHMARK(BM_FPGASyncOverItsStoredRows)->Apply(MemberCounts);

}  // namespace

BENCHMARK_MAIN();
