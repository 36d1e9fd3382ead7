/*
 * Writes the gateway's reply as a JSON object, adding the members in a fixed order and leaving out
 * the unset ones.
 */
#include "internal/model/adapter.h"

#include "internal/text/json.h"

namespace velmora::model {

std::string ToJson(const AdapterResponse& response) {
  text::JsonObject out;
  out.Add("request_id", response.request_id);
  // Presence is tested, not the value: a success of false is still written, as is a retention_days
  // of 0.
  if (response.success) out.Add("success", *response.success);
  if (!response.data.text.empty()) out.Add("data", response.data);
  if (!response.error.empty()) out.Add("error", response.error);
  if (response.retention_days) out.Add("retention_days", *response.retention_days);
  out.Add("timestamp", platform::JsonText(response.timestamp));
  if (!response.client_type.empty()) out.Add("client_type", response.client_type);
  if (!response.node_id.empty()) out.Add("node_id", response.node_id);
  return out.str();
}

}  // namespace velmora::model
