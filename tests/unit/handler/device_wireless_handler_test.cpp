/*
 * Drives the device handler's wireless calls against a temporary database and checks the exact
 * replies. Reads take their band lists either from a stored wireless record or from synced key and
 * value rows, and the cases centre on texts that are not clean JSON lists. The last test sets
 * bands on a fake board and looks at the commands that reached it. The fixture adds the devices
 * and rows that each test starts from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/db/record.h"
#include "internal/handler/device_handler.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/device_handler_services.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using namespace std::chrono_literals;

// The wireless view read from the stored record and from synced values, and
// the band probes against the quoted replies of 2.0 star boards.
class DeviceWirelessHandlerTest : public ::testing::Test {
 protected:
  // The id travels as decimal text in the path parameters. Reads leave the body empty; setting
  // bands passes JSON in it.
  http::Request WirelessRequest(std::uint64_t id, std::string body = {}) const {
    http::Request request;
    request.body = std::move(body);
    request.path_params.emplace_back("id", std::to_string(id));
    return request;
  }

  // The counter keeps node ids apart, "wireless-1", "wireless-2" and so on, while the name is the
  // same for all. The address matters just to tests that talk to a board.
  std::uint64_t AddWirelessDevice(std::string_view board_type, std::string_view ip = "127.0.0.1") {
    model::Device device;
    device.node_id = text::Format("wireless-%d", ++added_);
    device.name = "device";
    device.type = "radio";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    EXPECT_TRUE(device_service_.CreateDevice(device));
    return device.id;
  }

  // Writes the row straight to the database, so the value is stored exactly as given, malformed or
  // empty texts included.
  void StoreSyncedValue(std::uint64_t device, std::string key, std::string value) {
    model::DeviceConfig row;
    row.device_id = device;
    row.category = "wireless";
    row.key = std::move(key);
    row.value = std::move(value);
    EXPECT_TRUE(db::Insert(db_.pool(), row));
  }

  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  service::DeviceTurns turns_;
  service::DeviceService device_service_{db_.pool(), clock_, turns_};
  service::DeviceCommService device_comm_service_{
      db_.pool(), turns_, {.send_timeout = 3s, .verify_timeout = 3s, .clock = &clock_}};
  test::DeviceHandlerServiceSet services_{db_.pool(), device_service_, device_comm_service_, turns_,
                                         clock_};
  DeviceHandler handler_{services_.Services()};
  int added_ = 0;
};

TEST_F(DeviceWirelessHandlerTest, RecordBandTextsThatAreNoListsOfTexts) {
  const auto device = AddWirelessDevice("board_2.0_mesh");
  model::WirelessConfig row;
  row.device_id = device;
  row.bandwidth = "3M";
  row.building_chain = "5660-6780";
  row.frequency_hopping = true;
  // Valid JSON for no value: it reads as null and, unlike the next two, logs no failure.
  row.frequency_band = "null";
  // The 7 is no text, so it becomes "" and keeps its place in the list, and the failure is logged.
  row.primary_frequency_band = R"(["600M",7])";
  // An object is no list at all, so the whole field becomes null, again with a log line.
  row.secondary_frequency_band = R"({"a":1})";
  ASSERT_TRUE(db::Insert(db_.pool(), row));

  // The parse failures are printed to standard output, so the capture spans just this call and
  // ends before the first assertion.
  testing::internal::CaptureStdout();
  const http::Response response = handler_.GetWirelessConfig(WirelessRequest(device));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            R"({"config":{"bandwidth":"3M","building_chain":"5660-6780","frequency_band":null,)"
            R"("frequency_hopping":true,"primary_frequency_band":["600M",""],)"
            R"("secondary_frequency_band":null}})");
  EXPECT_TRUE(text::Contains(out, "Failed to parse primary frequency band: ")) << out;
  EXPECT_TRUE(text::Contains(out, "Failed to parse secondary frequency band: ")) << out;
  // The word "primary" or "secondary" stands inside the other two messages, so neither can match
  // this text by accident.
  EXPECT_FALSE(text::Contains(out, "Failed to parse frequency band: ")) << out;
}

TEST_F(DeviceWirelessHandlerTest, SyncedBandValuesReadAsListsOrJoinedNames) {
  const struct {
    std::string stored;
    std::string shown;
  } kCases[] = {
      {R"(["1.4G","600M"])", R"(["1.4G","600M"])"},
      {"600M, 1.4G", R"(["600M","1.4G"])"},
      {"600M", R"(["600M"])"},
      {R"(["1.4G",2])", R"(["[\"1.4G\"","2]"])"},  // not all texts: split at the comma
      {"", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    // A new device for each case, so that it has a single synced value. No wireless record is
    // stored for it, so the bandwidth, chain and hopping shown below are what the reply holds
    // without one.
    const auto device = AddWirelessDevice("board_2.0_star_2w_600");
    StoreSyncedValue(device, "secondary_frequency_band", c.stored);
    const http::Response response = handler_.GetWirelessConfig(WirelessRequest(device));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_hopping":false,)"
              R"("primary_frequency_band":null,"secondary_frequency_band":)" +
                  c.shown + "}}");
  }
}

TEST_F(DeviceWirelessHandlerTest, CAProbeReadsTheQuotedStarReply) {
  test::FakeBoard board;
  // A reply with its line break, as the board's JSON carries it.
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 3\r\nOK");
  const auto device = AddWirelessDevice("board_2.0_star", board.ip());
  // Primary and secondary bands come in one request, and the board's reply above has to be
  // understood before both can be set.
  const http::Response response = handler_.SetFrequencyBand(
      WirelessRequest(device, R"({"bands":["1.4G"],"secondary_bands":["600M"]})"));
  EXPECT_EQ(response.status, 200) << response.body;
  const auto requests = board.Requests();
  // Stops here on a different count, as the next line reads the third request. That one carries
  // both bands in a single command, followed by +CFUN=0 and +CFUN=1, which take the radio down and
  // up again.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].at_command, "AT^DAOCNDI=0004,0002;+CFUN=0;+CFUN=1");
}

}  // namespace
}  // namespace velmora::handler
