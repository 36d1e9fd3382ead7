/*
 * Runs the record layer against a real SQLite file: a model is inserted, read back, changed or
 * deleted, and the result is checked both on the C++ object and in the raw column text. Model
 * structs are tied to tables by record::Schema specializations, and two of them map to the same
 * table so that a migration between shapes can be tested. The fixture opens a pool and migrates
 * the widgets table before each test; the tests then pass the pool, a leased connection or a
 * transaction to the same set of functions.
 */
#include "internal/db/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/db/schema_step.h"
#include "internal/record/record_json.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace db {
namespace {

// enabled starts as false here while its column default is true. The insert and save tests depend
// on that mismatch.
struct Widget : record::Model {
  std::string name;
  std::string status;
  bool enabled = false;
  std::int64_t count = 0;
  std::string secret;
};

}  // namespace
}  // namespace db

// An explicit specialization has to stand in a namespace that encloses the template, so db is
// closed around it and reopened afterwards. It also has to come before the first use of the
// record, or the program is ill-formed.
template <>
struct record::Schema<db::Widget> {
  using R = db::Widget;
  static constexpr std::string_view kTable = "widgets";
  // The order of the entries is the order of the JSON keys, which
  // JsonFormFollowsDeclarationAndSkipsFieldsWithoutKey compares as one string. Moving a column
  // means changing that test too.
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::name, "name", "text", kNotNull | kUnique},
      Column{&R::status, "status", "text", 0, "active"},
      Column{&R::enabled, "enabled", "numeric", 0, "true"},
      Column{&R::count, "count", "integer", kIndex},
      Column{&R::secret, "secret", "text", kNoJson});
};

namespace db {
namespace {

// The same table as an older file had it: no "count" column.
struct OldWidget : record::Model {
  std::string name;
};

}  // namespace
}  // namespace db

template <>
struct record::Schema<db::OldWidget> {
  using R = db::OldWidget;
  // Sharing the name widgets with Widget is what lets MigrateTable first build the old shape and
  // then meet it again under the newer declaration. name is not unique here, so the later step
  // also has an index to add.
  static constexpr std::string_view kTable = "widgets";
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::name, "name", "text", kNotNull});
};

namespace db {
namespace {

// Every kind of field the JSON form has: JSON-only with a default, left out
// when empty, lists and maps in JSON columns, raw JSON, never in JSON.
struct Gadget : record::OwnTimesModel {
  std::string label = "unlabelled";  // JSON only
  std::string note;
  std::optional<std::uint64_t> parent;
  std::vector<std::string> bands;
  std::map<std::string, std::string> tags;
  text::RawJson extra;
  double level = 0;
  std::string hidden;
  platform::Time created_at;
  platform::Time updated_at;
};

}  // namespace
}  // namespace db

template <>
struct record::Schema<db::Gadget> {
  using R = db::Gadget;
  static constexpr std::string_view kTable = "gadgets";
  // label has no column, so a record read from the table carries its initial value "unlabelled".
  // JSON written straight from rows must therefore supply the same text without finding it in the
  // row.
  static constexpr auto kFields = Fields<R>(
      OwnTimesModelFields<R>(),
      VELMORA_KEY(&R::label),
      Column{&R::note, "note", "text", kOmitEmpty},
      Column{&R::parent, "parent", "integer", kOmitEmpty},
      Column{&R::bands, "bands", "json"},
      Column{&R::tags, "tags", "json"},
      Column{&R::extra, "extra", "json"},
      Column{&R::level, "level", "real"},
      Column{&R::hidden, "hidden", "text", kNoJson},
      OwnTimeFields<R>());
};

namespace db {
namespace {


// gtest builds a new fixture object for each test, so no rows or ids carry over and the first
// insert can be expected to get id 1.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = Pool::Open(PoolOptions{.path = (dir_.path() / "test.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(*pool);
    // The lease is local to SetUp, so the test body does not start with a connection still held by
    // the fixture.
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(MigrateTable(**lease, TableOf<Widget>()));
  }

  // Keeps the first column of the last row, and returns an empty string when there is no row.
  // Values are compared as text, so a stored true reads as "1".
  std::string Scalar(const std::string& sql) {
    std::string value;
    auto lease = pool_->Acquire();
    auto done = (*lease)->Query(sql, {}, [&](const Row& row) { value = row.Text(0); });
    EXPECT_TRUE(done);
    return value;
  }

  test::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the database is closed before the directory
  // object goes.
  std::unique_ptr<Pool> pool_;
};

