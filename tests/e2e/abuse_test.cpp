// The server against clients that try to use it up: uploads abandoned half
// way, DRPR reports no board sends, ids that would spend a table's counter,
// multipart bodies of countless parts, children of status checks, silent
// connections and tokens that never expire.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/service/auth/token.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/api_client.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::abuse_e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawConnection;

// Counts the entries of the process's /proc fd directory. If the directory cannot be opened, the
// iterator starts at its end and the count is 0.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ignored;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    ++count;
  }
  return count;
}

// A "VmRSS:" or "VmHWM:" (peak resident) figure of the process, in bytes.
std::uint64_t StatusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      // The line looks like "VmRSS:     2048 kB": the field name and the last three characters "
      // kB" are cut off, and the rest is trimmed and parsed. 2048 becomes 2097152 bytes.
      return text::ParseUint64(text::Trim(line.substr(field.size(), line.size() - field.size() - 3)))
                 .value_or(0) *
             1024;
    }
  }
  // 0 means the file or the field was not found, so a caller that needs a baseline must check for
  // it.
  return 0;
}

// Builds only the head of an upload. `length` is what the head declares, not what gets sent, so a
// test can promise a body and withhold it. An empty token leaves the Authorization header out
// altogether. Bodies that go with it must use the boundary b0undary.
std::string UploadHead(std::string_view path, std::string_view token, std::uint64_t length) {
  std::string head = text::Format("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n", path);
  if (!token.empty()) head += text::Format("Authorization: Bearer %s\r\n", token);
  return head + text::Format(
                    "Content-Type: multipart/form-data; boundary=b0undary\r\n"
                    "Content-Length: %d\r\n\r\n",
                    length);
}

TEST(AbuseTest, AbandonedUploadsGiveBackTheirDescriptorsAndTheServerAnswersThroughout) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  ASSERT_EQ(api.Get("/api/auth/validate").status, 200);
  // The baseline is taken with the server already up and a request answered, so start-up does not
  // count as a leak later.
  const std::size_t idle = OpenDescriptors(server.pid());

  // Half behind a good token (their bodies are stored until they close),
  // half without one, on both upload routes.
  constexpr int kClients = 16;
  // 16 clients with 250 uploads each make 4000 attempts.
  constexpr int kUploadsEach = 250;
  std::atomic<int> abandoned = 0;
  std::atomic<bool> flooding = true;
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < kUploadsEach; ++i) {
        RawConnection connection;
        if (!connection.connected()) continue;
        // Each client alternates between token and no token, while every third upload goes to the
        // fpga route. The two cycles of 2 and 3 meet in all four combinations within six uploads:
        // client 0 sends fpga with a token at i = 0 and without one at i = 3.
        const bool with_token = (client + i) % 2 == 0;
        const std::string path = i % 3 == 0 ? "/api/devices/1/fpga/upload" : "/api/user/avatar";
        // 1 MiB is declared, but the text stops in the middle of a part header. The connection
        // then goes out of scope, which leaves the server with an unfinished upload.
        if (connection.Send(UploadHead(path, with_token ? api.token() : "", 1 << 20) +
                            "--b0undary\r\nContent-Disposition: form-data; name=")) {
          ++abandoned;
        }
      }
    });
  }
  int probes = 0;
  int unanswered = 0;
  // Only this thread writes probes and unanswered, and they are read after it is joined, so plain
  // integers are enough. flooding is shared while both sides run and has to be atomic.
  std::thread prober([&] {
    while (flooding) {
      ++probes;
      if (api.Get("/api/auth/validate").status != 200) ++unanswered;
      std::this_thread::sleep_for(20ms);
    }
  });
  // The order matters: the prober must cover the whole flood, so flooding falls only after the
  // last client is done, and it must fall before the prober is joined, or that join would never
  // return.
  for (auto& client : clients) client.join();
  flooding = false;
  prober.join();

  // More than 3600 of the 4000 uploads must have been sent, or the flood was too thin to prove
  // anything.
  EXPECT_GT(abandoned, kClients * kUploadsEach * 9 / 10);
  EXPECT_GT(probes, 0);
  EXPECT_EQ(unanswered, 0);
  std::size_t now = 0;
  // The server needs time to notice the closed connections, so the count is polled for up to 30
  // seconds. Five descriptors above the baseline are tolerated. The lambda keeps its last count in
  // `now` for the failure message.
  EXPECT_TRUE(test::Eventually([&] { return (now = OpenDescriptors(server.pid())) <= idle + 5; }, 30s))
      << now << " descriptors open, " << idle << " before";
  EXPECT_EQ(api.Get("/api/auth/validate").status, 200);
  EXPECT_EQ(server.Stderr().find("accept failed"), std::string::npos) << server.Stderr();
}

