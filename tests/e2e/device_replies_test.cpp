// Boards that answer without end or far too much, against the real server:
// the exchange fails with one clear text, nothing of the excess is stored
// (command log, journal, configuration values) and no log line carries more
// than a few KiB of it. Memory figures are in bench/large_replies.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/device_api.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::device_replies_e2e {
namespace {

using test::FakeBoard;
using test::FakeReply;
using test::FakeRequest;
using test::FakeStream;
using ::testing::HasSubstr;

// 1048576 bytes is 1 MiB. Most tests look for this text inside a longer one, but the rejected
// login compares its whole body, so a change of wording shows up there as well.
constexpr std::string_view kTooLarge = "device reply too large: more than 1048576 bytes";
// For a command log row this bounds command and response added together; for a journal entry it
// bounds the message alone.
constexpr std::size_t kLongestStoredText = 4096;
// A line of either log: the time stamp and at most 4 KiB of text.
constexpr std::size_t kLongestLogLine = 4096 + 32;

struct Family {
  std::string_view board_type;
  std::string_view path;  // where its AT commands go
  // For the 2.0 mesh this opens a JSON string that the endless part never closes, so the reply
  // never becomes a complete document.
  std::string body_start;  // what the board writes before the endless part
};

// The path has to be the one the server posts to for that board type, since the tests put their
// route on it.
const Family kFamilies[] = {
    {"board_2.0_mesh", "/atservice.fcgi", R"({"retcode":1,"msg":")"},
    {"board_1.0_mesh", "/boafrm/formAtcmdProcess", "^DGMR: "},
    {"board_1.0_star", "/boafrm/formAtcmdProcess", "^DGMR: "},
};

// An answer whose body never ends: the header block, `start`, then "x"s
// until the server goes away.
FakeReply EndlessAnswer(std::string head, std::string start) {
  // `head` has to end with its blank line, or `start` and the "x"s would count as header text. No
  // `.bytes` is set, unlike in the header test, which stops its stream at 64 MiB.
  return {.raw = std::move(head) + std::move(start), .stream = FakeStream{.text = "x"}};
}

// A member that is not a number gives -1, which neither "equals 0" nor "greater than 0" accepts,
// so a malformed result cannot pass as a count.
std::int64_t Number(const text::Value& value, std::string_view key) {
  const text::Value& member = test::Member(value, key);
  return member.is_number() ? static_cast<std::int64_t>(member.as_number()) : -1;
}

// There is no Content-Length, so under HTTP the body runs until the connection closes and the
// reader cannot tell its size beforehand.
const std::string kPlainHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

// Each test gets its own server process and client. The boards are locals of the test bodies, so
// they are gone before the server member is destroyed.
class DeviceRepliesTest : public ::testing::Test {
 protected:
  // The server has to be up before the login. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Creates the device through the API, then sets it Online with a second request. The checks are
  // EXPECTs because ASSERT cannot be used in a function that returns a value.
  std::uint64_t AddDevice(std::string_view node_id, std::string_view board_type,
                          const std::string& ip) {
    const test::ApiReply created =
        api_.Post("/api/devices", test::RadioDeviceBody(node_id, board_type, ip));
    EXPECT_EQ(created.status, 200) << created.body;
    const text::Value json = created.Json();
    const auto id = static_cast<std::uint64_t>(Number(test::Member(json, "device"), "ID"));
    EXPECT_EQ(api_.Put(Path(id, "/status"), R"({"status":"Online"})").status, 200);
    return id;
  }

