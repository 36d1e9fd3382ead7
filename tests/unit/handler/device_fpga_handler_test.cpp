// The FPGA routes in process: discovery against a responder on a loopback
// address, the upload to a board on port 8080 (which the server binary would
// hold), and the limit on the boards' reply bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/handler/device_handler.h"
#include "internal/http/body_spool.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/fakes/fake_udp_responder.h"
#include "tests/support/device_handler_services.h"
#include "tests/support/fake_clock.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"

namespace velmora::handler {
namespace {

using namespace std::chrono_literals;

// Error bodies are compared as whole strings, so the expected one is built with the JSON writer,
// which takes care of any escaping the text needs.
std::string ErrorJson(std::string_view text) {
  return text::JsonObject().Add("error", text).str();
}

// The members are declared in the order they depend on each other: the database and clock come
// first and services_ last, because it is built from the ones before it. Destruction runs the
// other way, so a service never outlives the pool it was given.
class DeviceFPGATest : public ::testing::Test {
 protected:
  // Each test builds its own handler because the discovery address differs from test to test. The
  // handler is a local of the test body, so it is gone before the fixture's services are
  // destroyed.
  std::unique_ptr<DeviceHandler> Handler(DeviceHandlerOptions options = {}) {
    return std::make_unique<DeviceHandler>(services_.Services(), std::move(options));
  }

  // Node ids come from a counter, so the first device of a test is fpga-1 and the next fpga-2, and
  // a test can add several without a clash. The returned id is the one CreateDevice leaves in the
  // record.
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip) {
    model::Device device;
    device.node_id = text::Format("fpga-%d", ++added_);
    device.name = "board";
    device.type = "fpga";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    // A function that returns a value cannot use ASSERT_TRUE, so a failed insert is only recorded
    // here and the test goes on with the id as it stands.
    EXPECT_TRUE(device_service_.CreateDevice(device));
    return device.id;
  }

  // No router runs in these tests, so the path parameter it would extract is put in by hand.
  static http::Request WithID(std::uint64_t id) {
    http::Request request;
    request.method = "POST";
    request.path_params.emplace_back("id", std::to_string(id));
    return request;
  }

  // The text goes into the query without percent-encoding, so callers pass only texts that need
  // none.
  static http::Request Discovery(std::string_view timeout_ms) {
    http::Request request;
    request.method = "GET";
    request.raw_query = text::Format("timeout_ms=%s", timeout_ms);
    return request;
  }

  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  service::DeviceTurns turns_;
  service::DeviceService device_service_{db_.pool(), clock_, turns_};
  service::DeviceCommService device_comm_service_{db_.pool(), turns_, {.clock = &clock_}};
  test::DeviceHandlerServiceSet services_{db_.pool(), device_service_, device_comm_service_, turns_,
                                         clock_};
  int added_ = 0;
};

TEST(DiscoveryTimeoutTest, TheQueryTextBecomesABoundedTimeout) {
  // Text that is not a positive whole number falls back to 2000, and a readable one is capped at
  // 60000. The last two rows show the difference: 999999999 can be read and is capped, while the
  // 20-digit number does not fit in 64 bits and counts as unreadable, so it gets the default.
  const struct {
    std::string_view text;
    std::int64_t ms;
  } kCases[] = {
      {"", 2000},         {"abc", 2000},       {"-5", 2000},
      {"0", 2000},        {"1.5", 2000},       {" 100", 2000},
      {"100", 100},       {"+250", 250},       {"60000", 60000},
      {"60001", 60000},   {"999999999", 60000}, {"99999999999999999999", 2000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DeviceHandler::DiscoveryTimeout(c.text).count(), c.ms);
  }
}

TEST_F(DeviceFPGATest, DiscoverySendsTheRequestDatagramAndListsTheAnswersThatAreTextObjects) {
  test::FakeUdpResponder responder("127.0.0.61", 7005);
  const auto handler = Handler({.fpga_discovery = {.address = responder.ip(), .port = 7005}});
  const std::string from = responder.address();
  // The expected rows below spell this address out, so the test stops here if the responder
  // reports another one.
  ASSERT_EQ(from, "127.0.0.61:7005");
  // Each row gives the raw answers and the exact list expected. Members come out in name order
  // whatever order the board sent them in: name, ip turns into from, ip, name.
  const struct {
    std::string name;
    std::vector<std::string> answers;
    std::string devices;
  } kCases[] = {
      {"one board", {R"({"name":"a","ip":"b"})"},
       R"([{"from":"127.0.0.61:7005","ip":"b","name":"a"}])"},
      {"a number or no JSON is skipped",
       {R"({"name":"a","port":7})", "not json", R"(["x"])", R"({"name":"c"})"},
       R"([{"from":"127.0.0.61:7005","name":"c"}])"},
      {"a sender answering twice is listed with its first answer",
       {R"({"name":"z"})", R"({"name":"y"})"}, R"([{"from":"127.0.0.61:7005","name":"z"}])"},
      {"a member named from is replaced", {R"({"from":"elsewhere"})"},
       R"([{"from":"127.0.0.61:7005"}])"},
      {"silence", {}, "[]"},
  };
  // The responder's record is not cleared between cases, so the count runs on: the first case
  // waits for one datagram, the fifth for five.
  std::size_t sent = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    responder.SetAnswers(c.answers);
    const http::Response response = handler->DiscoverFPGA(Discovery("300"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"devices":)" + c.devices + "}");
    ASSERT_TRUE(responder.WaitForDatagrams(++sent));
  }
  for (const std::string& datagram : responder.Received()) {
    // The 37 bytes are the JSON text alone, with no newline or NUL behind it.
    EXPECT_EQ(datagram, R"({"device":"mesh","method":"discover"})");
    EXPECT_EQ(datagram.size(), 37u);
  }
}

