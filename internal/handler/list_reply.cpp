#include "internal/handler/list_reply.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace velmora::handler {
namespace {

// A piece is sent once it holds this much; a request holds about two.
constexpr std::size_t kPieceBytes = 64 * 1024;

class ListWriter {
 public:
  explicit ListWriter(ListPage next) : next_(std::move(next)) {}

  // Fills `piece` up to about kPieceBytes; false with the last piece.
  Result<bool> Fill(std::string& piece) {
    piece.reserve(kPieceBytes + kPieceBytes / 4);
    while (piece.size() < kPieceBytes) {
      auto more = next_(piece);
      if (!more) return std::unexpected(more.error());
      if (!*more) return false;
    }
    return true;
  }

 private:
  ListPage next_;
};

}  // namespace

http::Response ListPieces(std::string_view head, ListPage next,
                          std::shared_ptr<http::BodyStore> first_room) {
  auto writer = std::make_shared<ListWriter>(std::move(next));
  std::string first = first_room ? first_room->Take() : std::string();
  first += head;
  auto more = writer->Fill(first);
  if (!more) return http::JsonError(500, more.error().message);
  http::Response response = http::Json(200, std::move(first));
  // The first piece goes back to its room once sent, also when more follow.
  response.body_store = std::move(first_room);
  if (*more) {
    response.more = [writer](std::string& piece) {
      auto again = writer->Fill(piece);
      if (!again) throw std::runtime_error(again.error().message);
      return *again;
    };
  }
  return response;
}

}  // namespace velmora::handler
