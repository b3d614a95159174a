// Drives the built page (web/dist) in Debian's headless Chromium. The page is served from a
// loopback server with the window's content policy; `__TIDEWELL__` is an in-page stand-in of
// the native side whose answers, failures and delays each test sets (see fake-native.js).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = join(here, '..', 'dist');
const fakeNative = readFile(join(here, 'fake-native.js'), 'utf8');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // One renderer process for a page and its frames, as in the window's engine: with Chromium's
  // site isolation a sandboxed message frame gets a process of its own, which costs about a
  // fifth of these tests' time on two cores. The frames stay apart by origin and sandbox.
  '--disable-site-isolation-trials',
  '--disable-features=IsolateSandboxedIframes',
];

// The hash source of a script file of the page, as the desktop build adds one for each.
const scriptHash = (file) => `'sha256-${createHash('sha256').update(readFileSync(join(dist, file))).digest('base64')}'`;

// The window's policy, with the loopback origin standing in for the shell's own scheme.
export const PAGE_POLICY = [
  "default-src 'self'",
  `script-src 'self' ${scriptHash('assets/frame-relay.js')}`,
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: https: http:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

// The switches of the tests that let a letter's scripts run, as a letter that got past the
// sanitiser and both content policies would: the page's policy with inline scripts, eval and
// data: scripts let through, and (an init script) the frame's own policy cut out of its document.
export const OPEN_POLICY = PAGE_POLICY.replace(/script-src [^;]*/, "script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:");
export const FRAME_POLICY_OFF = readFileSync(join(here, 'frame-policy-off.js'), 'utf8');

/**
 * A browser context in which the script of one window part (`part`, e.g. "ComposeWindow") comes
 * only when `release()` is called, as on a slow start. Resolves to { context, release }.
 */
export async function contextWithLatePart(browser, part) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  let release;
  const released = new Promise((resolve) => (release = resolve));
  await context.route(new RegExp(`/assets/${part}-[^/]*\\.js$`), async (route) => {
    await released;
    await route.continue();
  });
  return { context, release };
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

/** Serves web/dist on 127.0.0.1 with the page's policy (or `policy`); resolves to its origin. */
export async function servePage({ policy = PAGE_POLICY } = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = path === '/' || !extname(path) ? '/index.html' : path;
    try {
      const body = await readFile(join(dist, file));
      const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' };
      if (file.endsWith('.html')) headers['content-security-policy'] = policy;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/** A loopback server that only counts the requests it gets (stands in for the web). */
export async function countingServer() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    if (req.url.endsWith('.svg')) {
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="120"><rect width="320" height="120" rx="8" fill="#7b62ea"/><circle cx="60" cy="60" r="30" fill="#f3f2f7"/></svg>';
      res.writeHead(200, { 'content-type': 'image/svg+xml' }).end(svg);
    } else if (req.url.startsWith('/img')) {
      // A 1x1 GIF, so a picture that is allowed actually loads.
      const gif = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');
      res.writeHead(200, { 'content-type': 'image/gif' }).end(gif);
    } else {
      res.writeHead(200, { 'content-type': 'text/plain' }).end('');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

/**
 * Opens the page with the stand-in native side set up from `world` (accounts, folders,
 * threads, details, hits, failures, delays). Pass `native: false` for an ordinary browser.
 */
export async function openPage(browser, origin, world, { native = true, viewport = { width: 1400, height: 900 }, colorScheme = 'light', context } = {}) {
  const ctx = context ?? (await browser.newContext({ viewport, colorScheme }));
  if (native) {
    await ctx.addInitScript({ content: `window.__WORLD__ = ${JSON.stringify(world ?? {})};\n${await fakeNative}` });
  }
  const page = await ctx.newPage();
  await page.goto(origin + '/');
  return { page, context: ctx };
}
