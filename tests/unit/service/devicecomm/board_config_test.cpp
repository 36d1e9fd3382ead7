/*
 * Checks how board catalogues in YAML are loaded, cached and turned into AT command texts. The
 * first tests run against the catalogues in config/boards and pin the command names, rendered
 * texts and refusals that callers see. The next group writes a small catalogue to a temporary
 * directory to show the formatting and checking rules one by one. The last group covers loading:
 * parse failures, board types that name no file, the cache of each manager, and the JSON form of a
 * command table. A manager reads a file when its board type is first asked for, so tests may write
 * files after building it.
 */
#include "internal/service/devicecomm/board_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/devicecomm/key_mask.h"
#include "tests/support/temp_dir.h"

namespace velmora::service {
namespace {

using Params = text::Value::Object;

// Full names, with the board_ prefix. The tests derive the short names from these, so an entry
// without the prefix would be cut wrongly.
constexpr std::string_view kBoardTypes[] = {"board_1.0_mesh",        "board_1.0_star",
                                            "board_2.0_mesh",        "board_2.0_star",
                                            "board_2.0_star_2w_600", "board_fpga"};
// Leaves out board_fpga, whose catalogue may hold no commands and so cannot meet the per-command
// checks.
constexpr std::string_view kRadioBoardTypes[] = {"board_1.0_mesh", "board_1.0_star",
                                                 "board_2.0_mesh", "board_2.0_star",
                                                 "board_2.0_star_2w_600"};

// Built from the source directory, so the tests read the catalogues in place and an edit to one of
// them can fail a test here.
std::filesystem::path ShippedCatalogues() {
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "config" / "boards";
}

// Creates the parent directories first and replaces earlier content, so a test can rewrite one
// catalogue in turn. The stream is a temporary that closes at the end of the statement, so the
// content is written out before the caller loads it.
void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Turns a success into a text as well, so comparing the result with an expected message fails
// readably when nothing was refused.
std::string ErrorOf(const Result<std::string>& result) {
  return result ? "no error, got " + *result : result.error().message;
}

// ---- the shipped catalogues ---------------------------------------------------------

TEST(BoardConfigTest, EveryShippedCatalogueLoadsUnderBothNames) {
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto board_type : kBoardTypes) {
    // Cutting 6 characters drops board_, so board_2.0_star is also loaded as 2.0_star.
    for (const std::string& name : {std::string(board_type), std::string(board_type.substr(6))}) {
      SCOPED_TRACE(name);
      const auto config = manager.LoadBoardConfig(name);
      ASSERT_TRUE(config) << config.error().message;
      // Both names must lead to the same catalogue, which carries the full name in either case.
      EXPECT_EQ((*config)->board_type, board_type);
      if (board_type != "board_fpga") {
        EXPECT_FALSE((*config)->commands.empty());
      }
    }
  }
}

TEST(BoardConfigTest, EveryQueryOfEveryBoardFormatsWithoutParameters) {
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto board_type : kRadioBoardTypes) {
    const auto commands = manager.GetAvailableCommands(board_type);
    ASSERT_TRUE(commands) << commands.error().message;
    int queries = 0;
    for (const auto& [name, command] : **commands) {
      // Picks the commands that read something: the get_ prefix, plus two queries whose names do
      // not follow it.
      if (!name.starts_with("get_") && name != "check_device_status" && name != "test_tdd_config") {
        continue;
      }
      SCOPED_TRACE(std::string(board_type) + " " + name);
      ++queries;
      EXPECT_TRUE(command.parameters.empty());
      const auto text = manager.FormatATCommand(board_type, name);
      ASSERT_TRUE(text) << text.error().message;
      // Without parameters the catalogue text goes out unchanged, so a placeholder left in a query
      // would reach the device. The search for a percent sign below rules that out.
      EXPECT_EQ(*text, command.at_command);
      EXPECT_TRUE(text->starts_with("AT")) << *text;
      EXPECT_EQ(text->find('%'), std::string::npos) << *text;
    }
    // Keeps the test from passing on an empty selection, for instance if the commands were renamed
    // away from the get_ prefix.
    EXPECT_GT(queries, 10) << board_type;
  }
}

TEST(BoardConfigTest, EverySetCommandHasItsReadBackQuery) {
  // After a set_ command the setting is read back with its get_ twin; only the
  // link-key command of the 2.0 boards, which goes out with the radio off, is
  // never read back.
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto board_type : kRadioBoardTypes) {
    const auto commands = manager.GetAvailableCommands(board_type);
    ASSERT_TRUE(commands) << commands.error().message;
    for (const auto& [name, command] : **commands) {
      if (!name.starts_with("set_")) continue;
      if (board_type.find("2.0") != std::string_view::npos && name == "set_encryption_key")
        continue;
      SCOPED_TRACE(std::string(board_type) + " " + name);
      // Cutting 4 characters drops set_, so set_flight_mode needs a get_flight_mode in the same
      // table.
      EXPECT_TRUE((*commands)->contains("get_" + name.substr(4)));
    }
  }
}

