/*
 * Checks the conversions from band names, bandwidth labels and carrier-mode values to bitmaps,
 * codes and AT command text. The tests call the functions directly with values, without a board or
 * a database. Each walks a table of inputs with the expected results written out, so a change in a
 * bit, a code or a comma of a command fails here.
 */
#include "internal/service/devicecomm/radio_settings.h"

#include <gtest/gtest.h>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The bits of the named bands are OR-ed, so a repeated band counts once: "1.4G", "600M", "600M" in
// the mesh column is 0x0004 | 0x0400 = 0x0404. A name without a bit in the asked column, a
// lower-case "1.4g" and an empty name add nothing and are no error.
TEST(RadioSettingsTest, BandBitsByColumn) {
  const struct {
    std::vector<std::string> bands;
    unsigned star, mesh, family_1_0;
  } kCases[] = {
      {{"1.4G"}, 0x0004, 0x0004, 0x04},
      {{"600M"}, 0x0002, 0x0400, 0},
      {{"1.4G", "600M", "600M"}, 0x0006, 0x0404, 0x04},
      {{"2.4G", "800M"}, 0, 0, 0x09},
      {{"1.4g", "900M", ""}, 0, 0, 0},
      {{}, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Join(c.bands, ","));
    EXPECT_EQ(BandBitmap(c.bands, BandColumn::kStar2_0), c.star);
    EXPECT_EQ(BandBitmap(c.bands, BandColumn::kMesh2_0), c.mesh);
    EXPECT_EQ(BandBitmap(c.bands, BandColumn::k1_0), c.family_1_0);
  }
  // Both bitmaps are padded to four hex digits without a prefix, so 0x2 is sent as 0002.
  EXPECT_EQ(TwoCellBandCommand(0x404, 0x2), "AT^DAOCNDI=0404,0002;+CFUN=0;+CFUN=1");
}

TEST(RadioSettingsTest, BandwidthLabelsOfEachCaller) {
  const struct {
    std::string_view label;
    // An unknown label has to be nullopt and not 0, because 0 is the real code of "1.4M". The two
    // callers accept different labels: only the device routes know "1.4M" and "3M", only the
    // adapter knows the words.
    std::optional<int> device_routes, adapter;
  } kCases[] = {
      {"1.4M", 0, std::nullopt},  {"3M", 1, std::nullopt},     {"5M", 2, 2},
      {"10M", 3, 3},              {"20M", 5, 5},                {"wide", std::nullopt, 5},
      {"宽带", std::nullopt, 5},  {"narrow_bandwidth", std::nullopt, 2},
      {"中等", std::nullopt, 3},  {"20m", std::nullopt, std::nullopt},
      {"wide_bandwidth", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BandwidthCode(c.label, BandwidthLabels::kDeviceRoutes), c.device_routes);
    EXPECT_EQ(BandwidthCode(c.label, BandwidthLabels::kAdapter), c.adapter);
  }
}

TEST(RadioSettingsTest, CarrierModeReadings) {
  const struct {
    std::string_view value;
    // The reading decides what "1,0" means: as one number it does not parse and sets nothing, as a
    // first field it is "1" and turns on ca. "3" turns on ca only when read as one number.
    ModeReading reading;
    bool ca, mimo;
    std::optional<std::int64_t> number;
    std::string_view first_field;
  } kCases[] = {
      {"3", ModeReading::kOneNumber, true, false, 3, ""},
      {"1", ModeReading::kOneNumber, true, false, 1, ""},
      {"2", ModeReading::kOneNumber, false, true, 2, ""},
      {"1,0", ModeReading::kOneNumber, false, false, std::nullopt, ""},
      {"1,0", ModeReading::kFirstField, true, false, std::nullopt, "1"},
      {" 2 ,1", ModeReading::kFirstField, false, true, std::nullopt, "2"},
      {"3", ModeReading::kFirstField, false, false, std::nullopt, "3"},
      {"", ModeReading::kFirstField, false, false, std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const CarrierMode mode = ReadCarrierMode(c.value, c.reading);
    EXPECT_EQ(mode.ca, c.ca);
    EXPECT_EQ(mode.mimo, c.mimo);
    EXPECT_EQ(mode.number, c.number);
    EXPECT_EQ(mode.first_field, c.first_field);
  }
}

TEST(RadioSettingsTest, TwoCellCommands) {
  const struct {
    // An attached device gets DRPC and a pause; otherwise DRPS is sent with the CFUN restart
    // appended and no pause.
    bool attached, star_fields, ca;
    std::string_view primary, secondary;
    bool pause;
  } kCases[] = {
      {true, true, true, "AT^DRPC=,3,,0", "AT^DRPC=,3,,1", true},
      {true, true, false, "AT^DRPC=,3,", "AT^DRPC=,3,", true},
      {true, false, true, "AT^DRPC=,3,0", "AT^DRPC=,3,1", true},
      {true, false, false, "AT^DRPC=,3,0", "AT^DRPC=,3,1", true},
      {false, true, true, "AT^DRPS=,3,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1", false},
      {false, false, false, "AT^DRPS=,3,,;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,;+CFUN=0;+CFUN=1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Format("%v %v %v", c.attached, c.star_fields, c.ca));
    const CellCommands commands = TwoCellBandwidthCommands(3, c.attached, c.star_fields, c.ca);
    EXPECT_EQ(commands.primary, c.primary);
    EXPECT_EQ(commands.secondary, c.secondary);
    EXPECT_EQ(commands.pause, c.pause);
  }
}

}  // namespace
}  // namespace velmora::service
