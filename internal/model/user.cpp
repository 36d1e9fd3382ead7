#include "internal/model/user.h"

// The record operations of the records declared in user.h.
VELMORA_RECORD(, ::velmora::model::User)
