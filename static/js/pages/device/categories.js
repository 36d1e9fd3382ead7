// The configuration categories of a device as the page offers them: the
// server's category name (its view and save route), the label, and the sync
// type that reads the category from the device.
export const CATEGORIES = [
  { name: 'system', label: 'System', syncType: 'system' },
  { name: 'wireless', label: 'Wireless', syncType: 'wireless' },
  { name: 'security', label: 'Security', syncType: 'security' },
  { name: 'net_setting', label: 'Network', syncType: 'network_settings' },
  { name: 'up_down', label: 'Up/down link', syncType: 'up_down' },
  { name: 'debug', label: 'Debug', syncType: 'debug' },
  { name: 'device_type', label: 'Device type', syncType: 'device_type' },
  { name: 'uart', label: 'UART', syncType: 'uart' },
];

export const categoryLabel = (name) => (CATEGORIES.find((entry) => entry.name === name) || {}).label || name;
export const syncTypeOf = (name) => (CATEGORIES.find((entry) => entry.name === name) || {}).syncType || name;
export const categoryOfSyncType = (type) => (CATEGORIES.find((entry) => entry.syncType === type) || {}).name || type;

// Every AT exchange of the server waits this long for the device's answer.
export const DEVICE_WAIT_S = 30;

// What a sync read but the server does not store (the UART baud rate, the
// debug log switch): kept for this browser tab, so that the category's view
// can show it. No secret is among these values.
const READINGS_KEY = 'velmora.readings';

function allReadings() {
  try {
    return JSON.parse(sessionStorage.getItem(READINGS_KEY) || '{}') || {};
  } catch {
    return {};
  }
}

const NOT_STORED = { uart: /uart_baud_rate/, debug: /elog_function|aplog_function/ };

export function rememberReadings(base, category, result) {
  const pattern = NOT_STORED[category];
  if (!pattern) return;
  const values = {};
  for (const [command, entry] of Object.entries((result && result.sync_results) || {})) {
    if (!pattern.test(command) || !entry || !entry.success || !entry.config || typeof entry.config !== 'object') continue;
    for (const [key, value] of Object.entries(entry.config)) {
      if (key !== 'raw_response' && !/key|password|secret|token/i.test(key) && (typeof value !== 'object' || value === null)) values[key] = value;
    }
  }
  if (Object.keys(values).length === 0) return;
  const readings = allReadings();
  readings[`${base}|${category}`] = { at: new Date().toISOString(), values };
  try {
    sessionStorage.setItem(READINGS_KEY, JSON.stringify(readings));
  } catch {
    // A full storage only costs the reading its place on the page.
  }
}

export function readingsOf(base, category) {
  return allReadings()[`${base}|${category}`] || null;
}
