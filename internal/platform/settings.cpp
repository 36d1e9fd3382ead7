#include "internal/platform/settings.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <random>

#include "internal/text/format.h"

#include "internal/platform/log.h"

namespace velmora::platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string RandomKey() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

Settings Settings::FromEnvironment() {
  Settings settings;
  settings.jwt_secret = Environment("VELMORA_JWT_SECRET");
  if (settings.jwt_secret.empty()) {
    settings.jwt_secret = RandomKey();
    settings.jwt_secret_generated = true;
    Log("Warning: VELMORA_JWT_SECRET is not set; tokens are signed with a random key and end "
        "with this process");
  }
  settings.adapter_api_key = Environment("VELMORA_ADAPTER_API_KEY");
  settings.mesh_placeholder_key = Environment("VELMORA_MESH_PLACEHOLDER_KEY");
  if (const std::string timeout = Environment("VELMORA_TEST_AT_TIMEOUT_MS"); !timeout.empty()) {
    const auto ms = text::ParseUint64(timeout);
    if (ms && *ms > 0 && *ms <= 3'600'000) {
      settings.test_at_timeout = std::chrono::milliseconds(*ms);
      Log("Warning: VELMORA_TEST_AT_TIMEOUT_MS is set (a test run): AT commands time out after %d ms",
          *ms);
    } else {
      Log("Warning: VELMORA_TEST_AT_TIMEOUT_MS is not a number of milliseconds; ignored");
    }
  }
  return settings;
}

}  // namespace velmora::platform
