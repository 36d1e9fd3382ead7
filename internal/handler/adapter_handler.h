// The HTTP face of the adapter gateway: its health, the operations it offers,
// and the message route. None of them takes a bearer token; the message route
// checks the API key that the message carries.
#pragma once

#include "internal/http/message.h"
#include "internal/service/adapter/service.h"

namespace velmora::handler {

class AdapterHandler {
 public:
  explicit AdapterHandler(const service::AdapterService& adapter) : adapter_(adapter) {}

  http::Response GetHealth(const http::Request& request) const;
  http::Response GetSupportedOperations(const http::Request& request) const;
  // 400 {"error": "消息格式错误: ...", "success": false} for a body that is
  // no message; otherwise 200 with the reply record, refusals included.
  http::Response ProcessMessage(const http::Request& request) const;

 private:
  const service::AdapterService& adapter_;
};

}  // namespace velmora::handler
