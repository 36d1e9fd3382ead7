// The ping status checks against the running server, on both paths: the
// server's own echo requests to loopback addresses (answered, and in a
// namespace of the test's own where no echo is answered), and the `ping`
// program (the server without CAP_NET_RAW) with a fake `ping` first on its
// search path, which also counts how many of its runs overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/api_client.h"
#include "tests/support/processes.h"
#include "tests/support/server_process.h"
#include "tests/support/silent_namespace.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A missing member, or one of another type, gives a marker text instead of a null dereference, so
// the caller's comparison fails and the marker shows up in the failure message.
std::string TextOf(const text::Value& value, std::string_view key) {
  const text::Value* member = value.Find(key);
  return member && member->is_string() ? member->as_string() : "<not a text>";
}

// The ids and counts compared here are not negative, so the -1 for a missing or non-numeric member
// cannot pass for an expected value.
double NumberOf(const text::Value& value, std::string_view key) {
  const text::Value* member = value.Find(key);
  return member && member->is_number() ? member->as_number() : -1;
}

// Builds the options in one expression, which the fixture needs for its member initialiser list;
// the other options keep their defaults.
test::ServerOptions WithEchoPath(test::EchoPath path) {
  test::ServerOptions options;
  options.echo = path;
  return options;
}

// What the server logged, waited for until `needle` shows or 30 s passed.
bool WaitForLog(const test::ServerProcess& server, const std::string& needle) {
  return server.WaitForStderr(needle, 1, 30s);
}

// Member order matters: the fake and the path guard are in place before SetUp starts the server,
// and as members are destroyed in reverse order, the server object goes before the guard and the
// fake that it relies on.
class StatusChecksEndToEndTest : public ::testing::Test {
 protected:
  // A fake `ping` is first on the server's search path on both paths: the
  // engine's tests show that nothing runs it.
  explicit StatusChecksEndToEndTest(test::EchoPath path = test::EchoPath::kPingProgram)
      : server_(WithEchoPath(path)) {
    // Done in the constructor body, when server_ exists but has not been started, so that Start()
    // launches the server with the fake's directory on its search path.
    path_.emplace(ping_.path());
  }

  // A fatal failure here makes the framework skip the test body, so the tests can count on a
  // running server and a logged-in client.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Opens a second pool on the running server's own database file, so rows inserted here are seen
  // by the server and its writes can be read back. Returns null when the open fails, which is why
  // callers assert the pool before they dereference it.
  std::unique_ptr<db::Pool> Database() const {
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  // Writes the row straight to the database instead of through the API, so a test can choose the
  // starting status and address freely, such as "Weird" or an empty ip. Insert fills in the id
  // that is returned. The counter gives the rows of one test distinct node ids.
  std::uint64_t AddDevice(db::Pool& pool, std::string_view ip, std::string_view status,
                          std::string_view name) {
    model::Device device;
    device.node_id = text::Format("node-%d", ++added_);
    device.name = std::string(name);
    device.type = "radio";
    // The monitoring routes take only this kind of board, so the polling test depends on this
    // value.
    device.board_type = "board_2.0_mesh";
    device.ip = std::string(ip);
    device.status = std::string(status);
    EXPECT_TRUE(db::Insert(pool, device));
    return device.id;
  }

  // The outer check is for a failed query, the inner one for a missing row. Either records a
  // failure and yields a default device, so the caller's comparisons go on without dereferencing
  // nothing.
  model::Device Stored(db::Pool& pool, std::uint64_t id) const {
    auto row = db::FindByID<model::Device>(pool, id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : model::Device{};
  }

  // The start-up task reads the inventory once, 5 s after start, and polls
  // what it finds; devices added after that moment are checked only by the
  // request under test. Waits for its log line; fails when it never comes.
  void WaitPastStartUpPolling() const {
    (void)server_.WaitForStderr("total devices", 1, 30s);
    EXPECT_NE(server_.Stderr().find("total devices"), std::string::npos) << server_.Stderr();
  }

  test::FakePing ping_;
  std::optional<test::PathGuard> path_;
  test::ServerProcess server_;
  test::ApiClient api_;
  int added_ = 0;
};

// Runs the same fixture on the server's own echo requests. The fake `ping` stays installed, so a
// run count of 0 shows that the program was not used.
class EchoEngineEndToEndTest : public StatusChecksEndToEndTest {
 protected:
  EchoEngineEndToEndTest() : StatusChecksEndToEndTest(test::EchoPath::kEngine) {}
};

TEST_F(EchoEngineEndToEndTest, ADeviceThatAnswersPingIsOnlineSeenAtTheCheck) {
  auto pool = Database();
  ASSERT_TRUE(pool);
  const std::uint64_t id = AddDevice(*pool, "127.0.0.51", "Offline", "mast");
  // The two clock readings bracket the request: the time in the reply must lie between them, which
  // rules out a time kept from before the check.
  const platform::Time before = platform::Time::Now();
  const test::ApiReply reply = api_.Get(text::Format("/api/devices/%d/check-status", id));
  const platform::Time after = platform::Time::Now();
  ASSERT_EQ(reply.status, 200) << reply.body;
  const text::Value json = reply.Json();
  const std::string last_seen = TextOf(json, "last_seen");
  // The time cannot be known beforehand, so it is taken from the reply and put into the expected
  // body. Comparing whole bodies then fixes the key order and rules out extra keys.
  EXPECT_EQ(reply.body, text::JsonObject()
                            .Add("device_id", id)
                            .Add("ip", "127.0.0.51")
                            .Add("last_seen", last_seen)
                            .Add("status", "Online")
                            .str());
  const auto answered = platform::ParseJsonTime(last_seen);
  ASSERT_TRUE(answered) << last_seen;
  EXPECT_GE(*answered, before);
  EXPECT_LE(*answered, after);
  // The stored time may be older than the one in the reply but not newer, and must still fall
  // after the request began.
  const model::Device stored = Stored(*pool, id);
  EXPECT_EQ(stored.status, "Online");
  EXPECT_GE(stored.last_seen, before);
  EXPECT_LE(stored.last_seen, *answered);

  // This test adds one device, so id + 10 belongs to no row.
  const test::ApiReply unknown = api_.Get(text::Format("/api/devices/%d/check-status", id + 10));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"Device not found"})");
  EXPECT_EQ(api_.Get("/api/devices/abc/check-status").body, R"({"error":"Invalid device ID"})");
  EXPECT_EQ(ping_.Runs(), 0u);
}

