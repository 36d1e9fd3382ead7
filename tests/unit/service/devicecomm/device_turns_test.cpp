/*
 * Checks how exchanges with one device address are put in line, first on DeviceTurns alone and
 * then through DeviceCommService. Take gives a turn, waits for one up to a time-out, or refuses at
 * once when too many are waiting; destroying the turn passes it on to the next waiter. The tests
 * start waiters on threads and poll Waiting until each is in the queue, because the outcomes
 * depend on the order of arrival. The service tests use fake boards that hang to keep a turn held,
 * and compare the requests that reached the board with the errors returned.
 */
#include "internal/service/devicecomm/device_turns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <list>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "internal/service/devicecomm/comm_service.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"
#include "tests/support/wait.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(DeviceTurnsTest, WaitersAreServedInOrderAndPastTheBoundRefusedAtOnce) {
  // The bound counts waiters only, so one holder and two waiters fit for this address.
  DeviceTurns turns({.max_waiting_per_device = 2});
  auto first = turns.Take("127.0.0.9", 1s);
  ASSERT_TRUE(first);

  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    // One at a time into the queue, so the order of arrival is known.
    ASSERT_TRUE(test::Eventually([&] { return turns.Waiting("127.0.0.9") == std::size_t(i); }, 5s));
    // The index is captured by value because the loop changes it while the thread runs.
    waiters.emplace_back([&, i] {
      auto turn = turns.Take("127.0.0.9", 10s);
      // The turn is still held here and outlives the lock, so the next waiter cannot be served
      // before this one is recorded. That makes the order in served the order of the grants.
      std::lock_guard lock(mu);
      // A refusal or time-out is recorded as -1, which would fail the comparison with {0, 1}.
      served.push_back(turn ? i : -1);
    });
  }
  ASSERT_TRUE(test::Eventually([&] { return turns.Waiting("127.0.0.9") == 2u; }, 5s));

  // The bound is reached: refused at once, however long it would wait.
  auto refused = turns.Take("127.0.0.9", 60s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
  EXPECT_EQ(refused.error().message,
            "device busy: 2 commands are already waiting for device 127.0.0.9, nothing was "
            "sent; try again later");
  // Another address never waits.
  EXPECT_TRUE(turns.Take("127.0.0.10", 0ms));

  { auto released = std::move(*first); }
  // The block above moved the turn into a local that dies at its brace, which frees the address.
  // Without that the waiters would run into their 10 s time-outs.
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1}));
  EXPECT_EQ(turns.Waiting("127.0.0.9"), 0u);
  // A zero wait succeeds only if the address is free, so both waiters must have given their turns
  // back.
  EXPECT_TRUE(turns.Take("127.0.0.9", 0ms));
}

