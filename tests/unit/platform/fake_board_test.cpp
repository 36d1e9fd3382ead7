// The fake board's own behaviour, checked with the platform clients.
#include "tests/fakes/fake_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "internal/platform/http_client.h"
#include "internal/platform/tcp.h"

namespace velmora::test {
namespace {

using platform::HttpClient;
using std::chrono::milliseconds;

// The address names no port, so it reaches only boards listening on port 80, the HTTP default.
std::string Base(const FakeBoard& board) { return "http://" + board.ip(); }

// Covers three ways to send a command: as JSON, as a percent-encoded form field, and as a form
// parameter that the board turns into a command, so that FormDdtc_Param_Type=2 counts as
// AT^DDTC=2. The JSON path wraps the reply in retcode and msg; the form path returns it bare.
TEST(FakeBoardTest, ReadsTheATTextOfEachTransportAndAnswersFromTheScript) {
  FakeBoard board;
  board.SetReply("AT^DDTC?", "^DDTC: 1,1\r\nOK");
  board.SetReply("AT^DDTC=2", "OK");
  board.SetDefaultReply("ERROR");
  board.SetReplyHandler([](std::string_view at) -> std::optional<std::string> {
    if (at == "AT+HANDLED") return "from handler";
    // An empty result leaves the command to the scripted replies and, where none matches, to the
    // default. That is how the AT+X command gets "ERROR".
    return std::nullopt;
  });
  const HttpClient client({.timeout = milliseconds(2000)});
  const struct {
    std::string_view path;
    std::string body;
    std::string_view at_command;
    std::string_view reply_body;
  } kCases[] = {
      {"/atservice.fcgi", R"({"action":"sendcmd","AT":"AT^DDTC?"})", "AT^DDTC?",
       R"({"retcode":1,"msg":"^DDTC: 1,1\r\nOK"})"},
      {"/atservice.fcgi", R"({"action":"sendcmd","AT":"AT+X=\"a\\b\""})", R"(AT+X="a\b")",
       R"({"retcode":1,"msg":"ERROR"})"},
      {"/boafrm/formAtcmdProcess", "atcmd=AT%5EDDTC%3F", "AT^DDTC?", "^DDTC: 1,1\r\nOK"},
      {"/boafrm/formAtcmdProcess", "FormDdtc_Param_Type=2", "AT^DDTC=2", "OK"},
      {"/boafrm/formAtcmdProcess", "FormAtcmd_Param_Atcmd=AT%2BHANDLED", "AT+HANDLED",
       "from handler"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // Drops the requests of earlier cases, so index 0 below is the request of this one.
    board.ClearRequests();
    auto response = client.Post(Base(board) + std::string(c.path), "text/plain", c.body);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.reply_body);
    ASSERT_EQ(board.RequestCount(), 1u);
    // The board records the decoded command: %5E has become ^ and %3F has become ?.
    EXPECT_EQ(board.Requests()[0].at_command, c.at_command);
  }
}

TEST(FakeBoardTest, EchoSettingsReportsWhatTheBoardWasLastSetTo) {
  FakeBoard board;
  // The second value, 7, is there to show that a later set command replaces only the first one.
  board.SetReply("AT^DDTC?", "^DDTC: 1,7\r\nOK");
  board.EchoSettings();
  const HttpClient client({.timeout = milliseconds(2000)});
  // The command is pasted into the JSON unescaped, so the steps must not contain quotes or
  // backslashes. A failed request turns into text, which puts its cause in the mismatch message.
  const auto send = [&](std::string_view at) {
    auto response = client.Post(Base(board) + "/atservice.fcgi", "application/json",
                                R"({"action":"sendcmd","AT":")" + std::string(at) + R"("})");
    return response ? response->body : "failed: " + response.error().message;
  };
  // The steps depend on their order, because each query reports what an earlier step has set.
  // After AT^DDTC=2 the scripted "1,7" reads "2,7".
  const struct {
    std::string_view at_command;
    std::string_view reply_body;
  } kSteps[] = {
      {"AT^DCIAC?", R"({"retcode":1,"msg":"OK"})"},  // never set: the script answers
      {"AT^DCIAC=2", R"({"retcode":1,"msg":"OK"})"},
      {"AT^DCIAC?", R"({"retcode":1,"msg":"^DCIAC: 2\r\nOK"})"},
      {"AT^DDTC=2", R"({"retcode":1,"msg":"OK"})"},
      {"AT^DDTC?", R"({"retcode":1,"msg":"^DDTC: 2,7\r\nOK"})"},  // the working type stays
      {"AT^DSTC=?", R"({"retcode":1,"msg":"OK"})"},                 // a test command sets nothing
      {"AT^DSTC?", R"({"retcode":1,"msg":"OK"})"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.at_command);
    EXPECT_EQ(send(step.at_command), step.reply_body);
  }
}

