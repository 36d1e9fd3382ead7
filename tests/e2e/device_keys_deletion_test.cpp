// Device keys and device deletion against the running server, with fake
// boards on their own loopback addresses: a quoted key leaves no part of
// itself in a stored row or a log line, whatever it holds, and a device
// deleted while an operation on it runs keeps no row once both have ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/served_database.h"
#include "tests/support/server_process.h"

namespace velmora::device_keys_deletion_e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAdapterKey = "e2e-adapter-key";

class DeviceKeysDeletionTest : public test::ServedDatabaseTest {
 protected:
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip) {
    return InsertDevice(test::RadioDeviceRow(text::Format("keys-%d", ++added_), board_type, ip));
  }

  static std::string Path(std::uint64_t id, std::string_view rest) {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  // Every text cell of every table, as "table: text", read by the test's own
  // connection; `skipped` tables are left out.
  std::vector<std::string> StoredTexts(const std::vector<std::string>& skipped) const {
    std::vector<std::string> texts;
    for (const std::string& table : Tables()) {
      if (std::find(skipped.begin(), skipped.end(), table) != skipped.end()) continue;
      auto lease = db_->Acquire();
      EXPECT_TRUE(lease);
      if (!lease) return texts;
      auto read = (*lease)->Query("SELECT * FROM `" + table + "`", {}, [&](const db::Row& row) {
        for (int column = 0; column < row.size(); ++column) {
          if (!row.IsNull(column)) texts.push_back(table + ": " + row.Text(column));
        }
      });
      EXPECT_TRUE(read) << table;
    }
    return texts;
  }

  // The rows of any table whose `device_id` is `id`, and the device row itself.
  std::vector<std::string> RowsOfDevice(std::uint64_t id) const {
    std::vector<std::string> found;
    const db::Value params[] = {static_cast<std::int64_t>(id)};
    for (const std::string& table : Tables()) {
      auto lease = db_->Acquire();
      EXPECT_TRUE(lease);
      if (!lease) return found;
      bool keyed = false;
      const db::Value name[] = {table};
      EXPECT_TRUE(
          (*lease)->Query("SELECT name FROM pragma_table_info(?)", name,
                          [&](const db::Row& row) { keyed |= row.Text(0) == "device_id"; }));
      const std::string column = table == "devices" ? "id" : "device_id";
      if (!keyed && table != "devices") continue;
      auto counted =
          (*lease)->Query("SELECT COUNT(*) FROM `" + table + "` WHERE `" + column + "` = ?", params,
                          [&](const db::Row& row) {
                            if (row.Int(0) > 0)
                              found.push_back(text::Format("%s: %d", table, row.Int(0)));
                          });
      EXPECT_TRUE(counted) << table;
    }
    return found;
  }

  std::vector<std::string> Tables() const {
    std::vector<std::string> tables;
    auto lease = db_->Acquire();
    EXPECT_TRUE(lease);
    if (!lease) return tables;
    EXPECT_TRUE((*lease)->Query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {},
        [&](const db::Row& row) { tables.push_back(row.Text(0)); }));
    return tables;
  }

  int added_ = 0;
};

