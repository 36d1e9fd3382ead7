// The system's three settings, read once from the environment at start-up and
// passed down as const. No setting value is ever written to a log.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::platform {

struct Settings {
  std::string jwt_secret;             // VELMORA_JWT_SECRET
  bool jwt_secret_generated = false;  // no key was set: a random one serves this run
  std::string adapter_api_key;        // VELMORA_ADAPTER_API_KEY; empty: every message refused
  std::string mesh_placeholder_key;   // VELMORA_MESH_PLACEHOLDER_KEY; empty: its operations fail

  // For tests only, not a setting of the system: VELMORA_TEST_AT_TIMEOUT_MS
  // (a whole number of milliseconds above 0) replaces the 30 s time-out of
  // the AT commands the HTTP routes send, so that a test of a device that
  // never answers need not wait 30 s. Unset in every real run.
  std::optional<std::chrono::milliseconds> test_at_timeout;
  // For tests only as well: VELMORA_TEST_DISCOVERY_ADDRESS, a loopback
  // address (127.x.x.x, such as the loopback broadcast 127.255.255.255),
  // takes the place of 255.255.255.255 as the FPGA discovery's destination,
  // so that a test's discoveries reach its fake boards in its own network
  // namespace. Any other value is ignored.
  std::optional<std::string> test_discovery_address;

  // Reads the environment; logs a warning (never the value) when the signing
  // key is missing and a random one is made.
  static Settings FromEnvironment();
};

}  // namespace velmora::platform
