// Board types the server knows.
export const BOARD_TYPES = [
  'board_1.0_mesh', 'board_1.0_star', 'board_2.0_mesh', 'board_2.0_star', 'board_2.0_star_2w_600', 'board_fpga',
];

// The family a board type belongs to, for counts and colours.
export function boardFamily(boardType) {
  const type = String(boardType || '').toLowerCase();
  if (type.includes('fpga')) return 'FPGA';
  if (type.includes('mesh')) return 'Mesh';
  if (type.includes('star')) return 'Star';
  return 'Other';
}

export const FAMILIES = ['Mesh', 'Star', 'FPGA', 'Other'];

export function isFpga(boardType) {
  return String(boardType || '') === 'board_fpga';
}

// Only 2.0 mesh boards can have their status polling started from the page.
export function is20Mesh(boardType) {
  const type = String(boardType || '');
  return type.includes('2.0') && type.toLowerCase().includes('mesh');
}