TEST_F(EchoEngineEndToEndTest, TheCheckOfAllFindsEveryAnsweringDeviceOnline) {
  // Must come before the devices are added: the start-up task would otherwise poll them too, and a
  // status could then come from that task instead of the request.
  WaitPastStartUpPolling();
  auto pool = Database();
  ASSERT_TRUE(pool);
  std::map<std::uint64_t, std::string> expected;
  for (int i = 0; i < 600; ++i) {
    expected[AddDevice(*pool, text::Format("127.0.%d.%d", 10 + i / 200, i % 200 + 1), "Offline",
                       "d")] = "Online";
  }
  // Not plain IPv4 addresses: nothing is sent, and they are "Offline".
  for (const char* ip : {"127.0.0.0x", "localhost", "127.0.0.01", ""}) {
    // These rows start as "Online", the reverse of the result, so a row that the check left
    // unwritten would fail the comparison below.
    expected[AddDevice(*pool, ip, "Online", "odd")] = "Offline";
  }
  const platform::Time before = platform::Time::Now();
  const test::ApiReply reply = api_.Get("/api/devices/check-all-status");
  // The body holds hundreds of records, so a failure prints just its first 400 characters.
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 400);
  const text::Value json = reply.Json();
  EXPECT_EQ(NumberOf(json, "total"), 604);
  EXPECT_EQ(NumberOf(json, "online"), 600);
  EXPECT_EQ(NumberOf(json, "offline"), 4);
  std::map<std::uint64_t, std::string> answered;
  for (const text::Value& record : json.Find("devices")->as_array()) {
    answered[static_cast<std::uint64_t>(NumberOf(record, "device_id"))] = TextOf(record, "status");
  }
  // Comparing the maps catches a device left out, an unknown id and a wrong status at once; a
  // repeated record would collapse in the map, but then the total of 604 checked above would not
  // fit.
  EXPECT_EQ(answered, expected);
  for (const auto& [id, status] : expected) {
    const model::Device stored = Stored(*pool, id);
    EXPECT_EQ(stored.status, status) << stored.ip;
    EXPECT_GE(stored.last_seen, before) << stored.ip;
  }
  EXPECT_EQ(ping_.Runs(), 0u);
  // The server has no child process after the check, in line with the run count of 0.
  EXPECT_TRUE(test::ChildrenOf(server_.pid()).empty());
}

