// The numeric path parameters of every route (":id", ":deviceId",
// ":groupId", ...): read one way, refused by each route with its own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/http/message.h"

namespace velmora::handler {

// The parameter as an unsigned decimal of at most 32 bits; absent for any
// other text, a sign or an overflow.
std::optional<std::uint32_t> PathID(const http::Request& request, std::string_view name = "id");

}  // namespace velmora::handler
