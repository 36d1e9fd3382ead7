// Every method and path of the server's interface that the pages may call.
const ROUTES = `
POST /api/auth/register
POST /api/auth/login
DELETE /api/auth/users/:username
GET /api/adapter/health
GET /api/adapter/operations
POST /api/adapter/message
GET /api/auth/validate
GET /api/user/profile
PUT /api/user/profile
POST /api/user/change-password
POST /api/user/avatar
POST /api/devices
GET /api/devices
GET /api/devices/:id
PUT /api/devices/:id
DELETE /api/devices/:id
PUT /api/devices/:id/status
GET /api/devices/:id/logs
GET /api/devices/stats
POST /api/devices/:id/at
POST /api/devices/:id/at/command
GET /api/devices/:id/commands
POST /api/devices/:id/sync-config
POST /api/devices/:id/sync-config/:type
POST /api/devices/:id/reboot
POST /api/devices/:id/login
GET /api/devices/:id/key
POST /api/devices/:id/key
GET /api/devices/:id/check-status
GET /api/devices/check-all-status
POST /api/devices/:id/links
GET /api/devices/:id/wireless
POST /api/devices/:id/wireless/frequency-band
POST /api/devices/:id/wireless/bandwidth
POST /api/devices/:id/wireless/building-chain
POST /api/devices/:id/wireless/frequency-hopping
POST /api/devices/:id/fpga/config
POST /api/devices/:id/fpga/upload
POST /api/devices/:id/fpga/update
GET /api/devices/fpga/discover
POST /api/nodes
GET /api/nodes
GET /api/nodes/:id
PUT /api/nodes/:id
DELETE /api/nodes/:id
PUT /api/nodes/:id/status
GET /api/nodes/stats
GET /api/nodes/overview
GET /api/config/categories
GET /api/config/templates/:category
GET /api/devices/:id/configs/:category
PUT /api/devices/:id/configs/:category
POST /api/config/validate
GET /api/devices/:id/config/overview
POST /api/devices/:id/debug/drpr
GET /api/devices/:id/debug/drpr/messages
GET /api/devices/:id/debug/drpr/status
POST /api/devices/:id/drpr-webhook
POST /api/devices/:id/debug/switch
POST /api/devices/:id/status-monitoring/start
POST /api/devices/:id/status-monitoring/stop
GET /api/devices/:id/status-monitoring/status
GET /api/devices/:id/health-info
GET /api/topology
GET /api/topology/graph
GET /api/topology/graph/group/:groupId
PUT /api/topology/nodes/:id/position
PUT /api/topology/nodes/:id/signal
PUT /api/topology/nodes/:id/snr
PUT /api/topology/links/:id/signal
PUT /api/topology/links/:id/snr
POST /api/topology/nodes
POST /api/topology/links
DELETE /api/topology/nodes/:id
DELETE /api/topology/links/:id
GET /api/devices/:id/monitor
POST /api/devices/:id/monitor
GET /api/devices/:id/monitor/config
PUT /api/devices/:id/monitor/config
GET /api/devices/:id/alerts
PUT /api/alerts/:id/status
GET /api/devices/monitor/all
POST /api/groups
GET /api/groups
GET /api/groups/with-device-count
GET /api/groups/:id
GET /api/groups/:id/members
PUT /api/groups/:id
DELETE /api/groups/:id
POST /api/groups/:id/members
DELETE /api/groups/:id/members/:deviceId
GET /api/groups/:id/available-devices
POST /api/radio-quality/monitor/config
GET /api/radio-quality/monitor/:node_id/config
POST /api/radio-quality/monitor/:node_id/start
POST /api/radio-quality/monitor/:node_id/stop
POST /api/radio-quality/monitor/:node_id/enable
POST /api/radio-quality/monitor/:node_id/disable
GET /api/radio-quality/monitor/:node_id/status
GET /api/radio-quality/monitor/:node_id/reports
GET /api/radio-quality/monitor/:node_id/reports/:target_id
GET /api/radio-quality/monitor/configs
GET /api/alarm-retention
PUT /api/alarm-retention
POST /api/alarm-retention/cleanup
POST /api/alarm-retention/clear
`.trim().split('\n').map((line) => {
  const [method, pattern] = line.split(' ');
  return { method, segments: pattern.split('/').slice(1) };
});

export const ROUTE_COUNT = ROUTES.length;

// True when the method and (decoded) path match a route of the interface.
export function isRoute(method, pathname) {
  const segments = pathname.split('/').slice(1).map((segment) => decodeURIComponent(segment));
  return ROUTES.some((route) => route.method === method && route.segments.length === segments.length
    && route.segments.every((part, index) => (part.startsWith(':') ? segments[index] !== '' : part === segments[index])));
}
