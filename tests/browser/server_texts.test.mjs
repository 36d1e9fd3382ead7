// The English beside the server's fixed Chinese texts: whole texts, texts
// with parts filled in (also with another fixed text inside), texts a client
// prefix leads in, and texts that are unknown or already rendered.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { englishFor, withEnglish } from '../../static/js/server_texts.js';
import { SOURCE_DIR } from './lib/harness.mjs';

test('fixed texts get their English beside them; unknown texts stay as they are', () => {
  const cases = [
    ['分组创建成功', '分组创建成功 (Group created)'],
    ['成员添加成功', '成员添加成功 (Member added)'],
    ['获取全局告警保留时间配置成功', '获取全局告警保留时间配置成功 (Read the global alarm retention setting)'],
    ['设置频宽失败: ERROR', '设置频宽失败: ERROR (Setting the bandwidth failed: ERROR)'],
    ['分组ID west 已存在', '分组ID west 已存在 (Group ID west already exists)'],
    ['获取保留时间配置失败: 设备不存在', '获取保留时间配置失败: 设备不存在 (Reading the retention setting failed: Device not found)'],
    ['request failed: 设置频宽失败: ERROR', 'request failed: 设置频宽失败: ERROR (request failed: Setting the bandwidth failed: ERROR)'],
    ['Device updated successfully', 'Device updated successfully'],
    ['未知的文字', '未知的文字'],
    ['分组创建成功了', '分组创建成功了'],
    ['', ''],
  ];
  for (const [text, shown] of cases) assert.equal(withEnglish(text), shown, text);
  assert.equal(englishFor('Device updated successfully'), '');
  assert.equal(englishFor('未知的文字'), '');
  assert.equal(englishFor(null), '');
});

test('a text already shown with its English is not rendered twice', () => {
  for (const text of ['分组创建成功', '设置频宽失败: ERROR', '请求参数错误: bad value']) {
    const once = withEnglish(text);
    assert.notEqual(once, text);
    assert.equal(withEnglish(once), once);
  }
});

// Every text of the table is one the server really has: a fixed text's
// Chinese part, split at its filled-in parts, appears in the server's sources
// (a part that ends in ": " before a cause, also as the context the cause is
// wrapped in: Wrap("...", cause) writes the ": " itself).
test('every text of the table is in the server', async () => {
  const module = await readFile(path.join(SOURCE_DIR, 'static', 'js', 'server_texts.js'), 'utf8');
  const chinese = [...module.matchAll(/\['([^']*[\u3400-\u9fff][^']*)', '/g)].map((match) => match[1]);
  assert.ok(chinese.length > 20, 'the table was found');
  const sources = [];
  const walk = async (dir) => {
    for (const entry of await readdir(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) await walk(file);
      else if (entry.name.endsWith('.cpp')) sources.push(await readFile(file, 'utf8'));
    }
  };
  await walk(path.join(SOURCE_DIR, 'internal'));
  const all = sources.join('\n');
  for (const text of chinese) {
    for (const piece of text.split('%s').map((part) => part.trim()).filter((part) => /[\u3400-\u9fff]/.test(part))) {
      const wrapped = piece.endsWith(':') && all.includes(`Wrap("${piece.slice(0, -1)}"`);
      assert.ok(all.includes(piece) || wrapped, `the server has no text "${piece}" (of "${text}")`);
    }
  }
});