// Renaming or dropping one of these commands in a catalogue fails here. Names differ between
// boards: a restart is device_restart on board_1.0_star but set_powerctl on board_2.0_star, so
// each list belongs to its own board type.
TEST(BoardConfigTest, ShippedCataloguesHoldEveryCommandTheSystemSendsByName) {
  const struct {
    std::string_view board_type;
    std::vector<std::string_view> names;
  } kCases[] = {
      {"board_1.0_mesh",
       {"reboot_device", "set_system_config", "set_network_config", "set_security_config",
        "get_network_config", "get_security_config", "get_system_config"}},
      {"board_1.0_star",
       {"device_restart", "reboot_device", "set_flight_mode", "set_radio_params",
        "set_frequency_hopping", "set_encryption_algorithm", "set_access_password",
        "set_encryption_key", "get_network_config", "get_security_config", "get_flight_mode",
        "get_radio_params", "get_frequency_hopping", "get_encryption_algorithm",
        "get_access_password", "get_encryption_key"}},
      {"board_2.0_mesh",
       {"reboot_device", "set_phone_functionality", "set_frequency_hopping",
        "set_encryption_algorithm", "set_encryption_key", "get_frequency_hopping",
        "get_encryption_algorithm", "get_access_password", "get_phone_functionality",
        "get_ca_mimo_capability", "get_band_config", "get_radio_params", "get_radio_params_store",
        "get_sub_band_range", "get_tdd_config", "test_tdd_config", "check_device_status"}},
      {"board_2.0_star",
       {"set_powerctl", "set_phone_functionality", "set_frequency_hopping",
        "set_encryption_algorithm", "set_encryption_key", "set_radio_params",
        "get_frequency_hopping", "get_encryption_algorithm", "get_access_password",
        "get_phone_functionality", "get_powerctl", "get_radio_params"}},
      {"board_2.0_star_2w_600",
       {"set_powerctl", "set_phone_functionality", "set_frequency_hopping",
        "set_encryption_algorithm", "set_encryption_key", "set_radio_params",
        "get_frequency_hopping", "get_encryption_algorithm", "get_access_password",
        "get_phone_functionality", "get_powerctl", "get_radio_params"}},
  };
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto& c : kCases) {
    for (const auto name : c.names) {
      SCOPED_TRACE(std::string(c.board_type) + " " + std::string(name));
      // EXPECT lets the loop go on, so one run reports every absent name.
      EXPECT_TRUE(manager.GetCommand(c.board_type, name));
    }
  }
}

// One row for FormatATCommand. The meaning of want depends on the test: a rendered text, a whole
// error message, or just the name of the refused parameter.
struct RenderCase {
  std::string_view board_type;
  std::string_view command;
  // Numbers are given as doubles, and the checker reports them as float64. A whole double is
  // accepted for an int parameter and printed without a fraction: 36000.0 becomes 36000.
  Params params;
  std::string want;
};

// Values are placed in the catalogue's order, not the order of the row: mode 1400MHz, channel 140
// and bandwidth 3 give AT+NETCFG=1400MHz,3,140. Optional values that are absent close up, and
// names the command does not declare are ignored, such as the board_type passed along with fun.
// The cell index is dropped by the board type text as given, so board_2.0_star ends after the
// power while 2.0_star keeps the fourth placeholder and prints it as missing.
TEST(BoardConfigTest, NamedCommandsRenderTheirATTexts) {
  // 32 hex digits, which is an even count and below the limit of 64, so the key passes the hex
  // checks of the 2.0 boards.
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const RenderCase kCases[] = {
      // Queries, as the devices are asked and answer them.
      {"board_2.0_star", "get_device_type", {}, "AT^DDTC?"},
      {"board_1.0_star", "get_device_type", {}, "AT^DDTC?"},
      {"board_2.0_mesh", "get_access_state", {}, "AT^DACS?"},
      {"board_2.0_mesh", "get_band_config", {}, "AT^DAOCNDI?"},
      {"board_1.0_mesh", "get_band_config", {}, "AT^DAOCNDI?"},
      {"board_2.0_star", "get_ca_mimo_capability", {}, "AT^DSONSCAP?"},
      {"board_2.0_mesh", "get_radio_params_store", {}, "AT^DRPS?"},
      {"board_2.0_star_2w_600", "get_fixed_tx_power", {}, "AT^DRPS?"},
      {"board_1.0_star", "get_encryption_algorithm", {}, "AT^DCIAC?"},
      {"board_2.0_mesh", "get_access_password", {}, "AT^DAPI?"},
      {"board_2.0_mesh", "get_elog_function", {}, "AT^ELFUN?"},
      {"board_1.0_mesh", "get_elog_function", {}, "AT^DELOG?"},
      {"board_2.0_mesh", "get_sub_band_range", {}, "AT^DSONSBR?"},
      {"board_2.0_star", "get_sub_band_range", {}, "AT^DSBR?"},
      {"board_2.0_mesh", "get_phone_functionality", {}, "AT+CFUN?"},
      {"board_1.0_star", "get_network_config", {{"type", "hopping"}}, "AT^NETIFCFG?"},
      {"board_1.0_mesh", "get_security_config", {{"type", "key"}, {"mask", true}}, "AT+CONFIG?"},
      // Reboots.
      {"board_2.0_mesh", "reboot_device", {}, "AT+CFUN=1,1"},
      {"board_1.0_mesh", "reboot_device", {}, "AT+REBOOT"},
      {"board_1.0_star", "reboot_device", {}, "AT^POWERCTL=1"},
      {"board_1.0_star", "device_restart", {{"value", 1.0}}, "AT^POWERCTL=1"},
      {"board_2.0_star", "set_powerctl", {{"value", 1.0}}, "AT^POWERCTL=1"},
      {"board_2.0_star_2w_600", "set_powerctl", {{"value", 1.0}}, "AT^POWERCTL=1"},
      // Flight mode.
      {"board_2.0_mesh", "set_phone_functionality", {{"fun", 0.0}}, "AT+CFUN=0"},
      {"board_2.0_star", "set_phone_functionality", {{"fun", 1.0}}, "AT+CFUN=1"},
      {"board_2.0_star", "set_phone_functionality", {{"fun", "1"}}, "AT+CFUN=1"},
      {"board_2.0_mesh",
       "set_phone_functionality",
       {{"fun", 1.0}, {"board_type", "board_1.0_star"}},
       "AT+CFUN=1"},
      {"board_1.0_mesh", "set_system_config", {{"mode", "flight_mode"}}, "AT+SYSCFG=flight_mode"},
      {"board_1.0_mesh", "set_system_config", {{"mode", "normal"}}, "AT+SYSCFG=normal"},
      {"board_1.0_star", "set_flight_mode", {{"enabled", true}}, "AT^FLIGHTMODE=true"},
      {"board_1.0_star", "set_flight_mode", {{"enabled", false}}, "AT^FLIGHTMODE=false"},
      // Frequency hopping.
      {"board_2.0_mesh", "set_frequency_hopping", {{"n", 1.0}}, "AT^DFHC=1"},
      {"board_2.0_star", "set_frequency_hopping", {{"n", 0.0}}, "AT^DFHC=0"},
      {"board_1.0_star", "set_frequency_hopping", {{"enabled", true}}, "AT^DFHC=true"},
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "hopping"}, {"channel", 140.0}, {"power", 20.0}},
       "AT+NETCFG=hopping,140,20"},
      // Band, bandwidth and power of the 1.0 boards.
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "600MHz"}, {"channel", 60.0}, {"power", 20.0}},
       "AT+NETCFG=600MHz,60,20"},
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "1400MHz"}, {"channel", 140.0}, {"bandwidth", 3.0}},
       "AT+NETCFG=1400MHz,3,140"},
      {"board_1.0_star",
       "set_radio_params",
       {{"freq", 6000.0}, {"bandwidth", 5.0}, {"power", "20"}},
       R"(AT^DRPC=6000,5,"20")"},
      {"board_1.0_star",
       "set_radio_params",
       {{"freq", 14000.0}, {"bandwidth", 2.0}, {"power", "7"}},
       R"(AT^DRPC=14000,2,"7")"},
      // The cell index of the 2.0 star boards is left out when no cell is named.
      {"board_2.0_star",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", "20"}},
       R"(AT^DRPC=36000,5,"20")"},
      {"board_2.0_star_2w_600",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 3.0}, {"power", "3"}, {"cellid", 1.0}},
       R"(AT^DRPC=36000,3,"3",1)"},
      {"2.0_star",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", "20"}},
       R"(AT^DRPC=36000,5,"20",%!d(MISSING))"},
      // Security.
      {"board_2.0_mesh", "set_encryption_algorithm", {{"algorithm", 2.0}}, "AT^DCIAC=2"},
      {"board_2.0_star", "set_encryption_algorithm", {{"algorithm", 1.0}}, "AT^DCIAC=1"},
      {"board_1.0_star", "set_encryption_algorithm", {{"algorithm", 0.0}}, "AT^DCIAC=0"},
      {"board_2.0_mesh", "set_encryption_key", {{"key", key}}, "AT^DAPI=\"" + key + "\""},
      {"board_2.0_star", "set_encryption_key", {{"key", key}}, "AT^DAPI=\"" + key + "\""},
      {"board_2.0_star_2w_600", "set_encryption_key", {{"key", ""}}, R"(AT^DAPI="")"},
      {"board_1.0_star", "set_encryption_key", {{"key", key}}, "AT^DAPI=\"" + key + "\""},
      {"board_1.0_star",
       "set_access_password",
       {{"password_id", "pass word"}},
       R"(AT^DAPI="pass word")"},
      {"board_1.0_mesh",
       "set_security_config",
       {{"encryption", "AES"}, {"key", "k1234567890"}},
       "AT+CONFIG=0,0,0,0,AES,k1234567890"},
      {"board_1.0_mesh",
       "set_security_config",
       {{"encryption", "none"}, {"key", "k1234567890"}},
       "AT+CONFIG=0,0,0,0,none,k1234567890"},
  };
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + std::string(c.command));
    const auto text = manager.FormatATCommand(c.board_type, c.command, c.params);
    // Must be ASSERT, since the next line reads the text and there is none after an error.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
  }
}

