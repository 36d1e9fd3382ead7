/*
 * Builds the Settings value from environment variables in a single call. A missing signing key is
 * replaced by random bytes, while the two other keys are left empty when unset. The two test
 * overrides pass a range or address check first, and a value that fails it is logged as ignored
 * and leaves its optional field empty.
 */
#include "internal/platform/settings.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "internal/text/format.h"

#include "internal/platform/log.h"

namespace velmora::platform {
namespace {

// getenv gives null for an unset name, which must not reach the std::string constructor. Unset and
// set-but-empty therefore look the same to callers.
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
  // The key is raw bytes, not text, and may hold zeros, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A dotted-quad address of 127.0.0.0/8.
bool IsLoopbackIPv4(std::string_view address) {
  if (!address.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= address.size()) {
    // The last part has no dot after it, so the end is capped at the size and start then moves
    // past it, ending the loop. A trailing dot, as in "127.0.0.", leaves start equal to the size,
    // 8, and the empty part is refused.
    const std::size_t end = std::min(address.find('.', start), address.size());
    const auto part = text::ParseUint64(address.substr(start, end - start));
    if (end == start || end - start > 3 || !part || *part > 255) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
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
    // Accepts 1 ms up to one hour; 0 or 3600001 leaves the override unset.
    if (ms && *ms > 0 && *ms <= 3'600'000) {
      settings.test_at_timeout = std::chrono::milliseconds(*ms);
      Log("Warning: VELMORA_TEST_AT_TIMEOUT_MS is set (a test run): AT commands time out after %d ms",
          *ms);
    } else {
      Log("Warning: VELMORA_TEST_AT_TIMEOUT_MS is not a number of milliseconds; ignored");
    }
  }
  if (std::string address = Environment("VELMORA_TEST_DISCOVERY_ADDRESS"); !address.empty()) {
    if (IsLoopbackIPv4(address)) {
      Log("Warning: VELMORA_TEST_DISCOVERY_ADDRESS is set (a test run): FPGA discovery goes to %s",
          address);
      // Moved only after the log line above has used it.
      settings.test_discovery_address = std::move(address);
    } else {
      Log("Warning: VELMORA_TEST_DISCOVERY_ADDRESS is not a loopback address; ignored");
    }
  }
  return settings;
}

}  // namespace velmora::platform
