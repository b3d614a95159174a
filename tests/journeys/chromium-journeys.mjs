// Plays journeys in headless Chromium through the loopback test host, one after another over the
// same data folder, as the window run plays them in the real program: the host is started as the
// program starts (accounts loaded, mail events relayed, background sync), the page is loaded
// from it, the in-page driver of driver.js and one journey (an async function `journey(d)`,
// preceded by `journeyParams`) are evaluated in it, and screenshots the journey asks for are
// written as PNG files. The host and the browser are started afresh for every journey, where
// the window run starts a new program; the browser profile is kept, as the window keeps its web
// data. Exit status 0 when every journey finished.
//   node chromium-journeys.mjs --host TIDEWELL_TEST_HOST --work DIR --shots DIR
//        [--params JSON] [--timeout S] [--host-args JSON] [--opener JSON] JOURNEY.js [JOURNEY.js ...]
// --host-args: more arguments of the host (a JSON array), e.g. where its sign-in talks to.
// --opener: the system's opener of links (a JSON array: a program and its first arguments),
// given every address the host records as opened, as the window's desktop hands a link to the
// default browser.
// DIR/share/com.ostravine.tidewell is the host's data folder, DIR/chromium the browser's profile
// and DIR/host.log everything the host wrote.
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// The browser test's own packages (tests/host/browser, installed by its ctest fixture).
const { chromium } = createRequire(join(here, '..', 'host', 'browser', 'package.json'))('playwright-core');

const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

function parseArguments(argv) {
  const options = { params: '{}', timeout: 240, hostArgs: [], opener: null, journeys: [] };
  for (let i = 0; i < argv.length; ++i) {
    const key = argv[i];
    if (['--host', '--work', '--shots', '--params', '--timeout'].includes(key) && i + 1 < argv.length) {
      options[key.slice(2)] = argv[++i];
    } else if (key === '--host-args' && i + 1 < argv.length) {
      options.hostArgs = JSON.parse(argv[++i]);
    } else if (key === '--opener' && i + 1 < argv.length) {
      options.opener = JSON.parse(argv[++i]);
    } else if (key.startsWith('--')) {
      throw new Error(`unknown option ${key}`);
    } else {
      options.journeys.push(key);
    }
  }
  if (!options.host || !options.work || !options.shots || options.journeys.length === 0) {
    throw new Error('usage: chromium-journeys.mjs --host HOST --work DIR --shots DIR [--params JSON] JOURNEY.js ...');
  }
  JSON.parse(options.params);  // refuses a malformed one before anything starts
  return options;
}

// A port free now, kept for every host of the run: the page's origin, and with it its local
// storage, stays the same across restarts as the window's does.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the host with the program's start-up; its output (log lines included) goes to `log`.
async function startHost(program, data, port, log, extra) {
  const child = spawn(program, ['--data', data, '--port', String(port), '--startup', ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', TIDEWELL_LOG: process.env.TIDEWELL_LOG ?? 'trace', NO_COLOR: '1' },
  });
  child.stderr.on('data', (chunk) => log.write(chunk));
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      log.write(`${line}\n`);
      if (line.startsWith('http://')) resolve(line);
    });
    child.once('exit', (code, signal) => reject(new Error(`the host ended (${code ?? signal}) before it printed its address`)));
  });
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  const facilities = () =>
    fetch(`${origin}/__test/facilities`, { headers: { 'X-Tidewell-Token': token } }).then((r) => r.json());
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
    const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    return ended;
  };
  return { url, facilities, stop, child };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Hands every address the host records as opened, once, to the opener; the openers still
// running when the journey ends are stopped with it.
function linkOpener(command, log) {
  let handed = 0;
  const running = new Set();
  return {
    async poll(host) {
      if (!command) return;
      const { opened_uris: opened } = await host.facilities();
      for (; handed < opened.length; ++handed) {
        log.write(`opener: a link handed to ${basename(command[0])}\n`);
        const child = spawn(command[0], [...command.slice(1), opened[handed]], { stdio: ['ignore', 'inherit', 'inherit'] });
        running.add(child);
        child.once('exit', () => running.delete(child));
      }
    },
    stop() {
      for (const child of running) child.kill('SIGTERM');
    },
  };
}