TEST(AbuseTest, AnUploadWithoutAGoodTokenIsAnsweredBeforeItsBodyAndTheConnectionCloses) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // The empty token sends no Authorization header at all; the other sends one that cannot be
  // valid. Both must end the same way.
  for (const std::string token : {"", "not-a-token"}) {
    SCOPED_TRACE(token);
    RawConnection connection;
    ASSERT_TRUE(connection.connected());
    // A body of 100 MiB is declared and none of it sent.
    ASSERT_TRUE(connection.Send(UploadHead("/api/user/avatar", token, std::uint64_t{100} << 20)));
    const auto [status, body] = connection.Read();
    // A server that waited for the declared body would have nothing to answer yet, so a 401 here
    // shows that the token is checked first.
    EXPECT_EQ(status, 401) << body;
    // The connection cannot be reused: the server would have to read the 100 MiB still owed before
    // it could find a next request.
    EXPECT_TRUE(connection.ClosedByServer());
  }
}

// `count` report lines of the board's form, cell index i.
std::string DRPRReport(int count, std::size_t padding = 0) {
  // The padding is a run of spaces before the closing OK, so a report can grow in bytes without
  // gaining a line. The cell index and one more field change from line to line, so the lines are
  // not copies of each other.
  std::string report = "AT^DRPR=2\r\n";
  for (int i = 0; i < count; ++i) {
    report += text::Format("^DRPR: %d,1850,%d,0,0,0,%d,-80,100,-90,15,200,20\r\n", i, 100 + i,
                           i % 2);
  }
  return report + std::string(padding, ' ') + "OK\r\n";
}

TEST(AbuseTest, ADRPRReportBeyondWhatABoardSendsIsRefusedAndStoresNothing) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  // The test opens the server's own database file, so that it counts what was really stored and
  // does not rely on a reply.
  auto pool = db::Pool::Open({.path = (server.dir() / "velmora.db").string()});
  ASSERT_TRUE(pool);
  // A failed query gives -1, which matches no expected count, so it cannot pass for an empty
  // table.
  const auto rows = [&](std::uint64_t device) {
    auto count = db::Count<model::DRPRMessage>(
        **pool, {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
    EXPECT_TRUE(count);
    return count ? *count : -1;
  };
  // The cases mark out two limits. By lines, 32 are stored and 33 refused. By size, the same 32
  // lines (about 1.6 KiB) are refused once 38 KiB of spaces are added, so the line count alone
  // does not decide.
  const struct {
    const char* name;
    std::string report;
    int status;
    std::int64_t rows;
  } kCases[] = {
      {"10 lines", DRPRReport(10), 200, 10},
      {"32 lines", DRPRReport(32), 200, 32},
      {"33 lines", DRPRReport(33), 400, 0},
      {"1,000 lines", DRPRReport(1000), 400, 0},
      {"one line in 2 MiB", DRPRReport(1, std::size_t{2} << 20), 400, 0},
      {"32 lines in 40 KiB", DRPRReport(32, std::size_t{38} << 10), 400, 0},
  };
  std::uint64_t device = 700;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case reports for a device of its own, starting at 701, so the rows counted belong to
    // that case alone.
    ++device;
    const test::ApiReply reply =
        api.Post(text::Format("/api/devices/%d/drpr-webhook", device), c.report);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 400) {
      EXPECT_TRUE(reply.body.starts_with(R"({"error":"Failed to process DRPR message: )"))
          << reply.body;
      EXPECT_NE(reply.body.find("more than"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(rows(device), c.rows);
  }
}

TEST(AbuseTest, IdsInBodiesAreExactAndNoClientIdSpendsATablesCounter) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  // The id goes into the body as raw text, so that forms such as 1e19, -1 or 12.5 reach the server
  // exactly as written. An empty id leaves the member out and lets the server choose.
  const auto save = [&](std::uint64_t node, std::string_view id) {
    std::string body = text::Format(R"({"monitor_node_id":%d,"monitor_interval":5)", node);
    if (!id.empty()) body += text::Format(R"(,"id":%s)", id);
    return api.Post("/api/radio-quality/monitor/config", body + "}");
  };
  const std::string refused =
      R"({"error":"Invalid request: invalid value for field \"id\": expected an unsigned integer"})";
  // The list has values near the top of the signed range, 2^53 + 1 (which a double rounds to
  // 2^53), the largest unsigned 64-bit number, an exponent form, a negative number and a fraction.
  // All get the same refusal.
  for (const std::string_view hostile :
       {"9223372036854774784", "9007199254740993", "9223372036854775807", "1e19",
        "18446744073709551615", "-1", "12.5"}) {
    SCOPED_TRACE(hostile);
    const test::ApiReply reply = save(1, hostile);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, refused);
  }
  // The largest id a client may choose is stored as written.
  ASSERT_EQ(save(2, "9007199254740992").status, 200);
  // The id is 2^53. Reading it back from the reply shows that it was neither rounded nor printed
  // with an exponent.
  const test::ApiReply stored = api.Get("/api/radio-quality/monitor/2/config");
  EXPECT_NE(stored.body.find(R"("id":9007199254740992,)"), std::string::npos) << stored.body;

  int failed = 0;
  // 9223372036854774784 lies 1023 below the signed 64-bit maximum. A counter that went on from
  // such an id would run out after 1023 more rows, so 1030 saves without an id would show it.
  for (std::uint64_t node = 10; node < 10 + 1030; ++node) {
    const test::ApiReply reply = save(node, "");
    // All failures are counted, but only the first three are printed, so a broken run does not
    // flood the log.
    if (reply.status != 200 && ++failed <= 3) ADD_FAILURE() << node << ": " << reply.body;
  }
  EXPECT_EQ(failed, 0);
}