TEST_F(EchoEngineEndToEndTest, TheMonitorPollsThroughTheEngine) {
  WaitPastStartUpPolling();
  auto pool = Database();
  ASSERT_TRUE(pool);
  // Added after the start-up poll, so polling of this device can come only from the start request
  // below.
  const std::uint64_t id = AddDevice(*pool, "127.0.3.7", "Offline", "polled");
  const platform::Time before = platform::Time::Now();
  const test::ApiReply started =
      api_.Post(text::Format("/api/devices/%d/status-monitoring/start", id));
  ASSERT_EQ(started.status, 200) << started.body;
  // The row is read after this line has been logged, because the poll is not part of the POST's
  // reply: a 200 says that monitoring started, not that a result is stored.
  ASSERT_TRUE(WaitForLog(server_, text::Format("Device %d (127.0.3.7) status: Online", id)))
      << server_.Stderr();
  const model::Device stored = Stored(*pool, id);
  EXPECT_EQ(stored.status, "Online");
  EXPECT_GE(stored.last_seen, before);
  EXPECT_EQ(ping_.Runs(), 0u);
}

// In a namespace where no echo request is answered: every check is
// "Offline", written with the time of the check.
TEST(SilentEchoEndToEndTest, ChecksOfDevicesThatDoNotAnswerAreOfflineAndStored) {
  // The first run only launches this test again inside the namespace and expects exit code 0; the
  // second run finds itself inside and does the work. This is a plain TEST because the fixture's
  // SetUp would start a server before this branch is reached.
  if (!test::InSilentNamespace()) {
    EXPECT_EQ(test::RerunInSilentNamespace(), 0);
    return;
  }
  // Started after the branch above, so the server inherits the namespace in which nothing answers.
  test::ServerProcess server(WithEchoPath(test::EchoPath::kEngine));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  auto opened = db::Pool::Open({.path = (server.dir() / "velmora.db").string()});
  ASSERT_TRUE(opened) << opened.error().message;
  // The reference points into `opened`, which keeps owning the pool until the test ends.
  db::Pool& pool = **opened;
  // Past the start-up poll of the (empty) inventory.
  ASSERT_TRUE(WaitForLog(server, "total devices"));
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 200; ++i) {
    model::Device device;
    device.node_id = text::Format("silent-%d", i);
    device.name = "silent";
    device.type = "radio";
    device.board_type = "board_2.0_mesh";  // the monitor routes take only these
    device.ip = text::Format("127.0.%d.%d", 20 + i / 100, i % 100 + 1);
    // Starts as the opposite of the expected result, so "Offline" has to be written by the check.
    device.status = "Online";
    ASSERT_TRUE(db::Insert(pool, device));
    ids.push_back(device.id);
  }
  const auto stored_status = [&pool](std::uint64_t id) {
    auto row = db::FindByID<model::Device>(pool, id);
    return row && *row ? **row : model::Device{};
  };

  const platform::Time before = platform::Time::Now();
  const test::ApiReply one = api.Get(text::Format("/api/devices/%d/check-status", ids[0]));
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(TextOf(one.Json(), "status"), "Offline");
  EXPECT_EQ(stored_status(ids[0]).status, "Offline");
  EXPECT_GE(stored_status(ids[0]).last_seen, before);

  // Read after the single check, so the time which that check stored for ids[0] is too old to pass
  // below: the check of all has to write that row again.
  const platform::Time sweep = platform::Time::Now();
  const test::ApiReply all = api.Get("/api/devices/check-all-status");
  ASSERT_EQ(all.status, 200) << all.body.substr(0, 400);
  EXPECT_EQ(NumberOf(all.Json(), "total"), 200);
  EXPECT_EQ(NumberOf(all.Json(), "offline"), 200);
  for (const std::uint64_t id : ids) {
    const model::Device stored = stored_status(id);
    EXPECT_EQ(stored.status, "Offline") << stored.ip;
    EXPECT_GE(stored.last_seen, sweep) << stored.ip;
  }

  const std::uint64_t polled = ids[1];
  ASSERT_EQ(api.Post(text::Format("/api/devices/%d/status-monitoring/start", polled)).status, 200);
  ASSERT_TRUE(WaitForLog(server, text::Format("Device %d (127.0.20.2) status: Offline", polled)))
      << server.Stderr();
}