// Ties the catalogues to the log masking: if a command that carries a key changes its spelling,
// MaskATText has to recognise the new form too, or the key would show up in logs.
TEST(BoardConfigTest, KeysRenderedIntoCommandsAreMaskedInLogs) {
  const struct {
    std::string_view board_type;
    std::string_view command;
    Params params;
    std::string secret;
  } kCases[] = {
      {"board_2.0_mesh", "set_encryption_key", {{"key", "A1B2C3D4E5F60718"}}, "A1B2C3D4E5F60718"},
      {"board_2.0_star", "set_encryption_key", {{"key", "A1B2C3D4E5F60718"}}, "A1B2C3D4E5F60718"},
      {"board_1.0_star", "set_access_password", {{"password_id", "secret-pass"}}, "secret-pass"},
      {"board_1.0_mesh",
       "set_security_config",
       {{"encryption", "AES256"}, {"key", "secret-key1"}},
       "secret-key1"},
  };
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + std::string(c.command));
    const auto text = manager.FormatATCommand(c.board_type, c.command, c.params);
    ASSERT_TRUE(text) << text.error().message;
    // Shows that the secret is in the rendered text to begin with. Without this, the masking check
    // would also pass for a command that never carried the key.
    ASSERT_NE(text->find(c.secret), std::string::npos);
    EXPECT_EQ(MaskATText(*text).find(c.secret), std::string::npos) << MaskATText(*text);
  }
}

TEST(BoardConfigTest, ShippedParametersRefuseBadValues) {
  const RenderCase kCases[] = {
      {"board_2.0_mesh", "set_encryption_key", {}, "missing required parameter: key"},
      {"board_2.0_mesh",
       "set_encryption_key",
       {{"key", 12.0}},
       "invalid parameter key: expected string, got float64"},
      {"board_2.0_star",
       "set_encryption_key",
       {{"key", "abc"}},
       "invalid parameter key: hex string must have even length (each byte requires 2 hex "
       "characters)"},
      {"board_2.0_star",
       "set_encryption_key",
       {{"key", "zz"}},
       "invalid parameter key: value zz contains invalid hex characters, only 0-9, A-F, a-f "
       "allowed"},
      {"board_2.0_star",
       "set_encryption_key",
       {{"key", std::string(66, 'a')}},
       "invalid parameter key: hex string too long, maximum 64 characters allowed"},
      {"board_2.0_star",
       "set_phone_functionality",
       {{"fun", 7.0}},
       "invalid parameter fun: value 7 out of range [0, 1]"},
      {"board_2.0_star",
       "set_phone_functionality",
       {{"fun", "x"}},
       "invalid parameter fun: expected int, got string"},
      {"board_2.0_star",
       "set_phone_functionality",
       {{"fun", true}},
       "invalid parameter fun: expected int, got bool"},
      {"board_2.0_star",
       "set_phone_functionality",
       {{"fun", nullptr}},
       "invalid parameter fun: expected int, got <nil>"},
      {"board_2.0_star",
       "set_powerctl",
       {{"value", 2.0}},
       "invalid parameter value: value 2 not in allowed values [1]"},
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "800MHz"}, {"channel", 60.0}, {"power", 20.0}},
       "invalid parameter mode: value 800MHz not in allowed values [600MHz 1400MHz hopping fixed]"},
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "600MHz"}, {"channel", 61.0}, {"power", 20.0}},
       "invalid parameter channel: value 61 not in allowed values [60 140]"},
      {"board_1.0_mesh",
       "set_network_config",
       {{"mode", "600MHz"}, {"power", 20.0}},
       "missing required parameter: channel"},
      {"board_1.0_star",
       "set_radio_params",
       {{"freq", 6000.0}, {"bandwidth", 5.0}, {"power", 20.0}},
       "invalid parameter power: expected string, got float64"},
      {"board_1.0_mesh",
       "set_system_config",
       {{"mode", "sleep"}},
       "invalid parameter mode: value sleep not in allowed values [flight_mode normal]"},
  };
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + std::string(c.command));
    const auto text = manager.FormatATCommand(c.board_type, c.command, c.params);
    EXPECT_EQ(ErrorOf(text), c.want);
    // An error code exists only after a refusal. An unexpected success has already been reported
    // by the comparison above.
    if (!text) {
      EXPECT_EQ(text.error().code, ErrorCode::kInvalid);
    }
  }
}

