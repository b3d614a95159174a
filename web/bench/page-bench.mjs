// Speed of the page in Chromium (npm run bench, after npm run build):
//  1. first paint of a 10,000-conversation list after the `threads` answer reaches the page;
//  2. frame times while the list scrolls from top to bottom at a steady speed;
//  3. paint of a 50-message conversation after its `thread` answer reaches the page.
// First against the in-page stand-in of the native side (e2e/fake-native.js), which can hand the
// list all 10,000 conversations at once; then, when it is built, through the loopback test host
// over a seeded mail.db, where the answers come from the real dispatcher (the `threads` command
// answers at most its default of 500 conversations).
import { cpus, loadavg } from 'node:os';
import { launch, openPage, servePage } from '../e2e/harness.mjs';
import { hostPrograms, startHost } from '../e2e/host.mjs';
import { detail, message, thread } from '../e2e/world.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const ROWS = 10000;

const pct = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const ms = (v) => `${v.toFixed(1)} ms`;

// Marks the moment after the frame in which `test` first holds has been painted.
const PAINT_PROBE = `
window.__paintOnce = (name, test) => {
  const done = () => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { (window.__painted ??= {})[name] = performance.now(); };
    channel.port2.postMessage(0);
  });
  if (test()) return done();
  const observer = new MutationObserver(() => { if (test()) { observer.disconnect(); done(); } });
  observer.observe(document, { subtree: true, childList: true, characterData: true });
};`;

function bigWorld(openCount) {
  const threads = Array.from({ length: ROWS }, (_, i) =>
    thread(i + 1, 'f_inbox', 'acc_1', { unread_count: i % 7 === 0 ? 1 : 0, has_attachments: i % 5 === 0, is_flagged: i % 11 === 0, message_count: (i % 4) + 1 }),
  );
  const big = threads[1];
  big.subject = 'Fifty messages';
  const html = `<p>${'The committee met again and went through the figures line by line. '.repeat(30)}</p><blockquote>${'Earlier text, quoted. '.repeat(40)}</blockquote>`;
  const messages = Array.from({ length: 50 }, (_, i) =>
    message(`big${i}`, big.id, {
      subject: big.subject,
      is_read: i < 50 - openCount,
      body_html: i % 2 ? html : null,
      body_text: 'Plain text body.\n'.repeat(20),
      from: { name: `Person ${i % 6}`, email: `p${i % 6}@example.org` },
    }),
  );
  return {
    accounts: [{ id: 'acc_1', name: 'Bench', email: 'bench@example.org', provider_type: 'imapsmtp', connection_status: 'connected', last_sync_at: null }],
    folders: [{ id: 'f_inbox', account_id: 'acc_1', name: 'Inbox', folder_type: 'inbox', total_count: ROWS, unread_count: 0, sync_cursor: null }],
    threads,
    details: {
      [threads[0].id]: detail(threads[0], [message('first', threads[0].id)]),
      [big.id]: detail(big, messages),
    },
    delay: { threads: 3000 },
  };
}

async function withPage(browser, origin, world, fn) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript({ content: PAINT_PROBE });
  await context.addInitScript({
    content: `window.addEventListener('DOMContentLoaded', () => window.__paintOnce('list', () => document.querySelector('[role=option]')));`,
  });
  const { page } = await openPage(browser, origin, world, { context });
  page.cdp = await context.newCDPSession(page);
  try {
    return await fn(page);
  } finally {
    await context.close();
  }
}

// CPU time of the page's main thread over a stretch, from a trace: on a machine shared with
// other work the wall-clock figures include waiting for a processor, this does not.
async function mainThreadCpu(page, during) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  page.cdp.on('Tracing.dataCollected', onData);
  await page.cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await during();
  const complete = new Promise((resolve) => page.cdp.once('Tracing.tracingComplete', resolve));
  await page.cdp.send('Tracing.end');
  await complete;
  page.cdp.off('Tracing.dataCollected', onData);
  const main = new Set(events.filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  return events
    .filter((e) => e.name === 'RunTask' && e.ph === 'X' && main.has(`${e.pid}:${e.tid}`))
    .reduce((sum, e) => sum + (e.tdur ?? 0) / 1000, 0);
}

async function listPaint(page) {
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'threads'), null, { polling: 100 });
  const busy = await mainThreadCpu(page, () => page.waitForFunction(() => window.__painted?.list, null, { polling: 250 }));
  const wall = await page.evaluate(() => window.__painted.list - window.__answered.find((a) => a.cmd === 'threads').at);
  return { wall, busy };
}

