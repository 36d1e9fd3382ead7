#include "internal/model/node_inventory.h"

// The record operations of the records declared in node_inventory.h.
VELMORA_RECORD(, ::velmora::model::Node)
