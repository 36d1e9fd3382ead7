/*
 * Checks which device commands belong to a configuration type, which category a command falls
 * under, and how parsed values are turned into stored text. Selection takes a type, a catalogue
 * and a board name, and its result is compared in order, duplicates included. It is tried on a
 * long catalogue, on tiny ones that isolate a single rule, and on a map. The storage tests feed
 * two kinds of input, parsed replies and JSON members, and expect the same name, text and kind
 * layout from both.
 */
#include "internal/service/config/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::service {
namespace {

using Names = std::vector<std::string>;

// A catalogue in the order it is walked.
const Names kCatalogue = {
    "get_device_info",        "get_ip_address",           "get_access_state",
    "get_device_type",        "get_tdd_config",           "test_tdd_config",
    "check_device_status",    "get_encryption_algorithm", "get_access_password",
    "get_network_config",     "get_accessible_nodes",     "get_elog_function",
    "get_aplog_function",     "get_master_node",          "get_network_nodes_ip",
    "get_uart_baud_rate",     "get_net_setting",          "get_radio_params",
    "get_radio_params_store", "get_slave_max_tx_power",   "get_band_config",
    "get_auto_org_net_device_info", "get_ca_mimo_capability", "get_frequency_hopping",
    "get_sub_band_range",     "get_radio_param_report",   "get_route_info_report",
    "set_encryption_key",     "reboot_device",            "get_temperature",
    "get_ue_type",            "get_phone_functionality",
};

// Both boards are needed because "basic", "encryption" and "system" select different commands on
// mesh and star.
constexpr std::string_view kMesh = "board_2.0_mesh";
constexpr std::string_view kStar = "board_2.0_star";

// Shows two ways of ordering. "radio" follows the catalogue, while "wireless" and "up_down" use an
// order of their own: "up_down" puts check_device_status first although the catalogue lists it
// after both tdd commands. On mesh, "basic" appends a second group, so get_device_info comes after
// get_network_config despite leading the catalogue.
TEST(ConfigCommandsTest, CommandsPerConfigType) {
  // Expected for a type that is not recognised. Matching is case-sensitive, so "Wireless" ends
  // here just as the empty type does.
  const Names default_set = {
      "get_device_info",       "get_access_state",     "get_device_type",
      "get_tdd_config",        "get_encryption_algorithm", "get_access_password",
      "get_network_config",    "get_master_node",      "get_net_setting",
      "get_radio_params",      "get_band_config",      "get_auto_org_net_device_info",
      "get_frequency_hopping", "get_sub_band_range"};
  const struct {
    std::string_view type;
    std::string_view board;
    Names want;
  } kCases[] = {
      {"network", kStar,
       {"get_access_state", "get_device_type", "get_network_config", "get_net_setting",
        "get_auto_org_net_device_info"}},
      {"basic", kStar, {"get_access_state", "get_access_password", "get_network_config"}},
      {"basic", kMesh,
       {"get_access_state", "get_access_password", "get_network_config", "get_device_info",
        "get_auto_org_net_device_info"}},
      {"radio", kStar,
       {"get_radio_params", "get_band_config", "get_auto_org_net_device_info",
        "get_ca_mimo_capability", "get_frequency_hopping"}},
      {"device_type", kStar, {"get_device_type"}},
      {"tdd", kMesh, {"get_tdd_config"}},
      {"up_down", kMesh, {"check_device_status", "test_tdd_config", "get_tdd_config"}},
      {"encryption", kStar, {"get_encryption_algorithm"}},
      {"encryption", kMesh, {"get_encryption_algorithm", "get_access_password"}},
      {"security", kStar, {"get_encryption_algorithm", "get_access_password"}},
      {"system", kStar, {"get_device_info", "get_device_type", "get_auto_org_net_device_info"}},
      {"system", kMesh, {"get_device_info"}},
      {"network_settings", kStar, {"get_network_config"}},
      {"network_status", kStar, {"get_access_state", "get_radio_params", "get_radio_params_store"}},
      {"wireless", kMesh,
       {"get_ca_mimo_capability", "get_band_config", "get_frequency_hopping", "get_radio_params",
        "get_radio_params_store", "get_sub_band_range"}},
      {"debug", kMesh, {"get_elog_function"}},
      {"ca_mimo", kStar, {"get_ca_mimo_capability"}},
      {"routing", kStar, {"get_master_node", "get_route_info_report"}},
      {"uart", kStar, {"get_uart_baud_rate"}},
      {"Wireless", kMesh, default_set},
      {"", kStar, default_set},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " on " + std::string(c.board));
    // Vector equality is strict: a missing, extra, repeated or reordered command fails the row.
    EXPECT_EQ(GetCommandsForConfigType(c.type, kCatalogue, c.board), c.want);
  }
}