TEST_F(RecordTest, InsertFillsIdDefaultsAndTimes) {
  Widget widget;
  widget.name = "w1";
  ASSERT_TRUE(Insert(*pool_, widget));
  EXPECT_EQ(widget.id, 1u);
  // Insert writes the defaults back into the object as well as the row, so the caller need not
  // read the record again.
  EXPECT_EQ(widget.status, "active");
  EXPECT_TRUE(widget.enabled);  // a true default wins over a false value on insert
  EXPECT_FALSE(widget.created_at.IsZero());
  EXPECT_EQ(Scalar("SELECT enabled FROM widgets WHERE id = 1"), "1");

  auto found = FindByID<Widget>(*pool_, 1);
  // Two checks in one: the outer value says that the query ran, the inner one that a row was
  // found. The inner one may only be looked at when the outer one holds.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "w1");
  EXPECT_EQ((*found)->created_at, widget.created_at);
  // Compares the raw text, because a round trip through FindByID would also pass if writing and
  // reading shared a wrong format.
  EXPECT_EQ(Scalar("SELECT created_at FROM widgets WHERE id = 1"),
            platform::StoredText(widget.created_at));
}

TEST_F(RecordTest, SaveWritesZeroValuesAndOnlyAnUpdateCanClearATrueDefault) {
  Widget widget;
  widget.name = "w1";
  widget.count = 5;
  ASSERT_TRUE(Insert(*pool_, widget));
  // The flag is cleared only after the insert, since Insert has just turned it to true. Save must
  // then write false and 0 as they are, and not take them for unset fields.
  widget.enabled = false;
  widget.count = 0;
  auto saved = Save(*pool_, widget);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 1);
  auto found = FindByID<Widget>(*pool_, widget.id);
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->enabled);
  EXPECT_EQ((*found)->count, 0);
  EXPECT_EQ(Scalar("SELECT enabled FROM widgets"), "0");
}

// The deleted row stays in the table, so the unique index still covers it: a second "taken" is a
// conflict although Count reports 0 rows.
TEST_F(RecordTest, SoftDeletedRowsAreHiddenButKeepTheirUniqueValue) {
  Widget widget;
  widget.name = "taken";
  ASSERT_TRUE(Insert(*pool_, widget));
  // value_or(-1) keeps a failed call apart from one that ran and touched 0 rows, here and in the
  // checks below.
  ASSERT_EQ(DeleteByID<Widget>(*pool_, widget.id).value_or(-1), 1);

  auto found = FindByID<Widget>(*pool_, widget.id);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(Count<Widget>(*pool_).value_or(-1), 0);
  EXPECT_EQ(Count<Widget>(*pool_, Filter{.with_deleted = true}).value_or(-1), 1);
  EXPECT_EQ(UpdateByID<Widget>(*pool_, widget.id, {{"count", std::int64_t{9}}}).value_or(-1), 0);

  Widget again;
  again.name = "taken";
  auto inserted = Insert(*pool_, again);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().code, ErrorCode::kConflict);
}

TEST_F(RecordTest, AMissingTableFailsWithNoTable) {
  {
    // The inner scope ends the lease before HardDelete asks the pool for a connection of its own.
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Exec("DROP TABLE widgets"));
  }
  auto deleted = HardDelete<Widget>(*pool_, Filter{.where = "`id` = ?", .params = {std::int64_t{1}}});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "no such table: widgets");
  EXPECT_EQ(deleted.error().code, ErrorCode::kNoTable);
  // Any other refused statement keeps its own code.
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease);
  auto broken = (*lease)->Exec("SELECT nothing FROM");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::kOther);
}

TEST_F(RecordTest, IdsAreNeverGivenAgainAfterDeletion) {
  for (const char* name : {"a", "b", "c"}) {
    Widget widget;
    widget.name = name;
    ASSERT_TRUE(Insert(*pool_, widget));
  }
  // Row 3 has the highest id. A plain SQLite integer key would take the highest remaining id plus
  // one and give 3 again; AUTOINCREMENT remembers 3, so the next id is 4.
  ASSERT_TRUE(HardDelete<Widget>(*pool_, Filter{.where = "`id` = ?", .params = {std::int64_t{3}}}));
  Widget next;
  next.name = "d";
  ASSERT_TRUE(Insert(*pool_, next));
  EXPECT_EQ(next.id, 4u);
}

TEST_F(RecordTest, UpdateRefusesColumnsTheRecordDoesNotDeclare) {
  Widget widget;
  widget.name = "w";
  ASSERT_TRUE(Insert(*pool_, widget));
  // SQL cannot bind a column name as a parameter, so the key has to match a declared column.
  // Anything else is refused with kInvalid before it can become part of a statement.
  auto updated = UpdateByID<Widget>(*pool_, widget.id, {{"name = 'x'; --", std::string("y")}});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code, ErrorCode::kInvalid);
  auto fine = UpdateByID<Widget>(*pool_, widget.id, {{"count", std::int64_t{7}}});
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 1);
}

