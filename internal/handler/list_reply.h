// Long list replies written page by page while they are sent, so that a
// request holds a few pieces of its list at a time, never the whole text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/record_pages.h"
#include "internal/http/body_store.h"
#include "internal/http/message.h"

namespace velmora::handler {

// Appends the next page of a list to `out`; returns false with the last
// page, after which it has also appended the end of the reply's text.
using ListPage = std::function<Result<bool>(std::string& out)>;

// A 200 JSON reply made of `head` and the pages `next` appends, sent in
// pieces as it is written. A failure of the first page answers 500 with its
// text; a later one can no longer change the answer, so the reply is cut off
// unfinished (see http::BodyPieces). With `first_room`, the first piece is
// written into a text taken from there, and goes back once sent.
http::Response ListPieces(std::string_view head, ListPage next,
                          std::shared_ptr<http::BodyStore> first_room = nullptr);

// The page step of a list of records read by `page` (a service's
// Append...JsonPage, bound to its arguments but the text and the cursor),
// closed by `end` after the last row.
template <class Page>
ListPage RecordPages(Page page, std::string end) {
  return [page = std::move(page), end = std::move(end),
          cursor = db::PageCursor{}](std::string& out) mutable -> Result<bool> {
    if (auto read = page(out, cursor); !read) return std::unexpected(read.error());
    if (!cursor.done) return true;
    out += end;
    return false;
  };
}

}  // namespace velmora::handler
