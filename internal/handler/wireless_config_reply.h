// The wireless configuration read of a device that has a WirelessConfig
// record: the record with its three band texts as lists, each decoding step
// logged.
#pragma once

#include <string>

#include "internal/model/config_types.h"

namespace velmora::handler {

std::string WirelessReply(const model::WirelessConfig& config);

}  // namespace velmora::handler
