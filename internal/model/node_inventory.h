// The node inventory: network nodes kept by operators beside the devices.
#pragma once

#include <string>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

// One network node. Its own created_at/updated_at carry the real times.
struct Node : record::OwnTimesModel {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string status = {};
  platform::Time last_seen = {};
  double signal_strength = 0;
  std::string location = {};
  std::string config = {};
  std::string description = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::Node> {
  using R = model::Node;
  static constexpr std::string_view kTable = "nodes";
  static constexpr auto kFields = Fields<R>(
      OwnTimesModelFields<R>(),
      Column{&R::node_id, "node_id", "text", kNotNull | kUnique},
      Column{&R::name, "name", "text", kNotNull},
      Column{&R::type, "type", "text", kNotNull},
      Column{&R::ip, "ip", "text", kNotNull},
      Column{&R::status, "status", "text", kNotNull},
      Column{&R::last_seen, "last_seen", "datetime"},
      Column{&R::signal_strength, "signal_strength", "real"},
      Column{&R::location, "location", "text"},
      Column{&R::config, "config", "text"},
      Column{&R::description, "description", "text"},
      OwnTimeFields<R>());
};

}  // namespace velmora

// Instantiated once, in node.cpp.
VELMORA_RECORD(extern, ::velmora::model::Node)