// Raw AT texts with quoted keys, each holding a stop of the unquoted form
// and a tail that must not be seen anywhere: sent to the three transports,
// echoed back by the board, forwarded by the adapter, set by name and read
// back by a sync. Only the configuration values keep the key the sync read.
TEST_F(DeviceKeysDeletionTest, QuotedKeysLeaveNoPartInRowsJournalOrEitherLog) {
  const struct {
    std::string_view command;
    std::string_view masked;
    std::string_view secret;  // a part of the key seen nowhere else
  } kKeys[] = {
      {R"(AT^DAPI="0a;SECRET")", "AT^DAPI=***masked***", "SECRET"},
      {R"(AT^KEY="x;y")", "AT^KEY=***masked***", "x;y"},
      {"AT^DAPI=\"cr\rCRTAIL\"", "AT^DAPI=***masked***", "CRTAIL"},
      {"AT^KEY=\"lf\nLFTAIL\"", "AT^KEY=***masked***", "LFTAIL"},
      {R"(AT^DAPI="co,COMMATAIL")", "AT^DAPI=***masked***", "COMMATAIL"},
      {R"(AT^KEY="q\"QUOTETAIL;z")", "AT^KEY=***masked***", "QUOTETAIL"},
  };
  // Boards echo every text they take, so the replies carry the keys too.
  const auto echo = [](std::string_view command) -> std::optional<std::string> {
    return std::string(command) + "\r\nOK";
  };
  test::FakeBoard json_board("127.0.38.11");
  test::FakeBoard star_board("127.0.38.12");
  test::FakeBoard form_board("127.0.38.13");
  for (test::FakeBoard* board : {&json_board, &star_board, &form_board}) {
    board->SetReplyHandler(echo);
  }
  const std::uint64_t json_device = AddDevice("board_2.0_mesh", json_board.ip());
  const std::uint64_t star_device = AddDevice("board_1.0_star", star_board.ip());
  const std::uint64_t form_device = AddDevice("board_1.0_mesh", form_board.ip());

  std::vector<std::string> secrets;
  for (const auto& key : kKeys) {
    secrets.emplace_back(key.secret);
    for (const std::uint64_t device : {json_device, star_device, form_device}) {
      SCOPED_TRACE(text::Format("device %d: %q", device, key.command));
      const test::ApiReply sent =
          api_.Post(Path(device, "/at"), text::JsonObject().Add("command", key.command).str());
      ASSERT_EQ(sent.status, 200) << sent.body;
    }
    const std::string adapter_message =
        text::Format(R"({"type":"command","operation":"send_at","request_id":"r1","api_key":"%s",)"
                     R"("device_id":"keys-1","parameters":{"at_command":%s}})",
                     kAdapterKey, text::JsonQuote(key.command));
    const test::ApiReply forwarded = api_.Post("/api/adapter/message", adapter_message);
    ASSERT_EQ(forwarded.status, 200) << forwarded.body;
  }

  // A key set by name (the catalogue takes hex only), and a quoted key read
  // back by a sync of the 1.0 star's queries.
  secrets.emplace_back("0badc0ffee5ec2e7");
  const test::ApiReply named =
      api_.Post(Path(json_device, "/at/command"),
                R"({"commandName":"set_encryption_key","params":{"key":"0badc0ffee5ec2e7"}})");
  ASSERT_EQ(named.status, 200) << named.body;
  secrets.emplace_back("SYNCTAIL");
  star_board.SetReplyHandler([&](std::string_view command) -> std::optional<std::string> {
    if (command == "AT^DAPI?") return "^DAPI: \"sy;nc\r\n,\\\"SYNCTAIL\"\r\nOK";
    return echo(command);
  });
  const test::ApiReply synced = api_.Post(Path(star_device, "/sync-config"));
  ASSERT_EQ(synced.status, 200) << synced.body;

  // Each raw text's row and journal entry show the key masked, whole.
  auto rows = db::Find<model::CommandLog>(*db_, db::Filter{.order = "`id`"});
  ASSERT_TRUE(rows);
  std::vector<std::string> commands;
  for (const auto& row : *rows) {
    EXPECT_EQ(row.command, row.at_command);
    commands.push_back(row.command);
  }
  auto journal = db::Find<model::DeviceLog>(*db_, db::Filter{.order = "`id`"});
  ASSERT_TRUE(journal);
  std::vector<std::string> messages;
  for (const auto& entry : *journal) messages.push_back(entry.message);
  // A row for each text from each board (the 1.0 star's between its
  // flight-mode texts) and one from the adapter; a journal entry from each
  // board's route. Every row of a key text shows it masked, whole.
  const auto masked = [&](std::string_view shown) {
    return std::any_of(std::begin(kKeys), std::end(kKeys),
                       [&](const auto& key) { return shown == key.masked; });
  };
  std::size_t key_rows = 0;
  for (const std::string& command : commands) {
    if (!text::Contains(command, "^DAPI=") && !text::Contains(command, "^KEY=")) continue;
    if (masked(command)) {
      ++key_rows;
    } else {
      EXPECT_EQ(command, "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1");
    }
  }
  EXPECT_EQ(key_rows, 4 * std::size(kKeys));
  std::size_t key_entries = 0;
  for (const std::string& message : messages) {
    if (!message.starts_with("AT command sent: ")) continue;
    EXPECT_TRUE(masked(std::string_view(message).substr(17))) << message;
    ++key_entries;
  }
  EXPECT_EQ(key_entries, 3 * std::size(kKeys));
  EXPECT_NE(
      std::find(commands.begin(), commands.end(), "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1"),
      commands.end());

  // No part of any key in any stored text but the values the sync read (its
  // rows and the device's configuration text), nor in either log.
  for (const std::string& stored : StoredTexts({"device_configs", "devices"})) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
    }
  }
  const std::string out = server_.Stdout();
  const std::string err = server_.Stderr();
  ASSERT_NE(err.find("sendATCommandRawTCP: Response received"), std::string::npos);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
}