TEST_F(StatusChecksEndToEndTest, AFailingPingIsOfflineAndStored) {
  auto pool = Database();
  ASSERT_TRUE(pool);
  // Both signs of failure are given, an output without a reply marker and exit code 1. A start-up
  // poll that happens to catch the device meets the same scripted answer, so this test need not
  // wait for it.
  ping_.Answer("127.0.0.52", "1 packets transmitted, 0 received, 100% packet loss\n", 1);
  const std::uint64_t id = AddDevice(*pool, "127.0.0.52", "Online", "silent");
  const test::ApiReply reply = api_.Get(text::Format("/api/devices/%d/check-status", id));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(TextOf(reply.Json(), "status"), "Offline");
  EXPECT_EQ(Stored(*pool, id).status, "Offline");
  // Guards front(), which is undefined on an empty vector. The call expected next asks for one
  // echo request with a wait of 3 seconds.
  ASSERT_FALSE(ping_.Calls().empty());
  EXPECT_EQ(ping_.Calls().front(), "-c 1 -W 3 127.0.0.52");
}

// The reply markers are compared with exact case: a lower-case "ttl=" alone
// is no reply.
TEST_F(StatusChecksEndToEndTest, ThePingOutputCountsByItsExactReplyMarkers) {
  auto pool = Database();
  ASSERT_TRUE(pool);
  // Each case exits with 0, so the output alone decides. The first line holds neither "TTL=" nor a
  // "time" marker and is "Offline"; the last two have no TTL at all and are "Online" through
  // "time=" and "time<".
  const struct {
    const char* ip;
    const char* output;
    const char* expected;
  } kCases[] = {
      {"127.0.0.56", "64 bytes from 127.0.0.56: icmp_seq=1 ttl=64\n", "Offline"},
      {"127.0.0.57", "Reply from 127.0.0.57: bytes=32 TTL=128\n", "Online"},
      {"127.0.0.58", "Reply from 127.0.0.58: bytes=32 time=1ms\n", "Online"},
      {"127.0.0.59", "Reply from 127.0.0.59: bytes=32 time<1ms\n", "Online"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    ping_.Answer(c.ip, c.output, 0);
    // The starting status is neither of the two results, so the stored value must come from the
    // check.
    const std::uint64_t id = AddDevice(*pool, c.ip, "flight_mode", "marker");
    const test::ApiReply reply = api_.Get(text::Format("/api/devices/%d/check-status", id));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(TextOf(reply.Json(), "status"), c.expected);
    EXPECT_EQ(Stored(*pool, id).status, c.expected);
    // The fake's record of calls grows over the cases, so the call is searched for instead of
    // being taken from the front.
    const std::vector<std::string> calls = ping_.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("-c 1 -W 3 ") + c.ip), calls.end());
  }
}

TEST_F(StatusChecksEndToEndTest, NoDevicesGiveEmptyCounts) {
  const test::ApiReply reply = api_.Get("/api/devices/check-all-status");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string checked_at = TextOf(reply.Json(), "checked_at");
  EXPECT_TRUE(platform::ParseJsonTime(checked_at)) << checked_at;
  // With no devices the list must be an empty array, not null or absent; AddRaw puts the brackets
  // in unquoted. The check time is taken from the reply, as it cannot be known beforehand.
  EXPECT_EQ(reply.body, text::JsonObject()
                            .Add("checked_at", checked_at)
                            .AddRaw("devices", "[]")
                            .Add("offline", 0)
                            .Add("online", 0)
                            .Add("total", 0)
                            .Add("unknown", 0)
                            .str());
}

