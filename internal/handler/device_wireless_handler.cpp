/*
 * Shows a device's wireless configuration and applies its band, bandwidth, building-chain and
 * frequency-hopping settings. The setters all run through ApplyWirelessSetting, which does the
 * lookup, the binding and the mapping of errors; each route adds only its body type, its success
 * text and a callback into the wireless service. That template is defined in this .cpp, so a
 * setter that uses it has to be defined here too.
 */
#include "internal/handler/device_handler.h"

#include <array>
#include <string>
#include <vector>

#include "internal/handler/device_handler_rules.h"
#include "internal/handler/path_id.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Request bodies of the wireless routes.
struct FrequencyBandRequest {
  std::vector<std::string> bands = {};
  std::string type = {};
  std::vector<std::string> primary_bands = {};
  std::vector<std::string> secondary_bands = {};
  struct Schema;
};
// No key is required, so absent lists and an absent type arrive empty. Whether the combination
// makes sense is decided by the service, whose kInvalid becomes 400.
struct FrequencyBandRequest::Schema {
  using R = FrequencyBandRequest;
  static constexpr std::string_view kRecord = "FrequencyBandRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::bands),
      VELMORA_KEY(&R::type),
      VELMORA_KEY(&R::primary_bands),
      VELMORA_KEY(&R::secondary_bands));
};

struct BandwidthRequest {
  std::string bandwidth = {};
  struct Schema;
};
struct BandwidthRequest::Schema {
  using R = BandwidthRequest;
  static constexpr std::string_view kRecord = "BandwidthRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::bandwidth));
};

struct BuildingChainRequest {
  std::string frequency_point = {};
  struct Schema;
};
struct BuildingChainRequest::Schema {
  using R = BuildingChainRequest;
  static constexpr std::string_view kRecord = "BuildingChainRequest";
  // The key is written out because the JSON name, "frequencyPoint", differs from the member's.
  static constexpr auto kFields =
      record::Fields<R>(record::Key{&R::frequency_point, "frequencyPoint"});
};

// An absent "enabled" stays false, so the body {} asks for hopping to be switched off.
struct FrequencyHoppingRequest {
  bool enabled = false;
  struct Schema;
};
struct FrequencyHoppingRequest::Schema {
  using R = FrequencyHoppingRequest;
  static constexpr std::string_view kRecord = "FrequencyHoppingRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::enabled));
};

// A refused request is the caller's fault; every other failure is the device's.
http::Response WirelessFailure(const Error& error) {
  return http::JsonError(error.code == ErrorCode::kInvalid ? 400 : 500, error.message);
}

}  // namespace

// The callback gets the body as a modifiable lvalue, so it may move texts out of it; nothing here
// reads the body afterwards. It must return something that converts to Result<>.
template <class Body, class Apply>
http::Response DeviceHandler::ApplyWirelessSetting(const http::Request& request,
                                                   std::string_view done, Apply apply) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // Looked up before the body is bound, so an unknown device is 404 even when the body is bad as
  // well.
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  Body body;
  // BindBody returns a text only on failure; that text is dropped in favour of the fixed one.
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");
  if (Result<> set = apply(*device, body); !set) return WirelessFailure(set.error());
  return DeviceMessage(done);
}

http::Response DeviceHandler::GetWirelessConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  auto view = wireless_.GetWirelessConfig(*device);
  // The request carries nothing but the id, so a failure is not sorted by WirelessFailure and is
  // plainly 500.
  if (!view) return http::JsonError(500, view.error().message);
  // The view is JSON text already, so it is added raw and not quoted as a string.
  return http::Json(200, text::JsonObject().AddRaw("config", *view).str());
}

http::Response DeviceHandler::SetFrequencyBand(const http::Request& request) const {
  return ApplyWirelessSetting<FrequencyBandRequest>(
      request, "Frequency band set successfully",
      [this](const model::Device& device, FrequencyBandRequest& body) {
        // The body is taken by non-const reference so that its lists can be moved into the
        // setting, not copied. The setting is a local that lives only for the call below.
        const service::FrequencyBandSetting setting{
            .bands = std::move(body.bands),
            .type = std::move(body.type),
            .primary_bands = std::move(body.primary_bands),
            .secondary_bands = std::move(body.secondary_bands)};
        return wireless_.SetFrequencyBand(device, setting);
      });
}

http::Response DeviceHandler::SetBandwidth(const http::Request& request) const {
  return ApplyWirelessSetting<BandwidthRequest>(
      request, "Bandwidth set successfully",
      [this](const model::Device& device, const BandwidthRequest& body) {
        return wireless_.SetBandwidth(device, body.bandwidth);
      });
}

http::Response DeviceHandler::SetBuildingChain(const http::Request& request) const {
  return ApplyWirelessSetting<BuildingChainRequest>(
      request, "Building chain set successfully",
      [this](const model::Device& device, const BuildingChainRequest& body) {
        // The frequency point stays text all the way; it is not parsed or checked for range before
        // the service sees it.
        return wireless_.SetBuildingChain(device, body.frequency_point);
      });
}

http::Response DeviceHandler::SetFrequencyHopping(const http::Request& request) const {
  return ApplyWirelessSetting<FrequencyHoppingRequest>(
      request, "Frequency hopping set successfully",
      [this](const model::Device& device, const FrequencyHoppingRequest& body) {
        return wireless_.SetFrequencyHopping(device, body.enabled);
      });
}

}  // namespace velmora::handler