TEST_F(RecordTest, FindAppliesConditionOrderAndLimit) {
  for (int i = 0; i < 5; ++i) {
    Widget widget;
    widget.name = "w" + std::to_string(i);
    widget.count = i;
    ASSERT_TRUE(Insert(*pool_, widget));
  }
  // The counts are 0 to 4. The condition leaves 2, 3 and 4, the order makes that 4, 3, 2, and the
  // limit keeps 4 and 3. Limiting before ordering would give other rows.
  auto found = Find<Widget>(*pool_, Filter{.where = "`count` >= ?",
                                           .params = {std::int64_t{2}},
                                           .order = "`count` DESC",
                                           .limit = 2});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].count, 4);
  EXPECT_EQ((*found)[1].count, 3);
}

TEST_F(RecordTest, JsonFormFollowsDeclarationAndSkipsFieldsWithoutKey) {
  Widget widget;
  widget.name = "w<1>";
  widget.secret = "hidden";
  ASSERT_TRUE(Insert(*pool_, widget));
  const std::string json = record::ToJson(widget);
  EXPECT_EQ(json.find("hidden"), std::string::npos);
  // Position 1 is right after the opening brace, so ID has to be the first key.
  EXPECT_EQ(json.find("\"ID\":1,\"CreatedAt\":\""), 1u);
  EXPECT_NE(json.find("\"DeletedAt\":null,\"name\":\"w\\u003c1\\u003e\",\"status\":\"active\","
                      "\"enabled\":true,\"count\":0}"),
            std::string::npos)
      << json;
}

TEST_F(RecordTest, StatementLogShowsPlaceholdersNeverBoundValues) {
  Widget widget;
  widget.name = "dup";
  widget.secret = "s3cr3t-hash-value";
  ASSERT_TRUE(Insert(*pool_, widget));
  ::testing::internal::CaptureStdout();
  Widget duplicate = widget;
  // The copy took over the id of the first row. Clearing it makes the insert ask for a new one, so
  // the refusal comes from the unique name and not from the key.
  duplicate.id = 0;
  EXPECT_FALSE(Insert(*pool_, duplicate));
  auto missing = First<Widget>(*pool_, Filter{.where = "`secret` = ?",
                                              .params = {std::string("s3cr3t-other")}});
  // Output is fetched before the first ASSERT below, which could otherwise leave the test with
  // stdout still captured.
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_NE(log.find("UNIQUE constraint failed"), std::string::npos) << log;
  EXPECT_NE(log.find("record not found"), std::string::npos) << log;
  EXPECT_NE(log.find("`secret` = ?"), std::string::npos) << log;
  // The log names the source file that made the call, so this check depends on the name of this
  // file.
  EXPECT_NE(log.find("record_test.cpp"), std::string::npos) << log;
}

