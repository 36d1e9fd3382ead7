// The JSON writer's speed in MB/s of text: the device list of 10,000 devices
// as GET /api/devices writes it (records in memory), and the topology graph
// of 1,000 devices with 65,674 links (131,348 link directions, the
// simulator's mesh and star) from a database file, with and without its reads.
//
//   cmake -S . -B build -DVELMORA_BENCH=ON && ninja -C build json_writer_bench
//   build/bench/json_writer_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/record/record_json.h"
#include "internal/service/device/inventory.h"
#include "internal/service/topology/service.h"
#include "internal/text/format.h"
#include "tests/support/temp_database.h"

namespace {

using namespace velmora;

// The values follow from i alone, so repeated runs write the same records. The id is set to i as
// well, so callers that insert the record put it back to 0 first.
model::Device BenchDevice(int i, std::string board_type) {
  model::Device device;
  device.id = static_cast<std::uint64_t>(i);
  device.node_id = text::Format("dev-%05d", i);
  device.name = text::Format("device <%d> & co", i);
  device.type = "radio";
  device.board_type = std::move(board_type);
  device.ip = text::Format("127.%d.%d.%d", 1 + i / 62500, i / 250 % 250, 1 + i % 250);
  device.status = "Online";
  // The minus applies to the integer, so a multiple of 50 gives plain 0 and not a negative zero.
  // The range is 0 down to -73.5.
  device.signal_strength = -(i % 50) * 1.5;
  device.snr = (i % 40) * 0.25;
  device.rssi1 = -60 - i % 30;
  device.rssi2 = -61.5 - i % 7;
  // Tenths such as 10.1 have no exact binary form, unlike the quarter steps of snr, so the writer
  // formats both sorts of number.
  device.snr1 = 10 + (i % 9) * 0.1;
  device.noise_level1 = "Green";
  device.noise_level2 = "Yellow";
  device.airtime = i % 100;
  device.data_rate = 54.5 + i % 3;
  device.distance = 100 + i % 900;
  device.location = "site " + std::to_string(i % 17);
  device.description = "bench device";
  device.last_seen = platform::Time::FromUnix(1766000000 + i, 500000000, 8 * 3600);
  device.created_at = platform::Time::FromUnix(1766000000, 0, 8 * 3600);
  device.updated_at = platform::Time::FromUnix(1766000001 + i, 250000000, 8 * 3600);
  return device;
}

// The records are built once before the loop, so only the writing is timed. The output string
// starts empty in each iteration, so its growth counts too.
void BM_DeviceList10000(benchmark::State& state) {
  std::vector<model::Device> devices;
  for (int i = 1; i <= 10'000; ++i) devices.push_back(BenchDevice(i, "board_fpga"));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = R"({"devices":[)";
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (i > 0) out.push_back(',');
      record::AppendJson(out, devices[i]);
    }
    out += "]}";
    bytes = out.size();
    // Keeps the compiler from dropping the text as unused.
    benchmark::DoNotOptimize(out.data());
  }
  // The same records are written in each iteration, so the size of the last reply times the
  // iterations is the total.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeviceList10000)->Unit(benchmark::kMillisecond);

// The reads behind the list: 10,000 rows into records.
void BM_DeviceListRead10000(benchmark::State& state) {
  test::TempDatabase db;
  // One transaction holds the 10,000 inserts. The first failed insert ends the lambda with its
  // error, which is thrown below before any timing starts.
  auto stored = db::InTransaction(db.pool(), [&](db::Tx& tx) -> Result<> {
    for (int i = 1; i <= 10'000; ++i) {
      model::Device device = BenchDevice(i, "board_fpga");
      // Clears the number set by BenchDevice, so the row's id comes from the insert.
      device.id = 0;
      if (auto inserted = db::Insert(tx, device); !inserted) return inserted;
    }
    return {};
  });
  if (!stored) throw std::runtime_error(stored.error().message);
  for (auto _ : state) {
    auto devices = db::Find<model::Device>(db.pool(), {.order = "`id`"});
    // The size check makes sure that the time stands for a full read of 10,000 rows.
    if (!devices || devices->size() != 10'000) throw std::runtime_error("read devices");
    benchmark::DoNotOptimize(devices->data());
  }
}
BENCHMARK(BM_DeviceListRead10000)->Unit(benchmark::kMillisecond);

// What GET /api/devices does: the rows written as JSON as they are read.
void BM_DeviceListFromRows10000(benchmark::State& state) {
  test::TempDatabase db;
  auto stored = db::InTransaction(db.pool(), [&](db::Tx& tx) -> Result<> {
    for (int i = 1; i <= 10'000; ++i) {
      model::Device device = BenchDevice(i, "board_fpga");
      device.id = 0;
      if (auto inserted = db::Insert(tx, device); !inserted) return inserted;
    }
    return {};
  });
  if (!stored) throw std::runtime_error(stored.error().message);
  const platform::SystemClock clock;
  service::DeviceTurns turns;
  const service::DeviceService devices(db.pool(), clock, turns);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = R"({"devices":[)";
    // The cursor carries the position from page to page and ends the loop through done. It is new
    // in each iteration, as a finished one would skip the loop and leave an empty list.
    db::PageCursor cursor;
    while (!cursor.done) {
      if (!devices.AppendDevicesJsonPage(out, cursor)) throw std::runtime_error("read devices");
    }
    out += "]}";
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeviceListFromRows10000)->Unit(benchmark::kMillisecond);

// 254 mesh devices linked with each other, a star of 707 around its first
// device, and 39 devices in no group: 64,262 + 1,412 links.
struct GraphFixture {
  GraphFixture() : topology(db.pool()) {
    auto stored = db::InTransaction(db.pool(), [&](db::Tx& tx) -> Result<> {
      std::vector<model::Device> mesh, star;
      for (int i = 1; i <= 1000; ++i) {
        // Devices 1 to 254 are mesh, 255 to 961 are star (707 of them), and 962 to 1000 are the 39
        // without a group.
        const std::string board = i <= 254 ? "board_2.0_mesh" : i <= 961 ? "board_1.0_star" : "board_fpga";
        model::Device device = BenchDevice(i, board);
        device.id = 0;
        if (auto inserted = db::Insert(tx, device); !inserted) return inserted;
        (i <= 254 ? mesh : star).push_back(device);
        // The line above also pushes devices past 961 to star. Taking them off again leaves them
        // stored but without links.
        if (i > 961) star.pop_back();
      }
      // A row is one direction and takes its figures from the sending device, so the two rows of a
      // pair can differ.
      const auto link = [&](const model::Device& from, const model::Device& to) -> Result<> {
        model::DeviceLink row;
        row.source_device_id = from.id;
        row.target_device_id = to.id;
        row.snr = from.snr;
        row.distance = from.distance;
        row.rssi1 = from.rssi1;
        row.snr1 = from.snr1;
        row.noise_level1 = from.noise_level1;
        row.airtime = from.airtime;
        row.data_rate = from.data_rate;
        return db::Insert(tx, row);
      };
      // Each ordered pair gets a row and a device is not linked to itself: 254 * 253 = 64,262
      // rows.
      for (const auto& from : mesh) {
        for (const auto& to : mesh) {
          if (from.id == to.id) continue;
          if (auto made = link(from, to); !made) return made;
        }
      }
      // star[0] is the hub, so the loop starts at 1: 706 other devices with a row each way make
      // 1,412 rows.
      for (std::size_t i = 1; i < star.size(); ++i) {
        if (auto made = link(star[0], star[i]); !made) return made;
        if (auto made = link(star[i], star[0]); !made) return made;
      }
      return {};
    });
    if (!stored) throw std::runtime_error(stored.error().message);
  }
  // Has to stay before topology, which is constructed from its pool.
  test::TempDatabase db;
  service::TopologyService topology;
};

// The database is filled on the first call, ahead of the timed loop, and both graph benchmarks
// then read the same rows.
GraphFixture& Graph() {
  static GraphFixture fixture;
  return fixture;
}

// Drains the graph piece by piece and returns the total size. The size is added after the call to
// Next, so the last piece counts although Next then returns false. Clearing the string between
// pieces lets its buffer be used again.
std::size_t WriteAll(service::GraphJson& graph, std::string& piece) {
  std::size_t bytes = 0;
  bool more = true;
  while (more) {
    piece.clear();
    more = graph.Next(piece, 256 * 1024);
    bytes += piece.size();
    benchmark::DoNotOptimize(piece.data());
  }
  return bytes;
}

void BM_Graph1000DevicesWithReads(benchmark::State& state) {
  GraphFixture& fixture = Graph();
  std::string piece;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // WriteAll runs a graph to its end, so each iteration needs a new one. Here the call that
    // makes it is inside the timed part.
    auto graph = fixture.topology.GetTopologyGraphJson();
    if (!graph) throw std::runtime_error(graph.error().message);
    bytes = WriteAll(**graph, piece);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Graph1000DevicesWithReads)->Unit(benchmark::kMillisecond);

void BM_Graph1000DevicesTextOnly(benchmark::State& state) {
  GraphFixture& fixture = Graph();
  std::string piece;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Making the graph falls in the pause, which leaves the calls to Next as the timed work.
    state.PauseTiming();
    auto graph = fixture.topology.GetTopologyGraphJson();
    if (!graph) throw std::runtime_error(graph.error().message);
    state.ResumeTiming();
    bytes = WriteAll(**graph, piece);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Graph1000DevicesTextOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
