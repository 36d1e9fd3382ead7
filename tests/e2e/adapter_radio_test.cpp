// The radio settings and read-back queries of the adapter gateway against the
// running server, with fake boards of each family on their own loopback
// addresses: what each board receives, in order, and what the caller is told.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/e2e/adapter_fixture.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::adapter_radio_e2e {
namespace {

using adapter_fixture::kKey;
using adapter_fixture::Member;
using adapter_fixture::Message;
using adapter_fixture::Received;
using adapter_fixture::Text;
using adapter_fixture::WithoutTimestamp;
using Commands = std::vector<std::string>;

constexpr std::string_view kPlainSuccess = R"({"request_id":"r1","success":true})";

// The answer when the device itself refused: "success" is false and the reason sits under "data".
// The reason is put in as it stands, so it must not hold characters that JSON would escape.
std::string ATError(std::string_view reason) {
  return text::Format(R"({"request_id":"r1","success":false,"data":{"reason":"%s"}})", reason);
}

// The answer when the gateway refuses by itself. It has an "error" member and no "success", which
// sets it apart from a refusal by the device.
std::string Refusal(std::string_view error) {
  return text::Format(R"({"request_id":"r1","error":"%s"})", error);
}

// 2.0 star boards answer "msg" unquoted, with real line breaks and quotes.
test::FakeBoardOptions StarBoard() { return {.loose_json_reply = true}; }

// What AddOnline needs to register one device through the gateway. The name and status are not
// given here, unlike with StoreDevice.
struct NewDevice {
  std::string node_id;
  std::string board_type;
  std::string ip;
};

class AdapterRadioTest : public adapter_fixture::AdapterEndToEndTest {
 protected:
  // Adds the devices through the gateway and waits until their status probe
  // has found them online.
  void AddOnline(const std::vector<NewDevice>& devices) {
    // The devices are added in one pass and awaited in a second, so their probes can run while the
    // others are being added and the waits do not simply add up.
    for (const auto& device : devices) {
      const text::Value added = Reply(Message(
          "add_device",
          text::Format(R"("ip_address":"%s","board_type":"%s")", device.ip, device.board_type),
          text::Format(R"({"node_id":"%s"})", device.node_id)));
      // ASSERT macros need a function that returns void, so this helper has to stay void.
      ASSERT_TRUE(Member(added, "success").as_bool()) << text::ToJson(added);
    }
    for (const auto& device : devices) {
      // The stored text must be exactly "Online". The lambda sees a fresh read of the device at
      // each look, for up to the default eight seconds.
      ASSERT_TRUE(WaitForDevice(device.node_id,
                                [](const model::Device& d) { return d.status == "Online"; }))
          << device.node_id << server_.Stderr();
    }
  }

  // The whole reply without its timestamp.
  std::string Run(std::string_view operation, std::string_view node_id,
                  std::string_view parameters = "{}") const {
    const test::ApiReply reply =
        Send(Message(operation, text::Format(R"("device_id":"%s")", node_id), parameters));
    // Refusals also come with status 200. Success and failure are told apart by the body alone.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return WithoutTimestamp(reply.body);
  }
};

// Checks that the status is tested before the parameters. The operations run first with an empty
// parameters object on devices that are not online, then on one that is, where the same empty
// object gets an answer of its own.
TEST_F(AdapterRadioTest, SetOperationsServeOnlyOnlineDevices) {
  test::FakeBoard board("127.0.20.1");
  // The four devices share one address, so a single board records whatever any of them is sent.
  // They differ in name and stored status. "ONLINE" counts as offline, so the check is not a plain
  // case-blind comparison.
  StoreDevice("Off", "board_2.0_mesh", "127.0.20.1", "Offline");
  StoreDevice("Caps", "board_2.0_mesh", "127.0.20.1", "ONLINE");
  StoreDevice("Flight", "board_2.0_mesh", "127.0.20.1", "flight_mode");
  StoreDevice("Low", "board_2.0_mesh", "127.0.20.1", "online");
  const std::string_view kSetOperations[] = {
      "frequency_band", "set_standard_mode", "set_frequency_segment", "reset_frequency_segment",
      "bandwidth",      "tx_power",          "frequency_hopping",     "algorithm",
      "key"};
  for (const std::string_view operation : kSetOperations) {
    for (const std::string_view node : {"Off", "Caps", "Flight"}) {
      SCOPED_TRACE(std::string(operation) + " " + std::string(node));
      // With empty parameters most of these operations have their own refusal, as the table below
      // shows. Getting the offline text instead proves that the status check comes first.
      EXPECT_EQ(Run(operation, node), Refusal("Device is offline"));
    }
  }
  EXPECT_TRUE(Received(board).empty());

  // "online" passes the check: each operation goes on to its parameters.
  const struct {
    std::string_view operation;
    std::string reply;
  } kServed[] = {
      {"frequency_band", Refusal("频段参数无效")},
      {"set_frequency_segment", Refusal("频段参数无效，请提供segment参数（A/B/C/D）")},
      {"reset_frequency_segment", std::string(kPlainSuccess)},
      {"bandwidth", Refusal("频宽参数无效")},
      {"tx_power", Refusal("发射功率参数无效")},
      {"frequency_hopping", Refusal("跳频参数无效")},
      {"algorithm", Refusal("算法参数无效")},
      {"key", Refusal("密钥参数无效")},
  };
  for (const auto& c : kServed) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(Run(c.operation, "Low"), c.reply);
  }
  // Eight operations ran but one command arrived: the seven refused for their parameters sent
  // nothing.
  EXPECT_EQ(Received(board),
            Commands{"AT^DSONSBR=66,14200,15300,71,5660,6780;+CFUN=0;+CFUN=1"});
  // set_standard_mode asks the device before it reads its parameters.
  board.SetReply("AT^DRPS?", "OK");
  EXPECT_EQ(Run("set_standard_mode", "Low"), Refusal("无法获取单通道设备当前参数，查询响应: OK"));
}

// Entering flight mode must change the stored status, since the later setting is refused from that
// status without asking the board.
TEST_F(AdapterRadioTest, FlightModeLeavesTheDeviceOfflineForSettings) {
  test::FakeBoard board("127.0.20.2");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.2"}});
  const text::Value entered = Reply(Message("flight_mode", R"("device_id":"M")", R"({"enabled":true})"));
  ASSERT_TRUE(Member(entered, "success").as_bool()) << text::ToJson(entered);
  // Drops what the probe and the flight mode switch sent, so the empty list below speaks for the
  // bandwidth call alone.
  board.ClearRequests();
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"10M"})"), Refusal("Device is offline"));
  EXPECT_TRUE(Received(board).empty());
}