// Here want holds only the parameter name, as the rest of the message is the same for all rows.
// The value pw";+CFUN=0;" would close the quoted text and add a second command to the line. A
// comma matters where the value stands unquoted: abc,def would turn one field of AT+CONFIG into
// two. The set_flight_mode row shows that the rule also covers a parameter that normally takes
// true or false.
TEST(BoardConfigTest, TextsThatWouldBreakOutOfTheCommandAreRefused) {
  const RenderCase kCases[] = {
      {"board_1.0_star",
       "set_access_password",
       {{"password_id", "pw\";+CFUN=0;\""}},
       "password_id"},
      {"board_1.0_star",
       "set_access_password",
       {{"password_id", "pw\r\nAT+CFUN=0"}},
       "password_id"},
      {"board_1.0_mesh", "set_security_config", {{"encryption", "AES"}, {"key", "abc,def"}}, "key"},
      {"board_1.0_mesh",
       "set_security_config",
       {{"encryption", "AES"}, {"key", "abc;+CFUN=0"}},
       "key"},
      {"board_1.0_star", "set_flight_mode", {{"enabled", "1;+CFUN=0"}}, "enabled"},
  };
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.want));
    const auto text = manager.FormatATCommand(c.board_type, c.command, c.params);
    // The text after the stream operator is evaluated only when the assertion fails, and then
    // there is a text to print.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message,
              "invalid parameter " + std::string(c.want) +
                  ": value holds a quote, semicolon, comma or control character, which an AT "
                  "command cannot carry");
    EXPECT_EQ(text.error().code, ErrorCode::kInvalid);
  }
}

// ---- formatting rules, on a catalogue of our own ------------------------------------

constexpr std::string_view kRulesCatalogue = R"(board_type: board_2.0_mesh
commands:
  verbatim:
    at_command: 'AT^X=%d 100%'
  all_optional:
    at_command: 'AT^OPT'
    parameters:
      - {name: a, type: int, optional: true}
      - {name: b, type: string, optional: true}
  ranged:
    at_command: 'AT^R=%d'
    parameters:
      - {name: x, type: int, range: [0, 3]}
  allowed:
    at_command: 'AT^V=%d'
    parameters:
      - {name: x, type: int, values: [1, 2, 3]}
  mixed:
    at_command: 'AT^MIX=%v'
    parameters:
      - {name: x, type: int, values: [1, 2.5, x, true, '7']}
  hex:
    at_command: 'AT^H=%s'
    parameters:
      - {name: h, type: string, pattern: '^[0-9A-Fa-f]+$'}
  words:
    at_command: 'AT^W=%s'
    parameters:
      - {name: w, type: string, values: [on, 'off', 1]}
  middle_optional:
    at_command: 'AT^M=%d,%d'
    parameters:
      - {name: a, type: int}
      - {name: b, type: int, optional: true}
      - {name: c, type: int}
  untyped:
    at_command: 'AT^U=%v'
    parameters:
      - {name: u, type: bool}
  set_radio_params:
    at_command: 'AT^DRPC=%d,%d,%d,%d'
    parameters:
      - {name: freq, type: int}
      - {name: bandwidth, type: int}
      - {name: power, type: int}
      - {name: cellid, type: int, optional: true}
)";

// Puts the same catalogue under three board types, so any difference between their results comes
// from the board type and not from the file. The board_type inside says board_2.0_mesh in all
// three, and loading it under a star name is accepted.
class BoardConfigRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.path() / "board_2.0_mesh.yaml", kRulesCatalogue);
    WriteFile(dir_.path() / "board_2.0_star.yaml", kRulesCatalogue);
    WriteFile(dir_.path() / "board_2.0_star_2w_600.yaml", kRulesCatalogue);
  }
  // Must stay above manager_, whose options take its path while the fixture is being built.
  test::TempDir dir_;
  // Built before SetUp writes the files, which works because nothing is read until the first
  // command is formatted.
  BoardConfigManager manager_{{.config_dir = dir_.path()}};
};