TEST(DeviceTurnsTest, AllAddressesTogetherWaitWithinTheirOwnBound) {
  // The per-device bound of 4 is out of reach here; one waiter at any address already fills the
  // process-wide bound.
  DeviceTurns turns({.max_waiting_per_device = 4, .max_waiting = 1});
  auto a = turns.Take("127.0.0.11", 1s);
  auto b = turns.Take("127.0.0.12", 1s);
  ASSERT_TRUE(a && b);
  std::thread waiter([&] { (void)turns.Take("127.0.0.11", 10s); });
  ASSERT_TRUE(test::Eventually([&] { return turns.Waiting("127.0.0.11") == 1u; }, 5s));
  // This address has no waiter of its own, yet it is refused because the only place is taken by
  // 127.0.0.11. That board leads by a single waiter, which is not enough to make it give the place
  // up.
  auto refused = turns.Take("127.0.0.12", 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
  { auto released = std::move(*a); }
  waiter.join();
}

// Waiters on threads of their own, each kept with the outcome of its Take.
class Waiters {
 public:
  explicit Waiters(DeviceTurns& turns) : turns_(turns) {}
  // The threads use turns_, mu_ and outcomes_, so they must end before the members go. After an
  // early test exit this may last until the waiters' 20 s time-outs.
  ~Waiters() { Join(); }
  // Starts a waiter for `address` and returns once it waits.
  void Add(const std::string& address, TurnKind kind = TurnKind::kCommand) {
    // Counting before the thread starts lets the check at the end recognise the new waiter,
    // provided that only one thread at a time adds waiters for this address and kind.
    const std::size_t before = turns_.Waiting(address, kind);
    std::string* slot;
    {
      std::lock_guard lock(mu_);
      slot = &outcomes_.emplace_back();  // a deque keeps its elements in place
    }
    std::string& outcome = *slot;
    // The outcome is captured by reference to its deque element, while address and kind are copies
    // because Add may return before the thread ends.
    threads_.emplace_back([this, address, kind, &outcome] {
      auto turn = turns_.Take(address, 20s, kind);
      std::lock_guard lock(mu_);
      // Written while the turn is still held, so a waiter's outcome is visible before the next one
      // in line can be granted.
      outcome = turn ? std::string("granted") : turn.error().message;
    });
    // A failed ASSERT leaves only Add, not the test that called it.
    ASSERT_TRUE(test::Eventually([&] { return turns_.Waiting(address, kind) == before + 1; }, 5s));
  }
  // The outcome of the `i`th waiter once it has one, "" while it waits.
  std::string Outcome(std::size_t i) {
    std::lock_guard lock(mu_);
    return outcomes_[i];
  }
  void Join() {
    for (auto& thread : threads_) {
      // The joinable check lets a test call Join itself and the destructor call it again.
      if (thread.joinable()) thread.join();
    }
  }

 private:
  DeviceTurns& turns_;
  std::mutex mu_;
  std::deque<std::string> outcomes_;  // guarded by mu_ once the threads run
  std::vector<std::thread> threads_;
};

TEST(DeviceTurnsTest, ABoardWithFewWaitersTakesAPlaceFromTheOneHoldingTheMost) {
  DeviceTurns turns({.max_waiting_per_device = 4, .max_waiting = 4});
  // Two boards that never give their turn up hold every waiting place.
  auto silent_a = turns.Take("127.0.0.21", 1s);
  auto silent_b = turns.Take("127.0.0.22", 1s);
  auto healthy = turns.Take("127.0.0.23", 1s);
  ASSERT_TRUE(silent_a && silent_b && healthy);
  // Declared after the turns it waits for, so it is destroyed first; the turns released at the end
  // of the test let its threads finish.
  Waiters waiters(turns);
  for (int i = 0; i < 3; ++i) waiters.Add("127.0.0.21");
  waiters.Add("127.0.0.22");
  ASSERT_EQ(turns.Waiting(), 4u);

  // A second command to the healthy board gets the newest place of the
  // board that holds the most; that one is told why.
  waiters.Add("127.0.0.23");
  // The displaced waiter writes its outcome on its own thread, which may lag behind Add, so it is
  // polled. Index 2 is the third and newest waiter of 127.0.0.21.
  ASSERT_TRUE(test::Eventually([&] { return !waiters.Outcome(2).empty(); }, 5s));
  EXPECT_EQ(waiters.Outcome(2),
            "device busy: all 4 places for exchanges waiting for a device are taken and device "
            "127.0.0.21 held the most, so this one gave its place to an exchange with another "
            "device; nothing was sent; try again later");
  EXPECT_EQ(turns.Waiting("127.0.0.21"), 2u);
  EXPECT_EQ(turns.Waiting("127.0.0.23"), 1u);
  EXPECT_EQ(turns.Waiting(), 4u);

  // The healthy board's command keeps its place and has its turn in order.
  { auto released = std::move(*healthy); }
  ASSERT_TRUE(test::Eventually([&] { return waiters.Outcome(4) == "granted"; }, 5s));
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(waiters.Outcome(i), "") << i;
  { auto released = std::move(*silent_a); }
  { auto released = std::move(*silent_b); }
}

TEST(DeviceTurnsTest, WhenNoBoardHoldsFarMoreTheNewcomerIsRefusedForTheProcessBound) {
  // A lead of three waiters moved a place in the test before; here the newcomer's board trails by
  // at most one, or leads, and no place moves. When two boards hold one waiter each, the text
  // names 127.0.0.31.
  const struct {
    const char* name;
    std::vector<std::string> waiting;  // one entry per waiter, by address
    std::string newcomer;
    std::string error;
  } kCases[] = {
      {"evenly spread, a board without waiters",
       {"127.0.0.31", "127.0.0.32"},
       "127.0.0.33",
       "device busy: all 2 places for exchanges waiting for a device are taken (1 by exchanges "
       "with device 127.0.0.31), nothing was sent to device 127.0.0.33; try again later"},
      {"the newcomer's own board holds the most",
       {"127.0.0.31", "127.0.0.31"},
       "127.0.0.31",
       "device busy: all 2 places for exchanges waiting for a device are taken (2 by exchanges "
       "with device 127.0.0.31), nothing was sent to device 127.0.0.31; try again later"},
      {"one more than the newcomer's board",
       {"127.0.0.31", "127.0.0.32"},
       "127.0.0.32",
       "device busy: all 2 places for exchanges waiting for a device are taken (1 by exchanges "
       "with device 127.0.0.31), nothing was sent to device 127.0.0.32; try again later"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceTurns turns({.max_waiting_per_device = 4, .max_waiting = 2});
    std::vector<DeviceTurns::Turn> held;
    // All three addresses are held, otherwise a newcomer would get its turn without needing a
    // place.
    for (const char* address : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
      auto turn = turns.Take(address, 1s);
      ASSERT_TRUE(turn);
      held.push_back(std::move(*turn));
    }
    Waiters waiters(turns);
    for (const auto& address : c.waiting) waiters.Add(address);
    auto refused = turns.Take(c.newcomer, 10s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
    EXPECT_EQ(refused.error().message, c.error);
    EXPECT_EQ(turns.Waiting(), 2u);  // nobody lost a place
    // Dropping the turns must come before Join, or the waiters would sit out their time-outs. Two
    // waiters for one address are then granted one after the other.
    held.clear();
    waiters.Join();
    for (std::size_t i = 0; i < c.waiting.size(); ++i) EXPECT_EQ(waiters.Outcome(i), "granted");
  }
}

TEST(DeviceTurnsTest, ABoardsServicesTakeTurnsApartFromItsCommands) {
  DeviceTurns turns({.max_waiting_per_device = 1});
  auto command = turns.Take("127.0.0.41", 1s);
  ASSERT_TRUE(command);
  // A held AT turn keeps no service request waiting, nor the reverse.
  auto service = turns.Take("127.0.0.41", 0ms, TurnKind::kService);
  ASSERT_TRUE(service);
  Waiters waiters(turns);
  waiters.Add("127.0.0.41", TurnKind::kService);
  auto refused = turns.Take("127.0.0.41", 10s, TurnKind::kService);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "device busy: 1 requests are already waiting for device 127.0.0.41, nothing was "
            "sent; try again later");
  // Without a kind the count leaves out the service waiter, which is still in its queue.
  EXPECT_EQ(turns.Waiting("127.0.0.41"), 0u);
  // The service queue is full, yet this command may still wait, so the bound of 1 applies to each
  // kind separately. It then ends by time-out because the command turn is still held.
  auto timed_out = turns.Take("127.0.0.41", 50ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "device 127.0.0.41 is busy with another command: timeout after 50 ms");
  { auto released = std::move(*service); }
  waiters.Join();
  EXPECT_EQ(waiters.Outcome(0), "granted");
}

class SharedTurnsTest : public ::testing::Test {
 protected:
  std::uint64_t AddDevice(const std::string& ip) {
    model::Device device;
    device.node_id = "node-" + std::to_string(++devices_);
    device.name = "device";
    device.board_type = "board_1.0_mesh";
    device.ip = ip;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  test::TempDatabase db_;
  // Shared by the services of a test, so that their commands meet in one queue.
  DeviceTurns turns_;
  int devices_ = 0;
};

TEST_F(SharedTurnsTest, CommandsToOneDeviceTakeTurnsAcrossServicesAndOtherDevicesNeverWait) {
  test::FakeBoard hanging({}, {.mode = test::FakeMode::kHang});
  test::FakeBoard answering;
  const auto hanging_id = AddDevice(hanging.ip());
  const auto answering_id = AddDevice(answering.ip());
  // Two services of the process, each with its own time-out, one set of turns.
  DeviceCommService patient(db_.pool(), turns_, {.send_timeout = 6000ms});
  DeviceCommService hasty(db_.pool(), turns_, {.send_timeout = 200ms});

  Result<std::string> first, second;
  std::atomic<bool> first_done{false};
  std::thread first_sender([&] {
    first = patient.SendATCommand(hanging_id, "AT+A");
    first_done = true;
  });
  // Once the board has the first request, that command surely holds the turn, and the second one
  // must queue behind it.
  ASSERT_TRUE(hanging.WaitForRequests(1));
  std::thread second_sender([&] { second = hasty.SendATCommand(hanging_id, "AT+B"); });
  // Another device answers while the first is held, and the second command
  // gives up on its own time-out, not the first command's.
  DeviceCommService other(db_.pool(), turns_, {.send_timeout = 600ms});
  const auto answered = other.SendATCommand(answering_id, "AT+C");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_FALSE(first_done);
  second_sender.join();
  EXPECT_FALSE(first_done);
  // The results are plain variables written by the threads, so each is read only after its thread
  // is joined.
  first_sender.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "failed to send AT command to device: device " +
                                        hanging.ip() +
                                        " is busy with another command: timeout after 200 ms");
  EXPECT_EQ(second.error().code, ErrorCode::kTimeout);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().message, HasSubstr("timeout after 6000 ms"));
  // The second command never reached the board.
  EXPECT_EQ(hanging.RequestCount(), 1u);
}

TEST_F(SharedTurnsTest, ARefusedCommandSendsNothingAndLeavesNoCommandLogRow) {
  test::FakeBoard hanging({}, {.mode = test::FakeMode::kHang});
  const auto id = AddDevice(hanging.ip());
  // With no waiting places, a command that finds the device taken is refused instead of queued.
  DeviceTurns turns({.max_waiting_per_device = 0});
  DeviceCommService comm(db_.pool(), turns, {.send_timeout = 3000ms});
  std::thread holder([&] { (void)comm.SendATCommand(id, "AT+A"); });
  ASSERT_TRUE(hanging.WaitForRequests(1));
  auto refused = comm.SendATCommand(id, "AT+B");
  // Joined before the assertions, since destroying a thread that is still joinable ends the
  // process.
  holder.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
  EXPECT_THAT(refused.error().message,
              HasSubstr("failed to send AT command to device: device busy: "));
  EXPECT_EQ(hanging.RequestCount(), 1u);
  auto rows = db::Find<model::CommandLog>(db_.pool(), db::Filter{.order = "`id`"});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);  // the held command's time-out only
  EXPECT_EQ((*rows)[0].command, "AT+A");
}

}  // namespace
}  // namespace velmora::service
