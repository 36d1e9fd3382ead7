// A board with its radio off hears nothing but the operation that switched it
// off: while any flight-mode wrap waits for its command's answer, commands of
// other requests to the same board wait until the wrap's "AT+CFUN=1" is sent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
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

namespace velmora::flight_mode_e2e {
namespace {

using namespace std::chrono_literals;

std::uint64_t CreateDevice(const test::ApiClient& api, std::string_view board_type,
                           std::string_view ip) {
  const test::ApiReply created =
      api.Post("/api/devices", text::JsonObject()
                                   .Add("node_id", std::string(board_type) + "-" + std::string(ip))
                                   .Add("name", "wrapped")
                                   .Add("type", "radio")
                                   .Add("board_type", board_type)
                                   .Add("ip", ip)
                                   .str());
  EXPECT_EQ(created.status, 200) << created.body;
  return test::CreatedDeviceID(created);
}

// The server's store held busy from outside: while it lives, every write of
// the server waits for it (up to its busy time-out).
class StoreHeldBusy {
 public:
  explicit StoreHeldBusy(const std::filesystem::path& database) {
    EXPECT_EQ(sqlite3_open(database.c_str(), &handle_), SQLITE_OK) << database;
    sqlite3_busy_timeout(handle_, 5000);
    EXPECT_EQ(sqlite3_exec(handle_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle_);
  }
  ~StoreHeldBusy() {
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(handle_);
  }
  StoreHeldBusy(const StoreHeldBusy&) = delete;
  StoreHeldBusy& operator=(const StoreHeldBusy&) = delete;

 private:
  sqlite3* handle_ = nullptr;
};

TEST(FlightModeEndToEndTest, NoOtherCommandReachesABoardBetweenItsRadioOffAndOn) {
  test::ServerOptions options;
  // Far longer than the test holds a wrap open.
  options.environment["VELMORA_TEST_AT_TIMEOUT_MS"] = "20000";
  test::ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());

  const struct {
    std::string_view name;
    std::string_view board_type;
    std::string method;
    std::string path;  // "%d" the device id
    std::string body;
    std::string held;  // the wrapped command, whose answer the board holds back
  } kWraps[] = {
      {"raw AT command", "board_2.0_star", "POST", "/api/devices/%d/at",
       R"({"command":"AT^DDTC=2"})", "AT^DDTC=2"},
      {"device type push", "board_2.0_star_2w_600", "PUT", "/api/devices/%d/configs/device_type",
       R"({"device_type":"2"})", "AT^DDTC=2"},
      {"key set", "board_2.0_mesh", "POST", "/api/devices/%d/at/command",
       R"({"commandName":"set_encryption_key","params":{"key":"A1B2C3D4"}})",
       "AT^DAPI=\"A1B2C3D4\""},
      {"security push", "board_1.0_star", "PUT", "/api/devices/%d/configs/security",
       R"({"encryption_algorithm":2,"encryption_key":"k9"})", "AT^DAPI=\"k9\""},
      {"frequency hopping", "board_1.0_star", "POST", "/api/devices/%d/wireless/frequency-hopping",
       R"({"enabled":true})", "AT^DFHC=1"},
  };
  int next_ip = 80;
  for (const auto& wrap : kWraps) {
    SCOPED_TRACE(wrap.name);
    test::FakeBoard board(text::Format("127.0.0.%d", next_ip++));
    const std::uint64_t id = CreateDevice(api, wrap.board_type, board.ip());
    ASSERT_NE(id, 0u);
    board.HoldReplies(wrap.held);

    test::ApiReply wrapped;
    std::thread wrapper(
        [&] { wrapped = api.Send(wrap.method, text::Format(wrap.path, id), wrap.body); });
    ASSERT_TRUE(test::Eventually(
        [&] {
          const auto requests = board.Requests();
          return std::any_of(requests.begin(), requests.end(),
                             [&](const auto& request) { return request.at_command == wrap.held; });
        },
        10s));
    const std::size_t before = board.RequestCount();

    constexpr int kOthers = 5;
    std::vector<test::ApiReply> others(kOthers);
    std::atomic<int> others_answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kOthers; ++i) {
      senders.emplace_back([&, i] {
        others[i] = api.Post(text::Format("/api/devices/%d/at", id),
                             text::Format(R"({"command":"AT+OTHER%d"})", i));
        ++others_answered;
      });
    }
    // Nothing reaches the board while the wrap is open, however long it stays so.
    EXPECT_FALSE(test::Eventually([&] { return board.RequestCount() > before; }, 1500ms));
    EXPECT_EQ(others_answered.load(), 0);
    {
      // The wrap's answer comes while the store is slow to take its rows:
      // the board still hears no other command before the wrap has ended.
      const StoreHeldBusy slow_store(server.dir() / "velmora.db");
      board.ReleaseReplies();
      EXPECT_FALSE(test::Eventually(
          [&] {
            const auto requests = board.Requests();
            return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
              return request.at_command.starts_with("AT+OTHER");
            });
          },
          1500ms));
    }
    wrapper.join();
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(wrapped.status, 200) << wrapped.body;

    std::vector<std::string> sent;
    for (const auto& request : board.Requests()) sent.push_back(request.at_command);
    const auto off = std::find(sent.begin(), sent.end(), "AT+CFUN=0");
    const auto held = std::find(sent.begin(), sent.end(), wrap.held);
    const auto on = std::find(sent.begin(), sent.end(), "AT+CFUN=1");
    ASSERT_NE(on, sent.end()) << testing::PrintToString(sent);
    EXPECT_TRUE(off < held && held + 1 == on) << testing::PrintToString(sent);
    for (int i = 0; i < kOthers; ++i) {
      EXPECT_EQ(others[i].status, 200) << others[i].body;
      const auto other = std::find(sent.begin(), sent.end(), text::Format("AT+OTHER%d", i));
      ASSERT_NE(other, sent.end()) << testing::PrintToString(sent);
      EXPECT_GT(other, on) << testing::PrintToString(sent);
    }
  }
}

}  // namespace
}  // namespace velmora::flight_mode_e2e