// An int parameter drops the fraction of a number, so with range [0, 3] both 2.9 and -0.5 pass, as
// 2 and 0. A text gives its leading number: " +1 dB" becomes 1, while "x" has none and is refused.
// A list of allowed values is compared before the fraction is dropped, so 2.5 is refused by [1, 2,
// 3]. The mixed list has an entry 2.5, so there it passes and is printed as 2.
TEST_F(BoardConfigRulesTest, ValuesAreCheckedAndRendered) {
  // A match in the allowed list is enough, even if the value does not fit the type: "x" passes for
  // the int parameter of mixed. The text "2" matches the integer entry 2 for an int parameter, but
  // for the string parameter of words the text "1" does not match the integer entry 1. The refusal
  // prints entries without quotes, so [1 2.5 x true 7] does not show that 7 is a text there.
  const RenderCase kCases[] = {
      {"board_2.0_mesh", "verbatim", {{"x", 1.0}}, "AT^X=%d 100%"},
      {"board_2.0_mesh", "all_optional", {}, "AT^OPT"},
      {"board_2.0_mesh", "ranged", {{"x", 2.0}}, "AT^R=2"},
      {"board_2.0_mesh", "ranged", {{"x", 2.9}}, "AT^R=2"},
      {"board_2.0_mesh", "ranged", {{"x", "3"}}, "AT^R=3"},
      {"board_2.0_mesh", "ranged", {{"x", " +1 dB"}}, "AT^R=1"},
      {"board_2.0_mesh", "ranged", {{"x", "x"}}, "invalid parameter x: expected int, got string"},
      {"board_2.0_mesh",
       "ranged",
       {{"x", 7.0}},
       "invalid parameter x: value 7 out of range [0, 3]"},
      {"board_2.0_mesh", "ranged", {{"x", -0.5}}, "AT^R=0"},
      {"board_2.0_mesh",
       "ranged",
       {{"x", text::Value::Array{}}},
       "invalid parameter x: expected int, got []interface {}"},
      {"board_2.0_mesh", "ranged", {}, "missing required parameter: x"},
      {"board_2.0_mesh", "allowed", {{"x", 2.0}}, "AT^V=2"},
      {"board_2.0_mesh", "allowed", {{"x", "2"}}, "AT^V=2"},
      {"board_2.0_mesh",
       "allowed",
       {{"x", 7.0}},
       "invalid parameter x: value 7 not in allowed values [1 2 3]"},
      {"board_2.0_mesh",
       "allowed",
       {{"x", 2.5}},
       "invalid parameter x: value 2.5 not in allowed values [1 2 3]"},
      {"board_2.0_mesh", "mixed", {{"x", 2.5}}, "AT^MIX=2"},
      {"board_2.0_mesh", "mixed", {{"x", "x"}}, "AT^MIX=x"},
      {"board_2.0_mesh", "mixed", {{"x", true}}, "AT^MIX=true"},
      {"board_2.0_mesh", "mixed", {{"x", "7"}}, "AT^MIX=7"},
      // A number is never compared with a text entry, a text never with a float.
      {"board_2.0_mesh",
       "mixed",
       {{"x", 7.0}},
       "invalid parameter x: value 7 not in allowed values [1 2.5 x true 7]"},
      {"board_2.0_mesh",
       "mixed",
       {{"x", "2.5"}},
       "invalid parameter x: value 2.5 not in allowed values [1 2.5 x true 7]"},
      {"board_2.0_mesh", "hex", {{"h", std::string(64, 'F')}}, "AT^H=" + std::string(64, 'F')},
      {"board_2.0_mesh", "hex", {{"h", ""}}, "AT^H="},
      {"board_2.0_mesh",
       "hex",
       {{"h", std::string(65, 'a')}},
       "invalid parameter h: hex string too long, maximum 64 characters allowed"},
      {"board_2.0_mesh",
       "hex",
       {{"h", "abc"}},
       "invalid parameter h: hex string must have even length (each byte requires 2 hex "
       "characters)"},
      {"board_2.0_mesh",
       "hex",
       {{"h", "zz"}},
       "invalid parameter h: value zz contains invalid hex characters, only 0-9, A-F, a-f allowed"},
      {"board_2.0_mesh", "hex", {{"h", 12.0}}, "invalid parameter h: expected string, got float64"},
      {"board_2.0_mesh", "words", {{"w", "on"}}, "AT^W=on"},
      {"board_2.0_mesh",
       "words",
       {{"w", "1"}},
       "invalid parameter w: value 1 not in allowed values [on off 1]"},
      {"board_2.0_mesh", "words", {{"w", true}}, "invalid parameter w: expected string, got bool"},
      {"board_2.0_mesh", "middle_optional", {{"a", 1.0}, {"c", 3.0}}, "AT^M=1,3"},
      {"board_2.0_mesh",
       "middle_optional",
       {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}},
       "AT^M=1,2%!(EXTRA int=3)"},
      {"board_2.0_mesh", "untyped", {{"u", true}}, "AT^U=true"},
      {"board_2.0_mesh", "untyped", {{"u", 1e6}}, "AT^U=1e+06"},
      {"board_2.0_mesh", "untyped", {{"u", nullptr}}, "AT^U=<nil>"},
      // Four integer placeholders; on the two 2.0 star types the last one goes
      // when no cell is named.
      {"board_2.0_star",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", 20.0}},
       "AT^DRPC=36000,5,20"},
      {"board_2.0_star_2w_600",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", 20.0}},
       "AT^DRPC=36000,5,20"},
      {"board_2.0_star",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", 20.0}, {"cellid", 1.0}},
       "AT^DRPC=36000,5,20,1"},
      {"2.0_star",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", 20.0}},
       "AT^DRPC=36000,5,20,%!d(MISSING)"},
      {"board_2.0_mesh",
       "set_radio_params",
       {{"freq", 36000.0}, {"bandwidth", 5.0}, {"power", 20.0}},
       "AT^DRPC=36000,5,20,%!d(MISSING)"},
  };
  // Placeholders are filled from left to right with the values that are present. The command
  // middle_optional has two placeholders and three parameters: a=1 and c=3 give AT^M=1,3, but with
  // b=2 the third value has no place and is appended as %!(EXTRA int=3), in the style of Go's fmt.
  // Too few values print %!d(MISSING) in the same way. Neither case is an error, so the text comes
  // back as a success.
  for (const auto& c : kCases) {
    // Many rows share one board type and command, so the wanted text is needed to tell which row
    // failed.
    SCOPED_TRACE(std::string(c.board_type) + " " + std::string(c.command) + " -> " +
                 std::string(c.want));
    // A command without parameters skips formatting altogether: verbatim keeps its %d and its lone
    // percent sign even though x is passed. For hex, 65 times a is both too long and odd, and the
    // length limit is the one reported. An empty hex text passes. The bool type is not checked at
    // all, so untyped takes true, 1e6 and null and prints them as true, 1e+06 and <nil>.
    const auto text = manager_.FormatATCommand(c.board_type, c.command, c.params);
    // The table mixes rendered texts and refusals, so whichever one came back is compared.
    EXPECT_EQ(text ? *text : text.error().message, c.want);
  }
}

