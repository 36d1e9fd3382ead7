// The server under hostile input and load: nested bodies, descriptor
// exhaustion, devices that never answer, forged log lines, oversized bodies
// and links out of the front-end directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/device_api.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::hardening_e2e {
namespace {

using namespace std::chrono_literals;
using test::CreatedDeviceID;
using test::RaiseOwnOpenFileLimit;
using test::RawConnection;

std::string Nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A "VmRSS:" or "VmHWM:" (peak resident) figure of the process, in bytes.
std::uint64_t StatusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      const std::size_t skip = field.size();
      return text::ParseUint64(text::Trim(line.substr(skip, line.size() - skip - 3))).value_or(0) *
             1024;
    }
  }
  return 0;
}

std::uint64_t ResidentBytes(pid_t pid) { return StatusBytes(pid, "VmRSS:"); }

std::string DeviceBody(std::string_view node_id, std::string_view board_type, std::string_view ip,
                       std::string_view extra = {}) {
  std::string body = test::RadioDeviceBody(node_id, board_type, ip);
  if (!extra.empty()) body.insert(body.size() - 1, std::string(",\"extra\":") + std::string(extra));
  return body;
}

TEST(HardeningTest, DeeplyNestedBodiesAre400OnEveryJsonRouteAndTheServerServesOn) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const test::ApiReply created = api.Post("/api/devices", DeviceBody("n-1", "board_1.0_mesh", "127.0.0.7"));
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_NE(CreatedDeviceID(created), 0u) << created.body;
  const std::string security = text::Format("/api/devices/%d/configs/security", CreatedDeviceID(created));
  const std::vector<std::string> routes = {"/api/auth/login", "/api/auth/register", "/api/devices",
                                           security};
  // What each route answers any malformed body.
  std::vector<test::ApiReply> malformed;
  for (const auto& route : routes) {
    malformed.push_back(api.Send(route == security ? "PUT" : "POST", route, "{"));
    ASSERT_EQ(malformed.back().status, 400) << route;
  }
  for (const std::size_t depth : {1000u, 30000u, 100000u}) {
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
      const std::string body = Nested(depth, open, close, "1");
      for (std::size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(text::Format("%s depth %d %s", routes[i], depth, open));
        const test::ApiReply reply = api.Send(routes[i] == security ? "PUT" : "POST", routes[i], body);
        EXPECT_EQ(reply.status, 400);
        // The route's own refusal; where it names the reader's reason, that is the depth.
        if (reply.body != malformed[i].body) {
          EXPECT_NE(reply.body.find("nesting deeper than 512 levels"), std::string::npos)
              << reply.body;
        }
        ASSERT_EQ(api.Get("/api/auth/validate").status, 200) << server.Stderr();
      }
    }
  }
  // 512 levels in all still parse: the routes take them where they ignore the member.
  const std::string deep = Nested(511, "[", "]", "1");
  const test::ApiReply device = api.Post("/api/devices", DeviceBody("n-2", "board_fpga", "127.0.0.8", deep));
  EXPECT_EQ(device.status, 200) << device.body;
  const std::string login_body = R"({"username":"operator","password":"operator-pass-1","extra":)" + deep + "}";
  EXPECT_EQ(api.Post("/api/auth/login", login_body).status, 200);
  const test::ApiReply saved = api.Put(security, R"({"encryption_key":"k","extra":)" + deep + "}");
  EXPECT_EQ(saved.status, 200) << saved.body;
  const std::string too_deep = Nested(512, "[", "]", "1");
  EXPECT_EQ(api.Post("/api/devices", DeviceBody("n-3", "board_fpga", "127.0.0.9", too_deep)).status,
            400);
}

TEST(HardeningTest, TheListenerOutlivesAFloodOfConnectionsPastTheOpenFileLimit) {
  test::ServerOptions options;
  options.open_file_limit = 256;
  test::ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const std::string validate = text::Format(
      "GET /api/auth/validate HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n",
      api.token());
  RawConnection kept;
  ASSERT_TRUE(kept.Send(validate));
  ASSERT_EQ(kept.Read().first, 200);

  RaiseOwnOpenFileLimit();
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 400; ++i) {
    flood.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  // The server still has descriptors for its own work while the 400 are open.
  ASSERT_TRUE(kept.Send(validate));
  EXPECT_EQ(kept.Read().first, 200);

  flood.clear();
  const test::ApiReply after = api.Get("/api/auth/validate");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(api.Get("/").status, 200);
}

