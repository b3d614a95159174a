// The page in headless Chromium, served by the loopback test host: the bridge object is the
// window's (same members, frozen, present before the page's script), commands answer with
// their JSON value or reject with their text, events reach listeners until they unlisten, and
// the page runs under its own content security policy without a refusal.
// Usage: node bridge.mjs TIDEWELL_TEST_HOST TIDEWELL_SEED
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [hostProgram, seedProgram] = process.argv.slice(2);
if (!hostProgram || !seedProgram) {
  console.error('usage: node bridge.mjs TIDEWELL_TEST_HOST TIDEWELL_SEED');
  process.exit(2);
}

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
};

const dir = mkdtempSync(join(tmpdir(), 'tidewell-host-browser-'));
const data = join(dir, 'mail');
execFileSync(seedProgram, ['--data', data, '--accounts', '1', '--threads', '5', '--long-thread', '3']);
const host = spawn(hostProgram, ['--data', data], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: host.stdout });
  lines.on('line', (line) => { if (line.startsWith('http://')) resolve(line); });
  host.on('exit', (code) => reject(new Error(`the host ended (${code}) before it printed its address`)));
});
const origin = new URL(url).origin;
const token = new URL(url).searchParams.get('token');
const control = (path, body) => fetch(origin + path, {
  method: body === undefined ? 'GET' : 'POST',
  headers: { 'X-Tidewell-Token': token, 'Content-Type': 'application/json' },
  body: body === undefined ? undefined : JSON.stringify(body),
}).then((r) => r.json());

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  const refusals = [];
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) refusals.push(m.text()); });
  page.on('pageerror', (e) => refusals.push(String(e)));
  await page.goto(url);
  await page.waitForLoadState('networkidle');

  const shape = await page.evaluate(() => {
    const b = window.__TIDEWELL__;
    const d = Object.getOwnPropertyDescriptor(window, '__TIDEWELL__');
    return { keys: Object.keys(b).sort(), frozen: Object.isFrozen(b), writable: d.writable, configurable: d.configurable };
  });
  check(JSON.stringify(shape.keys) === '["invoke","listen","unlisten"]', `bridge members ${shape.keys}`);
  check(shape.frozen && !shape.writable && !shape.configurable, 'bridge object is frozen and fixed on window');

  const accounts = await page.evaluate(() => window.__TIDEWELL__.invoke('accounts', {}));
  check(Array.isArray(accounts) && accounts.length === 1 && accounts[0].id === 'acc_1', 'accounts resolves with the array');
  const threads = await page.evaluate(() => window.__TIDEWELL__.invoke('threads'));
  check(Array.isArray(threads) && threads.length === 6, `threads without arguments lists the inbox (${threads.length})`);
  const missing = await page.evaluate(() => window.__TIDEWELL__.invoke('thread', { id: 'nope' }).then(() => 'resolved', (e) => e));
  check(missing === 'thread nope', `thread of an unknown id rejects with its text (${missing})`);
  const unknown = await page.evaluate(() => window.__TIDEWELL__.invoke('Accounts', {}).then(() => 'resolved', (e) => e));
  check(unknown === 'Command Accounts not found', `an unknown name rejects (${unknown})`);
  const refused = await page.evaluate(() => window.__TIDEWELL__.invoke('open_link', { url: 'file:///etc/passwd' }).then(() => 'resolved', (e) => e));
  check(refused === 'Only web and mailto links can be opened', 'open_link refuses a file link');
  const badEvent = await page.evaluate(() => window.__TIDEWELL__.listen('secrets', () => {}).then(() => 'resolved', (e) => e));
  check(badEvent === 'event secrets not allowed', `listening to another event is refused (${badEvent})`);

  // Events: delivered with their payload while listened to, not after unlisten.
  await page.evaluate(async () => {
    window.__got = [];
    window.__handle = await window.__TIDEWELL__.listen('mail', (p) => window.__got.push(p));
  });
  await control('/__test/emit', { event: 'mail', payload: { kind: 'synced', account_id: 'acc_1', count: 3 } });
  await page.waitForFunction(() => window.__got.length === 1, null, { timeout: 10000 });
  const got = await page.evaluate(() => window.__got[0]);
  check(got.kind === 'synced' && got.count === 3, 'a mail event reaches the listener with its payload');
  await page.evaluate(() => window.__TIDEWELL__.unlisten(window.__handle));
  await control('/__test/emit', { event: 'mail', payload: { kind: 'synced', account_id: 'acc_1', count: 4 } });
  await page.waitForTimeout(500);
  check(await page.evaluate(() => window.__got.length) === 1, 'no event after unlisten');

  // A delayed answer arrives late but arrives.
  await control('/__test/delay', { command: 'thread', ms: 800 });
  const id = threads[0].id;
  const late = await page.evaluate(async (id) => {
    const t = performance.now();
    const d = await window.__TIDEWELL__.invoke('thread', { id });
    return { ms: performance.now() - t, messages: d.messages.length };
  }, id);
  await control('/__test/delay', { command: 'thread', ms: 0 });
  check(late.ms >= 800 && late.messages >= 1, `a delayed thread answer arrives after the delay (${Math.round(late.ms)} ms)`);

  check(refusals.length === 0, `no policy refusal or page error (${refusals.join(' | ')})`);
} finally {
  await browser.close();
  host.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}
