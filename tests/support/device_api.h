// Devices made through the API in end-to-end tests, and the open-file limit
// that tests holding many connections at once raise for themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/api_client.h"

namespace velmora::test {

// The body of POST /api/devices for a radio board named after its node id.
std::string RadioDeviceBody(std::string_view node_id, std::string_view board_type,
                            std::string_view ip);

// The id of the device a reply of POST /api/devices made; 0 when it made none.
std::uint64_t CreatedDeviceID(const ApiReply& reply);

// Raises this process's soft open-file limit to its hard one; a failure
// fails the test (call it through ASSERT_NO_FATAL_FAILURE to stop there).
void RaiseOwnOpenFileLimit();

}  // namespace velmora::test