TEST_F(AdapterRadioTest, FrequencyBandSendsTheBoardsCommand) {
  test::FakeBoard mesh("127.0.20.11");
  test::FakeBoard star("127.0.20.12", StarBoard());
  test::FakeBoard star600("127.0.20.13", StarBoard());
  test::FakeBoard mesh1("127.0.20.14");
  test::FakeBoard star1("127.0.20.15");
  // No fake board runs at the address of F, yet AddOnline waits until it is online. The tests thus
  // rely on a probe that does not need an AT answer to find a device online.
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.11"},
             {"S", "board_2.0_star", "127.0.20.12"},
             {"S6", "board_2.0_star_2w_600", "127.0.20.13"},
             {"M1", "board_1.0_mesh", "127.0.20.14"},
             {"S1", "board_1.0_star", "127.0.20.15"},
             {"F", "board_fpga", "127.0.20.16"}});
  // An empty `sent` means the request is refused before anything reaches the board. The same band
  // has a different code by family: 600MHz is 0400 on the 2.0 mesh board and 0002 on the star
  // boards. A "band" that is not text falls through to "frequencyband", so 600 with "low_band"
  // works, but an empty text is taken as a value and refused. For F the board type is refused
  // before the band is looked at; its board pointer is the mesh board just so that there is one to
  // check.
  const struct {
    std::string_view node;
    test::FakeBoard* board;
    std::string parameters;
    Commands sent;
    std::string reply;
  } kCases[] = {
      {"M", &mesh, R"({"band":"600MHz"})", {"AT^DAOCNDI=0400,0400;+CFUN=0;+CFUN=1"},
       std::string(kPlainSuccess)},
      {"S", &star, R"({"band":"600MHz"})", {"AT^DAOCNDI=0002,0002;+CFUN=0;+CFUN=1"},
       std::string(kPlainSuccess)},
      {"S6", &star600, R"({"band":"low_band"})", {"AT^DAOCNDI=0002,0002;+CFUN=0;+CFUN=1"},
       std::string(kPlainSuccess)},
      {"S", &star, R"({"band":"1.4G"})", {"AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"},
       std::string(kPlainSuccess)},
      {"M", &mesh, R"({"band":600,"frequencyband":"low_band"})",
       {"AT^DAOCNDI=0400,0400;+CFUN=0;+CFUN=1"}, std::string(kPlainSuccess)},
      {"M", &mesh, R"({"band":"1.4G"})", {}, Refusal("不支持的频段: 1.4G")},
      {"M1", &mesh1, R"({"band":"600M"})", {}, Refusal("不支持的频段: 600M")},
      {"S", &star, R"({"band":""})", {}, Refusal("不支持的频段: ")},
      {"S", &star, R"({"band":5})", {}, Refusal("频段参数无效")},
      {"F", &mesh, R"({"band":"xyz"})", {}, Refusal("不支持的板子类型: board_fpga")},
      // The 1.0 catalogue commands, each read back by its query.
      {"M1", &mesh1, R"({"band":"600MHz"})", {"AT+NETCFG=600MHz,60,20", "AT+NETCFG?"},
       std::string(kPlainSuccess)},
      {"M1", &mesh1, R"({"band":"high_band"})", {"AT+NETCFG=1400MHz,140,20", "AT+NETCFG?"},
       std::string(kPlainSuccess)},
      // The 1.0 star form carries the power without its quotes.
      {"S1", &star1, R"({"frequencyband":"600MHz"})", {"AT^DRPC=6000,5,20", "AT^DRPC?"},
       std::string(kPlainSuccess)},
      {"S1", &star1, R"({"band":"1400MHz"})", {"AT^DRPC=14000,5,20", "AT^DRPC?"},
       std::string(kPlainSuccess)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.parameters);
    c.board->ClearRequests();
    EXPECT_EQ(Run("frequency_band", c.node, c.parameters), c.reply);
    EXPECT_EQ(Received(*c.board), c.sent);
  }

  // The device's answer decides, on 1.0 boards too.
  const struct {
    std::string_view node;
    test::FakeBoard* board;
    std::string answer;
    std::string reply;
  } kAnswers[] = {
      {"M", &mesh, "ERROR", ATError("unknown error")},
      {"M", &mesh, "", ATError("unknown error")},
      {"S", &star, "ERROR", ATError("unknown error")},
      {"M", &mesh, "+CME ERROR: 100", ATError("reason unknown")},
      {"S6", &star600, "+CME ERROR: 100", ATError("reason unknown")},
      {"M1", &mesh1, "+CME ERROR: 100", ATError("reason unknown")},
      {"S1", &star1, "ERROR", ATError("unknown error")},
  };
  for (const auto& c : kAnswers) {
    SCOPED_TRACE(std::string(c.node) + " " + c.answer);
    // The default reply serves commands that have no scripted answer. It is put back to OK after
    // each case so that no refusal leaks into the next one.
    c.board->SetDefaultReply(c.answer);
    EXPECT_EQ(Run("frequency_band", c.node, R"({"band":"600MHz"})"), c.reply);
    c.board->SetDefaultReply("OK");
  }
}

