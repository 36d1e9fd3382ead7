// Outside systems against the running server through the adapter gateway:
// the message checks, the reply record, the inventory and device-control
// operations, with fake boards on their own loopback addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/e2e/adapter_fixture.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::adapter_e2e {
namespace {

using adapter_fixture::AdapterEndToEndTest;
using adapter_fixture::kKey;
using adapter_fixture::Message;
using adapter_fixture::Received;
using adapter_fixture::WithoutTimestamp;
using test::Member;
using test::Text;

// The listing is not the full set of accepted operations: AlarmRetentionNeedsNoDevice gets
// successful answers from four of the five names that must stay unlisted here.
TEST_F(AdapterEndToEndTest, HealthAndOperationsNeedNoKey) {
  const test::ApiReply health = api_.Get("/api/adapter/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(Text(health.Json(), "message"), "Adapter service is healthy");
  EXPECT_TRUE(Member(health.Json(), "success").as_bool());
  EXPECT_TRUE(Member(health.Json(), "timestamp").is_string());

  const test::ApiReply listed = api_.Get("/api/adapter/operations");
  ASSERT_EQ(listed.status, 200);
  const text::Value listing = listed.Json();
  const auto& operations = Member(listing, "operations").as_array();
  // An ASSERT, because front() and back() below are undefined on an empty array. Together with the
  // first and last entry, the exact count pins the inventory, so adding an operation to the
  // listing means changing this number.
  ASSERT_EQ(operations.size(), 28u);
  EXPECT_EQ(text::ToJson(operations.front()), R"({"description":"添加设备","operation":"add_device"})");
  EXPECT_EQ(Text(operations.back(), "operation"), "get_radio_alert_statistics");
  for (const auto& entry : operations) {
    for (const std::string_view unlisted :
         {"reset_frequency_segment", "set_alarm_retention", "get_alarm_retention",
          "cleanup_expired_alarms", "clear_all_alarms"}) {
      EXPECT_NE(Text(entry, "operation"), unlisted);
    }
  }
  // The message route answers whether or not a bearer header comes along.
  const test::ApiReply with_header = api_.Send(
      "POST", "/api/adapter/message", Message("nope", R"("device_id":"N")"),
      {{"Authorization", "Bearer not-a-token"}});
  // "nope" is no known operation, yet the status stays 200. Once a body parses as a message,
  // failures travel in its "error" field; 400 is kept for bodies that are no message at all.
  EXPECT_EQ(with_header.status, 200);
}

TEST_F(AdapterEndToEndTest, BodiesThatAreNoMessageAnswer400WithoutQuotingThem) {
  // The number 9223372036854775808 is one past the largest signed 64-bit value; the largest itself
  // is accepted in AlarmRetentionNeedsNoDevice. The last body breaks off right after the key, so a
  // parse error that quoted its input would give the key away.
  const std::string kBodies[] = {
      "",
      "[]",
      R"({"retention_days":"30"})",
      R"({"retention_days":30.5})",
      R"({"retention_days":9223372036854775808})",
      R"({"device_id":5})",
      R"({"parameters":[1]})",
      text::Format(R"({"api_key":"%s","device_id":)", kKey),
  };
  for (const std::string& body : kBodies) {
    SCOPED_TRACE(body);
    const test::ApiReply reply = Send(body);
    EXPECT_EQ(reply.status, 400);
    // Only the prefix is compared, since the rest of the text depends on what the parser stumbled
    // over.
    EXPECT_TRUE(Text(reply.Json(), "error").starts_with("消息格式错误: ")) << reply.body;
    EXPECT_FALSE(Member(reply.Json(), "success").as_bool());
    EXPECT_EQ(reply.body.find(kKey), std::string::npos);
  }
  // One case is pinned whole: the error envelope has no request_id and no timestamp, unlike the
  // replies to messages that parse.
  EXPECT_EQ(Send("").body, R"({"error":"消息格式错误: EOF","success":false})");
}

// The order pinned here is type, operation, device, request id, API key, client id, operation
// name, then the operation's own checks. Most cases break more than one rule, so the error shows
// which check came first: the second body lacks an operation and also has a bad key, and the
// missing operation is reported.
TEST_F(AdapterEndToEndTest, ChecksRunInTheirOrderAndAnswerWholeReplies) {
  // Three finer rules sit in the table. A client_id comes back as client_type, except for
  // "internal_client", which is left out. When device_id "A" and nodeid "B" disagree, B is looked
  // up. Operation names are case-sensitive: "Add_Device" is unknown and also misses the exemption
  // from the device check that "add_device" has.
  const struct {
    std::string body;
    std::string reply;  // without "timestamp"
  } kCases[] = {
      {R"({"operation":"reboot","request_id":"r"})",
       R"({"request_id":"r","error":"消息类型不能为空"})"},
      {R"({"type":"t","request_id":"r","api_key":"bad"})",
       R"({"request_id":"r","error":"操作类型不能为空"})"},
      {R"({"type":"t","operation":"foo","request_id":"r"})",
       R"({"request_id":"r","error":"设备操作需要提供device_id或nodeid"})"},
      {R"({"type":"t","operation":"reboot","device_id":"N"})",
       R"({"request_id":"","error":"请求ID不能为空"})"},
      {R"({"type":"t","operation":"reboot","device_id":"N","request_id":"r"})",
       R"({"request_id":"r","error":"API密钥验证失败: 无效的API密钥"})"},
      {Message("reboot", R"("device_id":"N","client_id":"x")"),
       R"({"request_id":"r1","error":"API密钥验证失败: 客户端ID不匹配，期望: external_client, 实际: x","client_type":"x"})"},
      {Message("reboot", R"("device_id":"N","client_id":"internal_client")"),
       R"({"request_id":"r1","error":"API密钥验证失败: 客户端ID不匹配，期望: external_client, 实际: internal_client"})"},
      {Message("foo", R"("nodeid":"N")"), R"({"request_id":"r1","error":"不支持的操作类型: foo"})"},
      {Message("Add_Device", R"("nodeid":"N")"),
       R"({"request_id":"r1","error":"不支持的操作类型: Add_Device"})"},
      // The device check runs before the name is looked up.
      {Message("Add_Device", ""), R"({"request_id":"r1","error":"设备操作需要提供device_id或nodeid"})"},
      {Message("delete_device", R"("device_id":"A","nodeid":"B","client_id":"external_client")"),
       R"({"request_id":"r1","error":"设备不存在 (NodeID: B): record not found","client_type":"external_client"})"},
      {Message("add_device", R"("ip_address":"127.0.0")"),
       R"({"request_id":"r1","error":"IP地址格式无效: 必须是有效的IPv4地址"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const test::ApiReply reply = Send(c.body);
    EXPECT_EQ(reply.status, 200);
    // Comparing the text rather than parsed fields also pins the field order and what is absent:
    // these refusals carry no "success" at all.
    EXPECT_EQ(WithoutTimestamp(reply.body), c.reply);
    EXPECT_TRUE(Member(reply.Json(), "timestamp").is_string());
  }
  // Letter case of the keys does not matter; "node_id" is no "nodeid".
  const text::Value mixed = Reply(text::Format(
      R"({"TYPE":"t","Operation":"delete_device","Request_ID":"r","API_KEY":"%s","node_id":"X"})",
      kKey));
  // Getting the device error, and not the one for a missing type or operation, proves that "TYPE"
  // and "Operation" were read.
  EXPECT_EQ(Text(mixed, "error"), "设备操作需要提供device_id或nodeid");
}

// A plain TEST, because each round starts a server of its own with a different environment.
TEST(AdapterKeyTest, AServerWithoutAKeyRefusesEveryMessage) {
  // An empty variable and a missing one are separate cases. "unset" is only a marker for the erase
  // branch and is never handed to the server.
  for (const std::string_view key : {"", "unset"}) {
    SCOPED_TRACE(key);
    test::ServerOptions options;
    if (key == "unset") {
      options.environment.erase("VELMORA_ADAPTER_API_KEY");
    } else {
      options.environment["VELMORA_ADAPTER_API_KEY"] = "";
    }
    test::ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const test::ApiClient api;
    // The second body has no api_key. A bare comparison would find that missing key equal to an
    // empty configured one and let the message through, so the server has to refuse before it
    // compares.
    for (const std::string& body :
         {Message("add_device", R"("ip_address":"127.0.0.2")"),
          std::string(R"({"type":"t","operation":"add_device","request_id":"r","ip_address":"127.0.0.2"})")}) {
      const test::ApiReply reply = api.Post("/api/adapter/message", body);
      EXPECT_EQ(Text(reply.Json(), "error"), "API密钥验证失败: 无效的API密钥") << reply.body;
    }
  }
}

TEST_F(AdapterEndToEndTest, AddDeviceStoresTheNormalisedRowAndProbesIt) {
  // No node_id is given, so the server makes one up and returns it. That reply is the only way for
  // the caller to learn the name of the new device.
  const text::Value added =
      Reply(Message("add_device", R"("ip_address":"127.0.0.2","board_type":"2.0 Star")"));
  ASSERT_TRUE(Member(added, "success").as_bool()) << text::ToJson(added);
  EXPECT_TRUE(Member(added, "data").is_null());
  const std::string node_id = Text(added, "node_id");
  EXPECT_TRUE(node_id.starts_with("device_")) << node_id;
  auto stored = DeviceByNodeID(node_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->board_type, "board_2.0_star");
  EXPECT_EQ(stored->type, "master");
  EXPECT_EQ(stored->name, "Device_127.0.0.2");
  // Taken from the stored row so that the wait below can tell a later write from the values the
  // row already had.
  const platform::Time before = stored->last_seen;
  // The probe runs apart from the reply, so its result has to be waited for. Status alone would
  // not prove a probe; last_seen must have moved on as well.
  EXPECT_TRUE(WaitForDevice(node_id, [&](const model::Device& device) {
    return device.status == "Online" && device.last_seen > before;
  })) << server_.Stderr();

  // How the board type is settled: a missing one becomes "board_2.0_mesh", "BOARD-FPGA" is folded
  // to "board_fpga", and an unknown one such as "Router X" is kept as sent. All three rows get
  // type "auto", while the star board above got "master".
  const struct {
    std::string fields;
    std::string parameters;
    std::string board_type;
    std::string type;
  } kBoards[] = {
      {R"("ip_address":"127.0.0.3")", R"({"node_id":"M1"})", "board_2.0_mesh", "auto"},
      {R"("ip_address":"127.0.0.4","board_type":"Router X")", R"({"node_id":"R1"})", "Router X",
       "auto"},
      {R"("ip_address":"127.0.0.5","board_type":"BOARD-FPGA")", R"({"node_id":"F1"})",
       "board_fpga", "auto"},
  };
  for (const auto& c : kBoards) {
    SCOPED_TRACE(c.fields);
    const text::Value reply = Reply(Message("add_device", c.fields, c.parameters));
    ASSERT_TRUE(Member(reply, "success").as_bool()) << text::ToJson(reply);
    auto device = DeviceByNodeID(Text(reply, "node_id"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->board_type, c.board_type);
    EXPECT_EQ(device->type, c.type);
  }
}

// The custom node id is judged first, then a missing address, then the address form; the clashes
// with stored devices are found when adding. The first case shows it: both the address "bad" and
// the node id 5 are wrong, and the node id is reported.
TEST_F(AdapterEndToEndTest, AddDeviceRefusesInItsOrder) {
  // The last two cases depend on this device: one reuses its node id with a free address, the
  // other its address with a free node id.
  ASSERT_TRUE(Member(Reply(Message("add_device", R"("ip_address":"127.0.0.2")", R"({"node_id":"N1"})")),
                     "success")
                  .as_bool());
  const struct {
    std::string fields;
    std::string parameters;
    std::string error;
  } kCases[] = {
      {R"("ip_address":"bad")", R"({"node_id":5})", "自定义NodeID参数无效"},
      {R"("ip_address":"127.0.0.9")", R"({"node_id":""})", "自定义NodeID参数无效"},
      {"", R"({"node_id":"Z"})", "设备IP地址不能为空"},
      {R"("ip_address":"127.0.0")", "{}", "IP地址格式无效: 必须是有效的IPv4地址"},
      {R"("ip_address":"127..0.2")", "{}", "IP地址格式无效: 不能包含空段"},
      {R"("ip_address":"127.0.0.a")", "{}", "IP地址格式无效: 每段必须是数字"},
      {R"("ip_address":"1234")", "{}", "IP地址格式无效: 必须包含点号"},
      {R"("ip_address":"127.0.0.7")", R"({"node_id":"N1"})",
       "添加设备失败: NodeID N1 已被设备 Device_127.0.0.2 (IP: 127.0.0.2) 使用"},
      {R"("ip_address":"127.0.0.2")", R"({"node_id":"N2"})",
       "添加设备失败: IP地址 127.0.0.2 已被设备 Device_127.0.0.2 (NodeID: N1) 使用"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fields + c.parameters);
    EXPECT_EQ(Text(Reply(Message("add_device", c.fields, c.parameters)), "error"), c.error);
  }
  // Unbounded pieces pass the form check; the probe then finds nothing.
  ASSERT_TRUE(Member(Reply(Message("add_device", R"("ip_address":"127.0.0.999")",
                                   R"({"node_id":"Far"})")),
                     "success")
                  .as_bool());
  // The add succeeds before the probe has a result, so Offline is waited for and not read straight
  // away.
  EXPECT_TRUE(WaitForDevice("Far", [](const model::Device& d) { return d.status == "Offline"; }));
}

// Every sender uses its own node id, race-0 to race-19, so a clash of node ids cannot be what
// stops the extra adds. Only the check on the address can, and it must hold when the requests
// overlap.
TEST_F(AdapterEndToEndTest, SimultaneousAddsOfOneAddressStoreOneDevice) {
  std::vector<std::thread> senders;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    // The replies are dropped; the table decides the outcome.
    senders.emplace_back([this, i] {
      (void)Send(Message("add_device", R"("ip_address":"127.0.0.6")",
                         text::Format(R"({"node_id":"race-%d"})", i)));
    });
  }
  // Joining makes sure that every request has been answered before the rows are counted. A
  // std::thread destroyed while still joinable would end the process.
  for (auto& sender : senders) sender.join();
  auto pool = OpenDatabase();
  ASSERT_TRUE(pool);
  auto count = db::Count<model::Device>(
      *pool, db::Filter{.where = "ip = ?", .params = {std::string("127.0.0.6")}});
  ASSERT_TRUE(count);
  // Exactly one: more would mean that two adds both passed the address check, and zero that none
  // got through.
  EXPECT_EQ(*count, 1);
}

TEST_F(AdapterEndToEndTest, DeleteAndModifyIP) {
  StoreDevice("A", "board_2.0_mesh", "127.0.0.2", "Offline");
  StoreDevice("B", "board_2.0_mesh", "127.0.0.3", "Offline");
  // Listens on A's address only to show, at the RequestCount check below, that changing an address
  // is a change to the stored row and sends nothing to the board.
  test::FakeBoard board("127.0.0.2");

  // Moving a device to the address it already has succeeds, so the search for a clash must leave
  // the device itself out.
  const text::Value same = Reply(Message("modify_ip", R"("device_id":"A")", R"({"new_ip":"127.0.0.2"})"));
  EXPECT_EQ(Text(same, "data"), "Device IP modified successfully, from 127.0.0.2 to 127.0.0.2");
  const struct {
    std::string parameters;
    std::string error;
  } kRefusals[] = {
      {"{}", "新IP地址参数无效"},
      {R"({"new_ip":5})", "新IP地址参数无效"},
      {R"({"new_ip":"localhost"})", "新IP地址格式无效"},
      {R"({"new_ip":"127.0.0.5:80"})", "新IP地址格式无效"},
      {R"({"new_ip":"a.b.c.d"})", "新IP地址格式无效"},
      {R"({"new_ip":"127.0.0.3"})", "IP地址 127.0.0.3 已被设备 B 使用"},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(Text(Reply(Message("modify_ip", R"("device_id":"A")", c.parameters)), "error"),
              c.error);
  }
  EXPECT_EQ(Text(Reply(Message("modify_ip", R"("nodeid":"A")", R"({"new_ip":"127.0.0.4"})")), "data"),
            "Device IP modified successfully, from 127.0.0.2 to 127.0.0.4");
  EXPECT_EQ(DeviceByNodeID("A")->ip, "127.0.0.4");
  EXPECT_EQ(board.RequestCount(), 0u);

  EXPECT_TRUE(Member(Reply(Message("delete_device", R"("device_id":"A")")), "success").as_bool());
  EXPECT_FALSE(DeviceByNodeID("A"));
  EXPECT_TRUE(DeviceByNodeID("B"));
}

// M2 keeps its board type in the unnormalised form "2.0 Mesh", so the operation has to recognise
// that spelling in a stored row too.
TEST_F(AdapterEndToEndTest, FlightModeJudgesTheReplyAndWritesTheStatusAlone) {
  StoreDevice("S1", "board_1.0_star", "127.0.0.21", "Offline");
  StoreDevice("M2", "2.0 Mesh", "127.0.0.22", "Offline");
  StoreDevice("F", "board_fpga", "127.0.0.23", "Online");
  test::FakeBoard star("127.0.0.21");
  test::FakeBoard mesh("127.0.0.22");

  // The string "true" is not converted; only a JSON boolean is accepted.
  EXPECT_EQ(Text(Reply(Message("flight_mode", R"("device_id":"S1")", R"({"enabled":"true"})")), "error"),
            "飞行模式参数无效");
  EXPECT_EQ(Text(Reply(Message("flight_mode", R"("device_id":"F")", R"({"enabled":true})")), "error"),
            "不支持的板子类型: board_fpga");

  const text::Value enabled = Reply(Message("flight_mode", R"("device_id":"S1")", R"({"enabled":true})"));
  EXPECT_TRUE(Member(enabled, "success").as_bool()) << text::ToJson(enabled);
  EXPECT_TRUE(Text(enabled, "data").starts_with("Flight mode 启用, response: "));
  EXPECT_EQ(DeviceByNodeID("S1")->status, "flight_mode");

  // A refusal by the board shows as success false with a reason under "data", not as an "error"
  // text, and the stored status stays as it was. Reboot and send_at below treat the same "ERROR"
  // reply as a success.
  mesh.SetDefaultReply("ERROR");
  const test::ApiReply refused = Send(Message("flight_mode", R"("device_id":"M2")", R"({"enabled":true})"));
  EXPECT_EQ(WithoutTimestamp(refused.body),
            R"({"request_id":"r1","success":false,"data":{"reason":"unknown error"}})");
  EXPECT_EQ(DeviceByNodeID("M2")->status, "Offline");

  const text::Value disabled = Reply(Message("flight_mode", R"("device_id":"S1")", R"({"enabled":false})"));
  EXPECT_TRUE(Text(disabled, "data").starts_with("Flight mode 禁用, response: "));
  EXPECT_EQ(DeviceByNodeID("S1")->status, "Online");  // probed before the answer

  // A slow enable reply does not undo an address moved meanwhile: the board
  // holds its reply back until the address has moved.
  std::promise<void> address_moved;
  // A shared_future can be copied into the handler and waited on by more than one call, which a
  // plain future does not allow.
  std::shared_future<void> moved_signal = address_moved.get_future().share();
  // Held through a shared_ptr, because neither a promise nor an atomic can be copied into the
  // handler, and the handler may be called after this scope has moved on.
  struct Held {
    std::promise<void> arrived;
    std::atomic<bool> seen{false};
  };
  auto held = std::make_shared<Held>();
  std::future<void> arrived_signal = held->arrived.get_future();
  star.SetReplyHandler([moved_signal, held](std::string_view) -> std::optional<std::string> {
    // Only the first request sets the promise; a second set_value would throw.
    if (!held->seen.exchange(true)) held->arrived.set_value();
    // The limit keeps a failed run from blocking the board forever. Once the address has moved,
    // the wait returns at once.
    moved_signal.wait_for(std::chrono::seconds(30));
    return "OK";
  });
  // Send blocks until the reply comes, and the board is holding that reply back, so the request
  // needs a thread of its own.
  std::thread slow([this] {
    (void)Send(Message("flight_mode", R"("device_id":"S1")", R"({"enabled":true})"));
  });
  // The move may start only when the board has the command. By then the server has read the old
  // address, which is the overlap this part needs.
  ASSERT_EQ(arrived_signal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(Text(Reply(Message("modify_ip", R"("device_id":"S1")", R"({"new_ip":"127.0.0.29"})")), "data"),
            "Device IP modified successfully, from 127.0.0.21 to 127.0.0.29");
  address_moved.set_value();
  // The server writes the status after the board answers, so the row is read only when the slow
  // request is complete.
  slow.join();
  auto moved = DeviceByNodeID("S1");
  EXPECT_EQ(moved->ip, "127.0.0.29");
  EXPECT_EQ(moved->status, "flight_mode");
}

TEST_F(AdapterEndToEndTest, RebootAndSendATPassTheReplyOn) {
  // The first command each family receives for a reboot: the catalogue's
  // rendering of the device route's reboot command, never a radio switch-off.
  const struct {
    std::string_view node_id;
    std::string_view board_type;
    std::string_view ip;
    std::string_view first_sent;
  } kFamilies[] = {
      {"R10M", "board_1.0_mesh", "127.0.0.33", "AT+REBOOT"},
      {"R10S", "board_1.0_star", "127.0.0.34", "AT^POWERCTL=1"},
      {"R20M", "2.0 Mesh", "127.0.0.35", "AT+CFUN=1,1"},
      {"R20S", "board_2.0_star", "127.0.0.36", "AT^POWERCTL=1"},
      {"R2W", "board_2.0_star_2w_600", "127.0.0.37", "AT^POWERCTL=1"},
  };
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    StoreDevice(family.node_id, family.board_type, family.ip, "Offline");
    test::FakeBoard board(std::string(family.ip));
    // A refusing board shows that reboot passes on whatever comes back and still reports success.
    board.SetDefaultReply("ERROR");
    const text::Value reply =
        Reply(Message("reboot", text::Format(R"("device_id":"%s")", family.node_id)));
    // Each transport hands the refusal on in its own form; it is not judged.
    EXPECT_TRUE(Member(reply, "success").as_bool()) << text::ToJson(reply);
    EXPECT_TRUE(Text(reply, "data").starts_with("Device reboot command sent successfully, response: "))
        << text::ToJson(reply);
    EXPECT_NE(Text(reply, "data").find("ERROR"), std::string::npos);
    const std::vector<std::string> sent = Received(board);
    // front() below needs at least one command.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), family.first_sent);
    // Checks every command and not just the first, since more may follow after a refusal.
    // "AT+CFUN=1,1" does not contain "CFUN=0", so the 2.0 mesh reboot passes.
    for (const auto& command : sent) EXPECT_EQ(command.find("CFUN=0"), std::string::npos) << command;
  }

  StoreDevice("M", "board_2.0_mesh", "127.0.0.31", "Offline");
  test::FakeBoard mesh("127.0.0.31");
  mesh.SetDefaultReply("ERROR");
  // Empties the record so that the exact list compared below holds this command alone.
  mesh.ClearRequests();
  const text::Value sent = Reply(Message("send_at", R"("device_id":"M")", R"({"at_command":"ATI"})"));
  EXPECT_EQ(Text(sent, "data"), "AT command sent successfully, response: ERROR");
  EXPECT_EQ(Received(mesh), std::vector<std::string>{"ATI"});
  // The command is checked before it is sent: "ATI" passes and the mixed-case "Ati" is refused.
  EXPECT_EQ(Text(Reply(Message("send_at", R"("device_id":"M")", R"({"at_command":"Ati"})")), "error"),
            "发送AT指令失败: invalid AT command format: Ati");
  EXPECT_EQ(Text(Reply(Message("send_at", R"("device_id":"M")")), "error"), "AT指令参数无效");
}

TEST_F(AdapterEndToEndTest, RadioMonitoringRunsTheMonitorOfTheNamedNode) {
  StoreDevice("X", "board_2.0_mesh", "127.0.0.51", "Online");
  StoreDevice("T1", "board_2.0_mesh", "127.0.0.52", "Online");
  test::FakeBoard monitor("127.0.0.51");
  // One line about T1: rsrp -40 and snr 3 raise three alarms.
  monitor.SetReply("AT^DRPR=2",
                   "^DRPR: 0,1450,7,0,SN,127.0.0.52,1,-50,100,-40,3,12,23\r\nOK");
  // Replies and errors mix two identifiers, the row's numeric id and the node id. The number is
  // assigned by the database, so the expected texts are built from it.
  const std::string x_id = std::to_string(DeviceByNodeID("X")->id);

  EXPECT_EQ(Text(Reply(Message("start_radio_monitoring", R"("device_id":"X")",
                               R"({"monitor_interval":0.5})")),
                 "error"),
            "监控周期必须在1-60秒之间");
  // Fractions are cut off, not rounded: 60.9 becomes 60 and is in range, while 0.5 becomes 0 and
  // is refused. The long period also keeps a second poll from adding alarms while the test reads
  // them.
  const test::ApiReply started = Send(
      Message("start_radio_monitoring", R"("device_id":"X")", R"({"monitor_interval":60.9})"));
  EXPECT_EQ(WithoutTimestamp(started.body),
            R"({"request_id":"r1","success":true,"data":{"device_id":)" + x_id +
                R"(,"message":"节点X监控已启动","monitor_interval":60,"nodeid":"X","status":"running"}})");
  ASSERT_FALSE(Received(monitor).empty());  // the first poll ran before the reply
  EXPECT_EQ(Received(monitor).front(), "AT^DRPR=2");
  // No interval is given here, so the default of 5 applies. The start is refused, but the status
  // check below still sees that 5.
  EXPECT_EQ(Text(Reply(Message("start_radio_monitoring", R"("nodeid":"X")")), "error"),
            "启动监控失败: monitoring already active for node " + x_id);

  // The list is split at the comma to count 2 targets, but stored exactly as sent, blank included.
  const text::Value targets = Reply(Message("set_radio_monitor_targets", R"("device_id":"X")",
                                            R"({"target_node_ids":"A, B"})"));
  EXPECT_EQ(text::ToJson(Member(Member(targets, "data"), "target_count")), "2");
  // The refused second start still rewrote the settings (interval 5); the
  // running monitor keeps its own period until a stop and a start.
  const text::Value status = Reply(Message("get_radio_monitor_status", R"("device_id":"X")"));
  EXPECT_EQ(text::ToJson(Member(status, "data")),
            R"({"active":true,"device_id":)" + x_id +
                R"(,"enabled":true,"monitor_interval":5,"nodeid":"X","target_node_ids":"A, B"})");

  const text::Value alerts = Reply(Message("get_radio_quality_alerts", R"("device_id":"X")"));
  const text::Value& data = Member(alerts, "data");
  ASSERT_EQ(Member(data, "count").as_number(), 3) << text::ToJson(alerts);
  const text::Value& first = Member(data, "alarms").as_array().front();
  EXPECT_EQ(Text(first, "target_node_id"), "T1");
  // The first read hands the alarms out once, so an identical second read finds none.
  EXPECT_EQ(Member(Member(Reply(Message("get_radio_quality_alerts", R"("device_id":"X")")), "data"),
                   "count")
                .as_number(),
            0);
  // Reading alarms does not close them: all three still count as active, two at level 1 and one at
  // level 3.
  EXPECT_EQ(text::ToJson(Member(Reply(Message("get_radio_alert_statistics", R"("device_id":"X")")),
                                "data")),
            R"({"active":3,"by_level":{"1":2,"3":1},"total":3})");
  // With no reports to return, the answer is a count of 0 and an empty array, not an error or
  // null.
  const text::Value reports = Reply(Message("get_radio_quality_reports", R"("device_id":"X")",
                                            R"({"target_node_id":"7"})"));
  EXPECT_EQ(text::ToJson(Member(reports, "data")), R"({"count":0,"nodeid":"X","reports":[]})");

  EXPECT_EQ(Text(Member(Reply(Message("stop_radio_monitoring", R"("device_id":"X")")), "data"),
                 "status"),
            "stopped");
  // Stopping twice is an error, just like starting twice, and both errors name the node by its
  // numeric id.
  EXPECT_EQ(Text(Reply(Message("stop_radio_monitoring", R"("device_id":"X")")), "error"),
            "停止监控失败: monitoring not active for node " + x_id);
  EXPECT_EQ(Text(Reply(Message("start_radio_monitoring", R"("device_id":"Z")")), "error"),
            "设备不存在: Z");
  EXPECT_EQ(Text(Reply(Message("get_radio_quality_alerts", R"("device_id":"Z")")), "error"),
            "获取告警失败: monitor node not found: Z");
}

TEST_F(AdapterEndToEndTest, AlarmRetentionNeedsNoDevice) {
  // Returns a std::string of its own, because the reply that the text is cut from is a temporary
  // and is gone when the lambda returns.
  const auto plain = [&](std::string_view operation, std::string_view fields) {
    return std::string(WithoutTimestamp(Send(Message(operation, fields)).body));
  };
  // A message without retention_days is refused just as a number of days that is not above 0.
  EXPECT_EQ(plain("set_alarm_retention", ""), R"({"request_id":"r1","error":"保留天数必须大于0"})");
  EXPECT_EQ(plain("set_alarm_retention", R"("retention_days":30)"),
            R"({"request_id":"r1","success":true})");
  // The value comes back at the top level of the reply, not under "data", and a device named in
  // the message changes nothing.
  EXPECT_EQ(plain("get_alarm_retention", R"("nodeid":"ignored")"),
            R"({"request_id":"r1","success":true,"retention_days":30})");
  // The largest signed 64-bit number is accepted. It has to be set before the cleanup below, which
  // then works out its cutoff from it: turning that many days into hours or seconds would overflow
  // 64 bits.
  EXPECT_EQ(plain("set_alarm_retention", R"("retention_days":9223372036854775807)"),
            R"({"request_id":"r1","success":true})");
  EXPECT_EQ(plain("cleanup_expired_alarms", ""), R"({"request_id":"r1","success":true})");
  EXPECT_EQ(plain("clear_all_alarms", ""), R"({"request_id":"r1","success":true})");
  // The server still answers after a cleanup with the extreme value.
  EXPECT_EQ(api_.Get("/api/adapter/health").status, 200);
}

// Three secrets travel in one message: the API key that Message adds, a key quoted inside the AT
// command, and a parameter called "key". Masking by field name alone would miss the second.
TEST_F(AdapterEndToEndTest, KeysNeverReachALog) {
  StoreDevice("M", "board_2.0_mesh", "127.0.0.41", "Online");
  test::FakeBoard mesh("127.0.0.41");
  (void)Reply(Message("send_at", R"("device_id":"M")",
                      R"({"at_command":"AT^DAPI=\"DEVKEY-1\"","key":"DEVKEY-2"})"));
  const std::string logged = server_.Stdout() + server_.Stderr();
  // Without these two checks the search below would also pass on an empty log. They prove that the
  // message was logged and that something in it was masked.
  EXPECT_NE(logged.find("处理客户端消息: "), std::string::npos);
  EXPECT_NE(logged.find("***masked***"), std::string::npos);
  for (const std::string_view secret : {kKey, std::string_view("DEVKEY-1"), std::string_view("DEVKEY-2")}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace velmora::adapter_e2e
