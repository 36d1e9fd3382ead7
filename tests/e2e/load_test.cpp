// The server under concurrent load on loopback: many gateway add_device
// messages at once, a mixed load of writers and readers, DRPR reporting on
// many fake boards, and node creations during a simulator pass. These check
// outcomes (nothing refused, no lock failure, prompt stops, threads given
// back); the durations are figures of bench/load.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::load_e2e {
namespace {

using namespace std::chrono_literals;

// Puts a live server process under parallel HTTP load and judges it by its replies, its device
// counts, its thread count and the text it prints. The tests start the server through the shared
// fixture, then run one thread per client; a client writes failures into its own slot of a vector,
// which is read once the threads are joined. Probes, polls and simulator reports go on after the
// replies, so the tests poll for their results before the final checks on the output.
constexpr std::string_view kKey = "e2e-adapter-key";
// Two report lines, both ended by CR LF, then the closing OK. The DRPR test gives this text to its
// fake boards as the reply to AT^DRPR=2.
constexpr std::string_view kDRPRReport =
    "^DRPR:2,38950,8,0,0,0,1,-82,101,-91,12,160\r\n"
    "^DRPR:1,38950,7,0,0,0,1,-80,100,-90,15,150\r\nOK";

// Both fields and parameters are pasted in as ready JSON without escaping: fields as one or more
// members, parameters as a whole value. An empty fields would leave a comma before the closing
// brace and break the message.
std::string AdapterMessage(std::string_view operation, std::string_view fields,
                           std::string_view parameters) {
  return text::Format(
      R"({"type":"command","operation":"%s","request_id":"load","api_key":"%s","parameters":%s,%s})",
      operation, kKey, parameters, fields);
}

std::string AddDeviceMessage(std::string_view node_id, std::string_view ip) {
  return AdapterMessage("add_device", text::Format(R"("ip_address":"%s")", ip),
                        text::Format(R"({"node_id":"%s"})", node_id));
}

// Status 200 is not enough: the body must also hold a boolean success that is true. A missing
// member or one of another type counts as a failure.
bool Succeeded(const test::ApiReply& reply) {
  const text::Value json = reply.Json();
  const text::Value* success = json.Find("success");
  return reply.status == 200 && success && success->is_bool() && success->as_bool();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Threads of a running process, from /proc; 0 when it cannot be read.
std::size_t ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is eight characters long; what follows is white space and the number, and stoul
    // skips the white space.
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Polls `done` until it holds or `limit` passes; the limit only fails the test.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
  return test::Eventually(done, limit, 100ms);
}

// Runs `work(client)` on `clients` threads at once.
template <class F>
void OnClients(int clients, F work) {
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) threads.emplace_back(work, client);
  // Joining here lets the callers' lambdas capture locals by reference, and lets the caller read
  // the results afterwards without a lock.
  for (auto& thread : threads) thread.join();
}