TEST_F(DeviceFPGATest, DiscoveryWaitsForTheTimeoutItReads) {
  test::FakeUdpResponder responder("127.0.0.62", 7005);
  const auto handler = Handler({.fpga_discovery = {.address = responder.ip(), .port = 7005}});
  // Each text without a usable number waits the default 2000 ms: a
  // discovery of 100 ms begun beside it ends first.
  for (const std::string_view query : {"abc", "-5", "0"}) {
    SCOPED_TRACE(query);
    // Both threads draw their finishing number from this counter, so the test compares the order
    // of the two endings and measures no time.
    std::atomic<int> order{0};
    int default_ended = 0, short_ended = 0;
    http::Response short_response;
    // The responder has no answers set, so both discoveries run out their timeouts. The plain ints
    // need no lock, because short_ended is read only after join.
    std::thread short_run([&] {
      short_response = handler->DiscoverFPGA(Discovery("100"));
      short_ended = ++order;
    });
    const http::Response response = handler->DiscoverFPGA(Discovery(query));
    default_ended = ++order;
    short_run.join();
    EXPECT_EQ(response.body, R"({"devices":[]})");
    EXPECT_EQ(short_response.body, R"({"devices":[]})");
    EXPECT_LT(short_ended, default_ended);
  }
}

TEST_F(DeviceFPGATest, AFailedDiscoveryIsBadGatewayWithItsText) {
  // The address cannot be parsed, so discovery fails by itself. The body only has to contain the
  // address; the rest of the wording is left open.
  const auto handler = Handler({.fpga_discovery = {.address = "not-an-address", .port = 7005}});
  const http::Response response = handler->DiscoverFPGA(Discovery("100"));
  EXPECT_EQ(response.status, 502);
  EXPECT_NE(response.body.find("not-an-address"), std::string::npos) << response.body;
}

