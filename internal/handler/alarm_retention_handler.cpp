/*
 * Turns the alarm retention routes into service calls and wraps each outcome in one common
 * envelope. Service failures answer 500 with a prefix naming the action, followed by the error's
 * text. Only the update route reads a body, and it settles on a valid day count before it calls
 * the service.
 */
#include "internal/handler/alarm_retention_handler.h"

#include <string>

#include "internal/record/bind.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::handler {
namespace {

// The body of the update route.
struct SetRetentionConfigRequest {
  std::int64_t retention_days = 0;
  struct Schema;
};
struct SetRetentionConfigRequest::Schema {
  using R = SetRetentionConfigRequest;
  static constexpr std::string_view kRecord = "SetRetentionConfigRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::retention_days, record::kRequired).Min(1.0));
};

// The status is used twice, as the HTTP status and as the envelope's code, so the two cannot
// differ. A day count of 0 means that the member is left out, which is how replies without a
// setting use the default argument.
http::Response RetentionEnvelope(int status, std::string_view message, std::int64_t retention_days = 0) {
  text::JsonObject body;
  body.Add("code", status).Add("message", message);
  if (retention_days != 0) body.Add("retention_days", retention_days);
  return http::Json(status, body.str());
}

http::Response RetentionEnvelopeFailure(int status, std::string_view prefix, const Error& error) {
  return RetentionEnvelope(status, std::string(prefix) + error.message);
}

}  // namespace

http::Response AlarmRetentionHandler::GetRetentionConfig(const http::Request&) const {
  auto config = alarm_retention_service_.GetRetentionConfig();
  if (!config) return RetentionEnvelopeFailure(500, "获取保留时间配置失败: ", config.error());
  return RetentionEnvelope(200, "获取全局告警保留时间配置成功", config->retention_days);
}

http::Response AlarmRetentionHandler::SetRetentionConfig(const http::Request& request) const {
  // A day count beyond 2^53 is read from the text itself: the bound double
  // would lose it.
  std::int64_t days = 0;
  // As a double, 9007199254740993 would turn into 9007199254740992, so an exact integer of at
  // least 1 is taken directly and the binder is skipped. Anything else goes on to the binder: 0,
  // for example, meets its minimum of 1 and is answered with 400.
  if (const auto exact = text::ExactIntegerMember(request.body, "retention_days");
      exact && *exact >= 1) {
    days = *exact;
  } else {
    SetRetentionConfigRequest body;
    if (auto bound = record::BindJson(request.body, body); !bound) {
      return RetentionEnvelopeFailure(400, "请求参数错误: ", bound.error());
    }
    // Reached only after a successful bind, so the declared minimum has already been applied.
    days = body.retention_days;
  }
  if (auto saved = alarm_retention_service_.SetRetentionConfig(days); !saved) {
    return RetentionEnvelopeFailure(500, "设置保留时间配置失败: ", saved.error());
  }
  // The saved day count is not echoed; a client reads it back through the get route.
  return RetentionEnvelope(200, "设置全局告警保留时间配置成功");
}

http::Response AlarmRetentionHandler::CleanupExpiredAlarms(const http::Request&) const {
  // The service's result is used only to tell success from failure; the reply carries no count of
  // removed records.
  if (auto cleaned = alarm_retention_service_.CleanupExpiredAlarms(); !cleaned) {
    return RetentionEnvelopeFailure(500, "清理过期告警记录失败: ", cleaned.error());
  }
  return RetentionEnvelope(200, "清理所有过期告警记录成功");
}

http::Response AlarmRetentionHandler::ClearAllAlarms(const http::Request&) const {
  if (auto cleared = alarm_retention_service_.ClearAllAlarms(); !cleared) {
    return RetentionEnvelopeFailure(500, "清空所有告警记录失败: ", cleared.error());
  }
  return RetentionEnvelope(200, "清空所有告警记录成功");
}

}  // namespace velmora::handler
