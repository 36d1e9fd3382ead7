/*
 * Reads a named path parameter as a number, leaving the refusal to callers.
 */
#include "internal/handler/path_id.h"

#include "internal/text/format.h"

namespace velmora::handler {

std::optional<std::uint32_t> PathID(const http::Request& request, std::string_view name) {
  return text::ParseUint32(request.PathParam(name));
}

}  // namespace velmora::handler
