/*
 * Pins how a record's field table describes each member to the database and to JSON. One constexpr
 * table built from a sample record is read by index in the tests, so the order of its entries
 * matters.
 */
#include "internal/record/schema.h"

#include <gtest/gtest.h>

namespace velmora::record {
namespace {

struct Probe : Model {
  std::string node_id;
  std::string secret;
  std::string command_name;
  std::int64_t count = 0;
};

// ModelFields fills indexes 0 to 3, so the record's own entries start at 4 and the last one is 7.
constexpr auto kProbeFields = Fields<Probe>(
    ModelFields<Probe>(),
    Column{&Probe::node_id, "node_id", "text", kNotNull | kUnique},
    Column{&Probe::secret, "secret", "text", kNoJson, "none"},
    Key{&Probe::command_name, "commandName", kRequired}.Name("Command"),
    VELMORA_KEY(&Probe::count).Min(1));

TEST(SchemaTest, AColumnIsKeyedByItsNameUnlessKeptOutOfJsonOrKeyedOtherwise) {
  ASSERT_EQ(kProbeFields.size(), 8u);
  EXPECT_EQ(kProbeFields[0].column, "id");
  EXPECT_EQ(kProbeFields[0].json, "ID");
  EXPECT_EQ(kProbeFields[4].column, "node_id");
  EXPECT_EQ(kProbeFields[4].json, "node_id");
  EXPECT_EQ(kProbeFields[4].flags, unsigned{kNotNull | kUnique});
  EXPECT_EQ(kProbeFields[5].json, "");
  EXPECT_EQ(kProbeFields[5].default_value, "none");
}

TEST(SchemaTest, AFieldInJsonOnlyHasNoColumnAndItsKeyOrItsMembersName) {
  EXPECT_EQ(kProbeFields[6].column, "");
  EXPECT_EQ(kProbeFields[6].json, "commandName");
  EXPECT_EQ(kProbeFields[6].name, "Command");
  EXPECT_EQ(kProbeFields[7].column, "");
  EXPECT_EQ(kProbeFields[7].json, "count");
  EXPECT_EQ(kProbeFields[7].minimum, 1.0);
}

TEST(SchemaTest, AFieldOfTheBaseReachesTheMemberOfTheRecord) {
  Probe probe;
  probe.id = 7;
  // get_if matches the exact type, so this also proves that the base's id is stored as a pointer
  // to a member of Probe.
  const auto* id = std::get_if<std::uint64_t Probe::*>(&kProbeFields[0].member);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(probe.**id, 7u);
}

}  // namespace
}  // namespace velmora::record
