// Starts the real server in a fresh working directory, fake boards on loopback
// addresses and headless Chromium, for the browser tests.
import { spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '..', '..', '..');
export const BUILD_DIR = path.resolve(process.env.VELMORA_BUILD_DIR || path.join(SOURCE_DIR, 'build'));
export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'browser-screenshots');
export const BASE_URL = 'http://127.0.0.1:8080';
const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function connects(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Waits for the child to end, at most `ms`; true when it ended.
function waitExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (!(await waitExit(child, 5000))) {
    child.kill('SIGKILL');
    await waitExit(child, 5000);
  }
}

// Runs `sql` through the sqlite3 program; resolves with its output.
function sqlite(file, sql) {
  return new Promise((resolve, reject) => {
    const child = spawn('sqlite3', ['-batch', file], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(`sqlite3 failed (${code}): ${err}`))));
    child.stdin.end(`.timeout 10000\n${sql}\n`);
  });
}

export class Server {
  // `seed`: SQL run on the server's database file after a first start has
  // made the schema and before the start the test uses (large stored fleets).
  // `answeringPing`: a `ping` on the server's PATH that reports a reply for
  // every address at once, so that the server's status poll keeps a large
  // stored fleet Online on a loaded machine (and costs little). It serves only
  // where the server runs the ping program (no ICMP socket, as when not root);
  // as root the server sends its own echoes, which loopback answers.
  constructor({ seed, answeringPing = false } = {}) {
    this.seed = seed;
    this.answeringPing = answeringPing;
  }

  async start() {
    this.dir = await mkdtemp(path.join(os.tmpdir(), 'velmora-browser-'));
    await cp(path.join(SOURCE_DIR, 'static'), path.join(this.dir, 'static'), { recursive: true });
    await mkdir(path.join(this.dir, 'config'), { recursive: true });
    await cp(path.join(SOURCE_DIR, 'config', 'boards'), path.join(this.dir, 'config', 'boards'), { recursive: true });
    await mkdir(path.join(this.dir, 'internal', 'db'), { recursive: true });
    await cp(path.join(SOURCE_DIR, 'internal', 'db', 'migrations'), path.join(this.dir, 'internal', 'db', 'migrations'), { recursive: true });
    if (await connects('127.0.0.1', 8080)) throw new Error('port 8080 is taken: run the browser tests in a network namespace of their own');
    if (this.answeringPing) {
      await mkdir(path.join(this.dir, 'bin'));
      const script = '#!/bin/sh\nfor last; do :; done\necho "64 bytes from $last: icmp_seq=1 ttl=64 time=0.05 ms"\n';
      await writeFile(path.join(this.dir, 'bin', 'ping'), script, { mode: 0o755 });
    }
    await this.launch();
    if (this.seed) {
      await stopChild(this.child);
      await sqlite(path.join(this.dir, 'velmora.db'), this.seed);
      await this.launch();
    }
    return this;
  }

  async launch() {
    const env = { ...process.env, ...(this.answeringPing ? { PATH: `${path.join(this.dir, 'bin')}:${process.env.PATH}` } : {}), VELMORA_JWT_SECRET: 'browser-test-signing-key', VELMORA_ADAPTER_API_KEY: 'browser-test-adapter-key', VELMORA_MESH_PLACEHOLDER_KEY: '12345678901' };
    this.log = '';
    this.child = spawn(process.env.VELMORA_SERVER || path.join(BUILD_DIR, 'velmora'), [], { cwd: this.dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.log = (this.log + chunk.toString()).slice(-200000); };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) throw new Error(`the server ended at start-up:\n${this.log}`);
      if (await connects('127.0.0.1', 8080)) return;
      await delay(50);
    }
    throw new Error(`the server did not listen on 8080 within 20 s:\n${this.log}`);
  }

  // Runs SQL on the live server's database file (reads, or writes the server tolerates).
  query(sql) {
    return sqlite(path.join(this.dir, 'velmora.db'), sql);
  }

  async stop() {
    await stopChild(this.child);
    if (this.dir) await rm(this.dir, { recursive: true, force: true });
  }
}

// One fake board (tests/tools/fake_board_server) on its own loopback address.
export class FakeBoard {
  // `routes`: extra HTTP routes, [method, path, status, body] each (FPGA "/config", "/update", ...).
  // `refuse`: the address is held but every connection is refused; `echo`: the
  // board reports back what it was last set to.
  constructor(ip, { replies = {}, defaultReply, login, routes = [], refuse = false, echo = false } = {}) {
    this.ip = ip;
    this.args = ['--ip', ip];
    if (refuse) this.args.push('--refuse');
    if (echo) this.args.push('--echo');
    if (defaultReply !== undefined) this.args.push('--default', defaultReply);
    for (const [command, reply] of Object.entries(replies)) this.args.push('--reply', command, reply);
    if (login) this.args.push('--login', login.username, login.password, login.cookie);
    for (const [method, routePath, status, body] of routes) this.args.push('--route', method, routePath, String(status), body);
  }

  start() {
    this.child = spawn(path.join(BUILD_DIR, 'tests', 'fake_board_server'), this.args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`fake board ${this.ip} did not start: ${seen}`)), 10000);
      const take = (chunk) => {
        seen += chunk.toString();
        if (seen.includes('ready ')) { clearTimeout(timer); resolve(this); }
      };
      this.child.stdout.on('data', take);
      this.child.stderr.on('data', (chunk) => { seen += chunk.toString(); });
      this.child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`fake board ${this.ip} ended (${code}): ${seen}`)); });
    });
  }

  async stop() {
    await stopChild(this.child);
  }
}

