// What boards that never answer and floods of discoveries may take of the
// server: commands to a board that answers keep their place and are answered
// in their turn, and every refusal says which bound refused it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/device_api.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::device_io_e2e {
namespace {

using namespace std::chrono_literals;

// The id of a device made through the API; 0 when it was not made.
std::uint64_t AddBoundsDevice(const test::ApiClient& api, std::string_view node_id,
                              std::string_view ip) {
  return test::CreatedDeviceID(
      api.Post("/api/devices", test::RadioDeviceBody(node_id, "board_1.0_mesh", ip)));
}

std::string ErrorText(const test::ApiReply& reply) {
  const text::Value json = reply.Json();
  const text::Value* error = json.Find("error");
  return error && error->is_string() ? error->as_string() : reply.body;
}

// Requests sent on threads of their own; each reply kept once it came.
class Flight {
 public:
  explicit Flight(const test::ApiClient& api) : api_(api) {}
  ~Flight() { Join(); }
  void Send(std::string method, std::string path, std::string body) {
    std::size_t index;
    {
      std::lock_guard lock(mu_);
      index = replies_.size();
      replies_.emplace_back();
    }
    threads_.emplace_back([this, index, method = std::move(method), path = std::move(path),
                           body = std::move(body)] {
      test::ApiReply reply = api_.Send(method, path, body);
      std::lock_guard lock(mu_);
      replies_[index] = std::make_unique<test::ApiReply>(std::move(reply));
    });
  }
  // Replies that came, and how many of them satisfy `match`.
  template <typename Match>
  std::size_t Count(Match match) {
    std::lock_guard lock(mu_);
    std::size_t count = 0;
    for (const auto& reply : replies_) {
      if (reply && match(*reply)) ++count;
    }
    return count;
  }
  std::size_t Answered() {
    return Count([](const test::ApiReply&) { return true; });
  }
  void Join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  const test::ApiClient& api_;
  std::mutex mu_;
  std::vector<std::unique_ptr<test::ApiReply>> replies_;  // guarded by mu_
  std::vector<std::thread> threads_;
};

TEST(DeviceIOBoundsTest, SilentBoardsFillingEveryWaitingPlaceLeaveAHealthyBoardItsTurn) {
  test::RaiseOwnOpenFileLimit();
  constexpr int kSilentBoards = 64;
  constexpr int kHeldPerBoard = 9;  // the exchange in progress and eight that wait
  std::vector<std::unique_ptr<test::FakeBoard>> silent;
  for (int i = 0; i < kSilentBoards; ++i) {
    silent.push_back(std::make_unique<test::FakeBoard>(text::Format("127.0.4.%d", i + 1),
                                                       test::FakeBoardOptions{.mode = test::FakeMode::kHang}));
  }
  test::FakeBoard healthy("127.0.4.200");
  healthy.SetReply("AT^DGMR?", "^DGMR: healthy\r\nOK");
  // The silent boards' exchanges are held for the whole test.
  test::ServerOptions options;
  options.environment["VELMORA_TEST_AT_TIMEOUT_MS"] = "120000";
  test::ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  std::vector<std::string> silent_paths;
  for (int i = 0; i < kSilentBoards; ++i) {
    const std::uint64_t id = AddBoundsDevice(api, text::Format("silent-%d", i), silent[i]->ip());
    ASSERT_NE(id, 0u);
    silent_paths.push_back(text::Format("/api/devices/%d/at", id));
  }
  const std::uint64_t healthy_id = AddBoundsDevice(api, "healthy", healthy.ip());
  ASSERT_NE(healthy_id, 0u);
  const std::string healthy_path = text::Format("/api/devices/%d/at", healthy_id);
  const std::string command = R"({"command":"AT^DGMR?"})";

  // One more than each board holds: its refusal, naming the board's own
  // bound, tells that the board's nine are in place. 576 then wait on the
  // 64 boards and every waiting place of the server is taken.
  Flight flood(api);
  for (int i = 0; i < kSilentBoards; ++i) {
    for (int j = 0; j <= kHeldPerBoard; ++j) flood.Send("POST", silent_paths[i], command);
  }
  const auto board_full = [](const test::ApiReply& reply) {
    return ErrorText(reply).find("device busy: 8 commands are already waiting for device 127.0.4.") !=
           std::string::npos;
  };
  ASSERT_TRUE(test::Eventually([&] { return flood.Count(board_full) == kSilentBoards; }, 120s, 20ms))
      << flood.Count(board_full) << " boards full";
  EXPECT_EQ(flood.Answered(), std::size_t(kSilentBoards));

  // Two commands to the healthy board: the first holds its turn while the
  // second needs a waiting place, which a silent board gives up.
  healthy.HoldReplies("AT^DGMR?");
  Flight healthy_flight(api);
  healthy_flight.Send("POST", healthy_path, command);
  ASSERT_TRUE(healthy.WaitForRequests(1));
  healthy_flight.Send("POST", healthy_path, command);
  const std::string gave_up =
      "failed to send AT command to device: device busy: all 512 places for exchanges waiting for "
      "a device are taken and device 127.0.4.";
  const auto evicted = [&](const test::ApiReply& reply) {
    return ErrorText(reply).starts_with(gave_up) &&
           ErrorText(reply).ends_with(
               " held the most, so this one gave its place to an exchange with another device; "
               "nothing was sent; try again later");
  };
  ASSERT_TRUE(test::Eventually([&] { return flood.Count(evicted) == 1u; }, 30s, 10ms))
      << "no silent board gave its place up";
  EXPECT_EQ(healthy_flight.Answered(), 0u);  // the second waits for its turn
  healthy.ReleaseReplies();
  healthy_flight.Join();
  EXPECT_EQ(healthy_flight.Count([](const test::ApiReply& reply) {
              return reply.status == 200 && reply.body.find("healthy") != std::string::npos;
            }),
            2u);
  EXPECT_EQ(healthy.RequestCount(), 2u);
  // Nothing else of the flood was answered meanwhile.
  EXPECT_EQ(flood.Answered(), std::size_t(kSilentBoards) + 1);
  for (const auto& board : silent) EXPECT_EQ(board->RequestCount(), 1u) << board->ip();

  server.Stop();
  flood.Join();
}

TEST(DeviceIOBoundsTest, AFloodOfDiscoveriesIsRefusedPastItsBoundAndCommandsAreAnswered) {
  test::RaiseOwnOpenFileLimit();
  test::FakeBoard healthy("127.0.4.201");
  healthy.SetReply("AT^DGMR?", "^DGMR: healthy\r\nOK");
  test::ServerOptions options;
  // Nothing answers on loopback, so each discovery waits its whole time-out.
  options.environment["VELMORA_TEST_DISCOVERY_ADDRESS"] = "127.255.255.255";
  test::ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const std::uint64_t healthy_id = AddBoundsDevice(api, "healthy", healthy.ip());
  ASSERT_NE(healthy_id, 0u);

  constexpr std::size_t kDiscoveries = 530;
  constexpr std::size_t kRunning = 16;
  Flight discoveries(api);
  for (std::size_t i = 0; i < kDiscoveries; ++i) {
    discoveries.Send("GET", "/api/devices/fpga/discover?timeout_ms=20000", "");
  }
  const std::string refusal =
      "too many FPGA discoveries at once: 16 are running, the most the server runs together; "
      "try again when one has ended";
  const auto refused = [&](const test::ApiReply& reply) {
    return reply.status == 503 && ErrorText(reply) == refusal;
  };
  ASSERT_TRUE(test::Eventually([&] { return discoveries.Answered() >= kDiscoveries - kRunning; },
                               60s, 10ms));
  // The sixteen that run hold their workers for 20 s; a command to a board
  // that answers does not wait for them.
  const test::ApiReply answered =
      api.Post(text::Format("/api/devices/%d/at", healthy_id), R"({"command":"AT^DGMR?"})");
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(discoveries.Answered(), kDiscoveries - kRunning);
  EXPECT_EQ(discoveries.Count(refused), kDiscoveries - kRunning);

  discoveries.Join();
  EXPECT_EQ(discoveries.Count([](const test::ApiReply& reply) {
              return reply.status == 200 && reply.body == R"({"devices":[]})";
            }),
            kRunning);
  // Their places are free again.
  const test::ApiReply after = api.Get("/api/devices/fpga/discover?timeout_ms=100");
  EXPECT_EQ(after.status, 200) << after.body;
}

TEST(DeviceIOBoundsTest, RequestsToABoardServiceThatNeverAnswersWaitTheirTurnOrAreRefused) {
  test::RaiseOwnOpenFileLimit();
  // The health service of a board that accepts and never answers.
  test::FakeBoard silent("127.0.4.210", {.port = 35677, .mode = test::FakeMode::kHang});
  test::FakeBoard healthy("127.0.4.211");
  healthy.SetReply("AT^DGMR?", "^DGMR: healthy\r\nOK");
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const std::uint64_t silent_id = AddBoundsDevice(api, "silent", silent.ip());
  const std::uint64_t healthy_id = AddBoundsDevice(api, "healthy", healthy.ip());
  ASSERT_NE(silent_id, 0u);
  ASSERT_NE(healthy_id, 0u);

  constexpr std::size_t kRequests = 30;
  constexpr std::size_t kHeld = 9;  // the exchange in progress and eight that wait
  Flight health(api);
  for (std::size_t i = 0; i < kRequests; ++i) {
    health.Send("GET", text::Format("/api/devices/%d/health-info", silent_id), "");
  }
  const std::string refusal =
      "Failed to get health info: device busy: 8 requests are already waiting for device "
      "127.0.4.210, nothing was sent; try again later";
  const auto refused = [&](const test::ApiReply& reply) {
    return reply.status == 500 && ErrorText(reply) == refusal;
  };
  ASSERT_TRUE(test::Eventually([&] { return health.Count(refused) == kRequests - kHeld; }, 60s,
                               10ms));
  // Only the one in progress reached the board; an AT command to another
  // board is answered while the others wait.
  EXPECT_EQ(silent.RequestCount(), 1u);
  const test::ApiReply answered =
      api.Post(text::Format("/api/devices/%d/at", healthy_id), R"({"command":"AT^DGMR?"})");
  EXPECT_EQ(answered.status, 200) << answered.body;
  health.Join();
  EXPECT_EQ(health.Count([](const test::ApiReply& reply) { return reply.status == 500; }),
            kRequests);
  // One exchange at a time: the first held the service for its whole time-out.
  EXPECT_LE(silent.RequestCount(), 2u);
}

}  // namespace
}  // namespace velmora::device_io_e2e
