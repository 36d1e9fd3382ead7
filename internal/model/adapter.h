// The message shapes of the adapter gateway: the request body and the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/record/schema.h"

namespace velmora::model {

// The body of an adapter message. Empty optional parts are left out when the
// record is written out.
struct AdapterMessage {
  std::string type = {};
  std::string operation = {};
  std::string device_id = {};  // the target device's node id
  std::string node_id = {};    // JSON "nodeid", not "node_id"
  text::RawJson parameters = {};  // free-form object; its numbers are doubles
  std::string request_id = {};
  std::string timestamp = {};  // the sender's time, as text
  std::string api_key = {};
  std::string client_id = {};
  std::int64_t retention_days = 0;
  std::string ip_address = {};
  std::string board_type = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::AdapterMessage> {
  using A = model::AdapterMessage;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<A>>({
      {&A::type, "", "type", "text"},
      {&A::operation, "", "operation", "text"},
      {&A::device_id, "", "device_id", "text", kOmitEmpty},
      {&A::node_id, "", "nodeid", "text", kOmitEmpty},
      {&A::parameters, "", "parameters", "json", kOmitEmpty},
      {&A::request_id, "", "request_id", "text"},
      {&A::timestamp, "", "timestamp", "text"},
      {&A::api_key, "", "api_key", "text", kOmitEmpty},
      {&A::client_id, "", "client_id", "text", kOmitEmpty},
      {&A::retention_days, "", "retention_days", "integer", kOmitEmpty},
      {&A::ip_address, "", "ip_address", "text", kOmitEmpty},
      {&A::board_type, "", "board_type", "text", kOmitEmpty},
  });
};

}  // namespace velmora

namespace velmora::model {

// The reply of the adapter gateway. Unset optional parts are left out of the
// JSON; request_id and timestamp are always written.
struct AdapterResponse {
  std::string request_id = {};
  std::optional<bool> success = {};
  text::RawJson data = {};  // any JSON value; empty text: unset
  std::string error = {};
  std::optional<std::int64_t> retention_days = {};
  platform::Time timestamp = {};
  std::string client_type = {};
  std::string node_id = {};
};

std::string ToJson(const AdapterResponse& response);

}  // namespace velmora::model
