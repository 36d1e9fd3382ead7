/*
 * Stores one configuration template in a fresh database, reads it back through a typed query and
 * compares its JSON with exact text, then deletes it and sets the record layer's count against the
 * raw table.
 */
#include "internal/model/config.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/record/record_json.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

class ConfigTemplateTest : public ModelDatabaseTest {};

TEST_F(ConfigTemplateTest, ReadsBackWithNullFieldsAndNoDeletionMark) {
  ConfigTemplate config_template;
  config_template.category = "wireless";
  config_template.name = "Default";
  config_template.created_at = platform::Time::Local(2024, 5, 1, 9, 5, 3);
  config_template.updated_at = config_template.created_at;
  ASSERT_TRUE(db::Insert(pool(), config_template));

  auto read = db::First<ConfigTemplate>(
      pool(), {.where = "category = ?", .params = {std::string("wireless")}});
  // The result has two layers: the outer one is false when the query fails, the inner one when no
  // row matches, so both are tested before `**read`.
  ASSERT_TRUE(read && *read);
  const std::string t = "\"" + platform::JsonText(config_template.created_at) + "\"";
  EXPECT_EQ(record::ToJson(**read), "{\"id\":1,\"category\":\"wireless\",\"name\":\"Default\","
                                  "\"description\":\"\",\"fields\":null,\"created_at\":" + t +
                                      ",\"updated_at\":" + t + "}");

  ASSERT_EQ(db::DeleteByID<ConfigTemplate>(pool(), 1).value_or(-1), 1);
  // No count can be -1, so a failed call can't pass for an empty table.
  EXPECT_EQ(db::Count<ConfigTemplate>(pool()).value_or(-1), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM config_templates WHERE deleted_at IS NOT NULL"), "1");
}

}  // namespace
}  // namespace velmora::model