TEST(HardeningTest, ADeviceThatNeverAnswersHoldsUpOnlyItsOwnRequests) {
  test::FakeBoard board("127.0.0.60", {.mode = test::FakeMode::kHang});
  test::FakeBoard healthy("127.0.0.61");
  healthy.SetReply("AT^DGMR?", "^DGMR: healthy\r\nOK");
  // The AT time-out shortened from 30 s, so that the test takes seconds; it
  // stays far longer than the other routes need on a busy machine.
  test::ServerOptions options;
  options.environment["VELMORA_TEST_AT_TIMEOUT_MS"] = "8000";
  test::ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const test::ApiReply created = api.Post("/api/devices", DeviceBody("hang", "board_1.0_mesh", board.ip()));
  ASSERT_EQ(created.status, 200) << created.body;
  const test::ApiReply other = api.Post("/api/devices", DeviceBody("ok", "board_1.0_mesh", healthy.ip()));
  ASSERT_EQ(other.status, 200) << other.body;
  const std::string at = text::Format("/api/devices/%d/at", CreatedDeviceID(created));
  const std::string healthy_at = text::Format("/api/devices/%d/at", CreatedDeviceID(other));
  const std::string login = R"({"username":"operator","password":"operator-pass-1"})";
  const std::string busy = "failed to send AT command to device: device busy: 8 commands are "
                           "already waiting for device 127.0.0.60, nothing was sent; try again later";

  constexpr int kRequests = 300;
  constexpr int kHeld = 9;  // the exchange in progress and the eight that wait their turn
  std::vector<test::ApiReply> replies(kRequests);
  std::atomic<int> answered{0};  // AT requests that have had their reply
  std::vector<std::thread> senders;
  for (int i = 0; i < kRequests; ++i) {
    senders.emplace_back([&, i] {
      replies[i] = api.Post(at, R"({"command":"AT^DGMR?"})");
      ++answered;
    });
  }
  ASSERT_TRUE(board.WaitForRequests(1));
  // Past the board's few waiting commands the rest are refused at once,
  // long before the exchange in progress times out.
  ASSERT_TRUE(test::Eventually([&] { return answered >= kRequests - kHeld; }, 20s, 10ms));
  EXPECT_EQ(answered.load(), kRequests - kHeld);

  // A route held up behind the device would answer only once the AT
  // requests have timed out: each answers while the held ones still wait,
  // an AT command to another board included, and a new command to the
  // hung board is refused at once without reaching it.
  for (const auto& [method, path, body] :
       {std::tuple{"GET", "/api/auth/validate", std::string()},
        std::tuple{"POST", "/api/auth/login", login}, std::tuple{"GET", "/api/devices", std::string()},
        std::tuple{"GET", "/", std::string()},
        std::tuple{"POST", healthy_at.c_str(), std::string(R"({"command":"AT^DGMR?"})")}}) {
    SCOPED_TRACE(path);
    const test::ApiReply reply = api.Send(method, path, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(answered.load(), kRequests - kHeld);
  }
  const test::ApiReply refused = api.Post(at, R"({"command":"AT^DGMR?"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Json().Find("error") ? refused.Json().Find("error")->as_string() : "", busy);
  EXPECT_EQ(answered.load(), kRequests - kHeld);
  EXPECT_EQ(healthy.RequestCount(), 1u);

  for (auto& sender : senders) sender.join();
  int refusals = 0;
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 500);
    const text::Value json = reply.Json();
    const std::string error = json.Find("error") ? json.Find("error")->as_string() : reply.body;
    if (error == busy) {
      ++refusals;
    } else {
      EXPECT_NE(error.find("timeout after 8000 ms"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(refusals, kRequests - kHeld);
  // One exchange at a time: the first command held the board for its whole
  // time-out, so at most one more had its turn before the rest timed out.
  EXPECT_LE(board.RequestCount(), 2u);
}

TEST(HardeningTest, ALineBreakInAUserNameNeverForgesALogLine) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  const std::string name = "eve\nLogin successful for user: admin";
  const std::string body = text::JsonObject().Add("username", name).Add("password", "eve-pass-1").str();
  EXPECT_EQ(api.Post("/api/auth/register", body).status, 200);
  EXPECT_EQ(api.Post("/api/auth/login", body).status, 200);
  const std::regex forged(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Login successful for user: admin)");
  std::istringstream lines(server.Stderr());
  std::string line;
  bool escaped = false;
  while (std::getline(lines, line)) {
    EXPECT_FALSE(std::regex_search(line, forged)) << line;
    if (line.find("Login successful for user: eve\\nLogin successful for user: admin") !=
        std::string::npos) {
      escaped = true;
    }
  }
  EXPECT_TRUE(escaped) << server.Stderr();
}

TEST(HardeningTest, BodiesOverTheirRoutesCapAre413WithoutTheServerGrowing) {
  // The server closes refused connections while the body is still coming.
  std::signal(SIGPIPE, SIG_IGN);
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const std::string auth = "Authorization: Bearer " + api.token() + "\r\n";

  {
    // 9 MiB: refused from its declared length, before the body is read.
    RawConnection connection;
    ASSERT_TRUE(connection.Send(text::Format(
        "POST /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Type: application/json\r\n"
        "Content-Length: %d\r\n\r\n{}",
        auth, (std::uint64_t{9} << 20) + 2)));
    connection.Send(std::string(std::size_t{9} << 20, ' '));
    EXPECT_EQ(connection.Read().first, 413);
  }

  const std::uint64_t idle = ResidentBytes(server.pid());
  ASSERT_GT(idle, 0u);
  {
    // 250 MiB declared: refused from the headers, none of it kept.
    RawConnection connection;
    ASSERT_TRUE(connection.Send(text::Format(
        "POST /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Type: application/json\r\n"
        "Content-Length: %d\r\n\r\n",
        auth, std::uint64_t{250} << 20)));
    connection.Send(std::string(1 << 20, ' '));
    EXPECT_EQ(connection.Read().first, 413);
  }
  {
    // 300 MiB chunked: read past the cap and dropped, then refused.
    RawConnection connection;
    ASSERT_TRUE(connection.Send(
        "POST /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = text::Format("%x\r\n", 1 << 20) + std::string(1 << 20, ' ') + "\r\n";
    bool whole = true;
    for (int i = 0; i < 300 && whole; ++i) whole = connection.Send(chunk);
    if (whole) connection.Send("0\r\n\r\n");
    const auto [status, body] = connection.Read();
    EXPECT_EQ(status, 413);
    EXPECT_EQ(body, R"({"error":"request body too large"})");
  }
  EXPECT_LT(ResidentBytes(server.pid()), idle + (std::uint64_t{100} << 20));

  // Uploads keep their own, larger cap.
  const test::ApiReply avatar =
      api.PostFile("/api/user/avatar", "avatar", "face.png", std::string(std::size_t{20} << 20, 'p'));
  EXPECT_EQ(avatar.status, 200) << avatar.body;
  EXPECT_EQ(api.Get("/api/auth/validate").status, 200);
}

TEST(HardeningTest, AnUploadIsStoredOnItsWayInAndNeverHeldInMemory) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  const std::uint64_t idle = ResidentBytes(server.pid());
  ASSERT_GT(idle, 0u);

  // 200 MiB of avatar, sent a mebibyte at a time.
  constexpr std::size_t kMebibytes = 200;
  const std::string head =
      "--b0undary\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"big.png\"\r\n"
      "Content-Type: image/png\r\n\r\n";
  const std::string tail = "\r\n--b0undary--\r\n";
  RawConnection connection;
  ASSERT_TRUE(connection.Send(text::Format(
      "POST /api/user/avatar HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
      "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: %d\r\n\r\n",
      api.token(), head.size() + (kMebibytes << 20) + tail.size())));
  ASSERT_TRUE(connection.Send(head));
  const std::string piece(std::size_t{1} << 20, 'p');
  for (std::size_t i = 0; i < kMebibytes; ++i) ASSERT_TRUE(connection.Send(piece));
  ASSERT_TRUE(connection.Send(tail));
  const auto [status, body] = connection.Read();
  EXPECT_EQ(status, 200) << body;
  EXPECT_NE(body.find("big.png"), std::string::npos) << body;
  // The peak over the whole upload stays far below the body.
  EXPECT_LT(StatusBytes(server.pid(), "VmHWM:"), idle + (std::uint64_t{50} << 20));
}

TEST(HardeningTest, ALinkOutOfTheFrontEndDirectoryAnswersAsAMissingFile) {
  test::ServerProcess server;
  std::ofstream(server.dir() / "secret.txt") << "not for the web";
  std::filesystem::create_symlink(server.dir() / "secret.txt", server.dir() / "static" / "leak.txt");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  const test::ApiReply missing = api.Get("/static/no-such-file.txt");
  const test::ApiReply linked = api.Get("/static/leak.txt");
  EXPECT_EQ(linked.status, missing.status);
  EXPECT_EQ(linked.body, missing.body);
  EXPECT_EQ(linked.body.find("not for the web"), std::string::npos);
}

}  // namespace
}  // namespace velmora::hardening_e2e
