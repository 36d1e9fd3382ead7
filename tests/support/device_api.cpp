/*
 * Builds the JSON for creating a radio device, reads the new device's id out of the reply, and
 * raises the process's open-file limit.
 */
#include "tests/support/device_api.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::test {

std::string RadioDeviceBody(std::string_view node_id, std::string_view board_type,
                            std::string_view ip) {
  return text::JsonObject()
      .Add("node_id", node_id)
      .Add("name", node_id)
      .Add("type", "radio")
      .Add("board_type", board_type)
      .Add("ip", ip)
      .str();
}

std::uint64_t CreatedDeviceID(const ApiReply& reply) {
  const text::Value json = reply.Json();
  const text::Value* device = json.Find("device");
  const text::Value* id = device ? device->Find("ID") : nullptr;
  // A failed request, a missing "device" or "ID", or an ID that is not a number all end as 0.
  return reply.status == 200 && id && id->is_number() ? static_cast<std::uint64_t>(id->as_number())
                                                      : 0;
}

void RaiseOwnOpenFileLimit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A process may raise its soft limit as far as the hard one without privileges.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

}  // namespace velmora::test
