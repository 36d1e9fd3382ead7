// Health information and the FPGA board routes against the running server,
// with fake health services and boards on their own loopback addresses. The
// upload to a board and the discovery are tested in process: a board's port
// 8080 is the server's, and discovery datagrams stay on loopback there.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Registers devices whose addresses belong to fake boards, calls the server's device routes over
// HTTP, and checks both ends: the status and body the client gets, and the requests or connections
// the board saw. The fixture starts a server and logs in before a test body runs; AddDevice then
// stores the board's address, which the server looks up by id when a route is called. Health
// information is fetched from port 35677, while the FPGA routes use the fake board's default port.
// A fake must be listening, with its route set, before the call that needs it. Refusals are
// compared with ErrorJson's exact text where the wording is fixed.
std::string ErrorJson(std::string_view text) {
  return text::JsonObject().Add("error", text).str();
}

// GoogleTest builds a new fixture for every test, so each one has its own server, database and
// login, and device ids from one test mean nothing in another.
class HealthFPGAEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Returns the new device's id, or 0 when the reply holds none. The counter gives node-1, node-2
  // and so on, which keeps node ids distinct within a test.
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip) {
    const std::string body = text::JsonObject()
                                 .Add("node_id", text::Format("node-%d", ++added_))
                                 .Add("name", "device")
                                 .Add("type", "radio")
                                 .Add("board_type", board_type)
                                 .Add("ip", ip)
                                 .str();
    const test::ApiReply created = api_.Post("/api/devices", body);
    // EXPECT and not ASSERT because the function returns a value; the reply's body in the message
    // tells why the server refused.
    EXPECT_EQ(created.status, 200) << created.body;
    const text::Value json = created.Json();
    const text::Value* device = json.Find("device");
    const text::Value* id = device ? device->Find("ID") : nullptr;
    return id && id->is_number() ? static_cast<std::uint64_t>(id->as_number()) : 0;
  }

  // Writes the address straight into the row, past the API's own check.
  void StoreIP(std::uint64_t id, std::string_view ip) {
    // Opens the running server's own database file a second time. The pool closes on return, so
    // the change is in place before the next request.
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    // The first star unwraps the result of Open and the second the pointer it holds.
    ASSERT_TRUE(db::UpdateByID<model::Device>(**pool, id, {{"ip", std::string(ip)}}));
  }

  // rest begins with its own slash: 7 and "/health-info" give /api/devices/7/health-info.
  static std::string Path(std::uint64_t id, std::string_view rest) {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  test::ServerProcess server_;
  test::ApiClient api_;
  int added_ = 0;
};