// Calls the server directly, for setting up what a test needs before the pages act.
export async function call(method, urlPath, { token, body, text } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (text !== undefined) headers['Content-Type'] = 'text/plain';
  const payload = text !== undefined ? text : body === undefined ? undefined : JSON.stringify(body);
  const reply = await fetch(BASE_URL + urlPath, { method, headers, body: payload });
  const replyText = await reply.text();
  let data = null;
  try { data = JSON.parse(replyText); } catch { data = replyText; }
  return { status: reply.status, data, contentType: reply.headers.get('content-type') || '' };
}

// Headless Chromium on a fresh profile. Every request the pages make is
// recorded (with the time it was asked for); any request that leaves the server's origin is refused and recorded.
export class Browser {
  async start() {
    this.profile = await mkdtemp(path.join(os.tmpdir(), 'velmora-chromium-'));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
      viewport: { width: 1280, height: 900 },
    });
    this.apiCalls = [];
    this.foreign = [];
    this.console = [];
    this.pageErrors = [];
    await this.context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== BASE_URL) {
        this.foreign.push(route.request().url());
        return route.abort();
      }
      if (url.pathname.startsWith('/api/')) this.apiCalls.push({ method: route.request().method(), path: url.pathname, query: url.search, at: Date.now() });
      return route.continue();
    });
    this.page = this.context.pages()[0] || await this.context.newPage();
    this.page.on('console', (message) => this.console.push(message.text()));
    this.page.on('pageerror', (error) => this.pageErrors.push(String(error)));
    await mkdir(SCREENSHOT_DIR, { recursive: true });
    return this;
  }

  async screenshot(name) {
    await this.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), fullPage: true });
  }

  // Screenshots of the page shown at each width (1366 and 800 px) and the
  // page's width at each; the viewport goes back to what it was.
  async screenshotWidths(name, widths = [1366, 800]) {
    const before = this.page.viewportSize();
    const measured = [];
    for (const width of widths) {
      await this.page.setViewportSize({ width, height: 900 });
      // Two frames, so that layout and any canvas settle at the new width.
      await this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      measured.push(await this.page.evaluate(() => ({ window: window.innerWidth, document: document.documentElement.scrollWidth, body: document.body.scrollWidth })));
      await this.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-${width}.png`), fullPage: true });
    }
    await this.page.setViewportSize(before);
    return measured;
  }

  async stop() {
    if (this.context) await this.context.close();
    if (this.profile) await rm(this.profile, { recursive: true, force: true });
  }
}

// Registers through the page and returns the token the page stored.
export async function registerThroughPage(page, username, password) {
  await page.goto(`${BASE_URL}/`);
  const register = page.locator('[data-section=register]');
  await register.getByLabel('User name').fill(username);
  await register.getByLabel('Password').fill(password);
  await register.getByRole('button', { name: 'Register' }).click();
  await page.locator('h1', { hasText: 'Dashboard' }).waitFor();
  return page.evaluate(() => localStorage.getItem('velmora.token'));
}


// Registers a user through the interface, puts the token where the pages keep
// it and opens `hash`; returns the token.
export async function signIn(page, username, password, hash) {
  const reply = await call('POST', '/api/auth/register', { body: { username, password } });
  if (reply.status !== 200) throw new Error(`registration failed: ${JSON.stringify(reply.data)}`);
  await page.goto(`${BASE_URL}/#/login`);
  await page.evaluate((value) => localStorage.setItem('velmora.token', value), reply.data.token);
  await page.goto(`${BASE_URL}/${hash}`);
  return reply.data.token;
}

// A fresh server and browser with `username` registered and signed in on
// `hash`, as most test files begin; returns { server, browser, token }. When
// a step fails, what had started is stopped again.
export async function startSignedIn(username, password, hash) {
  const server = await new Server().start();
  let browser;
  try {
    browser = await new Browser().start();
    const token = await signIn(browser.page, username, password, hash);
    return { server, browser, token };
  } catch (error) {
    await stopAll(browser, server);
    throw error;
  }
}

// Stops what a test file started, in the order given (arrays in their own
// order); what never started is passed over.
export async function stopAll(...parts) {
  for (const part of parts.flat()) await part?.stop();
}

// Holds a full sync back at one category, in the browser after the server
// has answered (as a slow board holds it): every category the page asks for
// is recorded in `asked`; the answer for `type` waits until release() is
// called, and `reached` settles once that request has arrived. A request
// whose page has gone meanwhile (a reload) is dropped quietly.
export async function holdSyncAt(page, type) {
  const asked = [];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let arrived;
  const reached = new Promise((resolve) => { arrived = resolve; });
  await page.route('**/api/devices/*/sync-config/*', async (route) => {
    const asking = new URL(route.request().url()).pathname.split('/').pop();
    asked.push(asking);
    try {
      const reply = await route.fetch();
      if (asking === type) {
        arrived();
        await held;
      }
      await route.fulfill({ response: reply });
    } catch {
      // The page that asked is gone.
    }
  });
  return { asked, release, reached };
}
