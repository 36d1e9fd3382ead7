/*
 * Checks the text form of the wireless band lists in both directions without a database, then the
 * key rules of two configuration tables with one. The three band fields hold JSON text, which the
 * setters write and the getters parse. The two tables follow opposite rules: a second typed
 * configuration for a device is refused, while device_configs accepts repeated rows.
 */
#include "internal/model/config_types.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

using Bands = std::vector<std::string>;

TEST(WirelessConfigTest, SetWritesCompactBandLists) {
  const struct {
    Bands bands;
    std::string text;
  } kCases[] = {
      {{}, "[]"},
      {{"600M", "1.4G"}, R"(["600M","1.4G"])"},
      {{"1.4G", "1.4G"}, R"(["1.4G","1.4G"])"},
      {{"a<b>&c"}, R"(["a\u003cb\u003e\u0026c"])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    WirelessConfig config;
    config.SetFrequencyBandArray(c.bands);
    config.SetPrimaryFrequencyBandArray(c.bands);
    config.SetSecondaryFrequencyBandArray(c.bands);
    EXPECT_EQ(config.frequency_band, c.text);
    EXPECT_EQ(config.primary_frequency_band, c.text);
    EXPECT_EQ(config.secondary_frequency_band, c.text);
    EXPECT_EQ(config.GetFrequencyBandArray(), c.bands);
  }
}

// Text that is no JSON array gives an empty list, not an error: a bare 600M, a quoted string and
// null alike. An element that isn't a string keeps its place as "", so ["600M",5] still has two
// entries.
TEST(WirelessConfigTest, GetReadsWhatTheTextHolds) {
  const struct {
    std::string text;
    Bands bands;
  } kCases[] = {
      {"", {}},
      {"[]", {}},
      {"600M", {}},
      {R"("600M")", {}},
      {"null", {}},
      {R"(["600M",5])", {"600M", ""}},
      {R"(["600M","1.4G"])", {"600M", "1.4G"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    WirelessConfig config;
    config.frequency_band = c.text;
    config.primary_frequency_band = c.text;
    config.secondary_frequency_band = c.text;
    EXPECT_EQ(config.GetFrequencyBandArray(), c.bands);
    EXPECT_EQ(config.GetPrimaryFrequencyBandArray(), c.bands);
    EXPECT_EQ(config.GetSecondaryFrequencyBandArray(), c.bands);
  }
}

class ConfigRecordTest : public ModelDatabaseTest {};

TEST_F(ConfigRecordTest, TheDeviceIdIsTheKeyOfATypedConfiguration) {
  SecurityConfig config{.device_id = 7, .encryption_algorithm = 2, .encryption_key = "k1"};
  ASSERT_TRUE(db::Insert(pool(), config));
  // Insert must keep the caller's key and not put a generated row number in its place.
  EXPECT_EQ(config.device_id, 7u);
  SecurityConfig second{.device_id = 7, .encryption_algorithm = 0, .encryption_key = "k2"};
  EXPECT_FALSE(db::Insert(pool(), second));

  config.encryption_key = "k3";
  // Save overwrites the row under key 7, where Insert has just been refused.
  EXPECT_EQ(db::Save(pool(), config).value_or(-1), 1);
  auto read = db::First<SecurityConfig>(pool(), {.where = "device_id = ?", .params = {std::int64_t{7}}});
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->encryption_key, "k3");
}

TEST_F(ConfigRecordTest, DeviceConfigRowsMayRepeatDeviceCategoryAndKey) {
  for (int i = 0; i < 2; ++i) {
    DeviceConfig row;
    row.device_id = 7;
    row.category = "wireless";
    row.key = "bandwidth";
    row.value = "1.4M";
    row.type = "string";
    ASSERT_TRUE(db::Insert(pool(), row));
  }
  // The quotes around "default" are needed because it is an SQL keyword. Unset fields are stored
  // as 0 or empty text; a null would show as "NULL" here.
  EXPECT_EQ(Rows("SELECT required, \"default\", options, hint FROM device_configs"),
            (std::vector<std::vector<std::string>>(2, {"0", "", "", ""})));
}

}  // namespace
}  // namespace velmora::model