TEST(AbuseTest, AMultipartBodyOfCountlessEmptyPartsIsRefusedWithoutGrowingTheServer) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  // Taken after the login, so that the memory of ordinary requests is already part of the
  // baseline.
  const std::uint64_t idle = StatusBytes(server.pid(), "VmRSS:");
  ASSERT_GT(idle, 0u);

  // One empty part is 16 bytes: the ten of the delimiter and three line ends. A piece of 1 MiB
  // therefore holds 65536 parts, and the 32 pieces sent below hold 2097152.
  std::string piece;
  while (piece.size() < (std::size_t{1} << 20)) piece += "--b0undary\r\n\r\n\r\n";
  constexpr std::size_t kPieces = 32;
  const std::string tail = "--b0undary--\r\n";
  RawConnection connection(120s);
  // The declared length matches what is sent, tail included, so the refusal cannot come from a
  // body cut short.
  ASSERT_TRUE(connection.Send(
      UploadHead("/api/user/avatar", api.token(), piece.size() * kPieces + tail.size())));
  for (std::size_t i = 0; i < kPieces; ++i) ASSERT_TRUE(connection.Send(piece));
  ASSERT_TRUE(connection.Send(tail));
  const auto [status, body] = connection.Read();
  EXPECT_EQ(status, 400) << body;
  // The peak is compared, not the present size, so memory taken and given back during the request
  // counts too. 64 MiB over some two million parts leaves 32 bytes for each, which bookkeeping per
  // part would soon exceed.
  EXPECT_LT(StatusBytes(server.pid(), "VmHWM:"), idle + (std::uint64_t{64} << 20));
}

// Runs the server with a fake ping program and one device whose status can be checked. The fake
// and the path must be in place before SetUp starts the server. The device is inserted straight
// into the server's database, and its id is kept for the request paths.
class ChildDescriptorsTest : public ::testing::Test {
 protected:
  ChildDescriptorsTest() : path_(ping_.path()) {}

  void SetUp() override {
    // The children under test are the `ping` program's: the fake serves only on that path.
    server_.emplace(test::ServerOptions{.echo = test::EchoPath::kPingProgram});
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
    auto pool = db::Pool::Open({.path = (server_->dir() / "velmora.db").string()});
    ASSERT_TRUE(pool);
    model::Device device;
    device.node_id = "node-child";
    device.name = "child";
    device.type = "radio";
    device.board_type = "board_2.0_mesh";
    device.ip = "127.0.0.61";
    device.status = "Online";
    ASSERT_TRUE(db::Insert(**pool, device));
    device_id_ = device.id;
  }

  // Members are built in this order and destroyed in reverse: path_ is made from ping_ and so must
  // follow it, and the server goes before both.
  test::FakePing ping_;
  test::PathGuard path_;
  // Optional, so that SetUp can start the server late and a test can end it early with reset().
  std::optional<test::ServerProcess> server_;
  test::ApiClient api_;
  std::uint64_t device_id_ = 0;
};