// Uses invented names to show where matching by parts of a name stops. "network" takes get_netmask
// but not get_access_net or get_radio_params_store_net, and "security" drops names that merely
// extend get_access_password or get_encryption_algorithm.
TEST(ConfigCommandsTest, RulesOnSmallCatalogues) {
  // Commands absent from the catalogue are left out and not invented: "wireless" without
  // get_sub_band_range returns the other five, and "tdd" finds nothing when just test_tdd_config
  // is offered. An empty catalogue gives an empty result.
  const struct {
    std::string_view type;
    std::string_view board;
    Names catalogue;
    Names want;
  } kCases[] = {
      {"up_down", kStar, {"get_tdd_config"}, {"get_tdd_config"}},
      {"wireless", kStar,
       {"get_radio_params", "get_band_config", "get_radio_params_store",
        "get_frequency_hopping", "get_ca_mimo_capability"},
       {"get_ca_mimo_capability", "get_band_config", "get_frequency_hopping", "get_radio_params",
        "get_radio_params_store"}},
      {"device_type", kStar, {"get_device_info"}, {}},
      {"tdd", kStar, {"test_tdd_config"}, {}},
      // Names picked by both groups of one type come twice.
      {"basic", kMesh, {"get_network_config_device_info"},
       {"get_network_config_device_info", "get_network_config_device_info"}},
      {"basic", kStar, {"get_network_config_device_info"}, {"get_network_config_device_info"}},
      {"security", kStar,
       {"get_access_password_key", "get_encryption_algorithm_set_config",
        "get_access_password"},
       {"get_access_password"}},
      {"network", kStar, {"get_radio_params_store_net", "get_netmask", "get_access_net"},
       {"get_netmask"}},
      {"radio", kStar, {"get_band_config_store"}, {}},
      {"system", kStar, {"get_device_info_temperature", "get_reboot_device"},
       {"get_reboot_device"}},
      {"routing", kStar, {"get_route_network_nodes_ip", "get_master_node_info"},
       {"get_master_node_info"}},
      {"anything", kStar, {"set_radio_params", "get_ca_flag", "get_lock_frequency"}, {}},
      {"network", kStar, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " on " + std::string(c.board));
    EXPECT_EQ(GetCommandsForConfigType(c.type, c.catalogue, c.board), c.want);
  }
}

TEST(ConfigCommandsTest, CommandTableIsWalkedInItsOwnOrder) {
  // A std::map is walked by sorted key, so get_band_config comes first here although
  // get_radio_params is written first.
  const std::map<std::string, int> commands = {
      {"get_radio_params", 1}, {"get_band_config", 2}, {"get_frequency_hopping", 3}};
  EXPECT_EQ(GetCommandsForConfigType("radio", commands, kStar),
            (Names{"get_band_config", "get_frequency_hopping", "get_radio_params"}));
  // "wireless" has its own order, which for these three commands happens to match the sorted one.
  EXPECT_EQ(GetCommandsForConfigType("wireless", commands, kStar),
            (Names{"get_band_config", "get_frequency_hopping", "get_radio_params"}));
}

TEST(ConfigCommandsTest, MeshSyncWalksTheseTypes) {
  // Copied into a vector so that contents and order can be compared whatever container the
  // constant uses.
  const std::vector<std::string_view> types(kMeshSyncConfigTypes.begin(),
                                            kMeshSyncConfigTypes.end());
  EXPECT_EQ(types, (std::vector<std::string_view>{"network", "basic", "wireless", "encryption",
                                                  "up_down", "debug", "system"}));
}