// Calls the check directly. The refusal comes back without the words "invalid parameter x: ",
// which FormatATCommand puts in front of it.
TEST_F(BoardConfigRulesTest, ValidateParameterGivesTheRefusalText) {
  BoardParameter param;
  param.name = "x";
  param.type = "int";
  param.range = {0, 3};
  // Both ends of the range belong to it: 3 passes and 4 is the first value refused.
  EXPECT_TRUE(ValidateParameter(param, text::Value(3.0)));
  const auto refused = ValidateParameter(param, text::Value(4.0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "value 4 out of range [0, 3]");
  param.type = "anything";
  // An unknown type name accepts a text although the range is still set, so the range is checked
  // only for types the validator knows.
  EXPECT_TRUE(ValidateParameter(param, text::Value("x")));
}

// Command names are matched with their letter case: verbatim exists, Verbatim does not. The short
// board type finds the same file, but the message repeats it as the caller wrote it.
TEST_F(BoardConfigRulesTest, UnknownCommandNamesTheBoardTypeAsGiven) {
  EXPECT_EQ(ErrorOf(manager_.FormatATCommand("board_2.0_mesh", "nope")),
            "command nope not found in board type board_2.0_mesh");
  EXPECT_EQ(ErrorOf(manager_.FormatATCommand("2.0_mesh", "Verbatim")),
            "command Verbatim not found in board type 2.0_mesh");
  const auto command = manager_.GetCommand("board_2.0_mesh", "nope");
  ASSERT_FALSE(command);
  // A caller can tell an unknown command from a refused parameter by the code, since the latter
  // gives kInvalid.
  EXPECT_EQ(command.error().code, ErrorCode::kNotFound);
}

// ---- loading and the cache ---------------------------------------------------------

AllowedValue Int(std::int64_t value) {
  // This and the three builders below set the kind and the one field that belongs to it, leaving
  // the others at their defaults. The entries can then be compared whole with what the loader
  // produced.
  AllowedValue entry;
  entry.kind = AllowedValue::Kind::kInt;
  entry.int_value = value;
  return entry;
}

AllowedValue Float(double value) {
  AllowedValue entry;
  entry.kind = AllowedValue::Kind::kFloat;
  entry.float_value = value;
  return entry;
}

AllowedValue Text(std::string value) {
  AllowedValue entry;
  entry.kind = AllowedValue::Kind::kString;
  entry.string_value = std::move(value);
  return entry;
}

AllowedValue Bool(bool value) {
  AllowedValue entry;
  entry.kind = AllowedValue::Kind::kBool;
  entry.bool_value = value;
  return entry;
}

// A failed load must not be remembered: the same manager is asked again after the file appears and
// has to read it.
TEST(BoardConfigLoadTest, MissingFileIsReadAgainOnceItExists) {
  const test::TempDir dir;
  BoardConfigManager manager({.config_dir = dir.path()});
  const std::string path = (dir.path() / "board_1.0_mesh.yaml").string();
  const auto missing = manager.LoadBoardConfig("board_1.0_mesh");
  ASSERT_FALSE(missing);
  // Only the start of the message is fixed, because the reason after the colon is not pinned here.
  EXPECT_TRUE(
      missing.error().message.starts_with("failed to read board config file " + path + ": "))
      << missing.error().message;
  EXPECT_EQ(missing.error().code, ErrorCode::kNotFound);

  WriteFile(path, "board_type: board_1.0_mesh\n");
  const auto loaded = manager.LoadBoardConfig("board_1.0_mesh");
  ASSERT_TRUE(loaded) << loaded.error().message;
  // A board_type alone makes a valid catalogue, with an empty command table.
  EXPECT_TRUE((*loaded)->commands.empty());
}

// The key may be absent, empty or null, or the whole file empty, and the answer is the same. All
// rounds use one manager, so the final load also proves that none of the four refusals was kept.
TEST(BoardConfigLoadTest, CatalogueWithoutBoardTypeIsRefusedAndNotCached) {
  const test::TempDir dir;
  BoardConfigManager manager({.config_dir = dir.path()});
  const auto path = dir.path() / "board_fpga.yaml";
  for (const std::string_view content :
       {"description: x\n", "board_type: ''\n", "", "board_type:\n"}) {
    SCOPED_TRACE(content);
    WriteFile(path, content);
    // The short name leads to board_fpga.yaml, the file being rewritten in each round.
    const auto refused = manager.LoadBoardConfig("fpga");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid board config: missing board_type");
  }
  WriteFile(path, "board_type: board_fpga\n");
  EXPECT_TRUE(manager.LoadBoardConfig("fpga"));
}

// Covers broken YAML as well as sound YAML of the wrong shape. A range takes plain integers only:
// a word, 1.5 and the quoted '3' are each refused. The other rows give a list as the command text,
// a mapping as the parameter list, a word that is no boolean for optional, and a list at the top
// level.
TEST(BoardConfigLoadTest, MalformedCataloguesAreParseFailures) {
  const std::string_view kBodies[] = {
      "board_type: b\ncommands: [\n",
      "board_type: b\ncommands:\n  c:\n    at_command: X\n    parameters:\n"
      "      - {name: p, type: int, range: [0, x]}\n",
      "board_type: b\ncommands:\n  c:\n    at_command: X\n    parameters:\n"
      "      - {name: p, type: int, range: [0, 1.5]}\n",
      "board_type: b\ncommands:\n  c:\n    at_command: X\n    parameters:\n"
      "      - {name: p, type: int, range: [0, '3']}\n",
      "board_type: b\ncommands:\n  c:\n    at_command: [X]\n",
      "board_type: b\ncommands:\n  c:\n    at_command: X\n    parameters: {name: p}\n",
      "board_type: b\ncommands:\n  c:\n    at_command: X\n    parameters:\n"
      "      - {name: p, type: int, optional: maybe}\n",
      "- board_type\n",
  };
  const test::TempDir dir;
  const auto path = dir.path() / "board_2.0_star.yaml";
  for (const auto body : kBodies) {
    SCOPED_TRACE(body);
    WriteFile(path, body);
    // A new manager for each body, so no result of an earlier round can answer for this one.
    BoardConfigManager manager({.config_dir = dir.path()});
    const auto refused = manager.LoadBoardConfig("board_2.0_star");
    ASSERT_FALSE(refused);
    // Compares the start only, since the reason that follows differs from body to body.
    EXPECT_TRUE(refused.error().message.starts_with("failed to parse board config file " +
                                                    path.string() + ": "))
        << refused.error().message;
  }
}

TEST(BoardConfigLoadTest, MisshapenMembersAreRefusedWithTheirLine) {
  const struct {
    std::string_view body;
    std::string_view refusal;
  } kCases[] = {
      {"board_type: [b]\n", "line 1: board_type must be a text"},
      {"description: [x]\nboard_type: b\n", "line 1: description must be a text"},
      {"board_type: b\ncommands: x\n", "line 2: commands must be a mapping"},
      {"board_type: b\ncommands:\n  [c]: {at_command: X}\n",
       "line 3: a command name must be a text"},
      {"board_type: b\ncommands:\n  c: [1]\n", "line 3: a command must be a mapping"},
      {"board_type: b\ncommands:\n  c:\n    description: {a: 1}\n",
       "line 4: description must be a text"},
      {"board_type: b\ncommands:\n  c:\n    parameters: [[1]]\n",
       "line 4: a parameter must be a mapping"},
      {"board_type: b\ncommands:\n  c:\n    parameters: [{values: x}]\n",
       "line 4: values must be a list"},
      {"board_type: b\ncommands:\n  c:\n    parameters: [{range: x}]\n",
       "line 4: range must be a list of integers"},
      {"board_type: b\ncommands:\n  c:\n    parameters: [{pattern: [x]}]\n",
       "line 4: pattern must be a text"},
  };
  const test::TempDir dir;
  const auto path = dir.path() / "board_2.0_star.yaml";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    WriteFile(path, c.body);
    BoardConfigManager manager({.config_dir = dir.path()});
    const auto refused = manager.LoadBoardConfig("board_2.0_star");
    ASSERT_FALSE(refused);
    // Unlike the test above, the whole message is compared, so the wording of each refusal is
    // fixed here.
    EXPECT_EQ(refused.error().message, "failed to parse board config file " + path.string() +
                                           ": " + std::string(c.refusal));
  }
}

