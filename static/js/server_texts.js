// The server's own fixed texts in Chinese that the console can show, with an
// English rendering for the operator. The server's words are always shown as
// they came; the English goes beside them. A text not in the table is shown
// as it is.
//
// "%s" stands for a part the server fills in (a name, a device's reply, the
// text of a lower failure); a filled-in part that is itself one of these
// texts is rendered too.
const TEXTS = [
  // Groups
  ['分组创建成功', 'Group created'],
  ['分组更新成功', 'Group updated'],
  ['分组删除成功', 'Group deleted'],
  ['成员添加成功', 'Member added'],
  ['成员移除成功', 'Member removed'],
  ['无效的分组ID', 'Invalid group ID'],
  ['分组不存在', 'Group not found'],
  ['无效的设备ID', 'Invalid device ID'],
  ['分组ID %s 已存在', 'Group ID %s already exists'],
  ['设备已在该分组中', 'The device is already in this group'],
  ['设备不存在', 'Device not found'],
  // Alarm retention
  ['获取全局告警保留时间配置成功', 'Read the global alarm retention setting'],
  ['设置全局告警保留时间配置成功', 'Saved the global alarm retention setting'],
  ['清理所有过期告警记录成功', 'Deleted all expired alarm records'],
  ['清空所有告警记录成功', 'Deleted all alarm records'],
  ['获取保留时间配置失败: %s', 'Reading the retention setting failed: %s'],
  ['设置保留时间配置失败: %s', 'Saving the retention setting failed: %s'],
  ['清理过期告警记录失败: %s', 'Deleting expired alarm records failed: %s'],
  ['清空所有告警记录失败: %s', 'Deleting all alarm records failed: %s'],
  ['请求参数错误: %s', 'Invalid request parameters: %s'],
  ['告警记录保留时间（全局配置）', 'Alarm record retention time (global setting)'],
  ['告警记录保留时间（默认配置）', 'Alarm record retention time (default setting)'],
  // Bandwidth of the wireless settings
  ['查询CA模式状态失败: %s', 'Querying the carrier aggregation mode failed: %s'],
  ['设置主小区频宽失败: %s', 'Setting the primary cell bandwidth failed: %s'],
  ['设置辅小区频宽失败: %s', 'Setting the secondary cell bandwidth failed: %s'],
  ['设置频宽失败: %s', 'Setting the bandwidth failed: %s'],
  // Device inventory
  ['查询板子类型设备失败: %s', 'Looking up devices of the board type failed: %s'],
  ['板子类型一致性冲突: 板子类型 %s 已存在设备 (NodeID: %s, IP: %s)，不能添加新设备 (NodeID: %s, IP: %s)',
    'Board type conflict: board type %s already has a device (node ID %s, IP %s); the new device (node ID %s, IP %s) cannot be added'],
  // Bandwidth names
  ['窄带', 'narrow band'],
  ['中等', 'medium band'],
  ['宽带', 'wide band'],
];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Each text as a pattern that matches it whole, its filled-in parts captured.
const PATTERNS = TEXTS.map(([chinese, english]) => {
  const pieces = chinese.split('%s').map(escape);
  const last = pieces.length - 1;
  const source = pieces.map((piece, index) => (index < last ? `${piece}(${index === last - 1 ? '[\\s\\S]*' : '[\\s\\S]*?'})` : piece)).join('');
  return { pattern: new RegExp(`^${source}$`), english };
});

const CHINESE = /[\u3400-\u9fff\uff00-\uffef]/;

function render(text, depth) {
  for (const { pattern, english } of PATTERNS) {
    const match = pattern.exec(text);
    if (!match) continue;
    let part = 0;
    return english.replace(/%s/g, () => {
      const filled = match[1 + part++] ?? '';
      return depth < 3 && CHINESE.test(filled) ? (render(filled, depth + 1) ?? filled) : filled;
    });
  }
  return null;
}

// The English rendering of a server text, or '' when the text is not one of
// the server's fixed Chinese texts. A text that a client prefix leads in
// ("failed: 设置频宽失败: ERROR") is rendered from its Chinese part on.
export function englishFor(text) {
  const whole = String(text ?? '');
  if (!CHINESE.test(whole)) return '';
  const direct = render(whole, 0);
  if (direct !== null) return direct;
  const start = whole.search(CHINESE);
  const tail = render(whole.slice(start), 0);
  return tail === null ? '' : whole.slice(0, start) + tail;
}

// The server's text with the English rendering beside it; unknown texts as
// they are. A text that already has its rendering beside it stays as it is.
export function withEnglish(text) {
  const whole = String(text ?? '');
  const open = whole.lastIndexOf(' (');
  if (open > 0 && whole.endsWith(')') && englishFor(whole.slice(0, open)) === whole.slice(open + 2, -1)) return whole;
  const english = englishFor(whole);
  return english ? `${whole} (${english})` : whole;
}

// `work` with its refusal's text rendered as withEnglish renders it, so a
// page shows the English beside the server's words when a route refuses too.
export function english(work) {
  return async (...args) => {
    try {
      return await work(...args);
    } catch (failure) {
      const rendered = new Error(withEnglish(failure.message));
      rendered.status = failure.status;
      throw rendered;
    }
  };
}
