/*
 * Feeds raw AT replies to ParseATResponseToConfig and compares the complete map of values it
 * returns. Each row of a table gives a command, a board name, a reply and the expected map, and
 * ExpectParsed runs the rows. The command selects the reply prefix and the field layout, and the
 * board can change the prefix, the keys or the numbers. Two outcomes recur: a reply without the
 * expected prefix comes back whole under "raw_response", while one with the prefix but too few
 * fields often gives an empty map.
 */
#include "internal/service/config/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::service {
namespace {

using List = std::vector<std::string>;

// The fields are in the order command, board, reply, whereas the parser takes command, reply,
// board.
struct Case {
  std::string_view command;
  std::string_view board;
  std::string reply;
  ParsedValues want;
};

// The whole map is compared, so an unexpected extra key fails a row as surely as a wrong value.
// EXPECT lets the remaining rows run, and the trace names the failing one.
void ExpectParsed(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " on " + std::string(c.board) + ": " + c.reply);
    EXPECT_EQ(ParseATResponseToConfig(c.command, c.reply, c.board), c.want);
  }
}

// The fallback keeps the reply exactly as received, line breaks and error codes included.
ParsedValues Raw(std::string reply) { return {{"raw_response", std::move(reply)}}; }

constexpr std::string_view kParserMesh = "board_2.0_mesh";
constexpr std::string_view kParserStar = "board_2.0_star";
// The one board name in these tables whose radio powers are shifted: 17 is added to what the
// device reports.
constexpr std::string_view kStar600 = "board_2.0_star_2w_600";
// A 1.0 star differs from the 2.0 boards in its password keys, its band configuration and its
// output for frequency hopping.
constexpr std::string_view kStar1 = "board_1.0_star";

// Asks for the stored alternative directly. In the tables the expected values are themselves
// converted from literals, so a text stored as some other kind could go unnoticed if both sides
// were converted alike.
TEST(ConfigParserTest, TextValuesKeepTheTextKind) {
  const ParsedValues values = ParseATResponseToConfig("get_master_node", "^DMN: 5", kParserMesh);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::string>(values.at("master_node")));
}

TEST(ConfigParserTest, ExecutionOnlyRepliesAndUnknownReplies) {
  // Returned when the device confirms execution without sending data. The rows show it for a known
  // and an unknown command alike, so it is decided before the command name is looked at.
  const ParsedValues executed = {
      {"status", "command_executed"},
      {"message", "Command executed successfully"},
      {"note", "Device returned execution status only, no configuration data"}};
  // Apart from the execution text, these rows fall back to the raw reply: unknown commands, a
  // command name in capitals, an empty reply and plain errors. "GET_MASTER_NODE" shows that
  // command names are matched by case, as prefixes are.
  ExpectParsed({
      {"get_tdd_config", kParserMesh, "Command executed successfully", executed},
      {"no_such_command", kParserMesh, "Command executed successfully", executed},
      // The execution-only rule comes before the fixed band-config text.
      {"get_band_config", kStar1, "Command executed successfully", executed},
      // The normalised form reply carries a colon and is read as a reply.
      {"get_tdd_config", kParserMesh, "OK: get_tdd_config executed successfully",
       Raw("OK: get_tdd_config executed successfully")},
      {"no_such_command", kParserMesh, "^DMN: 5\r\nOK", Raw("^DMN: 5\r\nOK")},
      {"GET_MASTER_NODE", kParserMesh, "^DMN: 5\r\nOK", Raw("^DMN: 5\r\nOK")},
      {"get_master_node", kParserMesh, "", Raw("")},
      {"get_master_node", kParserMesh, "ERROR", Raw("ERROR")},
      {"get_tdd_config", kParserMesh, "\r\n+CME ERROR: 100\r\n", Raw("\r\n+CME ERROR: 100\r\n")},
      // The prefix is case-sensitive.
      {"get_master_node", kParserMesh, "^dmn: 5", Raw("^dmn: 5")},
  });
}

// Uses get_master_node because its value is passed on without being split, so the rows show how a
// value is cut out of a reply before a command interprets it.
TEST(ConfigParserTest, ReplyValueIsTheFirstLineAfterThePrefix) {
  // The value ends at the first "OK" even inside a word, so "BOOK01" leaves "BO". It also ends at
  // a repeated prefix, so "5 ^DMN: 6" gives "5". An empty line after the prefix is skipped, which
  // is how "^DMN:\r\n1" still yields "1", but when just "OK" follows the value is empty and the
  // key is kept.
  ExpectParsed({
      {"get_master_node", kParserMesh, "^DMN: 1\r\n\r\nOK\r\n", {{"master_node", "1"}}},
      {"get_master_node", kParserMesh, "^DMN:\r\n1\r\nOK", {{"master_node", "1"}}},
      {"get_master_node", kParserMesh, "^DMN:1OK", {{"master_node", "1"}}},
      {"get_master_node", kParserMesh, "echo\r\n^DMN: 1,2 \n3", {{"master_node", "1,2"}}},
      {"get_master_node", kParserMesh, "^DMN: BOOK01\r\nOK", {{"master_node", "BO"}}},
      {"get_master_node", kParserMesh, "^DMN: 5\r\n^DMN: 6\r\nOK", {{"master_node", "5"}}},
      {"get_master_node", kParserMesh, "^DMN: 5 ^DMN: 6", {{"master_node", "5"}}},
      {"get_master_node", kParserMesh, "^DMN:\r\nOK", {{"master_node", ""}}},
      // Unicode white space (no-break space, ideographic space) is trimmed too.
      {"get_master_node", kParserMesh, "^DMN:\u00a0 5\u3000\r\nOK", {{"master_node", "5"}}},
      // A backslash and n is ordinary text, not a line break.
      {"get_master_node", kParserMesh, "^DMN: 5\\n6", {{"master_node", "5\\n6"}}},
  });
}