// Checks what the ping child inherits: a socket or database file of the server left open in it
// would show up as an extra descriptor.
TEST_F(ChildDescriptorsTest, APingChildHoldsOnlyItsOwnPipes) {
  ping_.ReportDescriptors();
  ping_.Answer("127.0.0.61", "64 bytes from 127.0.0.61: icmp_seq=1 ttl=64 time=0.1 ms\n", 0);
  const test::ApiReply reply = api_.Get(text::Format("/api/devices/%d/check-status", device_id_));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto reports = ping_.Descriptors();
  // One status check must start exactly one child, so the single report is the one to look at.
  ASSERT_EQ(reports.size(), 1u);
  const auto& held = reports.front();
  ASSERT_TRUE(held.contains(0) && held.contains(1) && held.contains(2));
  EXPECT_EQ(held.at(0), "/dev/null");
  EXPECT_TRUE(held.at(1).starts_with("pipe:")) << held.at(1);
  // A pipe's target text names that one pipe, so equal texts mean that output and errors share it.
  EXPECT_EQ(held.at(2), held.at(1));
  for (const auto& [fd, target] : held) {
    if (fd <= 2) continue;
    // The shell that runs the fake keeps its own script open; nothing else.
    EXPECT_EQ(target, ping_.ScriptPath()) << "descriptor " << fd;
  }
}

TEST_F(ChildDescriptorsTest, TheServerRestartsOnItsPortWhileAChildStillRuns) {
  ping_.Answer("127.0.0.61", "", 1, 5s);
  // A raw connection sends the request without waiting for the reply, which would not come while
  // the child is still running.
  RawConnection check;
  ASSERT_TRUE(check.Send(text::Format(
      "GET /api/devices/%d/check-status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer %s\r\n\r\n",
      device_id_, api_.token())));
  // The server may be ended only once the child is running; earlier, there would be no child to
  // hold anything open.
  ASSERT_TRUE(test::Eventually([&] { return ping_.Running() == 1; }, 20s));
  server_.reset();
  ASSERT_EQ(ping_.Running(), 1u);  // the child outlives its server
  test::ServerProcess next;
  // A child that had inherited the listening socket would keep the port taken, and this start
  // would fail.
  EXPECT_TRUE(next.Start()) << next.Stderr();
}

TEST(AbuseTest, FourHundredSilentConnectionsUnderALimitOf256DescriptorsLockNoClientOut) {
  test::ServerProcess server({.open_file_limit = 256});
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  // The connections are kept in the vector until the end, so the test itself closes none of them
  // early. With 400 of them against 256 descriptors, the server cannot hold them all at once.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 400; ++i) {
    silent.push_back(std::make_unique<RawConnection>(60s));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  const auto started = Clock::now();
  // This client connects behind all the silent ones, so it is served only if the server frees
  // descriptors by itself.
  RawConnection client(60s);
  ASSERT_TRUE(client.Send(text::Format(
      "GET /api/auth/validate HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n",
      api.token())));
  const auto [status, body] = client.Read();
  EXPECT_EQ(status, 200) << body;
  // The time is printed for information only; no limit is checked on it.
  std::printf("answered after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started).count());
  // Every silent connection was closed by the server, none by the receive limit.
  int closed = 0;
  for (auto& connection : silent) closed += connection->ClosedByServer() ? 1 : 0;
  EXPECT_EQ(closed, 400);
}

TEST(AbuseTest, ATokenWithoutAnExpiryIsRefused) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  // The key is read from the default options, the same ones this server was started with, so the
  // test can sign tokens the server will verify.
  const std::string key = test::ServerOptions{}.environment.at("VELMORA_JWT_SECRET");
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const auto never_expires = service::SignToken(header, R"({"user_id":1,"username":"operator"})",
                                                service::TokenAlgorithm::kHS256, key);
  // Differs from the other token only in its exp claim, set one hour (3600 seconds) ahead.
  const auto expires = service::SignToken(
      header,
      text::Format(R"({"exp":%d,"user_id":1,"username":"operator"})",
                   std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       3600),
      service::TokenAlgorithm::kHS256, key);
  ASSERT_TRUE(never_expires && expires);
  // The token with an expiry goes first: its 200 shows that key, header and user claims are
  // accepted, so the 401 that follows can only be due to the absent exp.
  api.set_token(*expires);
  EXPECT_EQ(api.Get("/api/user/profile").status, 200);
  api.set_token(*never_expires);
  const test::ApiReply refused = api.Get("/api/user/profile");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"Invalid token"})");
}

}  // namespace
}  // namespace velmora::abuse_e2e
