// A long list read in pages of rows, each page a short query of its own in id
// order, so that a reply can be written page by page without holding the
// whole list, or a connection, between pages. The list is not one snapshot:
// a row shows as it was when its page was read, a row added behind the
// pages read so far is listed, and none is listed twice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/record.h"

namespace velmora::db {

// Rows per page: a page of the widest records is some hundred KiB.
inline constexpr std::int64_t kPageRows = 256;

// Where a list read page by page stands.
struct PageCursor {
  std::uint64_t after_id = 0;  // the id of the last row written; 0: none yet
  bool wrote_row = false;      // a row is written, so the next takes a comma
  bool done = false;           // the last page is read
};

namespace page_detail {
// `filter` narrowed to the rows after the cursor, in id order, `rows` at most.
inline Filter After(const TableInfo& table, const PageCursor& cursor, Filter filter,
                    std::int64_t rows) {
  const std::string& key = table.columns[table.primary_key].name;
  const std::string after = "`" + key + "` > ?";
  filter.where = filter.where.empty() ? after : "(" + filter.where + ") AND " + after;
  filter.params.emplace_back(static_cast<std::int64_t>(cursor.after_id));
  filter.order = "`" + key + "`";
  filter.limit = rows;
  return filter;
}
}  // namespace page_detail

// Appends the JSON of up to `rows` further rows that `filter` selects, each
// as AppendRowJson writes it, separated by commas from each other and from
// the rows of earlier pages; in ascending id order (the filter's own order is
// not used). Sets `cursor.done` with a page of fewer rows. On failure `out`
// and the cursor are as they were.
template <record::Stored T>
[[nodiscard]] Result<> AppendJsonRowsPage(
    Handle h, std::string& out, PageCursor& cursor, const Filter& filter = {},
    std::int64_t rows = kPageRows, std::source_location where = std::source_location::current()) {
  if (cursor.done) return {};
  const TableInfo& table = TableOf<T>();
  const std::size_t start = out.size();
  PageCursor next = cursor;
  std::int64_t count = 0;
  auto done = record_detail::SelectRows(
      h, table, page_detail::After(table, cursor, filter, rows), false,
      [&](const Row& row) {
        if (next.wrote_row) out.push_back(',');
        next.wrote_row = true;
        AppendRowJson<T>(out, row);
        next.after_id = static_cast<std::uint64_t>(row.Int(table.primary_key));
        ++count;
      },
      where);
  if (!done) {
    out.resize(start);
    return std::unexpected(done.error());
  }
  next.done = count < rows;
  cursor = next;
  return {};
}

// The records of the next page, as Find reads them, in ascending id order.
// `cursor.wrote_row` is left to the caller, who writes them.
template <record::Stored T>
Result<std::vector<T>> FindPage(Handle h, PageCursor& cursor, const Filter& filter = {},
                                std::int64_t rows = kPageRows,
                                std::source_location where = std::source_location::current()) {
  std::vector<T> records;
  if (cursor.done) return records;
  const TableInfo& table = TableOf<T>();
  std::uint64_t last = cursor.after_id;
  auto done = record_detail::SelectRows(
      h, table, page_detail::After(table, cursor, filter, rows), false,
      [&](const Row& row) {
        ReadRow(row, records.emplace_back());
        last = static_cast<std::uint64_t>(row.Int(table.primary_key));
      },
      where);
  if (!done) return std::unexpected(done.error());
  cursor.after_id = last;
  cursor.done = static_cast<std::int64_t>(records.size()) < rows;
  return records;
}

// A list answered in an order worked out beforehand from a few values of
// each row, whose rows are then read a page at a time in that order.
struct OrderedIDs {
  std::vector<std::uint64_t> ids;  // in the order answered
  std::size_t read = 0;            // leading ids whose rows are read
  bool wrote_row = false;          // a row is written, so the next takes a comma
  bool Done() const { return read >= ids.size(); }
};

// The records of the next `rows` ids of `list`, in its order; a row gone
// since the list was made is left out.
template <record::Stored T>
Result<std::vector<T>> FindInOrder(Handle h, OrderedIDs& list, std::int64_t rows = kPageRows,
                                   std::source_location where = std::source_location::current()) {
  std::vector<T> ordered;
  if (list.Done()) return ordered;
  const TableInfo& table = TableOf<T>();
  const std::size_t count = std::min(list.ids.size() - list.read,
                                     static_cast<std::size_t>(std::max<std::int64_t>(rows, 1)));
  Filter filter{.where = "`" + table.columns[table.primary_key].name + "` IN ("};
  for (std::size_t i = 0; i < count; ++i) {
    filter.where += i == 0 ? "?" : ",?";
    filter.params.emplace_back(static_cast<std::int64_t>(list.ids[list.read + i]));
  }
  filter.where += ")";
  std::vector<std::pair<std::uint64_t, T>> found;
  auto done = record_detail::SelectRows(
      h, table, filter, false,
      [&](const Row& row) {
        auto& [id, record] = found.emplace_back();
        id = static_cast<std::uint64_t>(row.Int(table.primary_key));
        ReadRow(row, record);
      },
      where);
  if (!done) return std::unexpected(done.error());
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered.reserve(found.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t id = list.ids[list.read + i];
    const auto at = std::lower_bound(
        found.begin(), found.end(), id,
        [](const auto& entry, std::uint64_t key) { return entry.first < key; });
    if (at != found.end() && at->first == id) ordered.push_back(std::move(at->second));
  }
  list.read += count;
  return ordered;
}

}  // namespace velmora::db
