// Configuration saves with very large bodies: a security save of 50,000 keys
// over a stored view, a device-type save of 25,000 keys, and a 1,000-key
// device-type save once those rows are stored. Each iteration starts from a
// fresh database so the stored rows are what the name says.
//
//   cmake -S . -B build -DVELMORA_BENCH=ON && ninja -C build config_save_bench
//   unshare -n sh -c 'ip link set lo up && build/bench/config_save_bench'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/service/config/service.h"
#include "tests/support/temp_database.h"

namespace {

using namespace velmora;
using Object = text::Value::Object;

Object ManyKeys(std::size_t count, std::string_view prefix) {
  Object values;
  for (std::size_t i = 0; i < count; ++i) {
    values.emplace(std::string(prefix) + std::to_string(i), text::Value("value-" + std::to_string(i)));
  }
  return values;
}

struct Fixture {
  // FPGA boards take no AT push, so only the save itself is measured.
  Fixture() : configs(db.pool(), turns) {
    model::Device device;
    device.node_id = "bench-node";
    device.name = "bench-node";
    device.board_type = "board_fpga";
    device.ip = "127.0.0.1";
    if (!db::Insert(db.pool(), device)) throw std::runtime_error("insert device");
    device_id = device.id;
  }
  void Save(std::string_view category, const Object& values) {
    if (auto saved = configs.SaveDeviceConfigs(device_id, category, values); !saved) {
      throw std::runtime_error(saved.error().message);
    }
  }
  test::TempDatabase db;
  service::DeviceTurns turns;
  service::ConfigService configs;
  std::uint64_t device_id = 0;
};

void BM_SecuritySave50000Keys(benchmark::State& state) {
  const Object values = ManyKeys(50'000, "k");
  Object stored = {{"encryption_algorithm", text::Value(2)}, {"encryption_key", text::Value("abc")}};
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    fixture->Save("security", stored);
    state.ResumeTiming();
    fixture->Save("security", values);
  }
}
BENCHMARK(BM_SecuritySave50000Keys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeviceTypeSave25000Keys(benchmark::State& state) {
  const Object values = ManyKeys(25'000, "k");
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    state.ResumeTiming();
    fixture->Save("device_type", values);
  }
}
BENCHMARK(BM_DeviceTypeSave25000Keys)->Unit(benchmark::kMillisecond)->Iterations(3);

// After the 25,000-key save and a second one of 12,500 new keys (37,500 rows).
void BM_DeviceTypeSave1000KeysOver37500Rows(benchmark::State& state) {
  Fixture fixture;
  fixture.Save("device_type", ManyKeys(25'000, "k"));
  fixture.Save("device_type", ManyKeys(12'500, "m"));
  const Object later = ManyKeys(1'000, "n");
  for (auto _ : state) fixture.Save("device_type", later);
}
BENCHMARK(BM_DeviceTypeSave1000KeysOver37500Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
