/*
 * Runs a StatusWriter against a temporary database and checks what it leaves in the device rows
 * and when it calls back. Store hands over an id, a status, a time text and a callback; the write
 * and the callback may come later, so the tests either wait on a condition variable or let the
 * writer's destructor finish the queue before they look.
 */
#include "internal/service/devicecomm/status_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

class StatusWriterTest : public ::testing::Test {
 protected:
  // The address repeats after 250 devices while node_id stays unique. The starting status is
  // neither "Online" nor "Offline", so a row that was not written shows.
  std::uint64_t AddDevice(int n) {
    model::Device device;
    device.node_id = "N" + std::to_string(n);
    device.board_type = "board_fpga";
    device.ip = "127.0.0." + std::to_string(n % 250 + 1);
    device.status = "flight_mode";
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }
  model::Device Stored(std::uint64_t id) {
    auto row = db::FindByID<model::Device>(db_.pool(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : model::Device{};
  }

  test::TempDatabase db_;
};

TEST_F(StatusWriterTest, EveryRowGetsItsOwnStatusAndTimeBeforeItsCallback) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back(AddDevice(i));
  std::mutex mu;
  std::condition_variable changed;
  int written = 0;
  std::atomic<int> wrong{0};
  {
    StatusWriter writer(db_.pool(), 100);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string status = i % 3 == 0 ? "Offline" : "Online";
      // Adding 10 keeps minutes and seconds at two digits: i = 1199 gives 09:29:49.5.
      const std::string checked =
          "2024-05-01 09:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 40) +
          ".5+00:00";
      // The id and status are captured by value, since the callback can outlive this loop pass.
      // What it takes by reference is declared outside the block and so outlives the writer.
      writer.Store(ids[i], status, checked, [&, id = ids[i], status] {
        // Its own row is written by the time it is told.
        if (Stored(id).status != status) ++wrong;
        const std::lock_guard lock(mu);
        ++written;
        changed.notify_all();
      });
    }
    // Declared after the writer, so the mutex is released before the writer's destructor runs
    // callbacks that need it.
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return written == 1200; }));
  }
  EXPECT_EQ(wrong.load(), 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const model::Device stored = Stored(ids[i]);
    EXPECT_EQ(stored.status, i % 3 == 0 ? "Offline" : "Online");
    const auto checked = platform::ParseStoredTime(
        "2024-05-01 09:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 40) +
        ".5+00:00");
    ASSERT_TRUE(checked);
    EXPECT_EQ(stored.last_seen, *checked);
  }
}

TEST_F(StatusWriterTest, AWriteOfAMissingRowDoesNotStopTheOthers) {
  const std::uint64_t id = AddDevice(1);
  std::atomic<int> told{0};
  {
    StatusWriter writer(db_.pool());
    // No row has this id, yet its callback is still expected.
    writer.Store(id + 1000, "Online", "2024-05-01 09:00:00+00:00", [&] { ++told; });
    writer.Store(id, "Online", "2024-05-01 09:00:01+00:00", [&] { ++told; });
  }  // the end writes what is queued
  EXPECT_EQ(told.load(), 2);
  EXPECT_EQ(Stored(id).status, "Online");
}

}  // namespace
}  // namespace velmora::service
