// Binding a request body to its declared record, for every handler: the
// binder's refusal, and the answer most routes give it (400 with its text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/http/message.h"
#include "internal/record/bind.h"
#include "internal/record/schema.h"

namespace velmora::handler {

// The binder's refusal of a body, or nothing when `out` is bound.
template <record::Declared T>
std::optional<std::string> BindBody(std::string_view body, T& out) {
  if (auto bound = record::BindJson(body, out); !bound) return bound.error().message;
  return std::nullopt;
}

// 400 with the binder's refusal of a body, or nothing when `out` is bound.
template <record::Declared T>
std::optional<http::Response> RefuseUnboundBody(std::string_view body, T& out) {
  if (auto error = BindBody(body, out)) return http::JsonError(400, *error);
  return std::nullopt;
}

}  // namespace velmora::handler