// Pins how a reply text becomes success or failure, first for a command that is judged directly
// and then for a setting that is followed by a read-back.
TEST_F(AdapterRadioTest, SettingRepliesAreJudgedInTwoOutcomes) {
  test::FakeBoard mesh("127.0.20.21");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.21"}});
  // An error marker wins over a later OK, is found in any letter case, and passes on the reason as
  // written, as with "Busy". Without a reason the answer is "unknown error". Text that has no such
  // marker counts as success, even "FAILED" before OK or a reply with no OK at all.
  const struct {
    std::string answer;
    std::string reply;
  } kResets[] = {
      {"+CME ERROR: 3\r\nOK", ATError("3")},
      {"+CME ERROR", ATError("unknown error")},
      {"+cme error: Busy\r\nOK", ATError("Busy")},
      {"Command executed successfully", std::string(kPlainSuccess)},
      {"FAILED\r\nOK", std::string(kPlainSuccess)},
  };
  for (const auto& c : kResets) {
    SCOPED_TRACE(c.answer);
    mesh.SetDefaultReply(c.answer);
    EXPECT_EQ(Run("reset_frequency_segment", "M"), c.reply);
  }

  // A named setting is judged on its own reply; a read-back refusal still fails it.
  mesh.SetDefaultReply("OK");
  // In the first case the read-back is good but the set reply is not, and the set reply decides.
  // In the second the set passes and the refused read-back supplies reason 4.
  const struct {
    std::string set_reply;
    std::string read_back;
    std::string reply;
  } kHopping[] = {
      {"ERROR", "^DFHC: 1\r\nOK", ATError("unknown error")},
      {"OK", "+CME ERROR: 4", ATError("4")},
      {"OK", "^DFHC: 1\r\nOK", std::string(kPlainSuccess)},
  };
  for (const auto& c : kHopping) {
    SCOPED_TRACE(c.set_reply + " / " + c.read_back);
    mesh.SetReply("AT^DFHC=1", c.set_reply);
    mesh.SetReply("AT^DFHC?", c.read_back);
    mesh.ClearRequests();
    EXPECT_EQ(Run("frequency_hopping", "M", R"({"enabled":true})"), c.reply);
    // The read-back is sent even when the set command was refused, so both commands are expected
    // in all three cases.
    EXPECT_EQ(Received(mesh), (Commands{"AT^DFHC=1", "AT^DFHC?"}));
  }
  mesh.ClearRequests();
  // "frequencyhopping" stands in for a missing "enabled". The board still answers the read-back
  // with 1 from the last case although 0 was set, and the result is success: the value read back
  // is not compared with the one sent.
  EXPECT_EQ(Run("frequency_hopping", "M", R"({"frequencyhopping":false})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh), (Commands{"AT^DFHC=0", "AT^DFHC?"}));
  // Neither the text "true" nor the number 1 is accepted as a boolean, so both members are passed
  // over and the request is refused.
  EXPECT_EQ(Run("frequency_hopping", "M", R"({"enabled":"true","frequencyhopping":1})"),
            Refusal("跳频参数无效"));
}

// Follows the fixed sequence of query, CA command and one command per cell, then varies the query
// reply, the parameters and the stored board type to show what each of them changes.
TEST_F(AdapterRadioTest, StandardModeReadsTheCellsThenSetsThem) {
  test::FakeBoard mesh("127.0.20.31");
  test::FakeBoard star("127.0.20.32", StarBoard());
  test::FakeBoard alias("127.0.20.33", StarBoard());
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.31"}, {"S", "board_2.0_star", "127.0.20.32"}});
  // These two are stored directly. "2.0_star" keeps its short spelling this way, and the 1.0
  // device can share the mesh board's address because it is refused by its type.
  StoreDevice("A", "2.0_star", "127.0.20.33", "Online");
  StoreDevice("M1", "board_1.0_mesh", "127.0.20.31", "Online");
  const std::string kTwoCells = "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK";
  for (auto* board : {&mesh, &star, &alias}) board->SetReply("AT^DRPS?", kTwoCells);

  // The bandwidth 3.9 is cut to 3, and the power 23 comes from the cells just read. The frequency
  // field stays empty, and the last number before the semicolon is the cell, 0 then 1.
  const Commands kSequence = {"AT^DRPS?", "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1",
                              R"(AT^DRPS=,3,"23",0;+CFUN=0;+CFUN=1)",
                              R"(AT^DRPS=,3,"23",1;+CFUN=0;+CFUN=1)"};
  EXPECT_EQ(Run("set_standard_mode", "M", R"({"bandwidth":3.9})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh), kSequence);

  mesh.ClearRequests();
  // A refused CA command does not stop the sequence. Both cells are still set, but the refusal
  // decides the answer.
  mesh.SetReply("AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1", "ERROR");
  EXPECT_EQ(Run("set_standard_mode", "M", R"({"bandwidth":3.9})"), ATError("unknown error"));
  EXPECT_EQ(Received(mesh), kSequence);
  mesh.SetReply("AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1", "OK");

  // Defaults: code 5 and the power read; a text bandwidth is ignored.
  mesh.ClearRequests();
  // The two members are treated differently: the text "3" is no bandwidth, so code 5 is used,
  // while the text "20" is a valid power and replaces the 23 that was read.
  EXPECT_EQ(Run("set_standard_mode", "M", R"({"bandwidth":"3","power":"20"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh).back(), R"(AT^DRPS=,5,"20",1;+CFUN=0;+CFUN=1)");

  mesh.ClearRequests();
  // Without readable cells there is nothing to build the set commands from, so the query is the
  // last thing sent.
  mesh.SetReply("AT^DRPS?", "ERROR");
  EXPECT_EQ(Run("set_standard_mode", "M"),
            Refusal("无法获取单通道设备当前参数，查询响应: ERROR"));
  EXPECT_EQ(Received(mesh), Commands{"AT^DRPS?"});

  // The power goes between quotes: nothing that could end the field is sent.
  mesh.SetReply("AT^DRPS?", kTwoCells);
  // These go into JSON text, so after parsing the first holds a real double quote and the last two
  // hold a carriage return and a line feed. The power is checked after the cells are read, which
  // is why the query still appears.
  for (const std::string_view power : {R"(23\";+CFUN=0)", "2;3", "2\\r3", "2\\n3"}) {
    SCOPED_TRACE(power);
    mesh.ClearRequests();
    EXPECT_EQ(Run("set_standard_mode", "M", text::Format(R"({"power":"%s"})", power)),
              Refusal("发射功率参数无效"));
    EXPECT_EQ(Received(mesh), Commands{"AT^DRPS?"});
  }

  // The stored text picks the CA command.
  EXPECT_EQ(Run("set_standard_mode", "S"), kPlainSuccess);
  // Index 1 is the CA command, since the query comes first. "2.0_star" gets the same form as the
  // mesh board although it names a star board: the choice is made on the exact stored text.
  EXPECT_EQ(Received(star).at(1), "AT^DSONSCAP=1");
  EXPECT_EQ(Run("set_standard_mode", "A"), kPlainSuccess);
  EXPECT_EQ(Received(alias).at(1), "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1");

  // The mixed layout is two cells; one bracketed cell is one.
  mesh.ClearRequests();
  mesh.SetReply("AT^DRPS?", "^DRPS: 14000,5,\"23\",(14100,5,\"22\")\r\nOK");
  EXPECT_EQ(Run("set_standard_mode", "M"), kPlainSuccess);
  // Four commands are the query, the CA command and two cells.
  EXPECT_EQ(Received(mesh).size(), 4u);
  mesh.ClearRequests();
  mesh.SetReply("AT^DRPS?", "^DRPS: (14000,2,\"21\")\r\nOK");
  EXPECT_EQ(Run("set_standard_mode", "M"), kPlainSuccess);
  // One cell gives one set command. It takes the power 21 from the reply but not the bandwidth:
  // the cell reports code 2 and the default 5 is sent.
  EXPECT_EQ(Received(mesh), (Commands{"AT^DRPS?", "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1",
                                      R"(AT^DRPS=,5,"21",0;+CFUN=0;+CFUN=1)"}));

  EXPECT_EQ(Run("set_standard_mode", "M1"),
            Refusal("设置标准工作模式仅支持2.0设备，当前设备类型: board_1.0_mesh"));
}

// A segment is set by two commands, the range and then the band code. The letter is accepted in
// either case.
TEST_F(AdapterRadioTest, FrequencySegments) {
  test::FakeBoard star600("127.0.20.41", StarBoard());
  AddOnline({{"S6", "board_2.0_star_2w_600", "127.0.20.41"}});
  StoreDevice("M1", "board_1.0_mesh", "127.0.20.41", "Online");

  EXPECT_EQ(Run("set_frequency_segment", "S6", R"({"segment":"c"})"), kPlainSuccess);
  EXPECT_EQ(Received(star600), (Commands{"AT^DSONSBR=66,14200,14700;+CFUN=0;+CFUN=1",
                                         "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"}));
  star600.ClearRequests();
  // Segment A changes both the band number and the code: 71 with 0400, where segment C above used
  // 66 with 0004.
  EXPECT_EQ(Run("set_frequency_segment", "S6", R"({"segment":"A"})"), kPlainSuccess);
  EXPECT_EQ(Received(star600), (Commands{"AT^DSONSBR=71,5660,6160;+CFUN=0;+CFUN=1",
                                         "AT^DAOCNDI=0400,0400;+CFUN=0;+CFUN=1"}));
  // The range reply's refusal is the one answered.
  star600.SetReply("AT^DSONSBR=66,14800,15300;+CFUN=0;+CFUN=1", "+CME ERROR: 7");
  EXPECT_EQ(Run("set_frequency_segment", "S6", R"({"segment":"d"})"), ATError("7"));

  star600.ClearRequests();
  // The refused text is quoted as the caller wrote it, so an empty segment leaves a gap in the
  // message. "AB" is not cut to its first letter, and a number is treated as a missing segment. M1
  // gives a valid segment and is refused for its type.
  const struct {
    std::string node;
    std::string parameters;
    std::string error;
  } kRefusals[] = {
      {"S6", R"({"segment":"E"})", "不支持的频段: E，支持的频段: A/B/C/D"},
      {"S6", R"({"segment":"AB"})", "不支持的频段: AB，支持的频段: A/B/C/D"},
      {"S6", R"({"segment":""})", "不支持的频段: ，支持的频段: A/B/C/D"},
      {"S6", R"({"segment":1})", "频段参数无效，请提供segment参数（A/B/C/D）"},
      {"M1", R"({"segment":"c"})", "设置分频段仅支持2.0设备，当前设备类型: board_1.0_mesh"},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(Run("set_frequency_segment", c.node, c.parameters), Refusal(c.error));
  }
  EXPECT_EQ(Run("reset_frequency_segment", "M1"),
            Refusal("恢复子频段默认设置仅支持2.0设备，当前设备类型: board_1.0_mesh"));
  // The record was last cleared before the table, so this covers its five refusals and the refused
  // reset. M1 shares this address, so its commands would show up here too.
  EXPECT_TRUE(Received(star600).empty());
  EXPECT_EQ(Run("reset_frequency_segment", "S6"), kPlainSuccess);
  EXPECT_EQ(Received(star600),
            Commands{"AT^DSONSBR=66,14200,15300,71,5660,6780;+CFUN=0;+CFUN=1"});
}

// Takes the path for attached boards, where the DRPC form is used. The star and mesh boards get
// the same situation, so the differences in their commands come from the board type.
TEST_F(AdapterRadioTest, BandwidthOnAnAttachedStarPausesBetweenTheCells) {
  test::FakeBoard star("127.0.20.51", StarBoard());
  test::FakeBoard mesh("127.0.20.52");
  AddOnline({{"S", "board_2.0_star", "127.0.20.51"}, {"M", "board_2.0_mesh", "127.0.20.52"}});
  const std::string kCellsAt5 = "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK";
  // On a star board "1,0" is not read as CA mode, so the CA command follows. With "0,1" the second
  // number marks the board as attached.
  star.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK");
  star.SetReply("AT^DRPS?", kCellsAt5);
  star.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");

  EXPECT_EQ(Run("bandwidth", "S", R"({"bandwidth":"narrow"})"), kPlainSuccess);
  // The two cell commands are identical and carry no cell number. The log below shows why: the
  // mode found by the first query stays false even after the CA command was sent.
  EXPECT_EQ(Received(star), (Commands{"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?",
                                      "AT^DRPC=,2,", "AT^DRPC=,2,"}));
  // The steps are logged in order.
  const std::string logged = server_.Stderr();
  std::size_t at = 0;
  // Each search starts after the previous match, so the lines must come in this order, while other
  // log lines may stand between them. The newline after AT^DSONSCAP=1 keeps the longer mesh form
  // of the command from matching.
  for (const std::string_view line :
       {"[handleBandwidth] ===== 中间件设置频宽流程开始 =====",
        "[handleBandwidth] 目标频宽: narrow (bandwidthValue=2)",
        "[handleBandwidth] 步骤2: 设备当前不是CA模式，正在设置CA模式",
        "[handleBandwidth] 发送AT指令: AT^DSONSCAP=1\n",
        "[handleBandwidth] 解析双括号格式成功: 主小区=(频率:14000,带宽:5,功率:23), "
        "辅小区=(频率:14100,带宽:5,功率:23), 原始值=(14000,5,\"23\"),(14100,5,\"23\")",
        "[handleBandwidth] 设备已接入(state=1)，使用AT^DRPC设置频宽",
        "[handleBandwidth] board_2.0_star/board_2.0_star_2w_600设备，CA模式状态: isCAMode=false",
        "[handleBandwidth] 非CA模式：主小区命令=AT^DRPC=,2,, 辅小区命令=AT^DRPC=,2,",
        "[handleBandwidth] CA模式：等待1秒后发送辅小区命令...",
        "[handleBandwidth] 发送辅小区命令: AT^DRPC=,2,"}) {
    const std::size_t found = logged.find(line, at);
    // The test must stop on a missing line, because `at` could not be moved on from npos in a
    // meaningful way.
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }

  mesh.SetReply("AT^DSONSCAP?", "^DSONSCAP: 0\r\nOK");
  mesh.SetReply("AT^DRPS?", kCellsAt5);
  mesh.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  // "mode" serves when "bandwidth" is missing, and "5M" means the same code 2 as "narrow". On the
  // mesh board the commands end in the cell number.
  EXPECT_EQ(Run("bandwidth", "M", R"({"mode":"5M"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh), (Commands{"AT^DSONSCAP?", "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1",
                                      "AT^DRPS?", "AT^DACS?", "AT^DRPC=,2,0", "AT^DRPC=,2,1"}));

  // Only the set replies are judged, the first refusal with a reason wins.
  mesh.SetReply("AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1", "ERROR");
  mesh.SetReply("AT^DRPC=,3,0", "ERROR");
  mesh.SetReply("AT^DRPC=,3,1", "+CME ERROR: 100");
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"medium"})"), ATError("reason unknown"));
  mesh.SetReply("AT^DRPC=,3,1", "OK");
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"medium"})"), ATError("unknown error"));
  // The CA reply takes no part.
  mesh.SetReply("AT^DRPC=,3,0", "OK");
  // The CA command still answers ERROR here, and the operation succeeds all the same.
  // set_standard_mode differs: there a refused CA command fails the operation.
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"medium"})"), kPlainSuccess);
}

