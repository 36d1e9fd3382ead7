// The status checks in process, where a test can step in between the
// lookup and the ping: devices that vanish meanwhile and checks that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/handler/device_handler.h"
#include "internal/service/device/status_checks.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/device_handler_services.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

// One device's ping status check: stores and returns "Online" or "Offline".
using StatusCheck = std::function<Result<std::string>(std::uint64_t device_id)>;

// The status checks with each device's check replaced by `check` (the real
// one when unset).
class SteppedStatusChecks : public service::StatusCheckService {
 public:
  // Passes both services on to the base, so that an unset check still has what the real one needs.
  SteppedStatusChecks(service::DeviceService& devices, service::DeviceCommService& device_comm,
                      StatusCheck check)
      : StatusCheckService(devices, device_comm), check_(std::move(check)) {}

 protected:
  // Overlapping checks run on threads of their own, so whatever is passed in as the check must
  // bear being called for several devices at once. Anything it captures by reference has to
  // outlive the handler.
  Result<std::string> CheckOne(std::uint64_t device_id) const override {
    // An empty std::function tests false, which is how Handler({}) ends up with the real check.
    if (check_) return check_(device_id);
    return StatusCheckService::CheckOne(device_id);
  }

 private:
  StatusCheck check_;
};

// The handler and the status checks it is given, destroyed together.
struct HandlerWithChecks {
  // Declared before the handler because the handler is built on a reference to it: members are
  // destroyed in reverse order, so the handler goes first. The unique_ptr keeps the address steady
  // when the struct is moved.
  std::unique_ptr<SteppedStatusChecks> checks;
  std::unique_ptr<DeviceHandler> handler;
  DeviceHandler* operator->() const { return handler.get(); }
};

// Runs the real device services on a temporary database, with a fake ping in place of the
// system's. A test adds devices, builds a handler around the check it wants and reads the HTTP
// reply.
class DeviceStatusChecksTest : public ::testing::Test {
 protected:
  DeviceStatusChecksTest() {
    // These replies decide the statuses the tests expect: an echo line with result 0 gives
    // "Online", as for .81, and no echo with result 1 gives "Offline", as for .83.
    ping_.Answer("127.0.0.81", "64 bytes from 127.0.0.81: ttl=64 time=0.1 ms\n", 0);
    ping_.Answer("127.0.0.82", "64 bytes from 127.0.0.82: ttl=64 time=0.1 ms\n", 0);
    ping_.Answer("127.0.0.83", "1 packets transmitted, 0 received\n", 1);
  }

  HandlerWithChecks Handler(StatusCheck check) {
    HandlerWithChecks made;
    made.checks = std::make_unique<SteppedStatusChecks>(device_service_, device_comm_service_,
                                                        std::move(check));
    made.handler = std::make_unique<DeviceHandler>(services_.Services(*made.checks));
    return made;
  }

  // The real check, after `before` has run.
  StatusCheck RealCheckAfter(std::function<void(std::uint64_t)> before) {
    // Takes a copy of `before` but holds the fixture by pointer, so the check may not outlive the
    // test. An assertion that fails inside `before` does not stop the status call after it.
    return [this, before](std::uint64_t id) {
      before(id);
      return device_comm_service_.GetDeviceStatus(id);
    };
  }

  // The name also serves as node id and as the key in Records, so each device of a test needs its
  // own. The id is read from the record after CreateDevice has run. EXPECT is used since ASSERT
  // cannot return from a function with a result.
  std::uint64_t AddDevice(std::string_view ip, std::string_view name) {
    model::Device device;
    device.node_id = std::string(name);
    device.name = std::string(name);
    device.board_type = "board_2.0_mesh";
    device.ip = std::string(ip);
    device.status = "Offline";
    EXPECT_TRUE(device_service_.CreateDevice(device));
    return device.id;
  }

  void Remove(std::uint64_t id) { ASSERT_TRUE(device_service_.DeleteDevice(id)); }

  static http::Request WithID(std::uint64_t id) {
    http::Request request;
    request.method = "GET";
    request.path_params.emplace_back("id", std::to_string(id));
    return request;
  }

