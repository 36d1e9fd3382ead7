#include "internal/service/adapter/adapter_message.h"

#include <array>

#include "internal/record/bind.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

struct TextField {
  std::string_view json;
  std::string model::AdapterMessage::*member;
};

constexpr std::array<TextField, 10> kTextFields = {{
    {"type", &model::AdapterMessage::type},
    {"operation", &model::AdapterMessage::operation},
    {"device_id", &model::AdapterMessage::device_id},
    {"nodeid", &model::AdapterMessage::node_id},
    {"request_id", &model::AdapterMessage::request_id},
    {"timestamp", &model::AdapterMessage::timestamp},
    {"api_key", &model::AdapterMessage::api_key},
    {"client_id", &model::AdapterMessage::client_id},
    {"ip_address", &model::AdapterMessage::ip_address},
    {"board_type", &model::AdapterMessage::board_type},
}};

// The name under which `key` stands in the body: itself, else the member
// that matches it without regard to letter case.
std::string_view MemberName(const text::Value::Object& object, std::string_view key) {
  if (object.contains(key)) return key;
  for (const auto& [name, value] : object) {
    if (text::EqualFold(name, key)) return name;
  }
  return {};
}

// The masked copy of one parameter value for the log.
text::Value MaskedParameter(std::string_view name, const text::Value& value) {
  if (IsSecretName(name)) return text::Value(kMasked);
  if (value.is_string()) return text::Value(MaskATText(value.as_string()));
  return MaskSecrets(value);
}

}  // namespace

Result<AdapterRequest> ReadAdapterMessage(std::string_view body) {
  if (text::Trim(body).empty()) return Fail("EOF");
  auto parsed = text::ParseJson(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return Fail("the message must be a JSON object");
  const text::Value::Object& object = parsed->as_object();

  AdapterRequest request;
  for (const TextField& field : kTextFields) {
    const std::string_view name = MemberName(object, field.json);
    if (name.empty()) continue;
    const text::Value& value = object.find(name)->second;
    if (value.is_null()) continue;
    if (!value.is_string()) return Fail(text::Format("value of %q must be a text", field.json));
    request.message.*field.member = value.as_string();
  }

  if (const std::string_view name = MemberName(object, "parameters"); !name.empty()) {
    const text::Value& value = object.find(name)->second;
    if (value.is_object()) {
      request.parameters = value.as_object();
      request.message.parameters.text = text::ToJson(value);
    } else if (!value.is_null()) {
      return Fail("value of \"parameters\" must be an object");
    }
  }

  if (const std::string_view name = MemberName(object, "retention_days"); !name.empty()) {
    if (!object.find(name)->second.is_null()) {
      const auto days = text::ExactIntegerMember(body, name);
      if (!days) return Fail(text::Format("value of %q must be an integer", "retention_days"));
      request.message.retention_days = *days;
    }
  }
  return request;
}

std::string MaskedMessageText(const AdapterRequest& request) {
  const model::AdapterMessage& m = request.message;
  text::Value::Object parameters;
  for (const auto& [name, value] : request.parameters) {
    parameters.emplace(name, MaskedParameter(name, value));
  }
  return text::Format(
      "{Type:%s Operation:%s DeviceID:%s NodeID:%s Parameters:%s RequestID:%s Timestamp:%s "
      "APIKey:%s ClientID:%s RetentionDays:%d IPAddress:%s BoardType:%s}",
      m.type, m.operation, m.device_id, m.node_id, text::PlainText(text::Value(parameters)),
      m.request_id, m.timestamp, m.api_key.empty() ? std::string() : std::string(kMasked),
      m.client_id, m.retention_days, m.ip_address, m.board_type);
}

}  // namespace velmora::service