// What the driver asks of the runner besides screenshots (see driver.js): a press of the real
// pointer at a point of the page, or the text on the clipboard.
async function answerAsk(page, ask) {
  if (ask.startsWith('press ')) {
    const [x, y] = ask.slice(6).split(' ').map(Number);
    await page.mouse.click(x, y);
    return '';
  }
  if (ask === 'clipboard') return page.evaluate(() => navigator.clipboard.readText());
  throw new Error(`the journey asked for ${ask}`);
}

// One journey in a fresh browser on a fresh host; resolves to 'ok' or the failure's text.
async function playJourney(options, file, port, log) {
  const name = basename(file, '.js');
  const shots = join(options.shots, name);
  mkdirSync(shots, { recursive: true });
  const script = `${readFileSync(join(here, 'driver.js'), 'utf8')}\n` +
    `const journeyParams = ${options.params};\n${readFileSync(file, 'utf8')}`;

  log.write(`== journey ${name}\n`);
  const host = await startHost(options.host, join(options.work, 'share', 'com.ostravine.tidewell'), port, log,
    options.hostArgs);
  const opener = linkOpener(options.opener, log);
  const problems = [];
  let result = '';
  let context = null;
  try {
    context = await chromium.launchPersistentContext(join(options.work, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_FLAGS,
      viewport: { width: 1440, height: 900 },
    });
    // The page may copy to the clipboard and the driver read it back, as the window's page may.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text());
    });
    // Reported, not failed on: the driver's synthetic pointer events have no live pointer, so a
    // widget that captures the pointer on pointerdown (the toasts do) throws where a real click
    // would not.
    page.on('pageerror', (e) => console.log(`page error (${name}): ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && console.log(`console error (${name}): ${m.text()}`));
    // What the window would have asked of the desktop, for a journey that checks it.
    await page.exposeFunction('__journeyFacilities', () => host.facilities());
    // The bridge shim is the first script of the page, so it is there once the page has loaded.
    await page.goto(host.url);

    // The same wrapping as the window's: the journey's names stay inside one function.
    const started = await page.evaluate(`(() => {${script}
      window.__journeyResult = '';
      journey(window.journeyDriver).then(
        () => { window.__journeyResult = 'ok'; },
        (e) => { window.__journeyResult = 'FAIL: ' + (e && e.message ? e.message : e) + ' | ' + (e && e.stack ? e.stack : ''); });
      return 'started';
    })()`);
    if (started !== 'started') throw new Error(`the journey did not start: ${started}`);

    const deadline = Date.now() + Number(options.timeout) * 1000;
    while (Date.now() < deadline) {
      await sleep(100);
      await opener.poll(host);
      const [shot, state, ask] = await page.evaluate(() =>
        [window.__journeySnapshot ?? '', window.__journeyResult ?? '', window.__journeyAsk ?? '']);
      if (ask) {
        const answer = await answerAsk(page, ask);
        await page.evaluate((text) => { window.__journeyAnswer = text; window.__journeyAsk = ''; }, answer);
      }
      if (shot) {
        await sleep(200);  // let the last frame paint
        const path = join(shots, `${shot}.png`);
        await page.screenshot({ path });
        console.log(`snapshot ${path}: written`);
        await page.evaluate(() => { window.__journeySnapshot = ''; });
      }
      if (state) {
        result = state;
        break;
      }
    }
    if (!result) result = 'FAIL: timed out';
    if (result !== 'ok') await page.screenshot({ path: join(shots, 'failure.png') }).catch(() => {});
  } catch (error) {
    result = `FAIL: ${error.message}`;
  } finally {
    opener.stop();
    await context?.close();
    const code = await host.stop();
    // The host ends with 0 on SIGTERM; anything else (a crash, a sanitizer report) fails the run.
    if (code !== 0) result = result === 'ok' ? `FAIL: the host ended with ${code}` : result;
  }
  if (result === 'ok' && problems.length > 0) result = `FAIL: ${problems.join('; ')}`;
  return result;
}

const options = parseArguments(process.argv.slice(2));
mkdirSync(join(options.work, 'share'), { recursive: true });
const log = createWriteStream(join(options.work, 'host.log'), { flags: 'a' });
const port = await freePort();
let status = 0;
for (const file of options.journeys) {
  const name = basename(file, '.js');
  console.log(`== journey ${name}`);
  const result = await playJourney(options, file, port, log);
  if (result === 'ok') {
    console.log('journey passed');
  } else {
    console.error(`journey ${name} failed: ${result}`);
    status = 1;
    break;
  }
}
await new Promise((resolve) => log.end(resolve));
process.exit(status);