// Covers the unattached path, the early exit when nothing has to change, the replies that cannot
// be used, and the order in which label and board type are checked.
TEST_F(AdapterRadioTest, BandwidthByModeCellsAndAttachState) {
  test::FakeBoard mesh("127.0.20.61");
  test::FakeBoard star1("127.0.20.62");
  test::FakeBoard mesh1("127.0.20.63");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.61"},
             {"S1", "board_1.0_star", "127.0.20.62"},
             {"M1", "board_1.0_mesh", "127.0.20.63"},
             {"F", "board_fpga", "127.0.20.64"}});
  mesh.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
  mesh.SetReply("AT^DRPS?", "^DRPS: (14000,3,\"23\"),(14100,3,\"23\")\r\nOK");
  mesh.SetReply("AT^DACS?", "^DACS: 0,0\r\nOK");
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"wide"})"), kPlainSuccess);
  // In CA mode already, so no mode command is sent. Unattached boards get the DRPS form with a
  // radio restart for each cell, not the DRPC form used when attached.
  EXPECT_EQ(Received(mesh), (Commands{"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?",
                                      "AT^DRPS=,5,,0;+CFUN=0;+CFUN=1",
                                      "AT^DRPS=,5,,1;+CFUN=0;+CFUN=1"}));
  // Not attached: no pause between the cells.
  EXPECT_EQ(server_.Stderr().find("等待1秒"), std::string::npos);

  // Already at the code: no attach query, no set command.
  mesh.ClearRequests();
  // "中等" is code 3, which both cells already report, so the operation ends after the two reads and
  // still answers success.
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"中等"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh), (Commands{"AT^DSONSCAP?", "AT^DRPS?"}));

  mesh.ClearRequests();
  // A single cell is refused as single-channel mode. This happens after the attach query, which is
  // why three queries are expected but no set command.
  mesh.SetReply("AT^DRPS?", "^DRPS: (14000,3,\"23\")\r\nOK");
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"narrow_bandwidth"})"),
            Refusal("2.0设备（board_2.0_mesh）不支持单通道模式，请检查设备配置"));
  EXPECT_EQ(Received(mesh), (Commands{"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?"}));

  mesh.ClearRequests();
  mesh.SetReply("AT^DRPS?", "OK");
  EXPECT_EQ(Run("bandwidth", "M", R"({"bandwidth":"wide"})"),
            Refusal("无法获取设备当前参数，查询响应: OK"));

  // A format text, filled with the refused label in the checks below.
  const std::string kLabelRefusal =
      "不支持的频宽值: %s，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)";
  // Labels are matched exactly: "Wide" fails on its capital letter, and "wide_bandwidth" is
  // unknown although "narrow_bandwidth" was accepted above.
  for (const std::string_view label : {"20MHz", "Wide", "wide_bandwidth"}) {
    EXPECT_EQ(Run("bandwidth", "M", text::Format(R"({"bandwidth":"%s"})", label)),
              Refusal(text::Format(kLabelRefusal, label)));
  }
  // On F the label is judged first: a bad one gets the label refusal, and a good one gets as far
  // as the board type. The algorithm operation checks in the opposite order.
  EXPECT_EQ(Run("bandwidth", "F", R"({"bandwidth":"20MHz"})"),
            Refusal(text::Format(kLabelRefusal, "20MHz")));
  EXPECT_EQ(Run("bandwidth", "F", R"({"bandwidth":"10M"})"),
            Refusal("不支持的板子类型: board_fpga"));
  EXPECT_EQ(Run("bandwidth", "F", R"({"bandwidth":5})"), Refusal("频宽参数无效"));

  // 1.0 boards: one catalogue command, which also sets the 1.4 GHz band.
  EXPECT_EQ(Run("bandwidth", "S1", R"({"bandwidth":5,"mode":"narrow"})"), kPlainSuccess);
  EXPECT_EQ(Received(star1), (Commands{"AT^DRPC=14000,2,20", "AT^DRPC?"}));
  EXPECT_EQ(Run("bandwidth", "M1", R"({"bandwidth":"10M"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh1), (Commands{"AT+NETCFG=1400MHz,3,140", "AT+NETCFG?"}));
}

// Separates the reading of the number from the choice of commands. The value table runs on a board
// in mode 2, where a single command shows the number that was sent.
TEST_F(AdapterRadioTest, TxPowerReadsTheValueThenTheDevice) {
  test::FakeBoard mesh("127.0.20.71");
  test::FakeBoard star600("127.0.20.72", StarBoard());
  test::FakeBoard star("127.0.20.73", StarBoard());
  test::FakeBoard mesh1("127.0.20.74");
  test::FakeBoard star1("127.0.20.75");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.71"},
             {"S6", "board_2.0_star_2w_600", "127.0.20.72"},
             {"S", "board_2.0_star", "127.0.20.73"},
             {"M1", "board_1.0_mesh", "127.0.20.74"},
             {"S1", "board_1.0_star", "127.0.20.75"},
             {"F", "board_fpga", "127.0.20.76"}});
  // MIMO: one command that shows the value sent.
  mesh.SetReply("AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK");
  // Numbers are cut towards zero, so 23.9 becomes 23 and -0.5 becomes 0, and the range is tested
  // on the result. Text must be a whole number with nothing around it: " 7" and "7.5" are refused,
  // and so is one too long for an integer. The huge number 1e300 is refused as out of range, which
  // means it is not converted blindly.
  const struct {
    std::string parameters;
    std::string reply;
    std::string sent;  // the set command; empty: nothing sent
  } kValues[] = {
      {R"({"power":23.9})", std::string(kPlainSuccess), R"(AT^DRPS=,,"23";+CFUN=0;+CFUN=1)"},
      {R"({"power":-0.5})", std::string(kPlainSuccess), R"(AT^DRPS=,,"0";+CFUN=0;+CFUN=1)"},
      {R"({"power":"7"})", std::string(kPlainSuccess), R"(AT^DRPS=,,"7";+CFUN=0;+CFUN=1)"},
      {R"({"power":" 7"})", Refusal("发射功率参数必须是0-23的数值"), ""},
      {R"({"power":"7.5"})", Refusal("发射功率参数必须是0-23的数值"), ""},
      {R"({"power":"99999999999999999999"})", Refusal("发射功率参数必须是0-23的数值"), ""},
      {R"({"power":true})", Refusal("发射功率参数无效"), ""},
      {"{}", Refusal("发射功率参数无效"), ""},
      {R"({"power":-1})", Refusal("发射功率值必须在0-23范围内"), ""},
      {R"({"power":1e300})", Refusal("发射功率值必须在0-23范围内"), ""},
  };
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.parameters);
    mesh.ClearRequests();
    EXPECT_EQ(Run("tx_power", "M", c.parameters), c.reply);
    if (c.sent.empty()) {
      // Not even the mode query is sent, so the value is checked before the device is asked
      // anything.
      EXPECT_TRUE(Received(mesh).empty());
    } else {
      EXPECT_EQ(Received(mesh), (Commands{"AT^DSONSCAP?", c.sent}));
    }
  }
  // The range is tested before the board type. An unsupported type gets the 0-23 range, and its
  // type is refused once the value fits.
  EXPECT_EQ(Run("tx_power", "F", R"({"power":30})"), Refusal("发射功率值必须在0-23范围内"));
  EXPECT_EQ(Run("tx_power", "F", R"({"power":10})"), Refusal("不支持的板子类型: board_fpga"));

  // A slave node takes one command with the value less 17.
  star600.SetReply("AT^DDTC?", "^DDTC: 2\r\nOK");
  // This board type accepts 0 to 38. The top value gives 38 - 17 = 21, and 0 gives -17, which is
  // sent as it is and not raised to 0.
  EXPECT_EQ(Run("tx_power", "S6", R"({"power":38})"), kPlainSuccess);
  EXPECT_EQ(Received(star600),
            (Commands{"AT^DDTC?", R"(AT^DSSMTP="21","21";+CFUN=0;+CFUN=1)"}));
  star600.ClearRequests();
  EXPECT_EQ(Run("tx_power", "S6", R"({"power":0})"), kPlainSuccess);
  EXPECT_EQ(Received(star600).back(), R"(AT^DSSMTP="-17","-17";+CFUN=0;+CFUN=1)");
  EXPECT_EQ(Run("tx_power", "S6", R"({"power":39})"), Refusal("发射功率值必须在0-38范围内"));
  // The text for a value that is no number names 0-23 even on this board, although its range goes
  // to 38.
  EXPECT_EQ(Run("tx_power", "S6", R"({"power":"abc"})"), Refusal("发射功率参数必须是0-23的数值"));

  // A star master: "1,0" is no number on a stored star type, so two cells follow.
  star.SetReply("AT^DDTC?", "^DDTC: 1\r\nOK");
  star.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK");
  star.SetReply("AT^DRPS?", "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK");
  EXPECT_EQ(Run("tx_power", "S", R"({"power":10})"), kPlainSuccess);
  // A master is asked for its role, its mode and its cells before two commands follow, one per
  // cell.
  EXPECT_EQ(Received(star), (Commands{"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS?",
                                      R"(AT^DRPS=,,"10",0;+CFUN=0;+CFUN=1)",
                                      R"(AT^DRPS=,,"10",1;+CFUN=0;+CFUN=1)"}));
  star.ClearRequests();
  // Cell 0 is accepted and cell 1 refused. One refusal is enough to fail the operation.
  star.SetReply("AT^DRPS=,,\"10\",1;+CFUN=0;+CFUN=1", "+CME ERROR: 9");
  EXPECT_EQ(Run("tx_power", "S", R"({"power":10})"), ATError("9"));
  star.ClearRequests();
  // In mode 2 the cells need not be read: the command has no cell number, so the DRPS query is
  // left out.
  star.SetReply("AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK");
  EXPECT_EQ(Run("tx_power", "S", R"({"power":10})"), kPlainSuccess);
  EXPECT_EQ(Received(star), (Commands{"AT^DDTC?", "AT^DSONSCAP?",
                                      R"(AT^DRPS=,,"10";+CFUN=0;+CFUN=1)"}));
  star.ClearRequests();
  star.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK");
  // This mixed layout counts as a single cell here and is refused, while set_standard_mode takes
  // the same layout as two cells. The two operations must not be assumed to share one reading.
  star.SetReply("AT^DRPS?", "^DRPS: 14000,5,\"23\",(14100,5,\"23\")\r\nOK");
  EXPECT_EQ(Run("tx_power", "S", R"({"power":10})"),
            Refusal("2.0设备（board_2.0_star）不支持单通道模式，请检查设备配置"));
  // The three are the queries for role, mode and cells. No power command was sent.
  EXPECT_EQ(Received(star).size(), 3u);

  // 1.0 boards: the catalogue commands on the 1.4 GHz band.
  EXPECT_EQ(Run("tx_power", "M1", R"({"power":12})"), kPlainSuccess);
  // The mesh command has the power in its last field. The star board below takes it there too, and
  // accepts it as text.
  EXPECT_EQ(Received(mesh1), (Commands{"AT+NETCFG=1400MHz,140,12", "AT+NETCFG?"}));
  EXPECT_EQ(Run("tx_power", "S1", R"({"power":"12"})"), kPlainSuccess);
  EXPECT_EQ(Received(star1), (Commands{"AT^DRPC=14000,5,12", "AT^DRPC?"}));
}

