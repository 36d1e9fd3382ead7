/*
 * Checks how an AT command is sent to a board over HTTP, partly through the helper functions and
 * partly end to end against a FakeBoard. The board type picks one of three transports: a
 * hand-written form post over raw TCP, a JSON post whose reply is unpacked, or a standard form
 * post that is repeated over raw TCP when the response header can't be read. The end-to-end tests
 * set up the board's replies, routes or mode first, send through SendHTTPRequestToDevice, then
 * compare the returned text or error and, in several tests, the requests the board recorded. Where
 * recorded requests are checked in a loop over one board, they are cleared before each send so
 * that counts and indexes refer to a single command.
 */
#include "internal/service/devicecomm/at_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <chrono>
#include <string>

#include "internal/service/devicecomm/board_type.h"
#include "tests/fakes/fake_board.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;
using test::FakeBoard;
using test::FakeMode;
using test::FakeReply;
using test::FakeRequest;
using ::testing::HasSubstr;
using ::testing::Not;

// The default of three seconds leaves room for a board that answers; tests that must run into the
// timeout pass 300 ms so that they end quickly.
ATCommandRequest Command(std::string text, milliseconds timeout = milliseconds(3000)) {
  return {.command = std::move(text), .timeout = timeout};
}

// Builds the exact bytes expected from the raw exchange, so header order, spelling and line ends
// all count in a comparison. Content-Length is taken from the body as given, which must already be
// encoded: "FormDdtc_Param_Type=2" gives 21. "Connection: close" matters because the raw exchange
// reads the body until the peer closes.
std::string RawFormRequest(const std::string& ip, std::string_view body) {
  return "POST /boafrm/formAtcmdProcess HTTP/1.1\r\nHost: " + ip +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(ATTransportTest, BoardTypeChoosesTheTransport) {
  // Case counts in part: "1.0_Star" is still a star board, but "board_2.0_STAR" falls through to
  // the standard form, as do an empty type and one with no known version. A bare "1.0" counts as
  // star, and a suffix such as "_2w_600" does not change the choice.
  const struct {
    std::string_view board_type;
    ATTransportKind kind;
  } kCases[] = {
      {"board_1.0_star", ATTransportKind::k1_0StarForm},
      {"1.0_Star", ATTransportKind::k1_0StarForm},
      {"1.0", ATTransportKind::k1_0StarForm},
      {"board_1.0_mesh", ATTransportKind::kStandardForm},
      {"board_2.0_mesh", ATTransportKind::k2_0Json},
      {"2.0_mesh", ATTransportKind::k2_0Json},
      {"board_2.0_star", ATTransportKind::k2_0Json},
      {"board_2.0_star_2w_600", ATTransportKind::k2_0Json},
      {"board_2.0_STAR", ATTransportKind::kStandardForm},
      {"board_fpga", ATTransportKind::kStandardForm},
      {"", ATTransportKind::kStandardForm},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    EXPECT_EQ(ChooseATTransport(c.board_type), c.kind);
  }
}

TEST(ATTransportTest, OnlyPlainDottedQuadAddressesAreAccepted) {
  // Both ends of the octet range are valid, and an accepted address comes back unchanged.
  for (const std::string_view ip : {"127.0.0.2", "0.0.0.0", "255.255.255.255", "10.20.30.4"}) {
    SCOPED_TRACE(ip);
    auto checked = CheckDeviceIP(ip);
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, ip);
  }
  // The address is written into the URL and the Host line, so a port, a path or a line break in it
  // would change the request itself. The list also holds spellings that a lenient number parser
  // might take, such as "02", "1e2" and "+1", and an empty octet in "1..0.1".
  for (const std::string_view ip :
       {"", "localhost", "127.0.0.256", "127.0.0", "127.0.0.2.", "127.0.0.02", " 127.0.0.2",
        "127.0.0.2:80", "127.0.0.2/x", "127.0.0.2\r\nX: y", "::1", "[::1]", "1e2.0.0.1",
        "+1.0.0.1", "1..0.1"}) {
    SCOPED_TRACE(ip);
    auto checked = CheckDeviceIP(ip);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().message, HasSubstr("invalid device IP address"));
    EXPECT_EQ(checked.error().code, ErrorCode::kInvalid);
  }
}