// Shows the difference between no match and a short match. "ERROR" for get_device_type comes back
// raw, while "^DDTC: 1" has the right prefix but one field instead of two and gives an empty map.
// The prefix does not settle the meaning by itself: "^DACS" is read as a state for
// get_access_state and as a node list for get_accessible_nodes.
TEST(ConfigParserTest, SystemAndNetworkReplies) {
  // get_network_config needs two fields and fills a missing mask or gateway with an empty text,
  // while get_net_setting needs all three. The node count is kept as reported, even when empty
  // entries are dropped: a count of 3 comes with two addresses. A count without any address field
  // omits "ip_addresses", whereas one empty quoted field gives an empty list.
  ExpectParsed({
      {"get_device_info", kParserMesh, "^DGMR: \"V2.1.0\"\r\nOK",
       {{"device_version", "V2.1.0"}, {"version", "V2.1.0"}}},
      {"get_access_state", kParserMesh, "^DACS: 1,2\r\nOK",
       {{"access_state_enabled", "1"}, {"access_state", "2"}}},
      {"get_access_state", kParserMesh, "^DACS: 1\r\nOK", {}},
      {"get_device_type", kParserMesh, "^DDTC: 1\r\nOK", {}},
      {"get_device_type", kParserMesh, "^DDTC: 1, 2\r\nOK", {{"device_type", "1"}, {"working_type", "2"}}},
      {"get_device_type", kParserMesh, "ERROR", Raw("ERROR")},
      {"get_network_config", kParserMesh, "^NETIFCFG: 2,\"192.168.1.10\"\r\nOK",
       {{"interface_type", "2"},
        {"master_ip", "192.168.1.10"},
        {"ip", "192.168.1.10"},
        {"subnet_mask", ""},
        {"gateway", ""}}},
      {"get_network_config", kParserMesh, "^NETIFCFG: 2,\"10.0.0.2\",\"255.255.255.0\"",
       {{"interface_type", "2"},
        {"master_ip", "10.0.0.2"},
        {"ip", "10.0.0.2"},
        {"subnet_mask", "255.255.255.0"},
        {"gateway", ""}}},
      {"get_network_config", kParserMesh, "^NETIFCFG: 1,\"10.0.0.2\",\"255.0.0.0\",\"10.0.0.1\"",
       {{"interface_type", "1"},
        {"master_ip", "10.0.0.2"},
        {"ip", "10.0.0.2"},
        {"subnet_mask", "255.0.0.0"},
        {"gateway", "10.0.0.1"}}},
      {"get_network_config", kParserMesh, "^NETIFCFG: 2", {}},
      {"get_accessible_nodes", kParserMesh, "^DACS: 3,\"10.0.0.1\",,\"10.0.0.2\"\r\nOK",
       {{"node_count", "3"}, {"ip_addresses", List{"10.0.0.1", "10.0.0.2"}}}},
      {"get_accessible_nodes", kParserMesh, "^DACS: 0\r\nOK", {{"node_count", "0"}}},
      {"get_accessible_nodes", kParserMesh, "^DACS: 1,\"\"", {{"node_count", "1"}, {"ip_addresses", List{}}}},
      {"get_net_setting", kParserMesh, "^DNETSET: 1,192.168.2.1,255.255.255.0\r\nOK",
       {{"net_type", "1"}, {"master_ip", "192.168.2.1"}, {"sub_mask", "255.255.255.0"}}},
      {"get_net_setting", kParserMesh, "^DNETSET: 1,192.168.2.1", {}},
      {"get_phone_functionality", kParserMesh, "+CFUN: 1\r\nOK", {{"phone_functionality", "1"}}},
      {"get_ue_type", kParserMesh, "^DUET: 0\r\nOK", {{"ue_type", "0"}}},
      {"get_network_nodes_ip", kParserMesh, "^DNNI: 2,\"10.0.0.3\"\r\nOK",
       {{"network_nodes_ip", "2,\"10.0.0.3\""}}},
      {"get_uart_baud_rate", kParserMesh, "^DUBR: 115200\r\nOK", {{"uart_baud_rate", "115200"}}},
  });
}

TEST(ConfigParserTest, IPAddressReply) {
  // The normal form is a number, a comma and a quoted address with nothing between comma and
  // quote; the number may have several digits. In the fallback, quotes are removed at the ends
  // alone, so a value starting with "1," loses its closing quote and keeps the opening one.
  ExpectParsed({
      {"get_ip_address", kParserMesh, "^DUIP: 1,\"192.168.1.5\"\r\nOK", {{"ip_address", "192.168.1.5"}}},
      {"get_ip_address", kParserMesh, "^DUIP:12,\"10.1.1.1\"", {{"ip_address", "10.1.1.1"}}},
      // With a blank after the comma the quoted form does not match; the value,
      // unquoted at its ends, is taken.
      {"get_ip_address", kParserMesh, "^DUIP: 1, \"192.168.1.5\"\r\nOK",
       {{"ip_address", "1, \"192.168.1.5"}}},
      {"get_ip_address", kParserMesh, "^DUIP: \"10.0.0.9\"", {{"ip_address", "10.0.0.9"}}},
      {"get_ip_address", kParserMesh, "+CME ERROR: 4", Raw("+CME ERROR: 4")},
  });
}

