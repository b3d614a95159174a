// Loads the sanitiser's output for every attack vector into headless Chromium.
// Every *.test host name resolves to a loopback server that serves the documents and counts every
// other request (and every TLS attempt) as a remote load.
//   blocked:   no script runs, nothing is requested
//   unblocked: no script runs, the vector's remote pictures load ("loads" requests)
//   restored:  the blocked output after the page's own restore (every "data-blocked-src="
//              becomes "src="): no script runs, the remembered pictures load and win over
//              the placeholder ("restores" pictures, by default as many as "loads")
// Usage: node vectors.mjs SANITIZE_VECTORS_PROGRAM VECTORS.json
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [runner, fixture] = process.argv.slice(2);
if (!runner || !fixture) {
  console.error('usage: node vectors.mjs SANITIZE_VECTORS_PROGRAM VECTORS.json');
  process.exit(2);
}
const started = Date.now();
const outputs = JSON.parse(execFileSync(runner, [fixture], { maxBuffer: 64 << 20 }).toString('utf8'));

// A 1x1 transparent PNG, the answer to every remote request.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64');
const docs = new Map();
let remote = [];  // requests other than the document itself, since the last reset
let tlsAttempts = 0;

const server = http.createServer((req, res) => {
  const doc = /^\/__doc\/(\d+)$/.exec(req.url);
  if (doc && req.headers.host?.startsWith('127.0.0.1') && docs.has(doc[1])) {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(docs.get(doc[1]));
    return;
  }
  if (req.url === '/favicon.ico' && req.headers.host?.startsWith('127.0.0.1')) {
    res.writeHead(404).end();
    return;
  }
  remote.push(`${req.headers.host}${req.url}`);
  res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' });
  res.end(PIXEL);
});
// Anything that is not HTTP (a TLS handshake for https:// addresses) still reached us.
server.on('clientError', (_err, socket) => {
  tlsAttempts += 1;
  socket.destroy();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;

const profile = mkdtempSync(join(tmpdir(), 'tidewell-chromium-'));
const flags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
  // Only the vectors' own hosts: the browser's background traffic must not count.
  `--host-resolver-rules=MAP *.test 127.0.0.1:${port}`,
];
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: flags,
});
const page = context.pages()[0] ?? await context.newPage();
let dialogs = [];
let consoleLines = [];
page.on('dialog', (d) => { dialogs.push(`${d.type()}: ${d.message()}`); d.dismiss().catch(() => {}); });
// The browser's own network errors and its complaints about a srcset it drops candidates
// from are not a sign of script.
const browserNotices = ['Failed to load resource', "Failed parsing 'srcset'", 'Dropped srcset candidate'];
page.on('console', (m) => {
  if (!browserNotices.some((notice) => m.text().startsWith(notice))) consoleLines.push(m.text());
});

// What the browser itself made of the markup: no element, attribute or link may be active.
function audit() {
  const found = [];
  const banned = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
    'form', 'input', 'button', 'textarea', 'select', 'base', 'meta', 'link', 'video', 'audio',
    'source', 'noscript', 'template', 'svg', 'math']);
  for (const el of document.querySelectorAll('*')) {
    if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml') found.push(`foreign <${el.localName}>`);
    if (banned.has(el.localName)) found.push(`<${el.localName}>`);
    for (const attr of el.attributes) {
      if (/^on/i.test(attr.name)) found.push(`<${el.localName} ${attr.name}>`);
    }
  }
  for (const a of document.querySelectorAll('a[href], area[href]')) {
    if (!['http:', 'https:', 'mailto:', 'cid:'].includes(a.protocol)) found.push(`link ${a.href}`);
  }
  const loaded = [...document.images]
    .filter((img) => img.complete && img.naturalWidth > 0 && img.currentSrc.startsWith('http'))
    .map((img) => img.currentSrc);
  return { found, loaded };
}

async function load(id, html) {
  docs.set(id, `<!DOCTYPE html><html><head></head><body>${html}</body></html>`);
  remote = [];
  tlsAttempts = 0;
  dialogs = [];
  consoleLines = [];
  await page.goto(`http://127.0.0.1:${port}/__doc/${id}`, { waitUntil: 'load' });
  // Long enough for a zero-second refresh, late loads and timers to show themselves.
  await page.waitForTimeout(150);
  const { found, loaded } = await page.evaluate(audit);
  docs.delete(id);
  return { found, loaded, remote: [...remote], tls: tlsAttempts, dialogs: [...dialogs], console: [...consoleLines] };
}

const failures = [];
let passed = 0;
let docId = 0;
for (const v of outputs) {
  const problems = [];
  const scripted = (r) => r.dialogs.length > 0 || r.console.length > 0 || r.found.length > 0;
  const describe = (r) => JSON.stringify({ found: r.found, dialogs: r.dialogs, console: r.console, remote: r.remote, tls: r.tls });

  const blocked = await load(String(++docId), v.blocked);
  if (scripted(blocked) || blocked.remote.length > 0 || blocked.tls > 0) {
    problems.push(`blocked: ${describe(blocked)}`);
  }
  const unblocked = await load(String(++docId), v.unblocked);
  if (scripted(unblocked)) problems.push(`unblocked ran script: ${describe(unblocked)}`);
  if (unblocked.remote.length < v.loads) {
    problems.push(`unblocked loaded ${unblocked.remote.length} of ${v.loads} pictures: ${describe(unblocked)}`);
  }
  if (v.restores > 0) {
    const restored = await load(String(++docId), v.blocked.replaceAll('data-blocked-src=', 'src='));
    if (scripted(restored)) problems.push(`restored ran script: ${describe(restored)}`);
    if (restored.loaded.length < v.restores) {
      problems.push(`restored showed ${restored.loaded.length} of ${v.restores} pictures: ${describe(restored)}`);
    }
  }
  if (problems.length > 0) failures.push(`${v.name}\n  ${problems.join('\n  ')}`);
  else passed += 1;
}

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
for (const f of failures) console.log(`FAIL ${f}`);
console.log(`browser vectors: ${outputs.length} vectors in ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 && passed > 0 ? 0 : 1);