// Holds one server and one client per test. Nothing is started in SetUp, so a test has to call
// StartServer before any request or any look at the process.
class LoadEndToEndTest : public ::testing::Test {
 protected:
  void StartServer() {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Returns the numeric ID that the device routes take, or 0 when the reply holds none, which
  // callers check for. The node id doubles as the name.
  std::uint64_t AddDevice(std::string_view node_id, std::string_view board_type,
                          std::string_view ip) const {
    const test::ApiReply created = api_.Post("/api/devices", text::JsonObject()
                                                                 .Add("node_id", node_id)
                                                                 .Add("name", node_id)
                                                                 .Add("type", "radio")
                                                                 .Add("board_type", board_type)
                                                                 .Add("ip", ip)
                                                                 .str());
    EXPECT_EQ(created.status, 200) << created.body;
    const text::Value json = created.Json();
    const text::Value* device = json.Find("device");
    const text::Value* id = device ? device->Find("ID") : nullptr;
    return id && id->is_number() ? static_cast<std::uint64_t>(id->as_number()) : 0;
  }

  // One count of GET /api/devices/stats ("total", "online", "offline"); -1
  // when it cannot be read.
  std::int64_t DeviceCount(std::string_view which) const {
    const text::Value json = api_.Get("/api/devices/stats").Json();
    const text::Value* stats = json.Find("stats");
    const text::Value* count = stats ? stats->Find(which) : nullptr;
    return count && count->is_number() ? static_cast<std::int64_t>(count->as_number()) : -1;
  }
  std::int64_t DeviceTotal() const { return DeviceCount("total"); }

  // Every gateway add_device probes its device a second later, with a child
  // process where pings need one; the test ends once those have stored their
  // outcome, so that no probe outlives the server.
  bool ProbesStored(std::int64_t devices) const {
    // Online and offline are added because either outcome shows that the probe is done. A count
    // that cannot be read adds -1, which keeps the sum below the target, so polling goes on
    // instead of ending early.
    return WaitFor(
        [&] { return DeviceCount("online") + DeviceCount("offline") >= devices; }, 60s);
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

// Sends 200 x 2 = 400 messages with distinct node ids and addresses, so the device total must come
// out at exactly 400.
TEST_F(LoadEndToEndTest, AddDeviceMessagesTwoHundredAtATimeAreAllStored) {
  StartServer();
  constexpr int kClients = 200;
  constexpr int kPerClient = 2;
  std::atomic<int> refused = 0;
  // One slot per client, sized before the threads start, so no two threads write the same string.
  // The shared counter has to be atomic instead.
  std::vector<std::string> failures(kClients);
  OnClients(kClients, [&](int client) {
    for (int round = 0; round < kPerClient; ++round) {
      // Unique across clients and rounds: client 5 in round 1 gets 205, which becomes address
      // 127.1.1.6. The remainder plus one keeps the last octet between 1 and 200.
      const int index = round * kClients + client;
      const std::string ip = text::Format("127.1.%d.%d", index / 200, index % 200 + 1);
      const test::ApiReply reply = api_.Post(
          "/api/adapter/message", AddDeviceMessage(text::Format("load-%d", index), ip));
      if (!Succeeded(reply)) {
        ++refused;
        failures[client] = text::Format("%d %s", reply.status, reply.body);
      }
    }
  });
  for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(DeviceTotal(), kClients * kPerClient);
  EXPECT_TRUE(ProbesStored(kClients * kPerClient));
  // Searched after the probes have stored their outcomes, so a lock met by those late writes is
  // caught as well.
  EXPECT_EQ(server_.Stderr().find("database is locked"), std::string::npos);
}

// Every client adds a device, moves it, and then mixes reads and writes, three rounds over. The
// device made up front gives all clients one shared row to update and one shared log to read.
TEST_F(LoadEndToEndTest, MixedLoadWithAddDeviceNeverMeetsALockedDatabase) {
  StartServer();
  const std::uint64_t existing = AddDevice("mixed-base", "board_2.0_mesh", "127.3.0.1");
  ASSERT_NE(existing, 0u);
  constexpr int kClients = 64;
  constexpr int kRounds = 3;
  std::vector<std::string> failures(kClients);
  OnClients(kClients, [&](int client) {
    // Keeps a client's first failure, since later ones may just follow from it.
    auto fail = [&](std::string_view what, const test::ApiReply& reply) {
      if (failures[client].empty()) {
        failures[client] = text::Format("%s: %d %s", what, reply.status, reply.body);
      }
    };
    for (int round = 0; round < kRounds; ++round) {
      const int index = round * kClients + client;
      const std::string node_id = text::Format("mixed-%d", index);
      const std::string ip = text::Format("127.3.%d.%d", 1 + index / 200, index % 200 + 1);
      test::ApiReply reply = api_.Post("/api/adapter/message", AddDeviceMessage(node_id, ip));
      if (!Succeeded(reply)) {
        fail("add_device", reply);
      }
      const std::string moved = text::Format("127.4.%d.%d", 1 + index / 200, index % 200 + 1);
      // Here device_id carries the node id text, not the numeric ID used in the device paths.
      reply = api_.Post("/api/adapter/message",
                        AdapterMessage("modify_ip", text::Format(R"("device_id":"%s")", node_id),
                                       text::Format(R"({"new_ip":"%s"})", moved)));
      if (!Succeeded(reply)) {
        fail("modify_ip", reply);
      }
      // Built inside the loop because two paths contain the ID known only at run time. The
      // expected status is listed per request, as creating a node answers 201 and the others 200.
      const struct {
        std::string_view method;
        std::string path;
        std::string body;
        int status;
      } kRequests[] = {
          {"GET", "/api/devices", "", 200},
          {"GET", "/api/devices/stats", "", 200},
          {"POST", "/api/topology/nodes", "{}", 201},
          {"PUT", text::Format("/api/devices/%d/status", existing), R"({"status":"Online"})", 200},
          {"GET", "/api/topology", "", 200},
          {"GET", text::Format("/api/devices/%d/logs", existing), "", 200},
      };
      for (const auto& request : kRequests) {
        reply = api_.Send(request.method, request.path, request.body);
        if (reply.status != request.status) fail(request.path, reply);
      }
    }
  });
  for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
  // 64 x 3 = 192 added by the clients, plus the first device, makes 193.
  EXPECT_EQ(DeviceTotal(), 1 + kClients * kRounds);
  EXPECT_TRUE(ProbesStored(1 + kClients * kRounds));
  EXPECT_EQ(server_.Stderr().find("database is locked"), std::string::npos);
}

TEST_F(LoadEndToEndTest, DRPRReportingOnManyBoardsLeavesRequestsServedStopsAndGivesThreadsBack) {
  StartServer();
  // Baseline taken before any board exists. The end of the test accepts up to 20 threads more than
  // this: with 30 idle threads, 50 would still pass.
  const std::size_t idle_threads = ThreadsOf(server_.pid());
  ASSERT_GT(idle_threads, 0u);
  constexpr int kBoards = 60;
  std::vector<std::unique_ptr<test::FakeBoard>> boards;
  std::vector<std::uint64_t> devices;
  for (int i = 0; i < kBoards; ++i) {
    boards.push_back(std::make_unique<test::FakeBoard>(text::Format("127.5.0.%d", i + 1)));
    // The reply is set before the device is added, so the server does not learn of a board that
    // has no answer ready.
    boards.back()->SetReply("AT^DRPR=2", std::string(kDRPRReport));
    devices.push_back(
        AddDevice(text::Format("drpr-%d", i), "board_2.0_mesh", boards.back()->ip()));
    ASSERT_NE(devices.back(), 0u);
  }
  std::vector<std::string> failures(kBoards);
  OnClients(kBoards, [&](int i) {
    const auto on = api_.Post(text::Format("/api/devices/%d/debug/drpr", devices[i]),
                              R"({"enabled": true, "interval": 1})");
    if (on.status != 200) failures[i] = on.body;
  });
  // Stops the test here, as waiting for polls is pointless if reporting did not start. Past this
  // line all slots are empty, so the vector can be reused for switching off.
  for (const std::string& failure : failures) ASSERT_TRUE(failure.empty()) << failure;

  // Every board is polled again and again while requests are served.
  bool polled = WaitFor(
      [&] {
        // Each try also sends an ordinary request, which shows that the API still answers while
        // the boards are being polled.
        EXPECT_EQ(api_.Get("/api/devices/stats").status, 200);
        for (const auto& board : boards) {
          // A single board below three requests fails the try, so the slowest board decides.
          if (board->RequestCount() < 3) return false;
        }
        return true;
      },
      60s);
  ASSERT_TRUE(polled) << server_.Stderr().substr(0, 4000);
  // Not checked; it only makes the failure message below more useful.
  const std::size_t busy_threads = ThreadsOf(server_.pid());

  OnClients(kBoards, [&](int i) {
    const auto off = api_.Post(text::Format("/api/devices/%d/debug/drpr", devices[i]),
                               R"({"enabled": false})");
    if (off.status != 200) failures[i] = off.body;
  });
  for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
  for (const std::uint64_t id : devices) {
    EXPECT_EQ(api_.Get(text::Format("/api/devices/%d/debug/drpr/status", id)).body,
              R"({"is_active":false})");
  }
  // Equality catches a missing stop as well as a repeated one. The output is read without waiting,
  // so the lines must be there by the time the replies have arrived.
  EXPECT_EQ(Occurrences(server_.Stderr(), "Stopped DRPR monitoring for device"),
            static_cast<std::size_t>(kBoards));
  // The pools let their threads go once the work has stopped.
  EXPECT_TRUE(WaitFor([&] { return ThreadsOf(server_.pid()) <= idle_threads + 20; }, 90s))
      << "idle " << idle_threads << ", busy " << busy_threads << ", now "
      << ThreadsOf(server_.pid());
  EXPECT_EQ(server_.Stderr().find("database is locked"), std::string::npos);
}

// First creates the devices, then waits for the pass to begin, and keeps creating nodes until the
// pass has reported its last values.
TEST_F(LoadEndToEndTest, NodeCreationsDuringASimulatorPassAreNeverRefused) {
  StartServer();
  constexpr int kMeshDevices = 120;  // a full mesh: 14,280 links a pass
  for (int i = 0; i < kMeshDevices; ++i) {
    ASSERT_NE(AddDevice(text::Format("mesh-%d", i), "board_2.0_mesh",
                        text::Format("127.6.%d.%d", i / 200, i % 200 + 1)),
              0u);
  }
  // The server's own simulator passes 5 s after start and every 30 s; the
  // creations run from the pass's first link report to its last write.
  // The request log (standard output) names every report.
  ASSERT_TRUE(WaitFor([&] { return server_.Stdout().find("/links") != std::string::npos; }, 60s))
      << server_.Stderr().substr(0, 4000);
  constexpr int kClients = 8;
  std::atomic<bool> pass_over = false;
  std::vector<std::string> failures(kClients);
  std::atomic<int> created = 0;
  // Must start before OnClients, which returns only after this thread has set the flag.
  std::thread watcher([&] {
    // The pass ends with the SNR of every node.
    WaitFor([&] { return Occurrences(server_.Stdout(), "/snr") >= kMeshDevices; }, 120s);
    // Set even when the wait runs out, so the clients' loops end either way and the test can
    // report.
    pass_over = true;
  });
  OnClients(kClients, [&](int client) {
    while (!pass_over) {
      const test::ApiReply reply = api_.Post("/api/topology/nodes", "{}");
      if (reply.status != 201 && failures[client].empty()) {
        failures[client] = text::Format("%d %s", reply.status, reply.body);
      }
      // Counts finished attempts whatever their status; refusals show up through failures.
      ++created;
    }
  });
  // Destroying a thread that is still joinable would terminate the program, so this comes before
  // any check.
  watcher.join();
  for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
  // Without at least one attempt, the empty failure list would prove nothing.
  EXPECT_GT(created, 0);
  EXPECT_GE(Occurrences(server_.Stdout(), "/links"), static_cast<std::size_t>(kMeshDevices));
  EXPECT_EQ(server_.Stderr().find("database is locked"), std::string::npos);
  EXPECT_EQ(server_.Stderr().find("FAILED to report links"), std::string::npos);
}

}  // namespace
}  // namespace velmora::load_e2e
