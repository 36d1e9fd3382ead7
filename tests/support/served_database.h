// The fixture of end-to-end tests that set rows up straight in the server's
// file: the real server started on a temporary working directory, a client
// logged in to it, and the test's own handle on its velmora.db. Header-only,
// so that only the tests that use it need the database layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora::test {

// A radio device row named after its node id.
inline model::Device RadioDeviceRow(std::string_view node_id, std::string_view board_type,
                                    std::string_view ip, std::string_view status = "Online") {
  model::Device device;
  device.node_id = std::string(node_id);
  device.name = device.node_id;
  device.type = "radio";
  device.board_type = std::string(board_type);
  device.ip = std::string(ip);
  device.status = std::string(status);
  return device;
}

class ServedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    db_ = std::move(*pool);
  }

  // Inserts the row past the API's own checks; its id, 0 (and a failed test)
  // when the insert failed.
  std::uint64_t InsertDevice(model::Device device) {
    auto inserted = db::Insert(*db_, device);
    EXPECT_TRUE(inserted) << inserted.error().message;
    return inserted ? device.id : 0;
  }

  ServerProcess server_;
  ApiClient api_;
  std::unique_ptr<db::Pool> db_;
};

}  // namespace velmora::test