// Pins how plain YAML values are typed. In the values list 0x10 is the integer 16, a quoted "2"
// stays a text, yes is a text while true is a boolean, and ~ gives a default entry. For optional,
// however, yes counts as true. The version 2 is kept as the text "2", and unknown keys are skipped
// both at the top level and inside a command.
TEST(BoardConfigLoadTest, FieldsAreReadWithTheirKinds) {
  const test::TempDir dir;
  WriteFile(dir.path() / "board_2.0_mesh.yaml", R"(board_type: board_2.0_mesh
description: Mesh
version: 2
unknown_key: ignored
commands:
  c:
    at_command: 'AT^C=%d'
    description: Command
    response_format: '^C: <x>'
    extra: ignored
    parameters:
      - name: p
        type: int
        values: [-3, 0x10, 1.5, "2", yes, true, ~]
        range: [-5, 5]
        pattern: '[0-9]'
        description: P
        optional: yes
)");
  BoardConfigManager manager({.config_dir = dir.path()});
  const auto config = manager.LoadBoardConfig("board_2.0_mesh");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ((*config)->description, "Mesh");
  EXPECT_EQ((*config)->version, "2");
  // Refers into the loaded catalogue, so config has to stay in scope while it is used.
  const CommandDef& command = (*config)->commands.at("c");
  EXPECT_EQ(command.at_command, "AT^C=%d");
  EXPECT_EQ(command.description, "Command");
  EXPECT_EQ(command.response_format, "^C: <x>");
  // Stops here if the size is wrong, because the next line indexes the first parameter.
  ASSERT_EQ(command.parameters.size(), 1u);
  const BoardParameter& param = command.parameters[0];
  // The order matters as well: the entries have to come back as they are listed in the file.
  const std::vector<AllowedValue> values = {Int(-3),     Int(16),    Float(1.5),    Text("2"),
                                            Text("yes"), Bool(true), AllowedValue{}};
  EXPECT_EQ(param.values, values);
  EXPECT_EQ(param.range, (std::vector<std::int64_t>{-5, 5}));
  EXPECT_EQ(param.pattern, "[0-9]");
  EXPECT_TRUE(param.optional);
}

// The board type is checked against the known names before a path is made from it. Each of these
// texts is refused even where a matching file exists, so the refusal cannot be mistaken for a file
// that is simply absent.
TEST(BoardConfigLoadTest, OnlyTheKnownBoardTypesNameAFile) {
  const test::TempDir dir;
  const auto config_dir = dir.path() / "boards";
  // Files a crafted board type would reach if it were joined to the path.
  WriteFile(dir.path() / "evil.yaml", "board_type: evil\n");
  // Makes the directory board_x exist. A path such as boards/board_x/../../evil.yaml can only be
  // followed if it does, and without it that row would prove nothing.
  WriteFile(config_dir / "board_x" / "placeholder", "");
  // Would be found if the prefix were added to or cut from a name without checking what remains.
  WriteFile(config_dir / "board_board_2.0_mesh.yaml", "board_type: doubled\n");
  WriteFile(config_dir / "board_3.0_mesh.yaml", "board_type: board_3.0_mesh\n");
  BoardConfigManager manager({.config_dir = config_dir});
  for (const std::string_view board_type :
       {"x/../../evil", "board_x/../../evil", "../evil", "board_board_2.0_mesh", "board_3.0_mesh",
        "BOARD_2.0_MESH", "", "board_"}) {
    SCOPED_TRACE(board_type);
    const auto refused = manager.LoadBoardConfig(board_type);
    // On an unexpected success, prints the board_type of the file that was read, which tells the
    // prepared files apart.
    ASSERT_FALSE(refused) << (*refused)->board_type;
    EXPECT_TRUE(refused.error().message.starts_with("failed to read board config file "));
    EXPECT_TRUE(refused.error().message.ends_with(": unknown board type"));
    // A known type whose file is absent gives kNotFound instead, although both messages start
    // alike.
    EXPECT_EQ(refused.error().code, ErrorCode::kInvalid);
  }
}