// A board that holds one answer until the test lets it go.
class HeldAnswer {
 public:
  // Holds the answer to the `nth` AT text (from 1) that is no DRPR poll.
  explicit HeldAnswer(int nth) : nth_(nth) {}

  std::optional<std::string> Answer(std::string_view command) {
    if (command.starts_with("AT^DRPR")) return std::nullopt;
    std::unique_lock lock(mu_);
    if (++seen_ != nth_) return std::nullopt;
    held_ = true;
    changed_.notify_all();
    // The server gives up on an answer after 30 s; the test lets go long before.
    changed_.wait_for(lock, 20s, [&] { return released_; });
    return std::nullopt;
  }
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return held_; });
  }
  void Release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  int Seen() {
    const std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  const int nth_;
  std::mutex mu_;
  std::condition_variable changed_;
  int seen_ = 0;
  bool held_ = false;
  bool released_ = false;
};

// The device is deleted while the board holds one answer of an operation:
// once the operation answers, it has not answered success, nothing more was
// sent, and no table keeps a row of the device.
TEST_F(DeviceKeysDeletionTest, DeviceDeletedDuringAnOperationKeepsNoRow) {
  const struct {
    std::string_view board_type;
    std::string_view path;
    std::string_view body;
    int held;   // the AT text whose answer is held
    int after;  // texts still sent once it is answered: a flight-mode wrap brings the radio back
  } kCases[] = {
      {"board_1.0_mesh", "/sync-config", "{}", 3, 0},
      {"board_2.0_mesh", "/sync-config", "{}", 4, 0},
      {"board_2.0_star", "/sync-config/all", "{}", 2, 0},
      {"board_1.0_mesh", "/at", R"({"command":"AT^DDTC?"})", 1, 0},
      {"board_2.0_mesh", "/at/command",
       R"({"commandName":"set_encryption_key","params":{"key":"ab"}})", 2, 1},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Format("%s %s", c.board_type, c.path));
    test::FakeBoard board(text::Format("127.0.38.%d", 30 + ++index));
    const std::uint64_t device = AddDevice(c.board_type, board.ip());
    // Rows the device had before: they go with it as well.
    ASSERT_EQ(api_.Post(Path(device, "/at"), R"({"command":"AT"})").status, 200);
    HeldAnswer operation_held(c.held);
    board.SetReplyHandler([&](std::string_view command) { return operation_held.Answer(command); });

    auto operation =
        std::async(std::launch::async, [&] { return api_.Post(Path(device, c.path), c.body); });
    ASSERT_TRUE(operation_held.WaitHeld()) << server_.Stderr();
    const test::ApiReply deleted = api_.Delete(Path(device, ""));
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    const int sent_before = operation_held.Seen();
    operation_held.Release();
    const test::ApiReply answered = operation.get();

    EXPECT_NE(answered.status, 200) << answered.body;
    EXPECT_EQ(test::Text(answered.Json(), "error"), "device was deleted during the operation")
        << answered.body;
    EXPECT_EQ(operation_held.Seen(), sent_before + c.after) << "sent after the deletion";
    EXPECT_EQ(RowsOfDevice(device), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velmora::device_keys_deletion_e2e