  // The records by name: status and error.
  static std::map<std::string, std::pair<std::string, std::string>> Records(
      const text::Value& reply) {
    std::map<std::string, std::pair<std::string, std::string>> records;
    const text::Value* devices = reply.Find("devices");
    if (devices == nullptr || !devices->is_array()) return records;
    for (const text::Value& record : devices->as_array()) {
      const text::Value* error = record.Find("error");
      records[record.Find("name")->as_string()] = {
          record.Find("status")->as_string(), error != nullptr ? error->as_string() : "<none>"};
    }
    return records;
  }

  // The order of these members matters: each is built from those above it, path_ from ping_ and
  // the services from the database, clock and turns, and they are torn down the other way round.
  test::FakePing ping_;
  test::PathGuard path_{ping_.path()};
  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  service::DeviceTurns turns_;
  service::DeviceService device_service_{db_.pool(), clock_, turns_};
  service::DeviceCommService device_comm_service_{db_.pool(), turns_, {.clock = &clock_}};
  test::DeviceHandlerServiceSet services_{db_.pool(), device_service_, device_comm_service_, turns_,
                                         clock_};
};

TEST_F(DeviceStatusChecksTest, ADeviceRemovedBetweenTheLookupAndTheCheckIsAServerError) {
  const std::uint64_t id = AddDevice("127.0.0.81", "gone");
  // The device is there when the handler is called and gone when the real check looks for it. The
  // lambda's `id` hides the outer one but holds the same value.
  const auto handler = Handler(RealCheckAfter([this](std::uint64_t id) { Remove(id); }));
  const http::Response response = handler->CheckDeviceStatus(WithID(id));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"record not found"})");
  // No ping was sent, so the error comes from the check's own look at the record and not from a
  // silent device.
  EXPECT_TRUE(ping_.Calls().empty());
}

TEST_F(DeviceStatusChecksTest, ADeviceRemovedDuringTheCheckOfAllIsUnknownWithItsError) {
  AddDevice("127.0.0.81", "first");
  const std::uint64_t removed = AddDevice("127.0.0.82", "removed");
  AddDevice("127.0.0.83", "silent");
  // Removal waits for the device's own check to begin, by which time the device is already among
  // those to be checked. The other two go straight to the real check.
  const auto handler = Handler(RealCheckAfter([&](std::uint64_t id) {
    if (id == removed) Remove(id);
  }));
  const http::Response response = handler->CheckAllDevicesStatus(http::Request{});
  ASSERT_EQ(response.status, 200);
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  using Record = std::pair<std::string, std::string>;
  const std::map<std::string, Record> expected = {
      {"first", {"Online", "<none>"}},
      {"removed", {"Unknown", "record not found"}},
      {"silent", {"Offline", "<none>"}},
  };
  EXPECT_EQ(Records(*reply), expected);
  // The removed device still counts: 3 in total is 1 online, 1 offline and 1 unknown.
  EXPECT_EQ(reply->Find("total")->as_number(), 3);
  EXPECT_EQ(reply->Find("online")->as_number(), 1);
  EXPECT_EQ(reply->Find("offline")->as_number(), 1);
  EXPECT_EQ(reply->Find("unknown")->as_number(), 1);
}

TEST_F(DeviceStatusChecksTest, ACheckThatThrowsStillEndsWithItsUnknownRecord) {
  AddDevice("127.0.0.81", "fine");
  const std::uint64_t failing = AddDevice("127.0.0.82", "throws");
  const std::uint64_t odd = AddDevice("127.0.0.83", "throws-odd");
  // One check throws a std::exception, whose message is added to the error text. The other throws
  // a plain int, which has no message, so its error stops at "status check failed". Neither may
  // cost the remaining device its result.
  const auto handler = Handler([&](std::uint64_t id) -> Result<std::string> {
    if (id == failing) throw std::runtime_error("pipe exhausted");
    if (id == odd) throw 7;
    return device_comm_service_.GetDeviceStatus(id);
  });
  const http::Response response = handler->CheckAllDevicesStatus(http::Request{});
  ASSERT_EQ(response.status, 200);
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  using Record = std::pair<std::string, std::string>;
  const std::map<std::string, Record> expected = {
      {"fine", {"Online", "<none>"}},
      {"throws", {"Unknown", "status check failed: pipe exhausted"}},
      {"throws-odd", {"Unknown", "status check failed"}},
  };
  EXPECT_EQ(Records(*reply), expected);
  EXPECT_EQ(reply->Find("unknown")->as_number(), 2);
}