TEST_F(HealthFPGAEndToEndTest, HealthInfoPassesTheDevicesObjectThroughOrExplainsWhy) {
  test::FakeBoard health("127.0.0.41", {.port = 35677});
  const std::uint64_t id = AddDevice("board_2.0_mesh", health.ip());
  // 1,048,576 spaces. "{}" with all but two of them is exactly 1 MiB and passes; "{}" with all of
  // them is two bytes over and is refused. Spaces after a value are valid JSON, so the size alone
  // decides.
  const std::string big(1u << 20, ' ');
  // The first case shows that the object is read and written anew, not copied: keys come out
  // sorted, 2.50 becomes 2.5, and 9007199254740993, which is 2^53 + 1, becomes the nearest double,
  // ending in 992. An object or null passes; other JSON values are refused, and a status of 404
  // from the device turns into 502.
  const struct {
    std::string name;
    int status;
    std::string body;
    int reply_status;
    std::string reply;
  } kCases[] = {
      {"object", 200, R"({"b":1,"a":{"d":2.50,"c":"x"},"n":9007199254740993})", 200,
       R"({"a":{"c":"x","d":2.5},"b":1,"n":9007199254740992})"},
      {"null", 200, "null", 200, "null"},
      {"list", 200, "[1]", 500, ErrorJson("Failed to parse JSON response")},
      {"text", 200, R"("x")", 500, ErrorJson("Failed to parse JSON response")},
      {"number", 200, "5", 500, ErrorJson("Failed to parse JSON response")},
      {"not JSON", 200, "{", 500, ErrorJson("Failed to parse JSON response")},
      {"not found", 404, "gone", 502, ErrorJson("Device returned status: 404")},
      {"exactly 1 MiB", 200, "{}" + big.substr(2), 200, "{}"},
      {"past 1 MiB", 200, "{}" + big, 500, ErrorJson("Failed to read response body")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Adding the same route again replaces the answer of the case before, so one board and one
    // device serve the whole table.
    health.AddRoute("GET", "/getHealthInfo", c.status, c.body);
    const test::ApiReply reply = api_.Get(Path(id, "/health-info"));
    EXPECT_EQ(reply.status, c.reply_status);
    EXPECT_EQ(reply.body, c.reply);
  }
  for (const auto& request : health.Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/getHealthInfo");
  }
}

TEST_F(HealthFPGAEndToEndTest, HealthInfoRefusesBadIdsMissingDevicesAndMissingAddresses) {
  // The API accepts an empty address at creation, so the lack of one has to be caught when health
  // information is asked for.
  const std::uint64_t without_ip = AddDevice("board_2.0_mesh", "");
  // The database is new and holds one device, so its id plus 100 belongs to no row.
  const struct {
    std::string path;
    int status;
    std::string body;
  } kCases[] = {
      {Path(without_ip, "/health-info"), 400, ErrorJson("Device IP not available")},
      {Path(without_ip + 100, "/health-info"), 404, ErrorJson("Device not found")},
      {"/api/devices/abc/health-info", 400, ErrorJson("Invalid device ID")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const test::ApiReply reply = api_.Get(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(HealthFPGAEndToEndTest, AnUnreachableHealthServiceIsAServerError) {
  // Two ways of being unreachable: one address turns the connection away at once, the other
  // accepts it and stays silent.
  test::FakeBoard refusing("127.0.0.42", {.port = 35677, .mode = test::FakeMode::kRefuse});
  test::FakeBoard hanging("127.0.0.43", {.port = 35677, .mode = test::FakeMode::kHang});
  const std::uint64_t refused = AddDevice("board_2.0_mesh", refusing.ip());
  const std::uint64_t silent = AddDevice("board_2.0_mesh", hanging.ip());
  const std::string prefix = "Failed to get health info: ";

  test::ApiReply reply = api_.Get(Path(refused, "/health-info"));
  EXPECT_EQ(reply.status, 500);
  text::Value json = reply.Json();
  const text::Value* error = json.Find("error");
  ASSERT_TRUE(error && error->is_string()) << reply.body;
  // Just the beginning and one phrase are compared, because the rest of the message comes from the
  // network layer and may vary.
  EXPECT_TRUE(error->as_string().starts_with(prefix)) << reply.body;
  EXPECT_NE(error->as_string().find("connection refused"), std::string::npos) << reply.body;

  // The board never answers: the request gives up at its 10 s time-out.
  reply = api_.Get(Path(silent, "/health-info"));
  EXPECT_EQ(reply.status, 500);
  json = reply.Json();
  // error pointed into the old json, which the line above has replaced, so it has to be looked up
  // again.
  error = json.Find("error");
  ASSERT_TRUE(error && error->is_string()) << reply.body;
  EXPECT_TRUE(error->as_string().starts_with(prefix)) << reply.body;
  EXPECT_NE(error->as_string().find("timeout after 10000 ms"), std::string::npos) << reply.body;
  // A single request in all: the server does not try again after the time-out.
  EXPECT_EQ(hanging.RequestCount(), 1u);
}

TEST_F(HealthFPGAEndToEndTest, AStoredAddressThatIsNotPlainIPv4OpensNoConnection) {
  test::FakeBoard health("127.0.0.44", {.port = 35677});
  health.AddRoute("GET", "/getHealthInfo", 200, "{}");
  const std::uint64_t id = AddDevice("board_2.0_mesh", health.ip());
  for (const std::string ip : {"127.0.0.44/x", "user@127.0.0.44", "127.0.0.44:80", "localhost"}) {
    SCOPED_TRACE(ip);
    // The device is created with a valid address and altered afterwards, since the API checks what
    // it is given. The server must therefore check again what it reads from the row.
    StoreIP(id, ip);
    const test::ApiReply reply = api_.Get(Path(id, "/health-info"));
    EXPECT_EQ(reply.status, 500);
    const text::Value json = reply.Json();
    const text::Value* error = json.Find("error");
    ASSERT_TRUE(error && error->is_string()) << reply.body;
    EXPECT_TRUE(error->as_string().starts_with("Failed to get health info: ")) << reply.body;
    // The message has to name the address just stored, which also shows that the server read the
    // row anew and did not keep the earlier address.
    EXPECT_NE(error->as_string().find(ip), std::string::npos) << reply.body;
  }
  // Connections are counted and not requests, so one opened and dropped without a request would be
  // noticed as well.
  EXPECT_EQ(health.ConnectionCount(), 0u);
}

TEST_F(HealthFPGAEndToEndTest, FPGAConfigurationIsPostedSortedToTheBoard) {
  test::FakeBoard board("127.0.0.45");
  board.AddRoute("POST", "/config", 200, "");
  const std::uint64_t id = AddDevice("board_fpga", board.ip());

  // The keys are sent as b, a and must reach the board as a, b: the server parses the object and
  // writes it again in sorted order.
  test::ApiReply reply = api_.Post(Path(id, "/fpga/config"), R"({"b":1,"a":"x"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"message":"FPGA config updated"})");
  ASSERT_EQ(board.RequestCount(), 1u);
  const test::FakeRequest posted = board.Requests().front();
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.path, "/config");
  EXPECT_EQ(posted.body, R"({"a":"x","b":1})");

  // The board's own 500 becomes a 502 for the client, with the board's status and text kept in the
  // message, so a fault of the board can be told from one of the server.
  board.AddRoute("POST", "/config", 500, "oops");
  reply = api_.Post(Path(id, "/fpga/config"), R"({"b":1,"a":"x"})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, ErrorJson("post /config status 500: oops"));
}

TEST_F(HealthFPGAEndToEndTest, FPGAConfigurationRefusals) {
  test::FakeBoard mesh("127.0.0.46");
  const std::uint64_t mesh_id = AddDevice("board_2.0_mesh", mesh.ip());
  // No fake listens on this address. A refusal that came only after an attempt to connect would
  // carry a different message and fail the comparison.
  const std::uint64_t fpga_id = AddDevice("board_fpga", "127.0.0.47");
  // A wrong board type and an unknown id both answer 502 here, unlike health information, where an
  // unknown id is a 404. Faults in the body or in the id's form are 400.
  const struct {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string reply;
  } kCases[] = {
      {"not an FPGA board", Path(mesh_id, "/fpga/config"), R"({"a":1})", 502,
       ErrorJson(text::Format("device %d is not board_fpga", mesh_id))},
      {"unknown id", Path(fpga_id + 100, "/fpga/config"), R"({"a":1})", 502,
       ErrorJson("record not found")},
      {"empty body", Path(fpga_id, "/fpga/config"), "", 400, ErrorJson("EOF")},
      {"a list", Path(fpga_id, "/fpga/config"), R"(["secret-key"])", 400,
       ErrorJson("request body must be a JSON object")},
      {"bad id", "/api/devices/abc/fpga/config", R"({"a":1})", 400,
       ErrorJson("Invalid device ID")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const test::ApiReply reply = api_.Post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // Malformed JSON answers the reader's message, which never quotes the body.
  const test::ApiReply malformed = api_.Post(Path(fpga_id, "/fpga/config"), R"({"key":"s3cr3t")");
  // The body sent lacks its closing brace, so parsing fails after the value has been read. The
  // value must not turn up in the answer, since a configuration may hold secrets.
  EXPECT_EQ(malformed.status, 400);
  EXPECT_TRUE(malformed.Json().Find("error")) << malformed.body;
  EXPECT_EQ(malformed.body.find("s3cr3t"), std::string::npos) << malformed.body;
  // The mesh board was not even connected to: its type is checked before anything is sent.
  EXPECT_EQ(mesh.ConnectionCount(), 0u);
}

TEST_F(HealthFPGAEndToEndTest, FPGAUploadNeedsTheFileField) {
  const std::uint64_t id = AddDevice("board_fpga", "127.0.0.48");
  const std::string file_required = ErrorJson("file is required");
  // A JSON member called file is not an uploaded file; the field has to come as a form upload.
  test::ApiReply reply = api_.Post(Path(id, "/fpga/upload"), R"({"file":"x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, file_required);
  // A proper upload, but under the field name firmware, gets the same answer as no file at all.
  reply = api_.PostFile(Path(id, "/fpga/upload"), "firmware", "fw.bit", "content");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, file_required);
  // The upload itself is right this time, so the id is the one thing left to refuse.
  reply = api_.PostFile("/api/devices/abc/fpga/upload", "file", "fw.bit", "content");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, ErrorJson("Invalid device ID"));
}

TEST_F(HealthFPGAEndToEndTest, FPGAUpdateAsksTheBoardAndAnswersItsText) {
  test::FakeBoard board("127.0.0.49");
  board.AddRoute("GET", "/update", 200, "update started");
  const std::uint64_t id = AddDevice("board_fpga", board.ip());
  // The client's POST with an empty body becomes a GET of /update on the board, and the board's
  // plain text comes back wrapped in a JSON result.
  test::ApiReply reply = api_.Post(Path(id, "/fpga/update"), "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"result":"update started"})");
  ASSERT_EQ(board.RequestCount(), 1u);
  EXPECT_EQ(board.Requests().front().method, "GET");
  EXPECT_EQ(board.Requests().front().path, "/update");

  // As with the configuration, an error status from the board gives 502 and its text is passed on.
  board.AddRoute("GET", "/update", 500, "busy");
  reply = api_.Post(Path(id, "/fpga/update"), "");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, ErrorJson("update status 500: busy"));
}

}  // namespace
}  // namespace velmora