// A board on port 8080 cannot listen beside the server binary.
TEST_F(DeviceFPGATest, UploadStreamsTheFileByteForByteUnderTheClientsFileName) {
  // Declared before the board, so it is released only after the board has been destroyed and its
  // port closed.
  const test::Port8080Lock port_lock;
  test::FakeBoard board("127.0.0.63", {.port = 8080});
  board.AddRoute("POST", "/upload", 200, "flashed 3 MiB");
  const std::uint64_t id = AddDevice("board_fpga", board.ip());
  const auto handler = Handler();

  // Three MiB of bytes that depend on their position, for instance 0 at index 0 and 221 at index 1
  // (7919 >> 3 is 989, low byte 221), so a lost or shifted piece shows up in the comparison. The
  // size is also well past the limit that holds for replies.
  std::string content(3u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  content.replace(1000, 6, "\r\n--xy");  // close to the boundary, and must pass untouched
  // The generated bytes could contain the real delimiter by chance, which would end the part early
  // and make the comparison meaningless.
  ASSERT_EQ(content.find("--xyz"), std::string::npos);
  // The note field comes first and must be left out of what the board gets. The part's own type,
  // application/x-bit, must not reach the board either: the expected body below has
  // application/octet-stream.
  const std::string form =
      "--xyz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bit\"\r\n"
      "Content-Type: application/x-bit\r\n\r\n" +
      content + "\r\n--xyz--\r\n";
  // The server hands upload routes their body stored in a file; a body in
  // memory is read the same way.
  const test::TempDir spool_dir;
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored body" : "body in memory");
    board.ClearRequests();
    http::Request request = WithID(id);
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=xyz");
    if (stored) {
      http::BodySpools spools(spool_dir.path(), std::chrono::minutes(1));
      const std::uint64_t spool = spools.Open();
      ASSERT_TRUE(spools.Append(spool, form));
      // Take hands the stored body over to the request, which outlives the local spools object, so
      // the upload reads it after the spools are gone.
      auto body = spools.Take(spool);
      ASSERT_TRUE(body.has_value());
      request.spooled_body = std::move(*body);
    } else {
      request.body = form;
    }

    const http::Response response = handler->UploadFPGAFile(request);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"result":"flashed 3 MiB"})");
    ASSERT_EQ(board.RequestCount(), 1u);
    const test::FakeRequest received = board.Requests().front();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/upload");
    EXPECT_EQ(received.Header("Transfer-Encoding"), "chunked");
    const std::string type = received.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The handler picks a new boundary instead of passing on the client's xyz. It cannot be
    // predicted, so it is read from the header, checked to be 60 lowercase hex digits, and then
    // used to build the expected body.
    const std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bit\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        content + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(received.body.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB; the size
    // check before it gives the first hint.
    EXPECT_TRUE(received.body == expected);
  }
}

TEST_F(DeviceFPGATest, UploadRefusedByTheBoardIsBadGatewayWithItsBody) {
  const test::Port8080Lock port_lock;
  test::FakeBoard board("127.0.0.64", {.port = 8080});
  board.AddRoute("POST", "/upload", 500, "bad");
  const std::uint64_t id = AddDevice("board_fpga", board.ip());
  http::Request request = WithID(id);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
  request.body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n\r\nabc\r\n--b--\r\n";
  // The temporary handler lives until the end of this statement, and the response is returned by
  // value, so it can be read afterwards.
  const http::Response response = Handler()->UploadFPGAFile(request);
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, ErrorJson("upload status 500: bad"));
}

// A board's reply is read into memory whole, so past 1 MiB it fails the
// operation with its exchange text.
TEST_F(DeviceFPGATest, BoardRepliesAreReadUpToOneMebibyte) {
  const test::Port8080Lock port_lock;
  test::FakeBoard web("127.0.0.65");
  // Both boards share one address: the first answers on the default HTTP port, as the URLs in the
  // expected errors show, and this one takes the uploads on 8080.
  test::FakeBoard uploads(web.ip(), {.port = 8080});
  const std::uint64_t id = AddDevice("board_fpga", web.ip());
  const auto handler = Handler();
  constexpr std::size_t kMiB = 1u << 20;
  const std::string whole(kMiB, 'r');
  // One byte past the limit, 1048577 against 1048576, so the two strings pin the boundary from
  // both sides.
  const std::string longer(kMiB + 1, 'r');

  web.AddRoute("GET", "/update", 200, whole);
  http::Response response = handler->TriggerFPGAUpdate(WithID(id));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, text::JsonObject().Add("result", whole).str());

  web.AddRoute("GET", "/update", 200, longer);
  response = handler->TriggerFPGAUpdate(WithID(id));
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body,
            ErrorJson("update failed: GET http://127.0.0.65/update: reply body exceeds 1 MiB"));

  // A failed status makes the handler read the body for its error text, so here the limit is hit
  // and its message takes the place of the status 500.
  web.AddRoute("POST", "/config", 500, longer);
  http::Request config = WithID(id);
  config.body = R"({"a":1})";
  response = handler->UpdateFPGAConfig(config);
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, ErrorJson("post /config failed: POST http://127.0.0.65/config: reply "
                                     "body exceeds 1 MiB"));
  // A success is not read, so its length does not matter.
  web.AddRoute("POST", "/config", 200, longer);
  response = handler->UpdateFPGAConfig(config);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"message":"FPGA config updated"})");

  // The upload route reads the reply even on success, since it returns it as the result, so a long
  // one fails here although the status is 200.
  uploads.AddRoute("POST", "/upload", 200, longer);
  http::Request upload = WithID(id);
  upload.headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
  upload.body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\nz\r\n--b--\r\n";
  response = handler->UploadFPGAFile(upload);
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, ErrorJson("upload failed: POST http://127.0.0.65:8080/upload: reply "
                                     "body exceeds 1 MiB"));
}

}  // namespace
}  // namespace velmora::handler