TEST(ConfigCommandsTest, CategoryOfACommand) {
  // An empty optional and "debug" mean different things. Names that match no rule, such as
  // get_noise_spectrum or the empty string, fall back to "debug", while some names, such as
  // get_uart_baud_rate, are deliberately given no category. Small differences count:
  // get_master_node is "debug" but get_master_node_info has none, and get_radio_param_report is
  // "wireless" but get_route_info_report has none.
  const struct {
    std::string_view command;
    std::optional<std::string_view> category;
  } kCases[] = {
      {"get_radio_params", "wireless"},
      {"get_radio_params_store", "wireless"},
      {"get_band_config", "wireless"},
      {"get_building_chain", "wireless"},
      {"get_radio_param_report", "wireless"},
      {"get_frequency_hopping", "wireless"},
      {"get_fixed_tx_power", "wireless"},
      {"get_ca_flag", "wireless"},
      {"get_encryption_algorithm", "security"},
      {"get_security_mode", "security"},
      {"get_access_password", "security"},
      {"get_device_type", "device_type"},
      {"get_device_info", "system"},
      {"get_auto_org_net_device_info", "system"},
      {"get_access_state", "system"},
      {"get_accessible_nodes", "system"},
      {"get_network_config", "net_setting"},
      {"get_net_setting", "net_setting"},
      {"get_ip_address", "net_setting"},
      {"test_tdd_config", "up_down"},
      {"get_tdd_config", "up_down"},
      {"reboot_device", "system"},
      {"restore_factory_settings", "system"},
      {"get_slave_max_tx_power", std::nullopt},
      {"get_uart_baud_rate", std::nullopt},
      {"get_network_nodes_ip", std::nullopt},
      {"get_elog_function", std::nullopt},
      {"get_aplog_function", std::nullopt},
      {"get_continuous_tx", std::nullopt},
      {"get_lock_frequency", std::nullopt},
      {"get_ue_type", std::nullopt},
      {"get_route_info_report", std::nullopt},
      {"get_master_node_info", std::nullopt},
      {"get_phone_functionality", std::nullopt},
      {"get_ca_mimo_capability", "debug"},
      {"get_sub_band_range", "debug"},
      {"get_master_node", "debug"},
      {"check_device_status", "debug"},
      {"get_status", "debug"},
      {"get_status_advanced", "debug"},
      {"get_noise_spectrum", "debug"},
      {"", "debug"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ConfigCategoryForCommand(c.command), c.category);
  }
}

TEST(ConfigCommandsTest, StoredFormOfParsedValues) {
  // Holds each kind of value a parsed reply can carry in these tests: list, boolean, integer and
  // text, with empty forms of list and text.
  const ParsedValues values = {
      {"bands", std::vector<std::string>{"600M", "1.4G"}},
      {"empty_list", std::vector<std::string>{}},
      {"enabled", true},
      {"disabled", false},
      {"tdd_config", std::int64_t{-7}},
      {"note", "a, b"},
      {"empty", ""},
  };
  // Entries come out sorted by name, not in the order written above. A list is joined with ", "
  // and marked "array"; the other kinds become "string". The kind is what separates an empty list
  // from an empty text, since both are stored as "".
  EXPECT_EQ(ToStoredConfigValues(values), (std::vector<StoredConfigValue>{
                                              {"bands", "600M, 1.4G", "array"},
                                              {"disabled", "false", "string"},
                                              {"empty", "", "string"},
                                              {"empty_list", "", "array"},
                                              {"enabled", "true", "string"},
                                              {"note", "a, b", "string"},
                                              {"tdd_config", "-7", "string"},
                                          }));
  // The type is spelled out because the function also accepts JSON members, so bare braces would
  // not say which input is meant.
  EXPECT_TRUE(ToStoredConfigValues(ParsedValues{}).empty());
}

TEST(ConfigCommandsTest, StoredFormOfJsonMembers) {
  // JSON numbers are doubles, so their text depends on formatting: 5800 stays plain while 1000000
  // turns into "1e+06". A different number format would change what is stored.
  const text::Value::Object members = {
      {"million", 1000000.0},
      {"frequency", 5800.0},
      {"half", 0.5},
      {"tiny", 1.5e-05},
      {"on", true},
      {"none", nullptr},
      {"name", "x<y"},
      {"object", text::Value::Object{{"b", 1.0}, {"a", "x"}}},
      {"list", text::Value::Array{1.0, "a", text::Value::Array{2.0, 3.0}, nullptr}},
      {"empty_list", text::Value::Array{}},
  };
  // Nested values use a bracketed form with blanks: the inner list becomes "[2 3]" and the object
  // "map[a:x b:1]", its keys sorted although "b" was given first. The outer list is still joined
  // with ", ", and null becomes "<nil>" both alone and inside a list. The "<" in "x<y" is not
  // escaped.
  EXPECT_EQ(ToStoredConfigValues(members), (std::vector<StoredConfigValue>{
                                               {"empty_list", "", "array"},
                                               {"frequency", "5800", "string"},
                                               {"half", "0.5", "string"},
                                               {"list", "1, a, [2 3], <nil>", "array"},
                                               {"million", "1e+06", "string"},
                                               {"name", "x<y", "string"},
                                               {"none", "<nil>", "string"},
                                               {"object", "map[a:x b:1]", "string"},
                                               {"on", "true", "string"},
                                               {"tiny", "1.5e-05", "string"},
                                           }));
}

}  // namespace
}  // namespace velmora::service