const STEP = Number(process.env.STEP ?? 390); // px a frame: five rows, a fast steady flick

async function scrollFrames(page) {
  await page.waitForTimeout(300);
  return page.evaluate(async (stepPx) => {
    const box = document.querySelector('[role=listbox][aria-label=Conversations]');
    const step = Number(stepPx);
    const work = [];
    const intervals = [];
    let last = null;
    let longFrames = 0;
    const observer = 'PerformanceObserver' in window && PerformanceObserver.supportedEntryTypes?.includes('long-animation-frame')
      ? new PerformanceObserver((list) => (longFrames += list.getEntries().length))
      : null;
    observer?.observe({ type: 'long-animation-frame' });
    await new Promise((resolve) => {
      const frame = (ts) => {
        if (last !== null) intervals.push(ts - last);
        last = ts;
        if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return resolve();
        const t0 = performance.now();
        box.scrollTop += step;
        box.dispatchEvent(new Event('scroll')); // the list renders for the new offset now
        box.querySelector('[role=option]:last-child')?.getBoundingClientRect(); // and lays out
        work.push(performance.now() - t0);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    observer?.disconnect();
    const lastRow = document.querySelector('[role=option][data-id="t10000"]') !== null;
    return { work, intervals, longFrames, lastRow, dom: box.querySelectorAll('[role=option]').length };
  }, STEP);
}

async function conversationPaint(page) {
  await page.waitForFunction(() => document.querySelector('article h1')?.textContent === 'Subject 1', null, { polling: 250 });
  await page.waitForTimeout(300);
  await page.evaluate(() =>
    window.__paintOnce('conversation', () => {
      const h = document.querySelector('article h1');
      return h?.textContent === 'Fifty messages' && document.querySelectorAll('[data-testid^=message-]').length === 50;
    }),
  );
  await page.evaluate(() => {
    window.__framesLoaded = 0;
    document.addEventListener('load', (e) => e.target.tagName === 'IFRAME' && window.__framesLoaded++, true);
  });
  const busy = await mainThreadCpu(page, async () => {
    await page.evaluate(() => document.querySelector('[role=option][data-id="t2"]').click());
    await page.waitForFunction(() => window.__painted?.conversation, null, { polling: 250 });
  });
  const painted = await page.evaluate(() => window.__painted.conversation - window.__answered.find((a) => a.cmd === 'thread' && a.args.id === 't2').at);
  // Bodies near the visible area get their frames right after the first paint.
  await page.waitForTimeout(500);
  const frames = await page.locator('iframe').count();
  await page.waitForFunction((n) => window.__framesLoaded >= n, frames, { polling: 250 });
  return { painted, busy, frames };
}

// The end of the largest command answer that arrived before `until`: the list's and the long
// conversation's answers dwarf every other one.
const LARGEST_ANSWER_END = `(until) => performance.getEntriesByType('resource')
  .filter((e) => e.name.includes('/__tidewell/call') && e.responseEnd <= until)
  .reduce((best, e) => (!best || e.encodedBodySize > best.encodedBodySize ? e : best), null).responseEnd`;

async function throughHost(browser) {
  const host = await startHost({ accounts: 1, threads: ROWS, longThread: 50 });
  const lists = [];
  const opens = [];
  const work = [];
  const intervals = [];
  let rows = 0;
  try {
    for (let run = 0; run < RUNS; run++) {
      await host.control('/__test/delay', { command: 'threads', ms: 1500 });
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await context.addInitScript({ content: PAINT_PROBE });
      await context.addInitScript({
        content: `window.addEventListener('DOMContentLoaded', () => window.__paintOnce('list', () => document.querySelector('[role=option]')));`,
      });
      const page = await context.newPage();
      await page.goto(host.url);
      await page.waitForFunction(() => window.__painted?.list, null, { polling: 250 });
      lists.push(await page.evaluate(`window.__painted.list - (${LARGEST_ANSWER_END})(window.__painted.list)`));
      rows = await page.locator('[role=listbox] > div').evaluate((inner) => inner.getBoundingClientRect().height / 78);
      await host.control('/__test/delay', { command: 'threads', ms: 0 });
      const [long, index] = await page.evaluate(() =>
        window.__TIDEWELL__.invoke('threads', {}).then((ts) => {
          const i = ts.findIndex((t) => t.message_count === 50);
          if (i < 0) throw new Error('the long conversation is not in the list');
          return [ts[i].id, i];
        }),
      );
      await page.evaluate((i) => (document.querySelector('[role=listbox][aria-label=Conversations]').scrollTop = i * 78), index);
      await page.locator(`[role=option][data-id="${long}"]`).waitFor();
      await page.waitForTimeout(500);
      await page.evaluate((id) => {
        window.__paintOnce('conversation', () => document.querySelectorAll('[data-testid^=message-]').length === 50);
        document.querySelector(`[role=option][data-id="${id}"]`).click();
      }, long);
      await page.waitForFunction(() => window.__painted?.conversation, null, { polling: 250 });
      opens.push(await page.evaluate(`window.__painted.conversation - (${LARGEST_ANSWER_END})(window.__painted.conversation)`));
      await page.evaluate(() => (document.querySelector('[role=listbox][aria-label=Conversations]').scrollTop = 0));
      const s = await scrollFrames(page);
      work.push(...s.work);
      intervals.push(...s.intervals);
      await context.close();
    }
  } finally {
    await host.close();
  }
  console.log(`through the test host (${ROWS} conversations seeded, ${rows} in the list's answer):`);
  console.log(`  list first paint after the answer: median ${ms(pct(lists, 50))}, max ${ms(Math.max(...lists))}  [${lists.map((v) => v.toFixed(1)).join(', ')}]`);
  console.log(`  scroll top to bottom at ${STEP} px a frame: ${work.length} frames; page work p50 ${ms(pct(work, 50))}, p95 ${ms(pct(work, 95))}; frame intervals p50 ${ms(pct(intervals, 50))}, p95 ${ms(pct(intervals, 95))}`);
  console.log(`  50-message conversation painted after the answer: median ${ms(pct(opens, 50))}, max ${ms(Math.max(...opens))}  [${opens.map((v) => v.toFixed(1)).join(', ')}]`);
}

const server = await servePage();
const browser = await launch();
try {
  const firstPaints = [];
  const work = [];
  const intervals = [];
  let longFrames = 0;
  let lastRowSeen = true;
  let domMax = 0;
  const open3 = [];
  const open50 = [];
  for (let run = 0; run < RUNS; run++) {
    await withPage(browser, server.origin, bigWorld(3), async (page) => {
      firstPaints.push(await listPaint(page));
      open3.push(await conversationPaint(page));
      const s = await scrollFrames(page);
      work.push(...s.work);
      intervals.push(...s.intervals);
      longFrames += s.longFrames;
      lastRowSeen &&= s.lastRow;
      domMax = Math.max(domMax, s.dom);
    });
    await withPage(browser, server.origin, bigWorld(50), async (page) => {
      await listPaint(page);
      open50.push(await conversationPaint(page));
    });
  }
  console.log(`Chromium ${browser.version()}, ${RUNS} runs, ${ROWS} conversations, viewport 1400x900, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} CPUs`);
  const wall = firstPaints.map((r) => r.wall);
  const busy = firstPaints.map((r) => r.busy);
  console.log(`list first paint after the answer: median ${ms(pct(wall, 50))}, max ${ms(Math.max(...wall))}  [${wall.map((v) => v.toFixed(1)).join(', ')}]`);
  console.log(`  main-thread CPU time from before the answer to the paint: median ${ms(pct(busy, 50))}  [${busy.map((v) => v.toFixed(1)).join(', ')}]`);
  console.log(`scroll top to bottom at ${STEP} px a frame: ${work.length} frames`);
  console.log(`  page work per frame (render + layout): p50 ${ms(pct(work, 50))}, p95 ${ms(pct(work, 95))}, max ${ms(Math.max(...work))}`);
  console.log(`  frame intervals: p50 ${ms(pct(intervals, 50))}, p95 ${ms(pct(intervals, 95))}, max ${ms(Math.max(...intervals))}; long animation frames: ${longFrames}`);
  console.log(`  rows in the document at most: ${domMax}; last row reached: ${lastRowSeen}`);
  for (const [label, runs] of [['3 open cards', open3], ['all 50 cards open', open50]]) {
    const p = runs.map((r) => r.painted);
    const b = runs.map((r) => r.busy);
    console.log(`50-message conversation, ${label}: painted after the answer median ${ms(pct(p, 50))}, max ${ms(Math.max(...p))}; main-thread CPU time from the click to the paint median ${ms(pct(b, 50))}; ${runs[0].frames} HTML frames made near the view`);
  }
  if (hostPrograms()) await throughHost(browser);
  else console.log('test host not built: skipped the figures through the host');
} finally {
  await browser.close();
  await server.close();
}
