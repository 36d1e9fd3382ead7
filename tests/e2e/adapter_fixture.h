// The adapter gateway's end-to-end fixture: the running server with the test
// API key, messages built with it, replies read back, devices stored directly
// and the AT texts a fake board received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::adapter_fixture {

inline constexpr std::string_view kKey = "e2e-adapter-key";

using test::Member;
using test::Text;

// A message with the test key; `fields` are further members as JSON text
// ("" for none), `parameters` the parameters object.
inline std::string Message(std::string_view operation, std::string_view fields,
                    std::string_view parameters = "{}") {
  std::string body = text::Format(
      R"({"type":"command","operation":"%s","request_id":"r1","api_key":"%s","parameters":%s)",
      operation, kKey, parameters);
  if (!fields.empty()) body += "," + std::string(fields);
  return body + "}";
}

// The reply without its "timestamp" member, for comparing whole replies.
inline std::string WithoutTimestamp(std::string body) {
  const std::size_t at = body.find(",\"timestamp\":\"");
  if (at == std::string::npos) return body;
  const std::size_t end = body.find('"', at + 14);
  return body.erase(at, end + 1 - at);
}

inline std::vector<std::string> Received(const test::FakeBoard& board) {
  std::vector<std::string> commands;
  for (const auto& request : board.Requests()) {
    if (!request.at_command.empty()) commands.push_back(request.at_command);
  }
  return commands;
}

class AdapterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Stderr(); }

  test::ApiReply Send(std::string_view body) const {
    return api_.Post("/api/adapter/message", body);
  }
  text::Value Reply(std::string_view body) const {
    const test::ApiReply reply = Send(body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.Json();
  }

  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  std::optional<model::Device> DeviceByNodeID(std::string_view node_id) const {
    auto pool = OpenDatabase();
    if (!pool) return std::nullopt;
    auto rows = db::Find<model::Device>(
        *pool, db::Filter{.where = "node_id = ?", .params = {std::string(node_id)}});
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
  }

  // A device stored as the operator route stores it.
  void StoreDevice(std::string_view node_id, std::string_view board_type, std::string_view ip,
                   std::string_view status) const {
    auto pool = OpenDatabase();
    ASSERT_TRUE(pool);
    model::Device device;
    device.node_id = std::string(node_id);
    device.name = text::Format("Device_%s", ip);
    device.type = "radio";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    device.status = std::string(status);
    ASSERT_TRUE(db::Insert(*pool, device));
  }

  // Waits until `predicate` holds of the stored device, at most `limit`.
  template <class F>
  bool WaitForDevice(std::string_view node_id, F predicate,
                     std::chrono::milliseconds limit = std::chrono::seconds(8)) const {
    return test::Eventually(
        [&] {
          const auto device = DeviceByNodeID(node_id);
          return device && predicate(*device);
        },
        limit, std::chrono::milliseconds(50));  // each look opens the database
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

}  // namespace velmora::adapter_fixture