// Algorithm labels and key rules differ by board family. The refusals come first, so the checks
// for empty records cover them alone.
TEST_F(AdapterRadioTest, AlgorithmAndKey) {
  test::FakeBoard mesh("127.0.20.81");
  test::FakeBoard star("127.0.20.82", StarBoard());
  test::FakeBoard mesh1("127.0.20.83");
  test::FakeBoard star1("127.0.20.84");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.81"},
             {"S", "board_2.0_star", "127.0.20.82"},
             {"M1", "board_1.0_mesh", "127.0.20.83"},
             {"S1", "board_1.0_star", "127.0.20.84"},
             {"F", "board_fpga", "127.0.20.85"}});
  // The two 2.0 families use different names: the star board takes SNOW3G and not SNOW, the mesh
  // board the reverse. Case matters, as "aes" shows. On F the type is refused before the label, so
  // "AES" and "nope" get the same answer.
  const struct {
    std::string node;
    std::string parameters;
    std::string error;
  } kRefusals[] = {
      {"S", R"({"algorithm":"SNOW"})", "不支持的算法: SNOW"},
      {"M", R"({"algorithm":"SNOW3G"})", "不支持的算法: SNOW3G"},
      {"M1", R"({"algorithm":"SNOW3G"})", "不支持的算法: SNOW3G"},
      {"S1", R"({"algorithm":"aes"})", "不支持的算法: aes"},
      {"M", R"({"algorithm":2})", "算法参数无效"},
      {"F", R"({"algorithm":"AES"})", "不支持的板子类型: board_fpga"},
      {"F", R"({"algorithm":"nope"})", "不支持的板子类型: board_fpga"},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.node + " " + c.parameters);
    EXPECT_EQ(Run("algorithm", c.node, c.parameters), Refusal(c.error));
  }
  EXPECT_TRUE(Received(mesh).empty());
  EXPECT_TRUE(Received(star).empty());

  // SNOW on the mesh board and SNOW3G on the star board end in the same command. The 1.0 mesh
  // command has a key field even without encryption, and the configured placeholder key fills it.
  const struct {
    std::string node;
    test::FakeBoard* board;
    std::string label;
    std::string sent;
  } kSent[] = {
      {"M", &mesh, "SNOW", "AT^DCIAC=1"},
      {"S", &star, "SNOW3G", "AT^DCIAC=1"},
      {"S", &star, "无加密", "AT^DCIAC=0"},
      {"S1", &star1, "ZUC", "AT^DCIAC=3"},
      {"M1", &mesh1, "无加密", "AT+CONFIG=0,0,0,0,none,12345678901"},
  };
  for (const auto& c : kSent) {
    SCOPED_TRACE(c.node + " " + c.label);
    c.board->ClearRequests();
    EXPECT_EQ(Run("algorithm", c.node, text::Format(R"({"algorithm":"%s"})", c.label)),
              kPlainSuccess);
    ASSERT_FALSE(Received(*c.board).empty());
    // Only the first command is compared, since a read-back may follow it.
    EXPECT_EQ(Received(*c.board).front(), c.sent);
  }

  // Seven characters are one too few. A number is refused even with eight digits, because a key
  // has to be text.
  EXPECT_EQ(Run("key", "M", R"({"key":"1234567"})"), Refusal("密钥长度不能少于8位"));
  EXPECT_EQ(Run("key", "M", R"({"key":12345678})"), Refusal("密钥参数无效"));
  EXPECT_EQ(Run("key", "F", R"({"key":"12345678"})"), Refusal("不支持的板子类型: board_fpga"));
  // Nine bytes, three characters: long enough.
  mesh1.ClearRequests();
  EXPECT_EQ(Run("key", "M1", R"({"key":"密钥码"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh1).front(), "AT+CONFIG=0,0,0,0,AES256,密钥码");
  star1.ClearRequests();
  EXPECT_EQ(Run("key", "S1", R"({"key":"pass-word"})"), kPlainSuccess);
  // The 1.0 star board takes a key that is not hexadecimal, sends it in quotes and reads it back.
  EXPECT_EQ(Received(star1), (Commands{R"(AT^DAPI="pass-word")", "AT^DAPI?"}));
  // A 2.0 board takes its key with the radio off, and no read-back.
  mesh.ClearRequests();
  EXPECT_EQ(Run("key", "M", R"({"key":"00112233"})"), kPlainSuccess);
  EXPECT_EQ(Received(mesh), (Commands{"AT+CFUN=0", R"(AT^DAPI="00112233")", "AT+CFUN=1"}));
  // The 2.0 catalogue takes hexadecimal keys only.
  mesh.ClearRequests();
  EXPECT_TRUE(Text(Reply(Message("key", R"("device_id":"M")", R"({"key":"密钥码"})")),
                   "error")
                  .starts_with("设置密钥失败: failed to format AT command: "));
  // The key is rejected while the command is being built. Nothing is sent, so the radio is not
  // switched off for a key that cannot be set.
  EXPECT_TRUE(Received(mesh).empty());
  mesh.SetReply("AT^DAPI=\"00112233\"", "+CME ERROR: 12");
  // The command that turns the radio back on still answers OK. The refusal of the key command in
  // the middle is the one reported.
  EXPECT_EQ(Run("key", "M", R"({"key":"00112233"})"), ATError("12"));
}

// Does not use the fixture, because the setting has to be in the environment before the server
// starts. Each pass builds its own server, client and board.
TEST(AdapterPlaceholderKeyTest, AlgorithmOn1_0MeshNeedsTheSetting) {
  // A missing setting and an empty one must lead to the same refusal, so both are tried.
  for (const std::string_view setting : {"unset", ""}) {
    SCOPED_TRACE(setting);
    test::ServerOptions options;
    if (setting == "unset") {
      options.environment.erase("VELMORA_MESH_PLACEHOLDER_KEY");
    } else {
      options.environment["VELMORA_MESH_PLACEHOLDER_KEY"] = "";
    }
    test::ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const test::ApiClient api;
    test::FakeBoard board("127.0.20.91");
    // Posts with this pass's client and returns the parsed reply. The HTTP status is not checked
    // here.
    const auto send = [&](std::string_view operation, std::string_view fields,
                          std::string_view parameters) {
      return api.Post("/api/adapter/message", Message(operation, fields, parameters)).Json();
    };
    ASSERT_TRUE(Member(send("add_device", R"("ip_address":"127.0.20.91","board_type":"board_1.0_mesh")",
                            R"({"node_id":"M1"})"),
                       "success")
                    .as_bool());
    // Online once the probe has run; the listing shows the stored status.
    const bool online = test::Eventually(
        [&] {
          const text::Value listed =
              send("query_nodes_by_board_type", "", R"({"board_type":"board_1.0_mesh"})");
          return text::ToJson(listed).find(R"("status":"Online")") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    ASSERT_TRUE(online);
    // SNOW3G is refused as a label even though the placeholder is missing too, so the label is
    // checked first. AES is a valid label and gets as far as the missing key.
    EXPECT_EQ(Text(send("algorithm", R"("device_id":"M1")", R"({"algorithm":"SNOW3G"})"), "error"),
              "不支持的算法: SNOW3G");
    EXPECT_EQ(Text(send("algorithm", R"("device_id":"M1")", R"({"algorithm":"AES"})"), "error"),
              "设置算法失败: 1.0 mesh占位密钥未配置");
    EXPECT_TRUE(Received(board).empty());
  }
}

// The devices are stored as offline, and the queries answer nevertheless, unlike the set
// operations. Each reply is scripted just before it is read, to show how the same text is read
// differently by board type.
TEST_F(AdapterRadioTest, QueriesReadTheReplyWhateverTheStatus) {
  test::FakeBoard mesh("127.0.20.101");
  test::FakeBoard star("127.0.20.102", StarBoard());
  test::FakeBoard star600("127.0.20.103", StarBoard());
  test::FakeBoard mesh1("127.0.20.104");
  test::FakeBoard star1("127.0.20.105");
  test::FakeBoard fpga("127.0.20.106");
  StoreDevice("M", "board_2.0_mesh", "127.0.20.101", "Offline");
  StoreDevice("S", "board_2.0_star", "127.0.20.102", "Offline");
  StoreDevice("S6", "board_2.0_star_2w_600", "127.0.20.103", "Offline");
  StoreDevice("M1", "board_1.0_mesh", "127.0.20.104", "Offline");
  StoreDevice("S1", "board_1.0_star", "127.0.20.105", "Offline");
  StoreDevice("F", "board_fpga", "127.0.20.106", "Offline");
  // Returns the JSON under "data". It cuts the fixed prefix and the closing brace of the reply,
  // and hands back the whole reply if the prefix does not match, so that the failed comparison
  // shows it.
  const auto data = [&](std::string_view operation, std::string_view node,
                        std::string_view parameters = "{}") {
    const std::string reply = Run(operation, node, parameters);
    const std::string prefix = R"({"request_id":"r1","success":true,"data":)";
    EXPECT_TRUE(reply.starts_with(prefix)) << reply;
    return reply.starts_with(prefix) ? reply.substr(prefix.size(), reply.size() - prefix.size() - 1)
                                     : reply;
  };

  // 0006 is known as both bands on the star board. The mesh board has no name for it and gives the
  // code itself with the unit added.
  for (auto* board : {&mesh, &star}) board->SetReply("AT^DAOCNDI?", "^DAOCNDI: 0006,0006\r\nOK");
  EXPECT_EQ(data("query_frequency_band", "S"), R"({"frequency_band":"1400MHz+600MHz"})");
  EXPECT_EQ(data("query_frequency_band", "M"), R"({"frequency_band":"0006MHz"})");
  // The halves differ, so neither board names a band, although 0004 is a band code that the star
  // board accepts. The first half is given as it stands.
  for (auto* board : {&mesh, &star}) board->SetReply("AT^DAOCNDI?", "^DAOCNDI: 0004,0400\r\nOK");
  EXPECT_EQ(data("query_frequency_band", "S"), R"({"frequency_band":"0004MHz"})");
  EXPECT_EQ(data("query_frequency_band", "M"), R"({"frequency_band":"0004MHz"})");
  // On 1.0 boards the band is worked out from a frequency in tenths of a megahertz: 6000 becomes
  // 600.0MHz, while 14300 is shown as 1.4GHz.
  mesh1.SetReply("AT^DAOCNDI?", "^DRPC: 14300,5,\"23\"\r\nOK");
  star1.SetReply("AT^DAOCNDI?", "^DRPC: 6000,5,\"23\"\r\nOK");
  EXPECT_EQ(data("query_frequency_band", "M1"), R"({"frequency_band":"1.4GHz"})");
  EXPECT_EQ(data("query_frequency_band", "S1"), R"({"frequency_band":"600.0MHz"})");
  fpga.SetReply("AT^DAOCNDI?", "1400");
  EXPECT_EQ(data("query_frequency_band", "F"), R"({"frequency_band":"1400MHz"})");
  fpga.SetReply("AT^DAOCNDI?", "ERROR");
  EXPECT_EQ(data("query_frequency_band", "F"), R"({"frequency_band":"unknown"})");

  // The same cells give "23dBm" on the star board and "23" without a unit on the mesh board. Code
  // 3 reads as "medium", while code 7 below has no label and gives "unknown".
  for (auto* board : {&mesh, &star}) {
    board->SetReply("AT^DRPS?", "^DRPS: (14000,3,\"23\"),(14100,3,\"23\")\r\nOK");
  }
  EXPECT_EQ(data("query_bandwidth", "M"), R"({"bandwidth":"medium"})");
  EXPECT_EQ(data("query_tx_power", "S"), R"({"tx_power":"23dBm"})");
  EXPECT_EQ(data("query_tx_power", "M"), R"({"tx_power":"23"})");
  mesh.SetReply("AT^DRPS?", "^DRPS: 14000,7,\"23\"\r\nOK");
  EXPECT_EQ(data("query_bandwidth", "M"), R"({"bandwidth":"unknown"})");
  // A number is picked out of loose text and keeps its leading zero. On F 55 is not accepted as a
  // power, but the 1.0 star board passes it on.
  fpga.SetReply("AT^DRPS?", "power 05");
  EXPECT_EQ(data("query_tx_power", "F"), R"({"tx_power":"05dBm"})");
  fpga.SetReply("AT^DRPS?", "power 55");
  EXPECT_EQ(data("query_tx_power", "F"), R"({"tx_power":"unknown"})");
  star1.SetReply("AT^DRPS?", "power 55");
  EXPECT_EQ(data("query_tx_power", "S1"), R"({"tx_power":"55dBm"})");

  mesh.SetReply("AT^DFHC?", "^DFHC: 1\r\nOK");
  EXPECT_EQ(data("query_frequency_hopping", "M"), R"({"enabled":true})");
  // The second field changes the reading: the mesh board takes "1,20" as not enabled, while the
  // 600 star board takes it as enabled and adds the first number as "n".
  mesh.SetReply("AT^DFHC?", "^DFHC: 1,20\r\nOK");
  EXPECT_EQ(data("query_frequency_hopping", "M"), R"({"enabled":false})");
  star600.SetReply("AT^DFHC?", "^DFHC: 1,20\r\nOK");
  EXPECT_EQ(data("query_frequency_hopping", "S6"), R"({"enabled":true,"n":1})");
  mesh1.SetReply("AT+NETCFG?", "^NETCFG: hopping,140,20\r\nOK");
  EXPECT_EQ(data("query_frequency_hopping", "M1"), R"({"enabled":true,"mode":"hopping"})");
  // A "board_type" parameter says how to read the reply; the stored board's
  // catalogue renders the query.
  mesh.ClearRequests();
  // Without the parameter this board is asked AT^DFHC? as above. With it, both the command and the
  // reading change, and the word "enabled" counts as true.
  mesh.SetReply("AT^NETIFCFG?", "enabled");
  EXPECT_EQ(data("query_frequency_hopping", "M", R"({"board_type":"board_1.0_star"})"),
            R"({"enabled":true})");
  EXPECT_EQ(Received(mesh), Commands{"AT^NETIFCFG?"});

  // A refusal is not recognised by this query: the text ERROR comes back as the algorithm, with
  // success true.
  mesh.SetReply("AT^DCIAC?", "ERROR");
  EXPECT_EQ(data("query_algorithm", "M"), R"({"algorithm":"ERROR"})");
  star.SetReply("AT^DCIAC?", "^DCIAC: snow\r\nOK");
  EXPECT_EQ(data("query_algorithm", "S"), R"({"algorithm":"SNOW3G"})");
  // The board masks its key itself, and the caller gets a fixed mask text in its place.
  mesh1.SetReply("AT+CONFIG?", "^CONFIG: 0,0,0,0,AES256,***\r\nOK");
  EXPECT_EQ(data("query_key", "M1"), R"({"key":"***masked***"})");
  // The short form "fpga" is completed to "board_fpga" before it is refused, as the message shows.
  EXPECT_EQ(Run("query_key", "M", R"({"board_type":"fpga"})"),
            Refusal("不支持的板子类型: board_fpga"));
  EXPECT_EQ(Run("query_algorithm", "F"), Refusal("不支持的板子类型: board_fpga"));
  EXPECT_EQ(Run("query_frequency_band", "Nobody"),
            Refusal("设备不存在 (NodeID: Nobody): record not found"));
}

// Each list call sends no device and checks the body alone. Short type names are refused here, and
// an empty result has null for its nodes, not an empty list.
TEST_F(AdapterRadioTest, NodesByBoardTypeListsTheExactTypeInIdOrder) {
  const auto list = [&](std::string_view parameters) {
    return WithoutTimestamp(Send(Message("query_nodes_by_board_type", "", parameters)).body);
  };
  EXPECT_EQ(list(R"({"board_type":"2.0_mesh"})"), Refusal("不支持的板子类型: 2.0_mesh"));
  EXPECT_EQ(list(R"({"board_type":5})"), Refusal("板子类型参数无效"));
  EXPECT_EQ(list(R"({"board_type":"board_2.0_mesh"})"),
            R"({"request_id":"r1","success":true,"data":{"board_type":"board_2.0_mesh","nodes":null,"total":0}})");
  // The names are stored out of alphabetical order. B comes before A in the answer because it was
  // stored first, and "2.0_mesh" is left out because the stored text must match exactly.
  StoreDevice("B", "board_2.0_mesh", "127.0.20.112", "Online");
  StoreDevice("Alias", "2.0_mesh", "127.0.20.113", "Online");
  StoreDevice("A", "board_2.0_mesh", "127.0.20.111", "Offline");
  EXPECT_EQ(
      list(R"({"board_type":"board_2.0_mesh"})"),
      R"({"request_id":"r1","success":true,"data":{"board_type":"board_2.0_mesh","nodes":[)"
      R"({"node_id":"B","ip":"127.0.20.112","status":"Online"},)"
      R"({"node_id":"A","ip":"127.0.20.111","status":"Offline"}],"total":2}})");
}

// Runs the settings and queries with known keys, then searches the server's output and the stored
// command log for them. The boards send keys back as well, so replies are covered along with
// commands.
TEST_F(AdapterRadioTest, NoKeyReachesALog) {
  // The values are distinct, so the trace in the final loop tells which kind of key was found.
  constexpr std::string_view kDeviceKey = "A1B2C3D4E5F60718";
  constexpr std::string_view kStarKey = "0A0B0C0D0E0F1011";
  constexpr std::string_view kPasswordKey = "secret-pass";
  constexpr std::string_view kPlaceholder = "12345678901";
  test::FakeBoard mesh("127.0.20.121");
  test::FakeBoard star("127.0.20.122", StarBoard());
  test::FakeBoard mesh1("127.0.20.123");
  test::FakeBoard star1("127.0.20.124");
  AddOnline({{"M", "board_2.0_mesh", "127.0.20.121"},
             {"S", "board_2.0_star", "127.0.20.122"},
             {"M1", "board_1.0_mesh", "127.0.20.123"},
             {"S1", "board_1.0_star", "127.0.20.124"}});
  const std::string kCellsAt5 = "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK";
  mesh.SetReply("AT^DRPS?", kCellsAt5);
  star.SetReply("AT^DRPS?", kCellsAt5);
  // The devices answer their key queries with the key; the 1.0 mesh board
  // reads a setting back with the key it was just given.
  mesh.SetReply("AT^DAPI?", text::Format("^DAPI: \"%s\"\r\nOK", kDeviceKey));
  star.SetReply("AT^DAPI?", text::Format("^DAPI: \"%s\"\r\nOK", kStarKey));
  // Shared with the handler, which keeps its own reference, so the text lives as long as the
  // handler does.
  auto last_config = std::make_shared<std::string>();
  // A set command is remembered and not answered here: nullopt leaves the answer to the board's
  // other replies. The next AT+CONFIG? returns the remembered fields, key included, and clears
  // them. A second query without a new setting therefore falls through to nullopt again.
  mesh1.SetReplyHandler([last_config](std::string_view command) -> std::optional<std::string> {
    constexpr std::string_view kSet = "AT+CONFIG=";
    if (command.starts_with(kSet)) *last_config = std::string(command.substr(kSet.size()));
    if (command != "AT+CONFIG?" || last_config->empty()) return std::nullopt;
    return "^CONFIG: " + std::exchange(*last_config, std::string()) + "\r\nOK";
  });

  const struct {
    std::string_view operation;
    std::string node;
    std::string parameters;
  } kRuns[] = {
      {"frequency_band", "M", R"({"band":"600MHz"})"},
      {"set_standard_mode", "M", "{}"},
      {"set_frequency_segment", "M", R"({"segment":"a"})"},
      {"reset_frequency_segment", "M", "{}"},
      {"bandwidth", "M", R"({"bandwidth":"wide"})"},
      {"tx_power", "S", R"({"power":10})"},
      {"frequency_hopping", "M1", R"({"enabled":true})"},
      {"algorithm", "M1", R"({"algorithm":"AES"})"},
      {"algorithm", "M", R"({"algorithm":"AES"})"},
      {"key", "M", text::Format(R"({"key":"%s"})", kDeviceKey)},
      {"key", "S", text::Format(R"({"key":"%s"})", kStarKey)},
      {"key", "M1", text::Format(R"({"key":"%s"})", kPasswordKey)},
      {"key", "S1", text::Format(R"({"key":"%s"})", kPasswordKey)},
      {"query_frequency_band", "M", "{}"},
      {"query_bandwidth", "M", "{}"},
      {"query_tx_power", "M", "{}"},
      {"query_frequency_hopping", "M", "{}"},
      {"query_algorithm", "M1", "{}"},
      {"query_key", "M", "{}"},
      {"query_key", "S", "{}"},
      {"query_key", "S1", "{}"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.operation);
    const std::string reply = Run(run.operation, run.node, run.parameters);
    // A request refused by the gateway may never reach a board or a log, and the search below
    // would then prove nothing. This check rules that out for each run.
    EXPECT_EQ(reply.find(R"("error")"), std::string::npos) << reply;
  }
  // The key does travel through the server, so its absence from the logs cannot be explained by a
  // query that failed.
  EXPECT_NE(Run("query_key", "M").find(kDeviceKey), std::string::npos);  // answered to the caller
  (void)Send(Message("query_nodes_by_board_type", "", R"({"board_type":"board_1.0_mesh"})"));

  // Taken after the last request, so that the output of the listing call is part of the search.
  const std::string logged = server_.Stdout() + server_.Stderr();
  auto pool = OpenDatabase();
  ASSERT_TRUE(pool);
  auto rows = db::Find<model::CommandLog>(*pool, db::Filter{});
  ASSERT_TRUE(rows);
  // An empty or nearly empty table would pass the search below without testing anything.
  EXPECT_GT(rows->size(), 20u);
  // The gateway's own API key is searched for as well, since it is part of every message sent
  // here.
  for (const std::string_view secret : {kKey, kDeviceKey, kStarKey, kPasswordKey, kPlaceholder}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(logged.find(secret), std::string::npos);
    // The key can reach a row in three ways: in the command, in the AT text built from it, or in
    // the device's reply. The three columns are searched separately so that a failure shows which
    // one holds it.
    for (const auto& row : *rows) {
      EXPECT_EQ(row.command.find(secret), std::string::npos) << row.command;
      EXPECT_EQ(row.at_command.find(secret), std::string::npos) << row.at_command;
      EXPECT_EQ(row.response.find(secret), std::string::npos) << row.response;
    }
  }
}

}  // namespace
}  // namespace velmora::adapter_radio_e2e
