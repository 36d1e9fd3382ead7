#include "internal/handler/list_reply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "internal/db/record.h"
#include "internal/handler/node_inventory_handler.h"
#include "internal/model/node_inventory.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

// A list of `pages` pages of one number each; page `fail_at` fails.
ListPage CountingPages(int pages, int fail_at = -1) {
  return [pages, fail_at, page = 0](std::string& out) mutable -> Result<bool> {
    if (page == fail_at) return Fail("the store went away");
    if (page > 0) out += ',';
    // Each page the size of half a piece, so that the reply takes several.
    out += '"' + std::string(40 * 1024, static_cast<char>('a' + page % 26)) + '"';
    if (++page < pages) return true;
    out += "]}";
    return false;
  };
}

TEST(ListPiecesTest, AShortListIsOneBodyAndALongOneComesInPieces) {
  http::Response one = ListPieces(R"({"list":[)", CountingPages(1));
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.Header("Content-Type"), http::kJsonContentType);
  EXPECT_FALSE(one.more);
  EXPECT_EQ(one.body.size(), 9 + 40 * 1024 + 2 + 2u);

  http::Response long_list = ListPieces(R"({"list":[)", CountingPages(40));
  ASSERT_TRUE(long_list.more);
  // The first piece is held before the answer starts, and no more than it.
  EXPECT_LT(long_list.body.size(), 128 * 1024u);
  const std::string whole = http::WholeBody(long_list);
  EXPECT_EQ(whole.size(), 9 + 40 * (40 * 1024 + 2) + 39 + 2u);
  EXPECT_EQ(whole.substr(0, 10), R"({"list":[")");
  EXPECT_EQ(whole.substr(whole.size() - 3), R"("]})");
}

TEST(ListPiecesTest, AFailureOfTheFirstPageAnswers500AndALaterOneCutsTheBody) {
  const http::Response first = ListPieces(R"({"list":[)", CountingPages(40, 0));
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, R"({"error":"the store went away"})");
  EXPECT_FALSE(first.more);

  // Past the first piece the status is sent: the body cannot end whole.
  http::Response later = ListPieces(R"({"list":[)", CountingPages(40, 20));
  EXPECT_EQ(later.status, 200);
  ASSERT_TRUE(later.more);
  EXPECT_THROW(http::WholeBody(later), std::runtime_error);
}

class NodeListTest : public ::testing::Test {
 protected:
  void AddNodes(int count) {
    for (int i = 0; i < count; ++i) {
      model::Node node;
      node.node_id = text::Format("n-%d", next_);
      node.name = text::Format("node <%d> & co", next_);
      node.type = "relay";
      node.ip = text::Format("127.0.%d.%d", next_ / 250, next_ % 250 + 1);
      node.status = next_ % 3 ? "online" : "Offline";
      node.signal_strength = next_ * -0.5;
      node.created_at = node.updated_at = clock_.Now();
      ++next_;
      ASSERT_TRUE(service_.CreateNode(node));
    }
  }
  // The list as the records read whole write it.
  std::string RecordsText() {
    auto nodes = service_.GetNodes();
    EXPECT_TRUE(nodes);
    return text::JsonObject().Add("nodes", text::AsJson(nodes ? *nodes : std::vector<model::Node>{})).str();
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  service::NodeService service_{db_.pool()};
  NodeHandler handler_{service_, clock_};
  int next_ = 0;
};

TEST_F(NodeListTest, TheListWrittenPageByPageIsTheTextOfTheRecords) {
  // Around the page size, and with deleted nodes inside and at the ends of pages.
  const struct {
    int add;
    std::vector<std::uint64_t> deleted;
  } kCases[] = {
      {0, {}}, {1, {}}, {254, {}}, {1, {256}}, {1, {}}, {300, {1, 255, 257, 512}}, {400, {}},
  };
  for (const auto& c : kCases) {
    AddNodes(c.add);
    for (const std::uint64_t id : c.deleted) ASSERT_TRUE(service_.DeleteNode(id));
    SCOPED_TRACE(next_);
    http::Response response = handler_.GetNodes(http::Request{});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(http::WholeBody(response), RecordsText());
  }
}

}  // namespace
}  // namespace velmora::handler