  static std::string Path(std::uint64_t id, std::string_view rest = {}) {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  // Opens the server's own database file from the test process while the server runs. The caller
  // owns the pool; a failed open records a test failure and gives null.
  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  // Opens a pool for each call and returns the rows by value, so they outlive it. A failed read
  // also gives an empty vector, but records a failure first, so a check for "no rows" cannot pass
  // unnoticed.
  template <class T>
  std::vector<T> RowsOf(std::uint64_t device_id) const {
    auto pool = OpenDatabase();
    if (!pool) return {};
    auto rows = db::Find<T>(*pool, db::Filter{.where = "device_id = ?",
                                              .params = {static_cast<std::int64_t>(device_id)}});
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? std::move(*rows) : std::vector<T>{};
  }

  // Nothing the server stored about the device holds more than a few KiB,
  // and no line of either log does; the process log stays small.
  void ExpectNothingLongKept(std::uint64_t device_id) const {
    for (const auto& row : RowsOf<model::CommandLog>(device_id)) {
      // Only the first 200 characters are printed, so a failure does not dump the oversized text
      // into the test output.
      EXPECT_LE(row.command.size() + row.response.size(), kLongestStoredText) << row.response.substr(0, 200);
    }
    for (const auto& row : RowsOf<model::DeviceLog>(device_id)) {
      EXPECT_LE(row.message.size(), kLongestStoredText) << row.message.substr(0, 200);
    }
    const std::string err = server_.Stderr();
    // This is 65536 bytes for the whole log: sixteen lines of the longest allowed length (16 *
    // 4128 = 66048) would already be too much, so repeated long lines fail too.
    EXPECT_LT(err.size(), 64u << 10);
    for (const std::string& log : {err, server_.Stdout()}) {
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), kLongestLogLine) << line.substr(0, 200);
      }
    }
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

TEST_F(DeviceRepliesTest, AnEndlessATReplyFailsTheCommandOnEveryTransportAndLeavesTheBoardFree) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    FakeBoard board;
    // The second AddRoute further down uses the same method and path, and its short answer has to
    // take the place of this endless one.
    board.AddRoute("POST", std::string(family.path),
                   [&](const FakeRequest&) { return EndlessAnswer(kPlainHead, family.body_start); });
    const std::uint64_t id = AddDevice(std::string("endless-") + std::string(family.board_type),
                                       family.board_type, board.ip());

    const test::ApiReply reply = api_.Post(Path(id, "/at"), R"({"command":"AT^DGMR?"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, HasSubstr(kTooLarge));
    const auto rows = RowsOf<model::CommandLog>(id);
    // One row exactly: the failed command is logged, and logged once. It is an ASSERT because
    // rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].command, "AT^DGMR?");
    EXPECT_THAT(rows[0].response, HasSubstr(kTooLarge));

    // The next command to the board has its turn at once, and its own reply.
    board.AddRoute("POST", std::string(family.path), [](const FakeRequest& request) {
      // In the raw literal, \r\n stays as JSON escapes that decoding turns into line ends; the
      // plain literal below holds the real bytes.
      if (request.path == "/atservice.fcgi") {
        return FakeReply{.body = R"({"retcode":1,"msg":"^DGMR: V1\r\nOK"})"};
      }
      return FakeReply{.body = "^DGMR: V1\r\nOK"};
    });
    const test::ApiReply next = api_.Post(Path(id, "/at"), R"({"command":"AT^DGMR?"})");
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_THAT(next.body, HasSubstr("^DGMR: V1"));
    ExpectNothingLongKept(id);
  }
}

TEST_F(DeviceRepliesTest, EndlessHeaderLinesFailTheCommandWithTheClearError) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    FakeBoard board;
    board.AddRoute("POST", std::string(family.path), [](const FakeRequest&) {
      // Each filler line is 28 bytes, so 100 of them make 2800 bytes: the line limit is reached
      // long before 1 MiB, hence the different error text. The blank line that ends the headers
      // comes only in the tail, after 64 MiB.
      return FakeReply{.raw = "HTTP/1.1 200 OK\r\n",
                       .stream = FakeStream{.text = "X-Filler: 0123456789abcdef\r\n",
                                            .bytes = std::uint64_t{64} << 20,
                                            .tail = "\r\nOK"}};
    });
    const std::uint64_t id = AddDevice(std::string("headers-") + std::string(family.board_type),
                                       family.board_type, board.ip());
    const test::ApiReply reply = api_.Post(Path(id, "/at"), R"({"command":"AT^DGMR?"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, HasSubstr("device reply too large: more than 100 header lines"));
    ExpectNothingLongKept(id);
  }
}