// The cache key is the board type text as the caller gave it, and an entry is not refreshed when
// its file changes. An edited catalogue is therefore seen only by a new manager, or under a name
// this manager has not loaded yet.
TEST(BoardConfigLoadTest, EachManagerKeepsWhatItLoadedPerBoardTypeText) {
  const test::TempDir dir;
  const auto path = dir.path() / "board_2.0_mesh.yaml";
  WriteFile(path, "board_type: board_2.0_mesh\ndescription: first\n");
  BoardConfigManager manager({.config_dir = dir.path()});
  const auto first = manager.LoadBoardConfig("board_2.0_mesh");
  ASSERT_TRUE(first);

  WriteFile(path, "board_type: board_2.0_mesh\ndescription: second\n");
  // GetBoardConfig and LoadBoardConfig share one cache, so this returns the entry loaded above.
  const auto again = manager.GetBoardConfig("board_2.0_mesh");
  ASSERT_TRUE(again);
  // Equal addresses show that the same object came back, not a second reading with equal content.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ((*again)->description, "first");

  // The short form reads the same file but is an entry of its own.
  const auto short_form = manager.LoadBoardConfig("2.0_mesh");
  ASSERT_TRUE(short_form);
  // Loaded for the first time after the rewrite, so it holds the new text while the full name
  // still gives the old one.
  EXPECT_EQ((*short_form)->description, "second");

  // The cache belongs to the manager and not to the process, so this one starts empty and reads
  // the file as it is now.
  BoardConfigManager fresh({.config_dir = dir.path()});
  const auto fresh_load = fresh.LoadBoardConfig("board_2.0_mesh");
  ASSERT_TRUE(fresh_load);
  EXPECT_EQ((*fresh_load)->description, "second");

  // A file that is gone does not matter to an entry once loaded.
  std::filesystem::remove(path);
  EXPECT_TRUE(manager.LoadBoardConfig("board_2.0_mesh"));
  // The counterpart to the line above: a manager without an entry fails, which shows that the file
  // really is gone.
  EXPECT_FALSE(BoardConfigManager({.config_dir = dir.path()}).LoadBoardConfig("board_2.0_mesh"));
}

// When several threads ask for the same board type at once, all of them must get the same object,
// whichever thread loaded it.
TEST(BoardConfigLoadTest, ConcurrentLoadsShareOneEntry) {
  const test::TempDir dir;
  WriteFile(dir.path() / "board_2.0_star.yaml", "board_type: board_2.0_star\n");
  BoardConfigManager manager({.config_dir = dir.path()});
  constexpr int kThreads = 8;
  // Sized before the threads start. Each thread writes its own element, so no lock is needed as
  // long as the vector does not grow.
  std::vector<const BoardConfig*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      const auto config = manager.LoadBoardConfig("board_2.0_star");
      if (config) seen[i] = config->get();
    });
  }
  // The results may be read only after every thread has finished.
  for (auto& thread : threads) thread.join();
  // A failed load leaves its element null. Without this check, eight failures would compare equal
  // and the test would pass.
  ASSERT_NE(seen[0], nullptr);
  for (const auto* config : seen) EXPECT_EQ(config, seen[0]);
}

TEST(BoardConfigLoadTest, AvailableCommandsAreTheCatalogueTableOrTheLoadError) {
  BoardConfigManager manager({.config_dir = ShippedCatalogues()});
  const auto commands = manager.GetAvailableCommands("board_2.0_mesh");
  ASSERT_TRUE(commands) << commands.error().message;
  const auto config = manager.GetBoardConfig("board_2.0_mesh");
  ASSERT_TRUE(config);
  // The table is the commands member of the cached catalogue itself, not a copy, so the addresses
  // must agree.
  EXPECT_EQ(commands->get(), &(*config)->commands);

  // An empty directory makes the load fail, and the caller gets that error instead of an empty
  // table.
  const test::TempDir empty;
  BoardConfigManager nowhere({.config_dir = empty.path()});
  const auto missing = nowhere.GetAvailableCommands("board_2.0_mesh");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to read board config file "));
}

TEST(BoardConfigLoadTest, CommandTableJsonShowsEveryParameterField) {
  const test::TempDir dir;
  WriteFile(dir.path() / "board_1.0_star.yaml", R"(board_type: board_1.0_star
commands:
  plain:
    at_command: 'AT'
  set_x:
    at_command: 'AT^X=%d,%s'
    description: Sets <x> & y
    response_format: OK
    parameters:
      - {name: a, type: int, values: [1, 2.5, on, true], range: [0, 9], description: A}
      - {name: b, type: string, pattern: '^[0-9A-Fa-f]+$', optional: true}
)");
  BoardConfigManager manager({.config_dir = dir.path()});
  const auto commands = manager.GetAvailableCommands("board_1.0_star");
  ASSERT_TRUE(commands) << commands.error().message;
  // The raw strings join into one line without spaces, and the escapes in them are literal
  // characters. In the values, the unquoted on of the catalogue appears as a text and true as a
  // boolean.
  EXPECT_EQ(
      CommandTableJson(**commands),
      R"({"plain":{"at_command":"AT","description":"","parameters":null,"response_format":""},)"
      R"("set_x":{"at_command":"AT^X=%d,%s","description":"Sets \u003cx\u003e \u0026 y",)"
      R"("parameters":[{"Name":"a","Type":"int","Values":[1,2.5,"on",true],"Range":[0,9],)"
      R"("Pattern":"","Description":"A","Optional":false},)"
      R"({"Name":"b","Type":"string","Values":null,"Range":null,)"
      R"("Pattern":"^[0-9A-Fa-f]+$","Description":"","Optional":true}],)"
      R"("response_format":"OK"}})");
}

}  // namespace
}  // namespace velmora::service