// The 2.0 mesh board answers with "^ELFUN" and "^APLFUN", and the other boards tried here with
// "^DELOG" and "^DAPLOG". A prefix that belongs to the other group is not accepted and the reply
// stays raw.
TEST(ConfigParserTest, LogFunctionPrefixesDependOnTheBoard) {
  ExpectParsed({
      {"get_elog_function", kParserMesh, "^ELFUN: 1\r\nOK", {{"elog_function", "1"}}},
      {"get_elog_function", kParserMesh, "^DELOG: 1\r\nOK", Raw("^DELOG: 1\r\nOK")},
      {"get_elog_function", "board_1.0_mesh", "^DELOG: 1\r\nOK", {{"elog_function", "1"}}},
      {"get_elog_function", kParserStar, "^DELOG: 0", {{"elog_function", "0"}}},
      {"get_aplog_function", kParserMesh, "^APLFUN: 2", {{"aplog_function", "2"}}},
      {"get_aplog_function", kParserMesh, "^DAPLOG: 2", Raw("^DAPLOG: 2")},
      {"get_aplog_function", kParserStar, "^DAPLOG: 2", {{"aplog_function", "2"}}},
  });
}

// The configuration becomes an integer when the entire value is one. A description is added just
// in that case, so a value kept as text has a single key.
TEST(ConfigParserTest, TDDReplies) {
  // "+3" and "007" are valid integers and become 3 and 7. "2,1" has something left over, and the
  // twenty-digit number does not fit in 64 bits, so both stay text. Integers outside 0 to 3 are
  // kept and described as "Unknown(n)". The int64 type is spelled out because the stored kind is
  // part of the comparison.
  ExpectParsed({
      {"get_tdd_config", kParserMesh, "^DSTC: 0\r\nOK", {{"tdd_config", std::int64_t{0}}, {"tdd_description", "2D3U"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 1", {{"tdd_config", std::int64_t{1}}, {"tdd_description", "3D2U"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 2", {{"tdd_config", std::int64_t{2}}, {"tdd_description", "4D1U"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: +3", {{"tdd_config", std::int64_t{3}}, {"tdd_description", "1D4U"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 7", {{"tdd_config", std::int64_t{7}}, {"tdd_description", "Unknown(7)"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 007", {{"tdd_config", std::int64_t{7}}, {"tdd_description", "Unknown(7)"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: -1", {{"tdd_config", std::int64_t{-1}}, {"tdd_description", "Unknown(-1)"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: x", {{"tdd_config", "x"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 2,1", {{"tdd_config", "2,1"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: 99999999999999999999", {{"tdd_config", "99999999999999999999"}}},
      {"get_tdd_config", kParserMesh, "^DSTC: ", {{"tdd_config", ""}}},
      {"test_tdd_config", kParserMesh, "^DSTC: (0-3)\r\nOK", {{"supported_values", "(0-3)"}}},
  });
}

// No prefix is looked for here, so there is no raw fallback: unrecognised text becomes the device
// status itself, with "unknown" beside it.
TEST(ConfigParserTest, DeviceStatusReadsTheWholeReply) {
  // "OK" is tested before "ERROR", so a reply with both counts as ready. "ok" in small letters is
  // accepted and reported as "OK", but "error" in small letters is not recognised as an error.
  ExpectParsed({
      {"check_device_status", kParserMesh, "\r\nOK\r\n", {{"device_status", "OK"}, {"status", "ready"}}},
      {"check_device_status", kParserMesh, "ok", {{"device_status", "OK"}, {"status", "ready"}}},
      {"check_device_status", kParserMesh, "ERROR then OK", {{"device_status", "OK"}, {"status", "ready"}}},
      {"check_device_status", kParserMesh, "+CME ERROR: 3", {{"device_status", "ERROR"}, {"status", "error"}}},
      {"check_device_status", kParserMesh, "error", {{"device_status", "error"}, {"status", "unknown"}}},
      {"check_device_status", kParserMesh, "", {{"device_status", ""}, {"status", "unknown"}}},
  });
}

// The algorithm follows the same rule as the tdd value, integer if possible and text otherwise.
// "-0" is read as 0.
TEST(ConfigParserTest, SecurityReplies) {
  // On the 2.0 boards the password is stored a second time as "encryption_key"; the 1.0 star and
  // the unknown "board_x" get "access_password" alone. The name "2.0_star_2w_600" counts as 2.0
  // although it lacks "board_". Quoted text runs from the first quote to the last, so 1,"a"b"c"
  // gives a"b"c, and an empty pair of quotes gives an empty password, not a raw reply.
  ExpectParsed({
      {"get_encryption_algorithm", kParserMesh, "^DCIAC: 2\r\nOK", {{"encryption_algorithm", std::int64_t{2}}}},
      {"get_encryption_algorithm", kParserMesh, "^DCIAC: -0", {{"encryption_algorithm", std::int64_t{0}}}},
      {"get_encryption_algorithm", kParserMesh, "^DCIAC: AES128", {{"encryption_algorithm", "AES128"}}},
      {"get_encryption_algorithm", kParserMesh, "ERROR", Raw("ERROR")},
      {"get_access_password", kStar1, "^DAPI: \"secret\"\r\nOK", {{"access_password", "secret"}}},
      {"get_access_password", "board_x", "^DAPI: \"secret\"", {{"access_password", "secret"}}},
      {"get_access_password", kParserStar, "^DAPI: \"secret\"\r\nOK",
       {{"access_password", "secret"}, {"encryption_key", "secret"}}},
      {"get_access_password", kParserMesh, "^DAPI: 1,\"a\"b\"c\"",
       {{"access_password", "a\"b\"c"}, {"encryption_key", "a\"b\"c"}}},
      {"get_access_password", "2.0_star_2w_600", "^DAPI: plain", {{"access_password", "plain"}, {"encryption_key", "plain"}}},
      // A single quote on a 2.0 board stays in the key.
      {"get_access_password", kParserMesh, "^DAPI: abc\"", {{"access_password", "abc\""}, {"encryption_key", "abc\""}}},
      {"get_access_password", kStar1, "^DAPI: \"\"", {{"access_password", ""}}},
      {"get_access_password", "board_x", "^DAPI: \"\"", {{"access_password", ""}}},
      {"get_access_password", kParserStar, "^DAPI: \"\"", {{"access_password", ""}, {"encryption_key", ""}}},
      {"get_access_password", kParserMesh, "^DAPI: \"\"", {{"access_password", ""}, {"encryption_key", ""}}},
      {"get_access_password", kParserMesh, "+CME ERROR: 10", Raw("+CME ERROR: 10")},
  });
}

// Each group is read as frequency, bandwidth and power. The first describes the primary cell and
// the second the secondary one.
TEST(ConfigParserTest, RadioParamsWithTwoCellGroups) {
  // One reported power appears under several keys, so the powers are the parameters here and the
  // rest is constant. A change to one of these keys has to be made for all of them together.
  const auto both_cells = [](std::string p, std::string s) {
    return ParsedValues{{"frequency", "36000"},      {"freq", "36000"},
                        {"bandwidth", "5"},          {"power", p},
                        {"tx_power", p},             {"fixed_power", p},
                        {"fixed_power_enabled", true}, {"fixed_power_mode", "1"},
                        {"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
                        {"secondary_power", s},      {"fixed_power_scell", s}};
  };
  // On the 600 board 17 is added: 3 becomes 20, 3.5 becomes 20.5, -17 becomes 0 and 1e2 becomes
  // 117. Quotes are removed before the sum. Text that is not a number, such as "max", "+-3" or an
  // empty field, passes through unchanged. The board name must match in full: "2.0_star_2w_600"
  // without "board_" gets no offset.
  ExpectParsed({
      {"get_radio_params", kStar600, "^DRPC: (36000,5,3),(36100,5,4)\r\nOK", both_cells("20", "21")},
      {"get_radio_params", kParserStar, "^DRPC: (36000,5,3),(36100,5,4)\r\nOK", both_cells("3", "4")},
      {"get_radio_params", "2.0_star_2w_600", "^DRPC: (36000,5,3),(36100,5,4)", both_cells("3", "4")},
      {"get_radio_params", kStar600, "^DRPC: (36000,5,\"3\"),(36100,5,\"4\")", both_cells("20", "21")},
      {"get_radio_params", kStar600, "^DRPC: (36000, 5, 3.5),(36100,5,-17)", both_cells("20.5", "0")},
      {"get_radio_params", kStar600, "^DRPC: (36000,5,),(36100,5,max)", both_cells("", "max")},
      {"get_radio_params", kStar600, "^DRPC: (36000,5,1e2),(36100,5,+-3)", both_cells("117", "+-3")},
      // A secondary group with only two fields gives no secondary power.
      {"get_radio_params", kParserStar, "^DRPC: (36000,5,3),(36100,5)",
       {{"frequency", "36000"}, {"freq", "36000"}, {"bandwidth", "5"}, {"power", "3"},
        {"tx_power", "3"}, {"fixed_power", "3"}, {"fixed_power_enabled", true},
        {"fixed_power_mode", "1"}, {"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"}}},
  });
}

TEST(ConfigParserTest, RadioParamsWithOneCell) {
  // A third field brings all the power keys at once; with two fields, frequency and bandwidth
  // stand alone, as the first row shows.
  const ParsedValues primary = {{"frequency", "36000"}, {"freq", "36000"}, {"bandwidth", "5"},
                                {"power", "3"}, {"tx_power", "3"}, {"fixed_power", "3"},
                                {"fixed_power_enabled", true}, {"fixed_power_mode", "1"}};
  // Parentheses around a single cell are optional and may be doubled. One field is too little, and
  // the result is an empty map. In the row with both prefixes, "^DRPS" comes first in the reply
  // and is still ignored.
  ExpectParsed({
      {"get_radio_params", kParserStar, "^DRPC: (36000,5)\r\nOK",
       {{"frequency", "36000"}, {"freq", "36000"}, {"bandwidth", "5"}}},
      {"get_radio_params", kParserStar, "^DRPC: (36000,5,3)", primary},
      {"get_radio_params", kParserStar, "^DRPC: ((36000,5,3))", primary},
      {"get_radio_params", kParserStar, "^DRPC: 36000,5,3", primary},
      {"get_radio_params", kParserStar, "^DRPC: 36000", {}},
      {"get_radio_params", kParserStar, "^DRPC: (36000)", {}},
      // The current values win over the settings when both are reported.
      {"get_radio_params", kParserStar, "^DRPS: 1,2,9\r\n^DRPC: 36000,5,3\r\nOK", primary},
      {"get_radio_params", kParserStar, "ERROR", Raw("ERROR")},
  });
}

TEST(ConfigParserTest, RadioParamsFromSettingsReply) {
  // The settings reply yields fewer names than the current-value reply: "freq" and "tx_power" are
  // missing here.
  const ParsedValues primary = {{"frequency", "36000"}, {"bandwidth", "5"}, {"power", "3"},
                                {"fixed_power", "3"}, {"fixed_power_enabled", true},
                                {"fixed_power_mode", "1"}};
  ParsedValues both = primary;
  // insert does not overwrite existing keys; the secondary names are all new, so the primary
  // values stay as they are.
  both.insert({{"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
               {"secondary_power", "4"}, {"fixed_power_scell", "4"}});
  // Once a "(" splits the reply, either part needs three fields or is dropped. So
  // "36000,5,(36100,5,4)" gives the secondary cell alone, although "36000,5" without a group still
  // gives frequency and bandwidth. A single group in parentheses is taken as secondary. In the
  // last row nothing follows the "(", so there is no secondary cell, and the third primary field
  // is everything up to it, "3)x".
  ExpectParsed({
      {"get_radio_params", kParserStar, "^DRPS: (36000,5,3),(36100,5,4)\r\nOK", both},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3,(36100,5,4)\r\nOK", both},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3 ,(36100,5,4)", both},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3,()", primary},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3,(36100,5)", primary},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,(36100,5,4)",
       {{"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
        {"secondary_power", "4"}, {"fixed_power_scell", "4"}}},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3", primary},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5", {{"frequency", "36000"}, {"bandwidth", "5"}}},
      {"get_radio_params", kParserStar, "^DRPS: (36000,5),(36100,5,4)",
       {{"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
        {"secondary_power", "4"}, {"fixed_power_scell", "4"}}},
      {"get_radio_params", kParserStar, "^DRPS: 36000", {}},
      {"get_radio_params", kParserStar, "^DRPS: (36100,5,4)",
       {{"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
        {"secondary_power", "4"}, {"fixed_power_scell", "4"}}},
      // A ")" ahead of the "(" closes nothing: the secondary part runs to the
      // next ")" after the "(".
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3),(36100,5,4)",
       {{"frequency", "36000"}, {"bandwidth", "5"}, {"power", "3)"}, {"fixed_power", "3)"},
        {"fixed_power_enabled", true}, {"fixed_power_mode", "1"},
        {"secondary_frequency", "36100"}, {"secondary_bandwidth", "5"},
        {"secondary_power", "4"}, {"fixed_power_scell", "4"}}},
      {"get_radio_params", kParserStar, "^DRPS: 36000,5,3)x(", {{"frequency", "36000"}, {"bandwidth", "5"},
        {"power", "3)x"}, {"fixed_power", "3)x"}, {"fixed_power_enabled", true},
        {"fixed_power_mode", "1"}}},
  });
}

// Reads the same "^DRPS" reply as the test above but returns neither frequency nor bandwidth.
TEST(ConfigParserTest, FixedTxPowerReadsOnlyThePowers) {
  // The value 20 is the reported 3 plus the board's 17; the plain star row further down keeps 3.
  const ParsedValues primary = {{"fixed_power", "20"}, {"fixed_power_enabled", true},
                                {"fixed_power_mode", "1"}};
  ParsedValues both = primary;
  // 21 is the reported 4 with the same offset.
  both.insert({"fixed_power_scell", "21"});
  // The shapes follow the settings rules: a part with fewer than three fields contributes nothing,
  // so "36000,5" gives an empty map. A "^DRPC" reply is not accepted in place of "^DRPS" and stays
  // raw.
  ExpectParsed({
      {"get_fixed_tx_power", kStar600, "^DRPS: (36000,5,3),(36100,5,4)\r\nOK", both},
      {"get_fixed_tx_power", kStar600, "^DRPS: 36000,5,3,(36100,5,4)", both},
      {"get_fixed_tx_power", kStar600, "^DRPS: 36000,5,3", primary},
      // One group alone is the secondary part of the "p,(s)" shape, its primary part empty.
      {"get_fixed_tx_power", kStar600, "^DRPS: (36000,5,3)", {{"fixed_power_scell", "20"}}},
      {"get_fixed_tx_power", kParserStar, "^DRPS: 36000,5,3",
       {{"fixed_power", "3"}, {"fixed_power_enabled", true}, {"fixed_power_mode", "1"}}},
      {"get_fixed_tx_power", kStar600, "^DRPS: 36000,5", {}},
      {"get_fixed_tx_power", kStar600, "^DRPS: (36000,5),(36100,5,4)", {{"fixed_power_scell", "21"}}},
      {"get_fixed_tx_power", kStar600, "^DRPC: (36000,5,3)", Raw("^DRPC: (36000,5,3)")},
  });
}

TEST(ConfigParserTest, StoredRadioParams) {
  // The secondary power of 3 is not in the reply: the second group, "(36100,5)", has two fields,
  // and the primary power is copied to it.
  const ParsedValues stored = {{"stored_frequency", "36000"}, {"stored_bandwidth", "5"},
                               {"stored_power", "3"}, {"stored_secondary_frequency", "36100"},
                               {"stored_secondary_bandwidth", "5"}, {"stored_secondary_power", "3"}};
  // A primary group needs three fields and a secondary one two, so "(36000,5)" is dropped while
  // "(36100,5)" is kept, and "(36100)" is dropped as well. Values outside parentheses are not read
  // at all, which is why "36000,5,3" gives an empty map, unlike in get_radio_params. A power given
  // in the second group is used as it stands and not replaced by the copy.
  ExpectParsed({
      {"get_radio_params_store", kParserStar, "^DRPS: (36000,5,3),(36100,5)\r\nOK", stored},
      // No offset for stored powers.
      {"get_radio_params_store", kStar600, "^DRPS: (36000,5,3),(36100,5)\r\nOK", stored},
      {"get_radio_params_store", kStar600, "^DRPS: (36000,5,\"3\"),(36100,5,4)",
       {{"stored_frequency", "36000"}, {"stored_bandwidth", "5"}, {"stored_power", "3"},
        {"stored_secondary_frequency", "36100"}, {"stored_secondary_bandwidth", "5"},
        {"stored_secondary_power", "4"}}},
      // Groups are read wherever they begin; stray "(" inside are cleaned away.
      {"get_radio_params_store", kParserStar, "^DRPS: 1,((36000,5,3)",
       {{"stored_frequency", "36000"}, {"stored_bandwidth", "5"}, {"stored_power", "3"}}},
      // Without a primary power nothing is copied to the secondary cell.
      {"get_radio_params_store", kParserStar, "^DRPS: (36000,5),(36100,5)",
       {{"stored_secondary_frequency", "36100"}, {"stored_secondary_bandwidth", "5"}}},
      {"get_radio_params_store", kParserStar, "^DRPS: (36000,5,3),(36100)",
       {{"stored_frequency", "36000"}, {"stored_bandwidth", "5"}, {"stored_power", "3"}}},
      {"get_radio_params_store", kParserStar, "^DRPS: 36000,5,3", {}},
      {"get_radio_params_store", kParserStar, "^DRPS: )36000,5,3(", {}},
      {"get_radio_params_store", kParserStar, "OK", Raw("OK")},
  });
}

// The powers are stored under a specific name and again under the general "power" and
// "secondary_power".
TEST(ConfigParserTest, SlaveMaxTxPower) {
  // On the 600 board 20 becomes 37 and 23 becomes 40, while the plain star keeps the reported
  // numbers. Quotes are removed wherever they stand, so 2"0" reads as 20, and a third value is
  // ignored. A single value uses "slave_max_tx_power" in place of the two cell names, and an empty
  // one stays empty without an offset.
  ExpectParsed({
      {"get_slave_max_tx_power", kStar600, "^DSSMTP: \"20\",\"23\"\r\nOK",
       {{"pcell_max_power", "37"}, {"power", "37"}, {"scell_max_power", "40"}, {"secondary_power", "40"}}},
      {"get_slave_max_tx_power", kParserStar, "^DSSMTP: 2\"0\",23,9",
       {{"pcell_max_power", "20"}, {"power", "20"}, {"scell_max_power", "23"}, {"secondary_power", "23"}}},
      {"get_slave_max_tx_power", kStar600, "^DSSMTP: 20", {{"slave_max_tx_power", "37"}, {"power", "37"}}},
      {"get_slave_max_tx_power", kStar600, "^DSSMTP: ", {{"slave_max_tx_power", ""}, {"power", ""}}},
      {"get_slave_max_tx_power", kParserStar, "ERROR", Raw("ERROR")},
  });
}

// The reply is one bitmap for both cells or a pair, one for each cell. A value is read as
// hexadecimal, and the board decides which bits stand for which band.
TEST(ConfigParserTest, BandBitmaps) {
  const List both = {"600M", "1.4G"};
  // For the single form: the same bitmap and band list are expected for both cells, and each list
  // is stored under a singular and a plural key.
  const auto all_bands = [](const std::string& bitmap, const List& bands) {
    return ParsedValues{{"pcell_band_bitmap", bitmap}, {"scell_band_bitmap", bitmap},
                        {"primary_frequency_band", bands}, {"primary_frequency_bands", bands},
                        {"secondary_frequency_band", bands}, {"secondary_frequency_bands", bands}};
  };
  // For the pair form, where the cells may differ. The bitmaps are not included, so each use adds
  // them afterwards.
  const auto split_bands = [](const List& primary, const List& secondary) {
    return ParsedValues{{"primary_frequency_band", primary}, {"primary_frequency_bands", primary},
                        {"secondary_frequency_band", secondary},
                        {"secondary_frequency_bands", secondary}};
  };
  ParsedValues two_four = split_bands({"600M"}, {"1.4G"});
  // On the star board bit 2 gives 600M and bit 4 gives 1.4G, so the single value 6 in the table
  // gives both.
  two_four.insert({{"pcell_band_bitmap", "2"}, {"scell_band_bitmap", "4"}});
  // A bitmap of 0 is a valid number with no band set: the lists are present but empty, unlike for
  // a value that cannot be read, where they are missing.
  ParsedValues zeros = split_bands({}, {});
  zeros.insert({{"pcell_band_bitmap", "0"}, {"scell_band_bitmap", "0"}});
  ParsedValues v2_two = split_bands({}, {});  // not one of the four star names here
  v2_two.insert({{"pcell_band_bitmap", "2"}, {"scell_band_bitmap", "2"}});
  // The same value means different bands on different boards: 6 is both bands on the star but 1.4G
  // alone on the mesh, where 404 gives both. "0x6" and 8000000000000000, which is beyond a signed
  // 64-bit number, keep the bitmap text without lists. In a pair the cells are judged separately,
  // so "x" does not spoil 404. The 1.0 star answers with its fixed text whatever the reply says,
  // even for "ERROR". get_auto_org_net_device_info reads the same prefix but does not decode
  // bands.
  ExpectParsed({
      {"get_band_config", kParserStar, "^DAOCNDI: 6\r\nOK", all_bands("6", both)},
      {"get_band_config", kStar600, "^DAOCNDI: 6", all_bands("6", both)},
      {"get_band_config", kParserMesh, "^DAOCNDI: 6\r\nOK", all_bands("6", {"1.4G"})},
      {"get_band_config", kParserMesh, "^DAOCNDI: 404", all_bands("404", both)},
      {"get_band_config", kParserMesh, "^DAOCNDI: +40C", all_bands("+40C", both)},
      {"get_band_config", kParserMesh, "^DAOCNDI: 0", all_bands("0", {})},
      {"get_band_config", "board_2.0_star_v2", "^DAOCNDI: 2", all_bands("2", {"600M"})},
      {"get_band_config", kParserMesh, "^DAOCNDI: 0x6", {{"pcell_band_bitmap", "0x6"}, {"scell_band_bitmap", "0x6"}}},
      {"get_band_config", kParserMesh, "^DAOCNDI: 8000000000000000",
       {{"pcell_band_bitmap", "8000000000000000"}, {"scell_band_bitmap", "8000000000000000"}}},
      {"get_band_config", kParserStar, "^DAOCNDI: 2,4", two_four},
      {"get_band_config", kParserStar, "^DAOCNDI: 0,0", zeros},
      {"get_band_config", "board_2.0_star_v2", "^DAOCNDI: 2,2", v2_two},
      {"get_band_config", kParserMesh, "^DAOCNDI: x,404,9",
       {{"pcell_band_bitmap", "x"}, {"scell_band_bitmap", "404"},
        {"secondary_frequency_band", both}, {"secondary_frequency_bands", both}}},
      {"get_band_config", kStar1, "^DAOCNDI: 6\r\nOK", Raw("1.0 Star device does not need band config")},
      {"get_band_config", kStar1, "ERROR", Raw("1.0 Star device does not need band config")},
      {"get_band_config", kParserMesh, "ERROR", Raw("ERROR")},
      {"get_auto_org_net_device_info", kParserMesh, "^DAOCNDI: 6\r\nOK", {{"auto_org_net_device_info", "6"}}},
      {"get_auto_org_net_device_info", kParserMesh, "^DAOCNDI: 6,4",
       {{"pcell_band_bitmap", "6"}, {"scell_band_bitmap", "4"}}},
      {"get_auto_org_net_device_info", kParserMesh, "OK", Raw("OK")},
  });
}

// Star boards send one mode number, the mesh board two separate flags, and the keys differ
// accordingly.
TEST(ConfigParserTest, CarrierAggregationAndMIMO) {
  // The star mode acts as two bits: 1 switches on ca_enable, 2 mimo_enable and 3 both. A number
  // outside 0 to 3 keeps "mode" without the flags, and text that is no number makes the whole
  // reply raw. On the mesh board a single flag is too few fields and gives an empty map.
  ExpectParsed({
      {"get_ca_mimo_capability", kParserStar, "^DSONSCAP: 0", {{"mode", "0"}, {"ca_enable", "0"}, {"mimo_enable", "0"}}},
      {"get_ca_mimo_capability", kParserStar, "^DSONSCAP: 1", {{"mode", "1"}, {"ca_enable", "1"}, {"mimo_enable", "0"}}},
      {"get_ca_mimo_capability", kParserStar, "^DSONSCAP: 2", {{"mode", "2"}, {"ca_enable", "0"}, {"mimo_enable", "1"}}},
      {"get_ca_mimo_capability", kStar600, "^DSONSCAP: 3\r\nOK", {{"mode", "3"}, {"ca_enable", "1"}, {"mimo_enable", "1"}}},
      {"get_ca_mimo_capability", kParserStar, "^DSONSCAP: 5", {{"mode", "5"}}},
      {"get_ca_mimo_capability", kParserStar, "^DSONSCAP: on\r\nOK", Raw("^DSONSCAP: on\r\nOK")},
      {"get_ca_mimo_capability", kParserMesh, "^DSONSCAP: 1,0\r\nOK", {{"ca_enable", "1"}, {"ca_mimo_enable", "0"}}},
      {"get_ca_mimo_capability", kParserMesh, "^DSONSCAP: 1", {}},
      {"get_ca_mimo_capability", kParserMesh, "ERROR", Raw("ERROR")},
  });
}

TEST(ConfigParserTest, FrequencyHopping) {
  // Hopping is true when the first field is exactly "1". The comparison is on text, not on a
  // number, so "01" reads as false, and so does "on". The interval is added when a second field
  // exists.
  ExpectParsed({
      {"get_frequency_hopping", kParserMesh, "^DFHC: 1,30\r\nOK", {{"frequency_hopping", true}, {"hop_interval", "30"}}},
      {"get_frequency_hopping", kParserMesh, "^DFHC: 0,30", {{"frequency_hopping", false}, {"hop_interval", "30"}}},
      {"get_frequency_hopping", kParserMesh, "^DFHC: 01", {{"frequency_hopping", false}}},
      {"get_frequency_hopping", kParserMesh, "^DFHC: on", {{"frequency_hopping", false}}},
      {"get_frequency_hopping", kParserMesh, "ERROR", Raw("ERROR")},
  });
}

TEST(ConfigParserTest, SingleValueHoppingOnOneStarWritesALine) {
  // Captured output has to be collected before a new capture starts, so each block ends with its
  // own GetCapturedStdout call.
  testing::internal::CaptureStdout();
  const ParsedValues values = ParseATResponseToConfig("get_frequency_hopping", "^DFHC: 1", kStar1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Parsed 1.0 Star frequency hopping (single value) - status: 1\n");
  // The printed line does not replace the result: the value is returned as on the other boards,
  // without an interval.
  EXPECT_EQ(values, (ParsedValues{{"frequency_hopping", true}}));

  // Changes one condition at a time: first a single value on another board, then two values on the
  // 1.0 star. Both must stay silent, which ties the line to the combination.
  testing::internal::CaptureStdout();
  ParseATResponseToConfig("get_frequency_hopping", "^DFHC: 1", kParserMesh);
  ParseATResponseToConfig("get_frequency_hopping", "^DFHC: 1,30", kStar1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The prefix again depends on the board: mesh reads "^DSONSBR" with an index before each range,
// star reads "^DSBR" with start and end alone.
TEST(ConfigParserTest, SubBandsAndBuildingChain) {
  // Six fields describe two bands with numbered keys. With five, the second band is incomplete and
  // left out, and the first falls back to the unnumbered keys used for three fields.
  // get_building_chain reads "^DSONSBR" on both boards and keeps the value unsplit, inner blanks
  // included.
  ExpectParsed({
      {"get_sub_band_range", kParserMesh, "^DSONSBR: 1,100,200,2,300,400\r\nOK",
       {{"sub_band_1", "1"}, {"sub_band_1_start", "100"}, {"sub_band_1_end", "200"},
        {"sub_band_2", "2"}, {"sub_band_2_start", "300"}, {"sub_band_2_end", "400"}}},
      {"get_sub_band_range", kParserMesh, "^DSONSBR: 1,100,200,2,300",
       {{"sub_band", "1"}, {"sub_band_start", "100"}, {"sub_band_end", "200"}}},
      {"get_sub_band_range", kParserMesh, "^DSONSBR: 1,100,200",
       {{"sub_band", "1"}, {"sub_band_start", "100"}, {"sub_band_end", "200"}}},
      {"get_sub_band_range", kParserMesh, "^DSONSBR: 1,100", {}},
      {"get_sub_band_range", kParserMesh, "^DSBR: 100,200", Raw("^DSBR: 100,200")},
      {"get_sub_band_range", kParserStar, "^DSBR: 100,200\r\nOK", {{"sub_band_start", "100"}, {"sub_band_end", "200"}}},
      {"get_sub_band_range", kParserStar, "^DSBR: 100", {}},
      {"get_sub_band_range", kParserStar, "^DSONSBR: 1,100,200", Raw("^DSONSBR: 1,100,200")},
      {"get_building_chain", kParserStar, "^DSONSBR: 1, 100,200\r\nOK", {{"building_chain", "1, 100,200"}}},
      {"get_building_chain", kParserMesh, "^DSONSBR: 7", {{"building_chain", "7"}}},
      {"get_building_chain", kParserMesh, "ERROR", Raw("ERROR")},
  });
}

// The switch is taken from the text before the first comma, while "radio_param_report" keeps the
// entire value.
TEST(ConfigParserTest, RadioParamReports) {
  // "1,5" gives switch 1, described as "Enabled", and the report "1,5". A switch without a known
  // meaning is kept and described with its number, as for 9. If the first field is not an integer,
  // as in "on", the switch and its description are both left out. get_all_radio_param_report does
  // not interpret its fields and returns them as one text.
  ExpectParsed({
      {"get_radio_param_report", kParserMesh, "^DRPR: 0",
       {{"radio_param_report_switch", std::int64_t{0}}, {"radio_param_report_switch_description", "Disabled"},
        {"radio_param_report", "0"}}},
      {"get_radio_param_report", kParserMesh, "^DRPR: 2\r\nOK",
       {{"radio_param_report_switch", std::int64_t{2}}, {"radio_param_report_switch_description", "WEBUI Report"},
        {"radio_param_report", "2"}}},
      {"get_radio_param_report", kParserMesh, "^DRPR: 1,5",
       {{"radio_param_report_switch", std::int64_t{1}}, {"radio_param_report_switch_description", "Enabled"},
        {"radio_param_report", "1,5"}}},
      {"get_radio_param_report", kParserMesh, "^DRPR: 9",
       {{"radio_param_report_switch", std::int64_t{9}},
        {"radio_param_report_switch_description", "Unknown Status(9)"}, {"radio_param_report", "9"}}},
      {"get_radio_param_report", kParserMesh, "^DRPR: on", {{"radio_param_report", "on"}}},
      {"get_radio_param_report", kParserMesh, "ERROR", Raw("ERROR")},
      {"get_all_radio_param_report", kParserMesh, "^DAPR: 1,36000,5,-70\r\nOK",
       {{"all_radio_param_report", "1,36000,5,-70"}}},
      {"get_all_radio_param_report", kParserMesh, "ERROR", Raw("ERROR")},
  });
}

}  // namespace
}  // namespace velmora::service