TEST(ATTransportTest, StarFormFieldFollowsThePrefixTable) {
  // A command found in the table with "=" sends just its value, in a field of its own. A query, an
  // unlisted command or a lower-case one goes whole into FormAtcmd_Param_Atcmd, quotes included.
  // Quotes are dropped from most listed values, so 1,2,"x" becomes 1,2,x, but AT^DSTC keeps them.
  // AT^DSSMTP also trims blanks and keeps just the first two parts: "23, 20, 5" becomes 23,20.
  const struct {
    std::string_view command;
    std::string_view name;
    std::string_view value;
  } kCases[] = {
      {"AT^DDTC=2", "FormDdtc_Param_Type", "2"},
      {"AT^DDTC?", "FormAtcmd_Param_Atcmd", "AT^DDTC?"},
      {"AT^DCIAC=1", "FormDciac_Param_Algorithm", "1"},
      {"AT^DACS=0", "FormDacs_Param_State", "0"},
      {"AT^DRPC=1,2,\"x\"", "FormDrpc_Param_Config", "1,2,x"},
      {"AT^DRPS=\"a\",\"b\"", "FormDrps_Param_Config", "a,b"},
      {"AT^DSSMTP=\"23, 20, 5\"", "FormDssmtp_Param_Power", "23,20"},
      {"AT^DSSMTP=\" 23 \"", "FormDssmtp_Param_Power", "23"},
      {"AT^DRPR=2", "FormDrpr_Param_Report", "2"},
      {"AT^DAPR=1", "FormDapr_Param_Report", "1"},
      {"AT^DSTC=\"q\"", "FormDstc_Param_Config", "\"q\""},
      {"AT^DFHC=1", "FormDfhc_Param_Control", "1"},
      {"AT^DAOCNDI=0002", "FormDaocndi_Param_Band", "0002"},
      {"AT^DUBR=5", "FormDubr_Param_Rate", "5"},
      {"AT^ELFUN=1", "FormElfun_Param_Mode", "1"},
      {"AT^APLFUN=1", "FormAplfun_Param_Mode", "1"},
      {"AT^POWERCTL=1", "FormPowerctl_Param_Value", "1"},
      {"AT^RCVR=\"1\"", "FormRcvr_Param_Config", "1"},
      {"AT^DAMR=\"1\"", "FormDamr_Param_Config", "1"},
      {"AT^DSONMCS=1", "FormDsonmcs_Param_Config", "1"},
      {"AT^DLF=1", "FormDlf_Param_Config", "1"},
      {"AT^DHCPSET=1", "FormDhcpset_Param_Mode", "1"},
      {"AT^DHDRSET=\"1-2\"", "FormDhdrset_Param_Range", "1-2"},
      {"AT^RNDISCTL=1", "FormRndisctl_Param_Operation", "1"},
      {"AT^MACCFG=\"aa\"", "FormMaccfg_Param_Config", "aa"},
      {"AT^UARTSEND=\"hi\"", "FormUartsend_Param_Data", "hi"},
      {"AT+CFUN=0", "FormAtcmd_Param_Atcmd", "AT+CFUN=0"},
      {"AT^DAPI=\"k\"", "FormAtcmd_Param_Atcmd", "AT^DAPI=\"k\""},
      {"at^ddtc=2", "FormAtcmd_Param_Atcmd", "at^ddtc=2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const ATFormField field = StarFormField(c.command);
    EXPECT_EQ(field.name, c.name);
    EXPECT_EQ(field.value, c.value);
  }
}

TEST(ATTransportTest, FormRepliesAreNormalised) {
  // Both texts are longer than the limits they test: 700 characters against a cut at 500 for an
  // unrecognised reply, and 306 against a cut at 200 for a failure.
  const std::string long_reply(700, 'x');
  const std::string error_reply = "ERROR " + std::string(300, 'e');
  // An answer line is looked for first and returns the reply untouched. Some queries then get a
  // made-up answer: a bare OK to AT^DDTC? becomes "^DDTC: 1,1", and "+CME ERROR: 100" to AT^DCIAC?
  // becomes "^DCIAC: 0", though a plain ERROR to the same query is still a failure. What remains
  // is worded as success, failure or, when it is neither, as "Response: " and the text.
  const struct {
    std::string_view command;
    std::string_view reply;
    std::string result;
  } kCases[] = {
      {"AT^DDTC?", "^DDTC: 2,1\r\nOK", "^DDTC: 2,1\r\nOK"},
      // A "+NAME:" line is an answer, kept like a "^NAME:" one.
      {"AT+CFUN?", "+CFUN: 1\r\nOK", "+CFUN: 1\r\nOK"},
      {"AT+CFUN?", "+CFUN: 0", "+CFUN: 0"},
      {"AT+X?", "\r\n+X1:\r\nOK", "\r\n+X1:\r\nOK"},
      {"AT^DDTC?", "+DDTC: 3,1\r\nOK", "+DDTC: 3,1\r\nOK"},
      // Not such a line: blank or nothing before the colon, or "+" not first.
      {"AT^DCIAC?", "+CME ERROR: 100", "^DCIAC: 0\r\nOK"},
      {"AT+X", "+CME ERROR: 3", "device command failed: +CME ERROR: 3"},
      {"AT+X", "+: 1\r\nOK", "OK: AT+X executed successfully"},
      {"AT+X", " +CFUN: 1\r\nOK", "OK: AT+X executed successfully"},
      {"AT+X", "+CFUN 1", "Response: +CFUN 1"},
      {"AT^DDTC?", "OK", "^DDTC: 1,1\r\nOK"},
      {"AT^DAPI?", "OK", "^DAPI: \"\"\r\nOK"},
      {"AT^DCIAC?", "ERROR", "device command failed: ERROR"},
      {"AT^DDTC=2", "OK", "OK: AT^DDTC=2 executed successfully"},
      {"AT+X", "SUCCESS", "OK: AT+X executed successfully"},
      {"AT+X", "FAIL", "device command failed: FAIL"},
      {"AT+X", error_reply, "device command failed: " + error_reply.substr(0, 200)},
      {"AT+X", long_reply, "Response: " + long_reply.substr(0, 500)},
      {"AT+X", "", "Response: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " / " + std::string(c.reply.substr(0, 20)));
    // The result is plain text even for a failure, so callers can tell a refused command only by
    // the wording.
    EXPECT_EQ(ParseATResponse(c.command, c.reply), c.result);
  }
}

// Every transport that normalises gives the same replies: the standard form
// post, its raw TCP retry and the 1.0-star form transport.
TEST(ATTransportTest, FormTransportsKeepPlusNameLinesAndNormaliseTheRest) {
  const struct {
    std::string_view name;
    std::string_view board_type;
    FakeMode mode;
    // The retry case counts two because the standard post reaches the board before the raw
    // exchange repeats it.
    std::size_t requests;  // per command
  } kTransports[] = {
      {"standard form", "board_1.0_mesh", FakeMode::kAnswer, 1},
      {"raw TCP retry", "board_1.0_mesh", FakeMode::kMalformedHeader, 2},
      {"1.0-star form", "board_1.0_star", FakeMode::kAnswer, 1},
  };
  const struct {
    std::string command;
    std::string answer;
    std::string reply;
  } kReplies[] = {
      {"AT+CFUN?", "+CFUN: 1\r\nOK", "+CFUN: 1\r\nOK"},
      {"AT+CFUN?", "+CFUN: 0", "+CFUN: 0"},
      {"AT^DCIAC?", "+CME ERROR: 100", "^DCIAC: 0\r\nOK"},
      {"AT+CFUN=1", "OK", "OK: AT+CFUN=1 executed successfully"},
      {"AT+CFUN=1", "ERROR", "device command failed: ERROR"},
  };
  for (const auto& transport : kTransports) {
    // The mode is given at construction, so each transport gets its own board. With
    // kMalformedHeader the retry meets the same bad header and still succeeds, since the raw
    // exchange does not interpret header lines.
    FakeBoard board({}, {.mode = transport.mode});
    for (const auto& c : kReplies) {
      SCOPED_TRACE(std::string(transport.name) + ": " + c.command + " / " + c.answer);
      board.ClearRequests();
      // The same command appears twice with different answers, so the later SetReply has to
      // replace the earlier one, and it must come before the send.
      board.SetReply(c.command, c.answer);
      auto reply = SendHTTPRequestToDevice(board.ip(), transport.board_type, Command(c.command));
      // A device that answers ERROR still gives a successful result here; the failure is in the
      // text.
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(*reply, c.reply);
      EXPECT_EQ(board.RequestCount(), transport.requests);
    }
  }
}

TEST(ATTransportTest, ATServiceBodiesYieldMsgOrRetcodeError) {
  // The \r\n in this raw string is four characters, a JSON escape and not a line break. For a mesh
  // board it is decoded; for a star board the value comes back as it stands in the body, with
  // quotes and escapes.
  const std::string body = R"({"retcode":1,"msg":"^DDTC: 1,1\r\nOK"})";
  // A missing retcode counts as 0 and fails, while a missing msg gives an empty reply. The reading
  // is looser than strict JSON: 007 is read as 7, an unquoted msg runs to the next comma and is
  // trimmed, and a body that is itself one quoted JSON string is unwrapped first.
  const struct {
    std::string_view board_type;
    std::string body;
    bool ok;
    std::string result;
  } kCases[] = {
      {"board_2.0_mesh", body, true, "^DDTC: 1,1\r\nOK"},
      {"board_2.0_star", body, true, R"("^DDTC: 1,1\r\nOK")"},
      {"board_2.0_mesh", R"({"msg":"OK"})", false, "device returned error retcode: 0"},
      {"board_2.0_mesh", R"({"retcode":0,"msg":"OK"})", false, "device returned error retcode: 0"},
      {"board_2.0_mesh", R"({"retcode": 007,"msg":"OK"})", false, "device returned error retcode: 7"},
      {"board_2.0_mesh", R"({"retcode":1})", true, ""},
      {"board_2.0_mesh", R"( "{\"retcode\":1,\"msg\":\"OK\"}" )", true, "OK"},
      {"board_2.0_mesh", R"({"retcode":1,"msg":"say \"hi\" \\ now"})", true, R"(say "hi" \ now)"},
      {"board_2.0_mesh", R"({"retcode":1,"msg": ^DDTC: 1\r\nOK ,"x":1})", true, "^DDTC: 1\r\nOK"},
      {"board_2.0_star", R"({"msg": plain text , "retcode":1})", true, "plain text"},
      {"board_2.0_star_2w_600", R"({"retcode":1,"msg":"a\nb"})", true, R"("a\nb")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + c.body);
    auto reply = ParseATServiceReply(c.board_type, c.body);
    ASSERT_EQ(reply.has_value(), c.ok);
    // One column serves both outcomes: the reply on success, the error message otherwise.
    EXPECT_EQ(reply ? *reply : reply.error().message, c.result);
  }
}

TEST(ATTransportTest, JsonTransportPostsTheCommandToTheATService) {
  FakeBoard board;
  board.SetReply("AT^DSSMTP=\"23,20\"", "^DSSMTP: 23,20\r\nOK");
  for (const std::string_view board_type : {"board_2.0_mesh", "board_2.0_star_2w_600"}) {
    SCOPED_TRACE(board_type);
    board.ClearRequests();
    auto reply = SendHTTPRequestToDevice(board.ip(), board_type, Command("AT^DSSMTP=\"23,20\""));
    ASSERT_TRUE(reply) << reply.error().message;
    // Using at(0) throws when nothing was recorded, where an index would read past the end.
    const FakeRequest request = board.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/atservice.fcgi");
    EXPECT_EQ(request.Header("Host"), board.ip());
    EXPECT_EQ(request.Header("Content-Type"), "text/plain");
    // The quotes inside the command must be escaped, or they would end the JSON string early. The
    // body is JSON although the content type says text/plain.
    EXPECT_EQ(request.body, R"({"action":"sendcmd","AT":"AT^DSSMTP=\"23,20\""})");
    // The board sends the same reply to both types. The star type hands it on still quoted and
    // escaped, which is the form UnwrapQuotedReply takes apart.
    EXPECT_EQ(*reply, Contains2_0AndMeshAnyCase(board_type) ? "^DSSMTP: 23,20\r\nOK"
                                            : R"("^DSSMTP: 23,20\r\nOK")");
  }
}

TEST(ATTransportTest, StarTransportWritesTheHandWrittenRequest) {
  FakeBoard board;
  board.SetReply("AT^DDTC=2", "OK");
  // The route supplies the whole response as raw bytes, so it can hold a status line and a header
  // that an ordinary HTTP client would reject or report as an error.
  board.AddRoute("POST", "/boafrm/formAtcmdProcess", [](const FakeRequest& request) {
    // Status and header lines are not interpreted; the body is what counts.
    const std::string nul(1, '\0');
    // NUL bytes, blanks and line ends around the body are trimmed, while the line break inside it
    // stays. The NUL string is built from a count because a "\0" literal would convert to an empty
    // string.
    const std::string body =
        request.at_command == "AT^DDTC?" ? nul + "^DDTC: 3,1\r\nOK\r\n " + nul : "OK\r\n";
    return FakeReply{.raw = "HTTP/1.1 500 Whatever\r\nno colon here\r\n\r\n" + body};
  });
  // The set command uses its own field with the bare value. The query goes whole into the general
  // field, percent-encoded: ^ becomes %5E and ? becomes %3F.
  const struct {
    std::string command;
    std::string body;
    std::string reply;
  } kCases[] = {
      {"AT^DDTC=2", "FormDdtc_Param_Type=2", "OK: AT^DDTC=2 executed successfully"},
      {"AT^DDTC?", "FormAtcmd_Param_Atcmd=AT%5EDDTC%3F", "^DDTC: 3,1\r\nOK"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    board.ClearRequests();
    auto reply = SendHTTPRequestToDevice(board.ip(), "board_1.0_star", Command(c.command));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, c.reply);
    ASSERT_EQ(board.RequestCount(), 1u);
    // Comparing the raw bytes also pins down the header order and the length, which a check of
    // single fields would miss.
    EXPECT_EQ(board.Requests()[0].raw, RawFormRequest(board.ip(), c.body));
  }
}

TEST(ATTransportTest, StandardTransportPostsTheAtcmdField) {
  FakeBoard board;
  board.SetReply("AT^DRPR=2", "^DRPR: 1,2,3\r\nOK");
  board.SetReply("AT+CFUN=0", "ERROR");
  // In this encoding a blank becomes "+", so a real plus sign has to go out as %2B or the board
  // would read AT+X as "AT X". The last command has no reply set; the board answers it with OK by
  // default.
  const struct {
    std::string_view board_type;
    std::string command;
    std::string body;
    std::string reply;
  } kCases[] = {
      {"board_1.0_mesh", "AT^DRPR=2", "atcmd=AT%5EDRPR%3D2", "^DRPR: 1,2,3\r\nOK"},
      {"board_fpga", "AT+CFUN=0", "atcmd=AT%2BCFUN%3D0", "device command failed: ERROR"},
      {"", "AT+X=\"a b\"", "atcmd=AT%2BX%3D%22a+b%22", "OK: AT+X=\"a b\" executed successfully"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    board.ClearRequests();
    auto reply = SendHTTPRequestToDevice(board.ip(), c.board_type, Command(c.command));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, c.reply);
    // This has to be an ASSERT, since the next statement indexes the first request.
    ASSERT_EQ(board.RequestCount(), 1u);
    const FakeRequest request = board.Requests()[0];
    EXPECT_EQ(request.target, "/boafrm/formAtcmdProcess");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, c.body);
  }
}

TEST(ATTransportTest, StandardTransportReportsOtherStatuses) {
  // Both cases give the same status and the same form of message, with the body appended whole.
  // Only the code differs, so callers can tell a command the board failed to run from other server
  // errors without comparing text.
  const struct {
    std::string body;
    ErrorCode code;  // the board's own failure text is told apart by its code
  } kCases[] = {
      {"busy", ErrorCode::kOther},
      {"Error: AT command execution failed", ErrorCode::kCommandFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // A fresh board for each case gives it its own route and a request count that starts at zero.
    FakeBoard board;
    board.AddRoute("POST", "/boafrm/formAtcmdProcess", 500, c.body);
    auto reply = SendHTTPRequestToDevice(board.ip(), "board_1.0_mesh", Command("AT^DRPR=2"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "device returned HTTP 500: " + c.body);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_EQ(board.RequestCount(), 1u);  // no retry
  }
}

TEST(ATTransportTest, UnreadableHeaderIsRetriedOnceOverRawTCP) {
  // The mode applies to both requests. The standard post fails on the header, and the raw exchange
  // then gets through because it looks only at the body.
  FakeBoard board({}, {.mode = FakeMode::kMalformedHeader});
  board.SetReply("AT^DRPR=2", "^DRPR: 9\r\nOK");
  auto reply = SendHTTPRequestToDevice(board.ip(), "board_1.0_mesh", Command("AT^DRPR=2"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "^DRPR: 9\r\nOK");
  const auto requests = board.Requests();
  // The command reaches the board twice, so a command with side effects may be carried out twice.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "atcmd=AT%5EDRPR%3D2");
  // The retry keeps the "atcmd" field of the standard form; it does not switch to the field names
  // of the star form.
  EXPECT_EQ(requests[1].raw, RawFormRequest(board.ip(), "atcmd=AT%5EDRPR%3D2"));
}

TEST(ATTransportTest, FailedRetryJoinsBothErrors) {
  FakeBoard board;
  // The hook chooses a mode by request index: the first request gets the bad header that triggers
  // the retry, and later ones are closed before a header arrives.
  board.SetModeHook([](const FakeRequest&, std::size_t index) {
    return index == 0 ? FakeMode::kMalformedHeader : FakeMode::kCloseEarly;
  });
  auto reply = SendHTTPRequestToDevice(board.ip(), "board_fpga", Command("AT+X"));
  ASSERT_FALSE(reply);
  // The joined message names both attempts in the order they were made, while the code can hold
  // just one of them.
  EXPECT_EQ(reply.error().message,
            "standard: POST http://" + board.ip() +
                "/boafrm/formAtcmdProcess: malformed MIME header line: header without colon; "
                "raw tcp: failed to read header: connection closed by peer");
  EXPECT_EQ(reply.error().code, ErrorCode::kClosed);  // the retry's
  EXPECT_EQ(board.RequestCount(), 2u);
}

TEST(ATTransportTest, RefusedAndHangingDevicesNameTheCause) {
  FakeBoard refusing({}, {.mode = FakeMode::kRefuse});
  FakeBoard hanging({}, {.mode = FakeMode::kHang});
  // The table holds references to the two boards, so they must be declared before it and outlive
  // it.
  const struct {
    std::string_view board_type;
    const FakeBoard& board;
    std::string error;  // with IP for the board's address
    ErrorCode code;
  } kCases[] = {
      {"board_1.0_star", refusing,
       "failed to send AT command via raw TCP: failed to connect to IP:80: connection refused",
       ErrorCode::kRefused},
      {"board_2.0_mesh", refusing, "POST http://IP/atservice.fcgi: connection refused",
       ErrorCode::kRefused},
      {"board_1.0_mesh", refusing, "POST http://IP/boafrm/formAtcmdProcess: connection refused",
       ErrorCode::kRefused},
      {"board_1.0_star", hanging,
       "failed to send AT command via raw TCP: failed to read header: read timeout",
       ErrorCode::kTimeout},
      {"board_2.0_star", hanging, "POST http://IP/atservice.fcgi: timeout after 300 ms",
       ErrorCode::kTimeout},
      {"board_1.0_mesh", hanging, "POST http://IP/boafrm/formAtcmdProcess: timeout after 300 ms",
       ErrorCode::kTimeout},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + c.error);
    // The 300 ms limit bounds the wait for the hanging board and also appears in the expected text
    // of the JSON and standard transports. The raw exchange names the step that timed out instead.
    auto reply = SendHTTPRequestToDevice(c.board.ip(), c.board_type, Command("AT+X", milliseconds(300)));
    ASSERT_FALSE(reply);
    std::string expected = c.error;
    // Only the first "IP" is replaced, which is enough because each text holds it at most once.
    // The raw timeout message has no address, so it is left as it is.
    if (const auto at = expected.find("IP"); at != std::string::npos) expected.replace(at, 2, c.board.ip());
    EXPECT_EQ(reply.error().message, expected);
    EXPECT_EQ(reply.error().code, c.code);
  }
}

TEST(ATTransportTest, RawExchangeFailsWhenTheDeviceKeepsTheConnectionOpen) {
  // The raw exchange takes the close of the connection as the end of the body, so a board that
  // stays connected runs it into the timeout. The error names the body and not the header, which
  // shows that the header had been read by then.
  FakeBoard board({}, {.mode = FakeMode::kKeepOpen});
  auto reply = SendHTTPRequestToDevice(board.ip(), "board_1.0_star", Command("AT^DDTC=2", milliseconds(300)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "failed to send AT command via raw TCP: failed to read response body: read timeout");
}

TEST(ATTransportTest, InvalidAddressIsRefusedBeforeAnySocket) {
  FakeBoard board;
  // Most of these are built from the board's own address, so a check that ignored the extra
  // characters would reach the board and show up in the connection count.
  for (const std::string& ip : {board.ip() + ":80", board.ip() + "/x", board.ip() + "\r\nX: y",
                                " " + board.ip(), board.ip() + ".", std::string("localhost")}) {
    for (const std::string_view board_type : {"board_1.0_star", "board_2.0_mesh", "board_1.0_mesh"}) {
      SCOPED_TRACE(ip + " " + std::string(board_type));
      auto reply = SendHTTPRequestToDevice(ip, board_type, Command("AT+X"));
      ASSERT_FALSE(reply);
      EXPECT_THAT(reply.error().message, HasSubstr("invalid device IP address"));
    }
  }
  // Calling the raw exchange directly shows that it checks the address itself and does not depend
  // on its caller having done so.
  auto raw = SendATCommandRawTCP(board.ip() + "\r\n", 80, "/", "a=b", milliseconds(300));
  ASSERT_FALSE(raw);
  EXPECT_THAT(raw.error().message, HasSubstr("invalid device IP address"));
  // Connections are counted, not requests, so a socket that was opened and closed without sending
  // anything would be noticed too.
  EXPECT_EQ(board.ConnectionCount(), 0u);
}

TEST(ATTransportTest, RawExchangeLogMasksTheKey) {
  FakeBoard board;
  // The key is letters and digits only, so percent-encoding leaves it unchanged and the search of
  // the log below would also find it inside an encoded body.
  board.SetReply("AT^DAPI=\"0123secret\"", "OK");
  board.SetReply("AT^DAPI?", "^DAPI: \"0123secret\"\r\nOK");
  ::testing::internal::CaptureStderr();
  auto set = SendHTTPRequestToDevice(board.ip(), "board_1.0_star", Command("AT^DAPI=\"0123secret\""));
  auto query = SendHTTPRequestToDevice(board.ip(), "board_1.0_star", Command("AT^DAPI?"));
  // The capture is ended before the first ASSERT, because a failing ASSERT leaves the test at once
  // and stderr would stay redirected.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_TRUE(query) << query.error().message;
  EXPECT_EQ(*query, "^DAPI: \"0123secret\"\r\nOK");  // the caller gets the reply whole
  EXPECT_THAT(log, Not(HasSubstr("0123secret")));
  // A command that carries the key has its whole body masked, as the request is in its own log
  // line.
  EXPECT_THAT(log, HasSubstr("sendATCommandRawTCP: Connecting to " + board.ip() +
                             ":80, path: /boafrm/formAtcmdProcess, body: ***masked***"));
  EXPECT_THAT(log, HasSubstr("sendATCommandRawTCP: Sending request: ***masked***"));
  // In a reply just the value is masked; the name before it stays readable.
  EXPECT_THAT(log, HasSubstr("sendATCommandRawTCP: Response received: ^DAPI: ***masked***"));
  EXPECT_THAT(log, HasSubstr("body: FormAtcmd_Param_Atcmd=AT%5EDAPI%3F"));  // no key: shown
  // Masking applies to the log alone: the board still receives the command with the real key,
  // whole and with its quotes, because AT^DAPI has no field of its own.
  EXPECT_EQ(board.Requests().at(0).FormValue("FormAtcmd_Param_Atcmd"), "AT^DAPI=\"0123secret\"");
}

}  // namespace
}  // namespace velmora::service
