#include "internal/model/device.h"

// The record operations of the records declared in device.h.
VELMORA_RECORD(, ::velmora::model::Device)
VELMORA_RECORD(, ::velmora::model::DeviceLink)
VELMORA_RECORD(, ::velmora::model::DeviceLog)
VELMORA_RECORD(, ::velmora::model::CommandLog)
VELMORA_RECORD(, ::velmora::model::ATCommandMapping)
