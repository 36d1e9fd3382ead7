// The adapter gateway's radio operations and read-back queries against 2.0
// star boards that hand their reply over as a JSON string (kept whole by the
// transport, quotes and escapes included) and against boards that write it
// loose: both must be read alike, command for command and reply for reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/text/format.h"
#include "tests/e2e/adapter_fixture.h"
#include "tests/fakes/fake_board.h"

namespace velmora::adapter_quoted_star_e2e {
namespace {

using adapter_fixture::Message;
using adapter_fixture::Received;
using adapter_fixture::WithoutTimestamp;
using Commands = std::vector<std::string>;

// The body expected once the timestamp is cut. It is compared as a whole string, so the order of
// members counts and an added member would fail the tests.
constexpr std::string_view kPlainSuccess = R"({"request_id":"r1","success":true})";

// One script for every board: the answers of a CA-mode star master or slave
// whose two cells run at bandwidth code 5.
void Script(test::FakeBoard& board, std::string_view role) {
  // A reply of 1 means the board is already in CA mode, so a bandwidth change has no mode command
  // to send first.
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
  // Both cells report code 5 and power 23. Code 5 reads back as "wide" and differs from the code 2
  // that "narrow" asks for, so the bandwidth operation has a change to make.
  board.SetReply("AT^DRPS?", "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK");
  board.SetReply("AT^DACS?", "^DACS: 0,0\r\nOK");
  board.SetReply("AT^DDTC?", text::Format("^DDTC: %s\r\nOK", role));
  board.SetReply("AT^DAOCNDI?", "^DAOCNDI: 0002,0002\r\nOK");
  board.SetReply("AT^DFHC?", "^DFHC: 1\r\nOK");
  board.SetReply("AT^DCIAC?", "^DCIAC: 2\r\nOK");
  board.SetReply("AT^DAPI?", "^DAPI: \"0A0B0C0D\"\r\nOK");
  // The refusal is followed by OK on purpose: the reader has to find reason 9 in the text and not
  // stop at the closing OK.
  board.SetReply("AT^DSONSBR=66,14200,15300,71,5660,6780;+CFUN=0;+CFUN=1",
                 "+CME ERROR: 9\r\nOK");
}

class AdapterQuotedStarTest : public adapter_fixture::AdapterEndToEndTest {
 protected:
  std::string Run(std::string_view operation, std::string_view node_id,
                  std::string_view parameters) const {
    // The device is named by a top-level "device_id" member, while the operation's own values go
    // into the parameters object.
    const test::ApiReply reply =
        Send(Message(operation, text::Format(R"("device_id":"%s")", node_id), parameters));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Two runs never need to agree on the time, so the timestamp is cut before replies are
    // compared.
    return WithoutTimestamp(reply.body);
  }
};

// Runs the same operations against pairs of devices that differ in name, address and reply form
// but share board type and script. A difference in the reply or in the commands sent therefore
// comes from how the reply text was read.
TEST_F(AdapterQuotedStarTest, QuotedRepliesReadAsLooseOnes) {
  struct Pair {
    std::string_view board_type;
    std::string_view role;
    // The pointers do not own the boards. The boards are declared before the pairs and live to the
    // end of the test.
    test::FakeBoard* loose;
    test::FakeBoard* quoted;
    std::string loose_node;
    std::string quoted_node;
  };
  test::FakeBoard star_loose("127.0.27.1", {.loose_json_reply = true});
  test::FakeBoard star_quoted("127.0.27.2");
  test::FakeBoard star600_loose("127.0.27.3", {.loose_json_reply = true});
  test::FakeBoard star600_quoted("127.0.27.4");
  const Pair kPairs[] = {
      {"board_2.0_star", "1", &star_loose, &star_quoted, "SL", "SQ"},
      {"board_2.0_star_2w_600", "2", &star600_loose, &star600_quoted, "S6L", "S6Q"},
  };
  for (const Pair& pair : kPairs) {
    Script(*pair.loose, pair.role);
    Script(*pair.quoted, pair.role);
    // Storing the devices as "Online" meets the status check of the set operations without adding
    // them through the gateway and waiting for the probe.
    StoreDevice(pair.loose_node, pair.board_type, pair.loose->ip(), "Online");
    StoreDevice(pair.quoted_node, pair.board_type, pair.quoted->ip(), "Online");
  }

  const struct {
    std::string_view operation;
    std::string_view parameters;
  } kOperations[] = {
      {"frequency_band", R"({"band":"600MHz"})"},
      {"set_standard_mode", "{}"},
      {"set_frequency_segment", R"({"segment":"A"})"},
      {"reset_frequency_segment", "{}"},
      {"bandwidth", R"({"bandwidth":"narrow"})"},
      {"tx_power", R"({"power":20})"},
      {"frequency_hopping", R"({"enabled":true})"},
      {"algorithm", R"({"algorithm":"AES"})"},
      {"key", R"({"key":"0A0B0C0D0E0F1011"})"},
      {"query_frequency_band", "{}"},
      {"query_bandwidth", "{}"},
      {"query_tx_power", "{}"},
      {"query_frequency_hopping", "{}"},
      {"query_algorithm", "{}"},
      {"query_key", "{}"},
  };
  for (const Pair& pair : kPairs) {
    for (const auto& op : kOperations) {
      SCOPED_TRACE(std::string(pair.board_type) + " " + std::string(op.operation));
      // Both records are emptied before each operation, so the comparison below sees the commands
      // of this operation alone.
      pair.loose->ClearRequests();
      pair.quoted->ClearRequests();
      const std::string loose = Run(op.operation, pair.loose_node, op.parameters);
      const std::string quoted = Run(op.operation, pair.quoted_node, op.parameters);
      EXPECT_EQ(quoted, loose);
      EXPECT_EQ(Received(*pair.quoted), Received(*pair.loose));
      // Two empty lists would also be equal. This makes sure the operation really reached the
      // board.
      EXPECT_FALSE(Received(*pair.quoted).empty());
    }
  }

  // What the quoted replies say, read right.
  star_quoted.ClearRequests();
  EXPECT_EQ(Run("bandwidth", "SQ", R"({"bandwidth":"narrow"})"), kPlainSuccess);
  const Commands bandwidth_sent = Received(star_quoted);
  // front() on an empty vector is undefined, so the test has to stop here if nothing was sent.
  ASSERT_FALSE(bandwidth_sent.empty());
  EXPECT_EQ(bandwidth_sent.front(), "AT^DSONSCAP?");
  for (const std::string& command : bandwidth_sent) {
    EXPECT_NE(command, "AT^DSONSCAP=1");  // already in CA mode
  }
  EXPECT_EQ(Run("set_standard_mode", "SQ", "{}"), kPlainSuccess);
  // The scripted reply ends in OK, yet the answer must be a failure with reason 9 taken from
  // inside the quoted text.
  EXPECT_EQ(Run("reset_frequency_segment", "SQ", "{}"),
            R"({"request_id":"r1","success":false,"data":{"reason":"9"}})");
  // The expected values follow from Script: code 5 is "wide", power 23 gains its unit, and
  // 0002,0002 is 600MHz on both star types.
  const struct {
    std::string_view operation;
    std::string_view node;
    std::string_view data;
  } kQueries[] = {
      {"query_bandwidth", "SQ", R"({"bandwidth":"wide"})"},
      {"query_tx_power", "SQ", R"({"tx_power":"23dBm"})"},
      {"query_frequency_band", "SQ", R"({"frequency_band":"600MHz"})"},
      {"query_frequency_band", "S6Q", R"({"frequency_band":"600MHz"})"},
  };
  for (const auto& q : kQueries) {
    SCOPED_TRACE(std::string(q.operation) + " " + std::string(q.node));
    EXPECT_EQ(Run(q.operation, q.node, "{}"),
              text::Format(R"({"request_id":"r1","success":true,"data":%s})", q.data));
  }
  // A slave 600 board takes one power command with the value less 17.
  star600_quoted.ClearRequests();
  // The script gave this board role 2, the slave. 30 less 17 is 13, sent once for each of the two
  // fields after the role query.
  EXPECT_EQ(Run("tx_power", "S6Q", R"({"power":30})"), kPlainSuccess);
  EXPECT_EQ(Received(star600_quoted),
            (Commands{"AT^DDTC?", R"(AT^DSSMTP="13","13";+CFUN=0;+CFUN=1)"}));
}

}  // namespace
}  // namespace velmora::adapter_quoted_star_e2e
