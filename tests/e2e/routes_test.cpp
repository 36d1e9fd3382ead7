/*
 * Starts a server, registers one device and sends a table of requests whose paths could match both
 * a fixed segment and a parameter. The status and the start of each reply tell which handler
 * answered. The requests run in order against the same device, so the PUT cases act on what
 * earlier steps left. The device's address has no listener, and the updates must still answer 200.
 */
#include <gtest/gtest.h>

#include "internal/text/format.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora::routes_e2e {
namespace {

// Fixed path segments win over parameters at the same place, whatever the
// order the routes were registered in.
TEST(RoutesTest, FixedSegmentsWinOverParameters) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient client;
  ASSERT_TRUE(client.RegisterAndLogin());
  // Nothing listens on this address: pushes of the saves below fail at once.
  const auto created = client.Post(
      "/api/devices", R"({"node_id":"route-node","name":"r","type":"radio",)"
                      R"("board_type":"board_1.0_mesh","ip":"127.0.0.250"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // Kept in a named variable because id_value below points into it.
  const text::Value json = created.Json();
  const text::Value* id_value = json.Find("device") ? json.Find("device")->Find("ID") : nullptr;
  ASSERT_TRUE(id_value && id_value->is_number()) << created.body;
  const std::string device = "/api/devices/" + text::FloatText(id_value->as_number());

  // "stats" must reach the statistics handler and not be read as a device id; its counts follow
  // from the single device created above. The id 4000000 is well formed but unused, so its 404
  // shows that the parameter route still works beside the fixed one.
  const struct {
    std::string method;
    std::string path;
    int status;
    std::string body_prefix;
  } kCases[] = {
      {"GET", "/api/devices/stats", 200, R"({"stats":{"offline":1,"online":0,"total":1}})"},
      {"GET", device, 200, R"({"device":{"ID":)"},
      {"GET", "/api/devices/4000000", 404, R"({"error":"Device not found"})"},
      {"GET", "/api/config/categories", 200, "["},
      {"GET", device + "/configs/net_state", 200, R"({"config":)"},
      {"GET", device + "/configs/net_setting", 200, R"({"config":)"},
      {"GET", device + "/configs/security", 200, R"({"config":)"},
      {"GET", device + "/configs/wireless", 200, R"({"config":)"},
      {"GET", device + "/configs/system", 200, R"({"config":)"},
      {"GET", device + "/configs/up_down", 200, R"({"config":)"},
      {"GET", device + "/configs/debug", 200, R"({"config":)"},
      {"GET", device + "/configs/device_type", 200, R"({"config":)"},
      {"GET", device + "/configs/uart", 200, R"({"uart)"},
      {"PUT", device + "/configs/net_state", 200,
       R"({"message":"Network configuration updated successfully"})"},
      {"PUT", device + "/configs/net_setting", 200,
       R"({"message":"Network configuration updated successfully"})"},
      {"PUT", device + "/configs/system", 200,
       R"({"message":"System configuration updated successfully"})"},
      {"PUT", device + "/configs/debug", 200,
       R"({"message":"Debug configuration updated successfully"})"},
      {"PUT", device + "/configs/up_down", 200,
       R"({"message":"UP-DOWN configuration updated successfully"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto reply = client.Send(c.method, c.path, c.method == "PUT" ? "{}" : "");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // rfind with position 0 can match just at the start, so this is a prefix test; the rest of the
    // body is left open.
    EXPECT_EQ(reply.body.rfind(c.body_prefix, 0), 0u) << reply.body;
  }
}

}  // namespace
}  // namespace velmora::routes_e2e
