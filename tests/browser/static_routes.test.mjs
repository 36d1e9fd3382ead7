// Every call the page scripts can make names a route of the server's
// interface, also the calls no browser test happens to click through.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { SOURCE_DIR } from './lib/harness.mjs';
import { isRoute } from './lib/routes.mjs';

async function scripts(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...await scripts(full));
    else if (entry.name.endsWith('.js')) found.push(full);
  }
  return found;
}

// The expression text from `start` up to the comma or parenthesis that ends the argument.
function argument(source, start) {
  let depth = 0;
  let quote = null;
  for (let i = start; i < source.length; i += 1) {
    const c = source[i];
    if (quote) {
      if (c === '\\') i += 1;
      else if (quote === '`' && c === '$' && source[i + 1] === '{') { depth += 1; i += 1; }
      else if (quote === '`' && c === '}' && depth > 0) depth -= 1;
      else if (c === quote && depth === 0) quote = null;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '(' || c === '{' || c === '[') depth += 1;
    else if ((c === ')' || c === '}' || c === ']') && depth > 0) depth -= 1;
    else if ((c === ',' || c === ')') && depth === 0) return source.slice(start, i).trim();
  }
  throw new Error(`unterminated argument at ${start}`);
}

// The string and template literals of an expression, with ${base} as a device
// path and every other substitution as the number 1.
function literals(expression) {
  const found = [];
  const pattern = /'([^']*)'|`((?:[^`\\]|\\.)*)`/g;
  for (const match of expression.matchAll(pattern)) {
    let text = match[1] ?? match[2];
    text = text.replace(/\$\{base\}/g, '/api/devices/1');
    // Nested substitutions are replaced innermost first.
    while (/\$\{[^{}]*\}/.test(text)) text = text.replace(/\$\{[^{}]*\}/g, '1');
    found.push(text);
  }
  return found;
}

test('every api() and upload() call of the pages names an existing route', async () => {
  const calls = [];
  for (const file of await scripts(path.join(SOURCE_DIR, 'static', 'js'))) {
    if (path.basename(file) === 'api.js') continue;
    const source = await readFile(file, 'utf8');
    const sites = [
      ...[...source.matchAll(/\bapi\('([A-Z]+)',\s*/g)].map((m) => ({ method: m[1], at: m.index + m[0].length })),
      ...[...source.matchAll(/\bupload\(/g)].map((m) => ({ method: 'POST', at: m.index + m[0].length })),
    ];
    for (const site of sites) {
      const expression = argument(source, site.at);
      let paths = literals(expression);
      // The device page's tabs are handed the device's own path as `base`.
      if (expression === 'base') paths = ['/api/devices/1'];
      if (paths.length === 0) {
        // A name: the literals of its definition in the same file.
        const definition = source.match(new RegExp(`const ${expression} = ([^;]*);`));
        assert.ok(definition, `${path.basename(file)}: cannot tell the path of ${expression}`);
        paths = literals(definition[1]);
      }
      assert.ok(paths.length > 0, `${path.basename(file)}: no path in ${expression}`);
      for (const p of paths) calls.push({ file: path.basename(file), method: site.method, path: p.split('?')[0] });
    }
  }
  assert.ok(calls.length >= 80, `only ${calls.length} calls found`);
  const unknown = calls.filter((c) => !isRoute(c.method, c.path));
  assert.deepEqual(unknown, []);
});

test('the page loads nothing from elsewhere', async () => {
  const html = await readFile(path.join(SOURCE_DIR, 'static', 'index.html'), 'utf8');
  const references = [...html.matchAll(/\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(references.length > 0);
  for (const reference of references) assert.match(reference, /^(\/|#)/, `${reference} is not the server's own`);
  for (const file of await scripts(path.join(SOURCE_DIR, 'static', 'js'))) {
    const source = await readFile(file, 'utf8');
    for (const m of source.matchAll(/\bimport\b[^'"`]*['"]([^'"]+)['"]/g)) assert.match(m[1], /^\.\.?\//, `${file} imports ${m[1]}`);
    assert.doesNotMatch(source, /https?:\/\/(?!www\.w3\.org\/2000\/svg)/, `${file} names another host`);
    assert.doesNotMatch(source, /console\.(log|info|debug|warn|error)/, `${file} writes to the console`);
  }
});

test('the front page asks at once for every module the console needs before it runs', async () => {
  const html = await readFile(path.join(SOURCE_DIR, 'static', 'index.html'), 'utf8');
  const preloaded = new Set([...html.matchAll(/<link rel="modulepreload" href="\/static\/js\/([^"]+)">/g)].map((m) => m[1]));
  for (const file of preloaded) await readFile(path.join(SOURCE_DIR, 'static', 'js', file), 'utf8');
  // The static imports of app.js, and theirs; pages come later, by import().
  const needed = new Set();
  const visit = async (file) => {
    const source = await readFile(path.join(SOURCE_DIR, 'static', 'js', file), 'utf8');
    for (const m of source.matchAll(/^import\b[^'"`]*\bfrom\s+'([^']+)'/gm)) {
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1]));
      if (!needed.has(target)) {
        needed.add(target);
        await visit(target);
      }
    }
  };
  await visit('app.js');
  assert.ok(needed.has('api.js') && needed.has('ui.js'), [...needed].join(', '));
  for (const file of needed) assert.ok(preloaded.has(file), `index.html does not preload ${file}`);
});