TEST_F(StatusChecksEndToEndTest, TheCheckOfAllStoresAndCountsEveryDevice) {
  auto pool = Database();
  ASSERT_TRUE(pool);
  // Counts as a reply through "time=", since its "ttl=" is in lower case.
  const std::string reply_line = "64 bytes from x: icmp_seq=1 ttl=64 time=0.1 ms\n";
  ping_.Answer("127.0.0.53", reply_line, 0);
  ping_.Answer("127.0.0.54", reply_line, 0);
  ping_.Answer("127.0.0.55", "1 packets transmitted, 0 received\n", 1);
  // "Weird" is not a status the counts know, yet the device answers and is counted as online: the
  // counts follow the results of the check, which is why "unknown" stays 0.
  const std::map<std::uint64_t, std::string> expected = {
      {AddDevice(*pool, "127.0.0.53", "Offline", "answers"), "Online"},
      {AddDevice(*pool, "127.0.0.54", "Weird", "weird"), "Online"},
      {AddDevice(*pool, "127.0.0.55", "Online", "silent"), "Offline"},
  };
  const platform::Time before = platform::Time::Now();
  const test::ApiReply reply = api_.Get("/api/devices/check-all-status");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const text::Value json = reply.Json();
  EXPECT_EQ(NumberOf(json, "total"), 3);
  EXPECT_EQ(NumberOf(json, "online"), 2);
  EXPECT_EQ(NumberOf(json, "offline"), 1);
  EXPECT_EQ(NumberOf(json, "unknown"), 0);
  const auto checked_at = platform::ParseJsonTime(TextOf(json, "checked_at"));
  ASSERT_TRUE(checked_at);

  const text::Value* devices = json.Find("devices");
  ASSERT_TRUE(devices && devices->is_array());
  ASSERT_EQ(devices->as_array().size(), 3u);
  for (const text::Value& record : devices->as_array()) {
    const auto id = static_cast<std::uint64_t>(NumberOf(record, "device_id"));
    SCOPED_TRACE(id);
    // Fatal, because expected.at(id) below would throw for an id that was not added.
    ASSERT_TRUE(expected.contains(id));
    const model::Device stored = Stored(*pool, id);
    EXPECT_EQ(TextOf(record, "status"), expected.at(id));
    EXPECT_EQ(stored.status, expected.at(id));
    // The record's own keys, in the record's order, without "error".
    const auto seen = platform::ParseJsonTime(TextOf(record, "last_seen"));
    ASSERT_TRUE(seen);
    EXPECT_GE(*seen, before);
    EXPECT_LE(*seen, *checked_at);
    // Rebuilds the record as a closed object and looks for it in the raw body, so an added key or
    // another order fails. Here "last_seen" follows "status", while the single-device reply has
    // them the other way round.
    const std::string text = text::JsonObject()
                                 .Add("device_id", id)
                                 .Add("ip", stored.ip)
                                 .Add("name", stored.name)
                                 .Add("status", expected.at(id))
                                 .Add("last_seen", TextOf(record, "last_seen"))
                                 .str();
    EXPECT_NE(reply.body.find(text), std::string::npos) << text;
  }
}

TEST_F(StatusChecksEndToEndTest, FiftyDevicesAreCheckedAllAtOnce) {
  WaitPastStartUpPolling();
  auto pool = Database();
  ASSERT_TRUE(pool);
  ping_.AnswerEveryOther();
  // Every run has to last long enough for all 50 to be started before the first one ends;
  // otherwise the peak would stay below 50 even though the checks run together.
  ping_.LingerBeforeAnswering(2500ms);
  for (int i = 0; i < 50; ++i) AddDevice(*pool, text::Format("127.0.1.%d", i + 1), "Offline", "d");
  const test::ApiReply reply = api_.Get("/api/devices/check-all-status");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(NumberOf(reply.Json(), "online"), 50);
  EXPECT_EQ(ping_.PeakOverlap(), 50u);
  // The request answers after the last run has ended, and no child process of the server is left
  // behind.
  EXPECT_EQ(ping_.Running(), 0u);
  EXPECT_TRUE(test::ChildrenOf(server_.pid()).empty());
}

TEST_F(StatusChecksEndToEndTest, ThreeHundredDevicesAreCheckedAtMostTwoHundredFiftySixAtOnce) {
  WaitPastStartUpPolling();
  auto pool = Database();
  ASSERT_TRUE(pool);
  ping_.AnswerEveryOther();
  ping_.LingerBeforeAnswering(1500ms);
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 300; ++i) {
    ids.insert(AddDevice(*pool, text::Format("127.0.%d.%d", 2 + i / 200, i % 200 + 1), "Offline",
                         "d"));
  }
  const test::ApiReply reply = api_.Get("/api/devices/check-all-status");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const text::Value json = reply.Json();
  EXPECT_EQ(NumberOf(json, "total"), 300);
  std::set<std::uint64_t> recorded;
  for (const text::Value& record : json.Find("devices")->as_array()) {
    recorded.insert(static_cast<std::uint64_t>(NumberOf(record, "device_id")));
    // A run that a loaded machine starts too slowly is killed at its deadline.
    const std::string status = TextOf(record, "status");
    EXPECT_TRUE(status == "Online" || status == "Offline") << status;
  }
  // No device may be dropped while it waits, whichever of the two results it gets.
  EXPECT_EQ(recorded, ids);
  // The upper limit is strict, but the peak actually reached depends on how fast the machine
  // starts processes, so the lower bound is set far below 256.
  EXPECT_LE(ping_.PeakOverlap(), 256u);
  EXPECT_GE(ping_.PeakOverlap(), 50u);  // they did run together
  EXPECT_TRUE(test::ChildrenOf(server_.pid()).empty());
}

}  // namespace
}  // namespace velmora