TEST_F(RecordTest, SchemaStepAddsMissingColumnsAndKeepsRows) {
  auto lease = pool_->Acquire();
  ASSERT_TRUE((*lease)->Exec("DROP TABLE widgets"));
  ASSERT_TRUE(MigrateTable(**lease, TableOf<OldWidget>()));
  OldWidget old;
  old.name = "kept";
  ASSERT_TRUE(Insert(**lease, old));

  ASSERT_TRUE(MigrateTable(**lease, TableOf<Widget>()));
  ASSERT_TRUE(MigrateTable(**lease, TableOf<Widget>()));  // a second run changes nothing
  auto found = Find<Widget>(**lease);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "kept");
  EXPECT_EQ((*found)[0].status, "active");  // the declared default fills the new column
  std::string indexes;
  // The inner SELECT sorts the names before group_concat joins them. The LIKE pattern leaves out
  // the indexes SQLite makes by itself, whose names start with sqlite_.
  auto listed = (*lease)->Query(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
      "AND tbl_name = 'widgets' AND name LIKE 'idx_%' ORDER BY name)",
      {}, [&](const Row& row) { indexes = row.Text(0); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(indexes, "idx_widgets_count,idx_widgets_deleted_at,idx_widgets_name");
}

TEST_F(RecordTest, ConcurrentWritersNeverSeeLockErrorsNorLoseRows) {
  constexpr int kThreads = 8;
  constexpr int kMaxPerThread = 20000;
  // The time limit normally ends the loops; kMaxPerThread is the bound if inserts are very fast.
  // Both are tested before each round, so a started transaction is finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<int> failures{0};
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is taken by
    // reference, which holds because the threads are joined before those locals end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMaxPerThread && std::chrono::steady_clock::now() < deadline; ++i) {
        // A read-then-write sequence, as the services run them.
        auto done = InTransaction(*pool_, [&](Tx& tx) -> Result<> {
          // In WAL mode SQLite can refuse the write lock at once to a transaction that has read
          // before another writer committed, and waiting does not help. Counting before the insert
          // would bring such an error out as a failure.
          auto count = Count<Widget>(tx);
          if (!count) return std::unexpected(count.error());
          Widget widget;
          // Thread and round make the name unique, such as "t3-17", so the unique index cannot be
          // the cause of a counted failure.
          widget.name = "t" + std::to_string(t) + "-" + std::to_string(i);
          widget.count = *count;
          return Insert(tx, widget);
        });
        if (done) {
          ++written;
        } else {
          ++failures;
        }
        auto read = Find<Widget>(*pool_, Filter{.limit = 5});
        if (!read) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Without a lower bound the test would also pass if next to nothing had been written.
  EXPECT_GT(written.load(), kThreads);
  EXPECT_EQ(Count<Widget>(*pool_).value_or(-1), written.load());
}

TEST_F(RecordTest, RowsWrittenAsJsonAreTheJsonOfTheRecordsRead) {
  {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(MigrateTable(**lease, TableOf<Gadget>()));
  }
  std::vector<Gadget> gadgets(4);
  gadgets[0].note = "<b>&\xff";
  // This is 2^53 + 1, which a double cannot hold: on a way through floating point it would come
  // out as 9007199254740992.
  gadgets[0].parent = 9007199254740993u;
  gadgets[0].bands = {"2.4G", "<5.8G>"};
  // std::map iterates by key, so "a&" comes before "z" in the output whatever the order here. The
  // byte \xfe, like \xff above, is not valid UTF-8.
  gadgets[0].tags = {{"z", "1"}, {"a&", "\xfe"}};
  gadgets[0].extra = text::RawJson{R"({"k":[1,2]})"};
  gadgets[0].level = -0.0;
  gadgets[0].hidden = "secret";
  gadgets[1].level = 1e6;
  gadgets[2].level = 1e21;
  gadgets[2].note = "gone";
  gadgets[3].created_at = platform::Time::FromUnix(1714525503, 120000000, 8 * 3600);
  // Taken by reference so that the ids filled in by Insert stay in the vector; the statements
  // below address the rows by them.
  for (auto& gadget : gadgets) ASSERT_TRUE(Insert(*pool_, gadget));
  ASSERT_TRUE(DeleteByID<Gadget>(*pool_, gadgets[2].id));
  {
    // Raw SQL is used because Insert would write the times in the usual stored form. February 2024
    // has 29 days, so the 30th is carried to March 1, and both ways of making JSON must agree on
    // that.
    auto conn = pool_->Acquire();
    ASSERT_TRUE(conn);
    // A time in another stored form and a NULL list.
    ASSERT_TRUE((**conn).ExecScript("UPDATE gadgets SET updated_at = '2024-05-01T09:05:03Z', "
                                    "bands = NULL WHERE id = " + std::to_string(gadgets[1].id)));
    // Texts near the stored form: a date the parse carries into March, UTC
    // with a fraction that ends in zeros, a reading with decimals.
    ASSERT_TRUE((**conn).ExecScript(
        "UPDATE gadgets SET created_at = '2024-02-30 10:00:00.500+08:00', "
        "updated_at = '2024-05-01 09:05:03.250+00:00', level = -61.25 WHERE id = " +
        std::to_string(gadgets[3].id)));
  }
  // The last filter matches no row, since the ids run from 1 to 4, and so covers the empty list.
  for (const Filter& filter : {Filter{}, Filter{.order = "`id` DESC"},
                               Filter{.with_deleted = true}, Filter{.where = "`id` > 100"}}) {
    auto read = Find<Gadget>(*pool_, filter);
    ASSERT_TRUE(read);
    // The leading "x" shows that the rows are appended to what the string already holds.
    std::string json = "x";
    ASSERT_TRUE(AppendJsonRows<Gadget>(*pool_, json, filter));
    EXPECT_EQ(json, "x" + record::ToJson(*read));
  }
  std::string json = "kept";
  EXPECT_FALSE(AppendJsonRows<Gadget>(*pool_, json, {.where = "no_such_column = 1"}));
  // A failed query must leave the string as it was, without a half-written list at its end.
  EXPECT_EQ(json, "kept");
}

}  // namespace
}  // namespace db
}  // namespace velmora
