// The routines every adapter operation shares: the online check and the
// reading of a device's reply to an AT command. The board-type normalisation
// is answered with the other board-family questions.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/model/device.h"
#include "internal/service/devicecomm/board_type.h"

namespace velmora::service {

// Radio settings are taken only by a device stored "Online" or "online".
[[nodiscard]] Result<> CheckDeviceOnline(const model::Device& device);

// Whether a reply reads as the device accepting the command.
bool IsATResponseSuccess(std::string_view reply);

// The reason of a "+CME ERROR" reply ("reason unknown" for 100 or none
// given); empty when the reply is no such reply.
std::string ParseATErrorResponse(std::string_view reply);

// The judgement of a setting's reply as the device service returns it: the
// set command's own reply (before the read-back that the service appends)
// must read as success, and no part of it may hold "+CME ERROR".
bool IsSettingAccepted(std::string_view reply);

}  // namespace velmora::service
