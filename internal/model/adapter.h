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
  static constexpr auto kFields = Fields<A>(
      VELMORA_KEY(&A::type),
      VELMORA_KEY(&A::operation),
      VELMORA_KEY(&A::device_id, kOmitEmpty),
      Key{&A::node_id, "nodeid", kOmitEmpty},
      VELMORA_KEY(&A::parameters, kOmitEmpty),
      VELMORA_KEY(&A::request_id),
      VELMORA_KEY(&A::timestamp),
      VELMORA_KEY(&A::api_key, kOmitEmpty),
      VELMORA_KEY(&A::client_id, kOmitEmpty),
      VELMORA_KEY(&A::retention_days, kOmitEmpty),
      VELMORA_KEY(&A::ip_address, kOmitEmpty),
      VELMORA_KEY(&A::board_type, kOmitEmpty));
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