TEST_F(DeviceStatusChecksTest, RecordsComeBackInTheOrderTheChecksEnd) {
  // The pings end seconds apart, so that no stall of a busy machine swaps them.
  ping_.Answer("127.0.0.81", "ttl=64 time=0.1 ms\n", 0, std::chrono::milliseconds(4000));
  // Replaces the fixture's answer for this address with one that takes two seconds. The one for
  // .83 stays as it was, without a delay.
  ping_.Answer("127.0.0.82", "ttl=64 time=0.1 ms\n", 0, std::chrono::milliseconds(2000));
  // Added slowest first, so a reply in the order of adding would read slow, middle, quick, the
  // reverse of what is expected.
  AddDevice("127.0.0.81", "slow");
  AddDevice("127.0.0.82", "middle");
  AddDevice("127.0.0.83", "quick");
  const auto handler = Handler({});
  const http::Response response = handler->CheckAllDevicesStatus(http::Request{});
  ASSERT_EQ(response.status, 200);
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  std::vector<std::string> order;
  for (const text::Value& record : reply->Find("devices")->as_array()) {
    order.push_back(record.Find("name")->as_string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"quick", "middle", "slow"}));
}

// Counts the checks in progress; each waits until `target` are in progress
// at once (or 3 s), so that checks that may run together are seen together.
class OverlapCounter {
 public:
  explicit OverlapCounter(int target) : target_(target) {}

  // Waiting releases the mutex, which lets further checks come in and raise the count. The
  // condition looks at the peak and not at the running count, so once the target has been reached,
  // later checks pass without waiting and those leaving cannot strand the others.
  Result<std::string> Check() {
    std::unique_lock lock(mu_);
    // Counts this check in before comparing, so the peak includes it.
    peak_ = std::max(peak_, ++running_);
    changed_.notify_all();
    // Held until `target` run at once; a limit below it shows as a lower peak.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return peak_ >= target_; });
    --running_;
    return std::string("Online");
  }
  int peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  const int target_;
  mutable std::mutex mu_;  // guards running_, peak_
  std::condition_variable changed_;
  int running_ = 0;
  int peak_ = 0;
};

TEST_F(DeviceStatusChecksTest, AtMostTwoHundredFiftySixChecksRunAtOnceAcrossRequests) {
  for (int i = 0; i < 400; ++i) AddDevice(text::Format("127.0.%d.%d", 1 + i / 200, i % 200 + 1),
                                          text::Format("d%d", i));
  // Declared before the handler, whose check refers to it.
  OverlapCounter counter(256);
  const auto handler = Handler([&](std::uint64_t) { return counter.Check(); });
  // Two requests at once share the one limit.
  auto first = std::async(std::launch::async,
                          [&] { return handler->CheckAllDevicesStatus(http::Request{}); });
  const http::Response second = handler->CheckAllDevicesStatus(http::Request{});
  // Waits for the other request to end, so the peak read next covers all 800 checks.
  const http::Response first_reply = first.get();
  // A lower limit would leave the peak below 256 after the wait, and a separate limit for each
  // request could let it go above.
  EXPECT_EQ(counter.peak(), 256);
  for (const http::Response* response : {&first_reply, &second}) {
    ASSERT_EQ(response->status, 200);
    auto reply = text::ParseJson(response->body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Find("total")->as_number(), 400);
    EXPECT_EQ(reply->Find("online")->as_number(), 400);
    EXPECT_EQ(reply->Find("devices")->as_array().size(), 400u);
  }
}

TEST_F(DeviceStatusChecksTest, UpToTheLimitAllChecksStartTogether) {
  // Exactly as many devices as the counter's target: if even one check were held back until
  // another ended, the peak would stop at 255.
  for (int i = 0; i < 256; ++i) AddDevice(text::Format("127.0.1.%d", i), text::Format("d%d", i));
  OverlapCounter counter(256);
  const auto handler = Handler([&](std::uint64_t) { return counter.Check(); });
  const http::Response response = handler->CheckAllDevicesStatus(http::Request{});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(counter.peak(), 256);
}

}  // namespace
}  // namespace velmora::handler
