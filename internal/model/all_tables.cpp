/*
 * Collects the table descriptions into one list on the first call and hands out a view of that
 * same list from then on. The list holds pointers, not copies.
 */
#include "internal/model/all_tables.h"

#include <vector>

#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/model/group.h"
#include "internal/model/monitoring.h"
#include "internal/model/node_inventory.h"
#include "internal/model/topology.h"
#include "internal/model/user.h"

namespace velmora::model {

std::span<const db::TableInfo* const> AllTables() {
  using db::TableOf;
  static const std::vector<const db::TableInfo*> tables = [] {
    std::vector<const db::TableInfo*> all = {
        &TableOf<User>(),
        &TableOf<Device>(),
        &TableOf<DeviceLink>(),
        &TableOf<DeviceLog>(),
        &TableOf<CommandLog>(),
        &TableOf<ATCommandMapping>(),
        &TableOf<Node>(),
        &TableOf<Config>(),
        &TableOf<DeviceConfig>(),
        &TableOf<ConfigTemplate>(),
    };
    // The loop variable has to stay a reference: &table is then the address of the element in the
    // shared static list. With a copy, the stored pointer would dangle after each step.
    for (const auto& table : TableOnlyConfigTables()) all.push_back(&table);
    all.insert(all.end(), {
        &TableOf<Topology>(),
        &TableOf<TopologyNode>(),
        &TableOf<TopologyLink>(),
        &TableOf<MonitorData>(),
        &TableOf<MonitorAlert>(),
        &TableOf<SecurityConfig>(),
        &TableOf<NetworkConfig>(),
        &TableOf<WirelessConfig>(),
        &TableOf<SystemConfig>(),
        &TableOf<UpDownConfig>(),
        &TableOf<DebugConfig>(),
        &TableOf<DRPRMessage>(),
        &TableOf<Group>(),
        &TableOf<GroupMember>(),
        &TableOf<RadioQualityMonitorConfig>(),
        &TableOf<RadioQualityReport>(),
        &TableOf<RadioQualityAlarm>(),
        &TableOf<AlarmRetentionConfig>(),
        &TableOf<MonitorConfig>(),
    });
    return all;
  }();
  // Converts to a span over the vector's own storage, which stays valid after the return because
  // the vector is static and const.
  return tables;
}

}  // namespace velmora::model