TEST(FakeBoardTest, ModesChangeWhileRunning) {
  FakeBoard board;
  const HttpClient client({.timeout = milliseconds(300)});
  // The path has no route and gets a 404, but that still counts as success here: only a failed
  // exchange makes the result false.
  ASSERT_TRUE(client.Get(Base(board) + "/"));
  board.SetMode(FakeMode::kRefuse);
  auto refused = client.Get(Base(board) + "/");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("connection refused"));
  board.SetMode(FakeMode::kAnswer);
  auto answered = client.Get(Base(board) + "/");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status, 404);
  // Three requests were sent, but the refused one reached neither counter.
  EXPECT_EQ(board.RequestCount(), 2u);
  EXPECT_EQ(board.ConnectionCount(), 2u);
}

TEST(FakeBoardTest, ModeHookChoosesPerRequest) {
  FakeBoard board;
  board.SetModeHook([](const FakeRequest&, std::size_t index) {
    // The index counts requests from 0, so the first is dropped and the second answered.
    return index == 0 ? FakeMode::kCloseEarly : FakeMode::kAnswer;
  });
  const HttpClient client({.timeout = milliseconds(2000)});
  EXPECT_FALSE(client.Get(Base(board) + "/"));
  EXPECT_TRUE(client.Get(Base(board) + "/"));
}

TEST(FakeBoardTest, LoginChecksTheFormFields) {
  FakeBoard board;
  const HttpClient client({.timeout = milliseconds(2000)});
  auto unset = client.PostForm(Base(board) + "/login", {{"username", "a"}});
  ASSERT_TRUE(unset);
  // Until SetLogin is called, the login path doesn't exist.
  EXPECT_EQ(unset->status, 404);

  // The "&" and the space would break the form if either side skipped the encoding.
  board.SetLogin("admin", "p&ss word", "sid=1; Path=/");
  // The last case has the right name and password but lacks the submit field, and is refused all
  // the same.
  const struct {
    platform::FormFields form;
    int status;
  } kCases[] = {
      {{{"password", "p&ss word"}, {"submit", "Login"}, {"username", "admin"}}, 200},
      {{{"password", "wrong"}, {"submit", "Login"}, {"username", "admin"}}, 401},
      {{{"password", "p&ss word"}, {"username", "admin"}}, 401},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    auto response = client.PostForm(Base(board) + "/login", c.form);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->SetCookies().empty(), c.status != 200);
  }
}

// When too few requests arrive, the wait returns false instead of blocking on.
TEST(FakeBoardTest, WaitForRequestsGivesUpAtItsTimeOut) {
  FakeBoard board;
  EXPECT_FALSE(board.WaitForRequests(1, milliseconds(100)));
  // A failed wait leaves the board counting: a later request is seen.
  const HttpClient client({.timeout = milliseconds(2000)});
  ASSERT_TRUE(client.Post(Base(board) + "/atservice.fcgi", "application/json", "{}"));
  EXPECT_TRUE(board.WaitForRequests(1));
}

TEST(FakeBoardTest, ShutsDownPromptlyWithHangingAndOpenConnections) {
  // Both are declared outside the block so that the client ends outlive the board. Whatever closes
  // the connections at the end of the block is then the board's doing.
  std::optional<platform::TcpConnection> idle;
  std::optional<platform::TcpConnection> hung;
  const auto started = std::chrono::steady_clock::now();
  {
    FakeBoard board({}, {.port = 35677, .mode = FakeMode::kHang});
    auto first = platform::TcpConnection::Dial(board.ip(), 35677, {.timeout = milliseconds(1000)});
    auto second = platform::TcpConnection::Dial(board.ip(), 35677, {.timeout = milliseconds(1000)});
    ASSERT_TRUE(first && second);
    // Only the second connection sends a request, which the board leaves unanswered. The first
    // stays silent, so shutdown meets both kinds.
    ASSERT_TRUE(second->WriteAll("GET /getHealthInfo HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Without this wait the board could be destroyed before it has read the request, and no
    // hanging exchange would be tested.
    ASSERT_TRUE(board.WaitForRequests(1));
    EXPECT_EQ(board.Requests()[0].path, "/getHealthInfo");
    idle.emplace(std::move(*first));
    hung.emplace(std::move(*second));
  }
  // Far below the hang: the board let go of its connections instead of waiting on them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Limits the read below, so a connection left open would show as an error and not block the
  // test.
  hung->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  auto rest = hung->ReadUntilClose();
  ASSERT_TRUE(rest) << rest.error().message;  // the board closed its end
  EXPECT_EQ(*rest, "");
}

}  // namespace
}  // namespace velmora::test