TEST_F(DeviceRepliesTest, AnEndlessLoginPageFailsTheLoginWithTheClearError) {
  FakeBoard board;
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    return EndlessAnswer("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n", "<html>");
  });
  const std::uint64_t id = AddDevice("login-page", "board_1.0_mesh", board.ip());
  const test::ApiReply login =
      api_.Post(Path(id, "/login"), R"({"username":"admin","password":"wrong"})");
  EXPECT_EQ(login.status, 500);
  // The status stays in front of the size error, so the caller still learns that the board
  // answered 401.
  EXPECT_EQ(login.body, text::JsonObject()
                            .Add("error", "login failed with status 401: " + std::string(kTooLarge))
                            .str());
  ExpectNothingLongKept(id);
}

// An accepted login needs only its status: a page past the bound, or one
// that never ends, is not read and does not fail it.
TEST_F(DeviceRepliesTest, AnAcceptedLoginSucceedsWithoutReadingItsPage) {
  FakeBoard board;
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    // The page is as endless as the rejected one; only the status differs, so a login that waited
    // for the end of the body would fail here.
    return EndlessAnswer("HTTP/1.1 200 OK\r\nSet-Cookie: sid=7\r\nConnection: close\r\n\r\n",
                         "<html>");
  });
  const std::uint64_t id = AddDevice("login-accepted", "board_1.0_mesh", board.ip());
  const test::ApiReply login =
      api_.Post(Path(id, "/login"), R"({"username":"admin","password":"right"})");
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.body, R"({"message":"Device logged in successfully"})");
  ExpectNothingLongKept(id);
}

TEST_F(DeviceRepliesTest, ASyncAgainstABoardAnswering4MiBACommandStoresNoneOfIt) {
  // 4194304 filler bytes plus the 7 of the prefix: finite, but about four times the limit.
  const std::string four_mib = "^DGMR: " + std::string(std::size_t{4} << 20, 'r');
  for (const std::string_view board_type : {"board_2.0_mesh", "board_1.0_star"}) {
    SCOPED_TRACE(board_type);
    FakeBoard board;
    board.SetDefaultReply(four_mib);
    const std::uint64_t id = AddDevice(std::string("big-") + std::string(board_type), board_type,
                                       board.ip());
    const test::ApiReply synced = api_.Post(Path(id, "/sync-config"));
    // The sync itself answers 200 even though its commands fail; the failures are reported per
    // command in the result.
    ASSERT_EQ(synced.status, 200) << synced.body.substr(0, 500);
    const text::Value json = synced.Json();
    // `result` refers into `json`, which therefore has to stay a named value for as long as it is
    // used.
    const text::Value& result = test::Member(json, "result");
    // Without this, a sync that sent no commands would also show zero successes.
    EXPECT_GT(Number(result, "total_commands"), 0);
    EXPECT_EQ(Number(result, "success_count"), 0);
    for (const auto& [name, entry] : test::Member(result, "sync_results").as_object()) {
      SCOPED_TRACE(name);
      EXPECT_THAT(test::Text(entry, "error"), HasSubstr(kTooLarge));
    }
    EXPECT_TRUE(RowsOf<model::DeviceConfig>(id).empty());
    // The failed commands are still logged, which gives the length check below rows to look at.
    EXPECT_FALSE(RowsOf<model::CommandLog>(id).empty());
    const text::Value device = api_.Get(Path(id)).Json();
    EXPECT_EQ(test::Text(test::Member(device, "device"), "config"), "");
    EXPECT_GT(board.RequestCount(), 0u);
    ExpectNothingLongKept(id);
  }
}

}  // namespace
}  // namespace velmora::device_replies_e2e
