// Board types the server knows.
export const BOARD_TYPES = [
  'board_1.0_mesh', 'board_1.0_star', 'board_2.0_mesh', 'board_2.0_star', 'board_2.0_star_2w_600', 'board_fpga',
];

// Configuration categories a device's page offers; the server may list more.
export const CONFIG_CATEGORIES = [
  'net_setting', 'security', 'wireless', 'system', 'up_down', 'debug', 'device_type', 'uart',
];

// Parts of the configuration a sync can be limited to.
export const SYNC_TYPES = ['system', 'wireless', 'security', 'net_setting', 'up_down', 'debug', 'device_type', 'uart'];
