// The parse of a reply as it arrives gives what JSON.parse gives on the whole
// text, however the text is cut into pieces, and fails where JSON.parse fails.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { JsonStream } from '../../static/js/json_stream.js';

// A small deterministic generator, so that a failure can be run again.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// Texts that look like the boundaries the parse cuts at, inside strings.
const AWKWARD = ['},{', '}]', '}, {', '} ]', '"', '\\', '\\"}]', '],"links":[{', '{"a":1}', '设备 北', '\u2028', '😀'];

function value(next, depth) {
  const pick = next();
  if (depth > 3 || pick < 0.3) return Math.round(next() * 2000 - 1000) / (next() < 0.5 ? 1 : 7);
  if (pick < 0.55) return AWKWARD[Math.floor(next() * AWKWARD.length)] + String(Math.floor(next() * 100));
  if (pick < 0.6) return next() < 0.5 ? null : next() < 0.5;
  if (pick < 0.8) return Array.from({ length: Math.floor(next() * 4) }, () => record(next, depth + 1));
  return record(next, depth + 1);
}

function record(next, depth) {
  const result = {};
  for (let at = Math.floor(next() * 5); at > 0; at -= 1) result[next() < 0.2 ? AWKWARD[at % AWKWARD.length] : `k${Math.floor(next() * 9)}`] = value(next, depth);
  return result;
}

// JSON as the server writes it (compact) or spaced out, as another writer might.
function write(data, next) {
  return next() < 0.5 ? JSON.stringify(data) : JSON.stringify(data, null, next() < 0.5 ? 1 : '\t');
}

// Feeds `text` in pieces of random length, at most `longest` characters.
function parse(text, next, longest) {
  const stream = new JsonStream();
  for (let at = 0; at < text.length;) {
    const length = 1 + Math.floor(next() * longest);
    stream.push(text.slice(at, at + length));
    at += length;
  }
  return stream.finish();
}

test('replies like the fleet and its links read the same in any pieces', () => {
  const next = random(7);
  const fleet = Array.from({ length: 300 }, (unused, at) => ({ ID: at + 1, name: `device ${at}`, config: at % 7 ? '' : 'key=},{"x":1}]', last_seen: '0001-01-01T00:00:00Z', snr: at / 3 }));
  const replies = [
    { devices: fleet },
    { nodes: fleet.slice(0, 40), links: fleet.map((item) => ({ source: String(item.ID), target: '1', direction: 'source_to_target', noise_level1: item.config })) },
    fleet,
    { devices: [] },
    { message: 'ok', devices: fleet.slice(0, 3), total: 3, nested: { devices: fleet.slice(0, 2) } },
    { list: [1, 2, 3], records: [{ a: [{ b: [] }] }, { a: [] }] },
    [],
    'text',
    0,
    { devices: [{}], more: [{}, {}] },
  ];
  // Most of a large reply is parsed before its end has come.
  const text = JSON.stringify(replies[1]);
  const stream = new JsonStream();
  for (let at = 0; at < text.length - 100; at += 1000) stream.push(text.slice(at, Math.min(at + 1000, text.length - 100)));
  assert.ok(stream.taken > 300, `${stream.taken} of 340 parsed before the end`);
  stream.push(text.slice(text.length - 100));
  assert.deepEqual(stream.finish(), replies[1]);
  for (const reply of replies) {
    for (let round = 0; round < 20; round += 1) {
      const text = write(reply, next);
      assert.deepEqual(parse(text, next, round < 10 ? 7 : 4000), JSON.parse(text));
    }
  }
});

test('random documents read the same in any pieces', () => {
  const next = random(20261217);
  for (let round = 0; round < 1500; round += 1) {
    const shape = next();
    let data;
    if (shape < 0.4) data = { [`k${round % 3}`]: Array.from({ length: Math.floor(next() * 8) }, () => record(next, 1)), other: value(next, 1) };
    else if (shape < 0.6) data = Array.from({ length: Math.floor(next() * 8) }, () => record(next, 1));
    else data = record(next, 0);
    const text = write(data, next);
    assert.deepEqual(parse(text, next, 1 + Math.floor(next() * 60)), JSON.parse(text), text);
  }
});

test('a key given twice keeps its last value, as JSON.parse does', () => {
  const next = random(3);
  for (const text of ['{"devices":[{"a":1}],"devices":[{"b":2}]}', '{"devices":[{"a":1}],"devices":5}', '{"devices":5,"devices":[{"a":1}]}']) {
    for (let round = 0; round < 20; round += 1) assert.deepEqual(parse(text, next, 5), JSON.parse(text));
  }
});

test('a text JSON.parse refuses is refused, in any pieces', () => {
  const next = random(11);
  const broken = [
    '{"devices":[{"a":1},]}', '{"devices":[{"a":1},,{"b":2}]}', '{"devices":[{"a":1}{"b":2}]}', '{"devices":[{"a":1}],}',
    '{"devices":[{"a":1}]', '{"devices":[{"a":"},{"}', '[{"a":1}]]', '[{"a":1},]', '{"devices":[{"a":1}] "x":[{"b":1}]}',
    '{"devices" [{"a":1}]}', '{"devices":[{"a":1}]}x', '{"k\\x":[{"a":1}]}', '{"devices":[{"a":01}]}', ' ',
  ];
  for (const text of broken) {
    assert.throws(() => JSON.parse(text), SyntaxError, text);
    for (let round = 0; round < 30; round += 1) assert.throws(() => parse(text, next, 1 + (round % 9)), SyntaxError, text);
  }
});

test('the text of the reply is kept whole, also when it is no JSON', () => {
  const parsed = new JsonStream();
  const kept = new JsonStream(false);
  assert.equal(parsed.empty, true);
  for (const piece of ['{"devices":[{"a":', '1},{"b":2}', ']}']) {
    parsed.push(piece);
    kept.push(piece);
  }
  assert.equal(parsed.text(), '{"devices":[{"a":1},{"b":2}]}');
  assert.equal(kept.text(), parsed.text());
  assert.equal(parsed.empty, false);
  assert.deepEqual(parsed.finish(), { devices: [{ a: 1 }, { b: 2 }] });
});
