// The reading pane in Chromium: which cards open, the message frame and its remote content,
// links and attachments.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { countingServer, launch, openPage, servePage } from './harness.mjs';
import { account, detail, folder, message, thread } from './world.mjs';

let server, browser, web;
before(async () => {
  server = await servePage();
  web = await countingServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await web?.close();
});

/** One conversation whose messages are given; it opens on start. */
function oneConversation(messages, extra = {}) {
  const t = thread(1, 'f_inbox', 'acc_1', { message_count: messages.length });
  return {
    accounts: [account(1)],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')],
    threads: [t],
    details: { t1: detail(t, messages.map((m, i) => message(`m${i + 1}`, 't1', m))) },
    ...extra,
  };
}

const cards = (page) =>
  page.locator('[data-testid=message-open], [data-testid=message-collapsed]').evaluateAll((els) => els.map((e) => e.dataset.testid.replace('message-', '')));

test('the last card and every unread one open; the rest fold to a line', async (t) => {
  for (const [name, reads, expected, line] of [
    ['middle unread', [true, false, true], ['collapsed', 'open', 'open'], '3 messages in this conversation'],
    ['all read', [true, true, true], ['collapsed', 'collapsed', 'open'], '3 messages in this conversation'],
    ['one message', [true], ['open'], null],
  ]) {
    await t.test(name, async () => {
      const { page, context } = await openPage(browser, server.origin, oneConversation(reads.map((is_read) => ({ is_read }))));
      await page.locator('[data-testid=message-open]').last().waitFor();
      assert.deepEqual(await cards(page), expected);
      assert.equal(await page.getByText(/messages in this conversation$/).count(), line ? 1 : 0);
      if (line) assert.equal(await page.getByText(line).count(), 1);
      if (expected[0] === 'collapsed') {
        await page.locator('[data-testid=message-collapsed]').first().click();
        assert.equal((await cards(page))[0], 'open');
      }
      await context.close();
    });
  }
});

test('card headers: a nameless sender once, recipients or "undisclosed recipients", and the subject', async () => {
  const world = oneConversation([
    { from: { name: '', email: 'solo@x.org' }, to: [], cc: [], is_read: false },
    { from: { name: 'Ada', email: 'ada@x.org' }, to: [{ name: 'Bo', email: 'bo@x.org' }, { name: null, email: 'cy@x.org' }], cc: [{ name: 'Di', email: 'di@x.org' }] },
  ]);
  world.details.t1.thread.subject = '';
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('heading', { name: '(no subject)' }).waitFor();
  const [first, second] = await page.locator('[data-testid=message-open] header').allInnerTexts();
  assert.equal(first.match(/solo@x\.org/g).length, 1);
  assert.match(first, /To undisclosed recipients/);
  assert.match(second, /Ada\s+ada@x\.org/);
  assert.match(second, /To Bo, cy@x\.org, Di/);
  await context.close();
});

test('a subject of one long word wraps inside the pane instead of scrolling it sideways', async () => {
  const subject = 'INVOICE_' + 'X'.repeat(400);
  const world = oneConversation([{ subject }]);
  world.threads[0].subject = subject;
  const { page, context } = await openPage(browser, server.origin, world);
  const heading = page.getByRole('heading', { level: 1, name: subject });
  await heading.waitFor();
  const sizes = await heading.evaluate((h) => {
    const scroller = h.closest('.overflow-y-auto');
    return { scroll: scroller.scrollWidth, client: scroller.clientWidth, heading: h.getBoundingClientRect().height, line: parseFloat(getComputedStyle(h).lineHeight) };
  });
  assert.ok(sizes.scroll <= sizes.client, `the conversation is ${sizes.scroll} px wide in ${sizes.client} px`);
  assert.ok(sizes.heading > 2 * sizes.line, 'the subject takes several lines');
  await context.close();
});

test('with no selection, and when the conversation cannot be read, the pane says so', async () => {
  const empty = { accounts: [account(1)], folders: [], threads: [] };
  const a = await openPage(browser, server.origin, empty);
  await a.page.getByText('Select a message to read it').waitFor();
  await a.context.close();
  const failing = oneConversation([{}], { fail: { thread: ['Not found in the store'] } });
  const b = await openPage(browser, server.origin, failing);
  await b.page.getByText("Couldn't open this conversation").waitFor();
  await b.page.getByText('Not found in the store').waitFor();
  await b.page.getByRole('button', { name: 'Try again' }).click();
  await b.page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  await b.context.close();
});

test('an error of a conversation that has left the list leaves with it', async () => {
  const world = oneConversation([{}]);
  delete world.details.t1;
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByText("Couldn't open this conversation").waitFor();
  // Archived from the toolbar's key: the list is empty and nothing is selected.
  await page.keyboard.press('e');
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Archived' }).waitFor();
  assert.equal(await page.locator('[role=option]').count(), 0);
  assert.equal(await page.getByText('Select a message to read it').count(), 1);
  assert.equal(await page.getByText("Couldn't open this conversation").count(), 0);
  await context.close();
});

const frameOf = (page) => page.frameLocator('iframe[title^="Message from"]');

// The frame's height and the height of what its body holds (the frame has an origin of its own:
// its document is read from inside).
const frameHeights = async (page) => ({
  frame: await page.locator('iframe[title^="Message from"]').evaluate((f) => f.getBoundingClientRect().height),
  body: await frameOf(page).locator('body').evaluate((b) => b.getBoundingClientRect().height),
});

// Samples the frame's height until two readings 300 ms apart agree; fails if it never settles.
async function settledHeights(page) {
  let last = await frameHeights(page);
  for (let i = 0; i < 8; i++) {
    await page.waitForTimeout(300);
    const now = await frameHeights(page);
    if (now.frame === last.frame) return now;
    last = now;
  }
  assert.fail(`the frame keeps changing height (${last.frame} px)`);
}

test('the message frame settles at the height of its content', async (t) => {
  const paragraphs = Array.from({ length: 12 }, (_, i) => `<p>Paragraph ${i + 1}</p>`).join('');
  for (const [name, html, fitsBody] of [
    ['one short line', '<p>Hi</p>', true],
    ['a dozen paragraphs', paragraphs, true],
    ['a fixed tall block', '<div style="height:700px">tall</div>', true],
    // Heights relative to the frame itself have no natural size; they must not feed on the frame.
    ['a block as tall as the frame', '<div style="height:100vh">x</div>', false],
    ['a style sheet with a viewport minimum', '<style>div.w{min-height:100vh}</style><div class="w">x</div>', false],
  ]) {
    await t.test(name, async () => {
      const { page, context } = await openPage(browser, server.origin, oneConversation([{ body_html: html }]));
      await page.locator('iframe[title^="Message from"]').waitFor();
      await frameOf(page).locator('body').getByText(/\S/).first().waitFor();
      const { frame, body } = await settledHeights(page);
      if (fitsBody) assert.ok(Math.abs(frame - body) <= 1, `frame ${frame} px for a body of ${body} px`);
      else assert.ok(frame < 120, `frame ${frame} px for one line of text`);
      await context.close();
    });
  }
});

test('the message frame follows its content down when the pane gets wider', async () => {
  const html = '<p>' + 'word '.repeat(600) + '</p>';
  const { page, context } = await openPage(browser, server.origin, oneConversation([{ body_html: html }]), { viewport: { width: 1000, height: 900 } });
  await frameOf(page).getByText(/word/).waitFor();
  const narrow = await settledHeights(page);
  assert.ok(Math.abs(narrow.frame - narrow.body) <= 1, `narrow: frame ${narrow.frame} px for a body of ${narrow.body} px`);
  await page.setViewportSize({ width: 1900, height: 900 });
  const wide = await settledHeights(page);
  assert.ok(wide.body < narrow.body - 50, `the text rewraps shorter (${narrow.body} -> ${wide.body} px)`);
  assert.ok(Math.abs(wide.frame - wide.body) <= 1, `wide: frame ${wide.frame} px for a body of ${wide.body} px`);
  await context.close();
});

test('an HTML letter with its own dark text is drawn on a light surface in the dark theme; plain text follows the theme', async () => {
  const world = oneConversation([
    { body_text: 'Plain words.' },
    { body_html: '<p style="color:#222">Dark words of the sender.</p><p>Words in the default colour.</p>' },
  ]);
  world.details.t1.messages[0].is_read = false;
  const { page, context } = await openPage(browser, server.origin, world, { colorScheme: 'dark' });
  const body = page.frameLocator('iframe[title^="Message from"]');
  await body.getByText('Dark words of the sender.').waitFor();
  // The colour behind a piece of text, from the text outwards to the frame's canvas.
  const colours = await body.locator('body').evaluate((b) => {
    const behind = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c;
      }
      return 'transparent';
    };
    const [own, plain] = b.querySelectorAll('p');
    return { surface: behind(own), own: getComputedStyle(own).color, plain: getComputedStyle(plain).color };
  });
  const luminance = (rgb) => {
    const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
  assert.notEqual(colours.surface, 'transparent', 'the letter has a surface of its own');
  assert.ok(contrast(colours.own, colours.surface) >= 7, `the sender's #222 on ${colours.surface}`);
  assert.ok(contrast(colours.plain, colours.surface) >= 7, `the default text ${colours.plain} on ${colours.surface}`);
  // The plain-text message keeps the dark theme's colours.
  const plainText = page.getByText('Plain words.');
  const [text, card] = await Promise.all([
    plainText.evaluate((e) => getComputedStyle(e).color),
    plainText.evaluate((e) => getComputedStyle(e.closest('article')).backgroundColor),
  ]);
  assert.ok(luminance(card) < 0.05, `a dark card: ${card}`);
  assert.ok(contrast(text, card) >= 7);
  await context.close();
});

test('remote pictures stay out until "Show pictures", then load', async () => {
  web.hits.length = 0;
  const html =
    `<p>Hello</p><img class="blocked-remote-image" data-blocked-src="${web.origin}/img/pixel.gif" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" alt="pic">`;
  const { page, context } = await openPage(browser, server.origin, oneConversation([{ body_html: html }]));
  const notice = page.getByText("Pictures from the web are hidden so the sender can't tell you opened this.");
  await notice.waitFor();
  await frameOf(page).getByText('Hello').waitFor();
  await page.waitForTimeout(500);
  assert.deepEqual(web.hits, []);
  assert.equal(await frameOf(page).locator('img').isVisible(), false);
  await page.getByRole('button', { name: 'Show pictures' }).click();
  await frameOf(page).locator(`img[src="${web.origin}/img/pixel.gif"]`).waitFor();
  await (await page.locator('iframe[title^="Message from"]').elementHandle()).contentFrame().then((f) =>
    f.waitForFunction(() => {
      const img = document.querySelector('img');
      return img && img.complete && img.naturalWidth > 0;
    }));
  assert.deepEqual(web.hits, ['/img/pixel.gif']);
  assert.equal(await notice.count(), 0);
  await context.close();
});

test('a message with remote backgrounds, fonts, style sheets and srcset makes no request before "Show pictures"', async () => {
  web.hits.length = 0;
  const o = web.origin;
  const html = [
    `<style>@import url("${o}/import.css"); @font-face { font-family: Remote; src: url("${o}/font.woff2"); }`,
    ` body { font-family: Remote; background-image: url("${o}/bg-body.png"); } .x { background: url("${o}/bg-class.png"); }</style>`,
    `<link rel="stylesheet" href="${o}/linked.css"><link rel="preload" as="image" href="${o}/preload.png">`,
    `<div class="x" style="background-image: url('${o}/bg-inline.png'); width: 50px; height: 50px">x</div>`,
    `<table background="${o}/table-bg.png"><tr><td background="${o}/td-bg.png">cell</td></tr></table>`,
    `<img srcset="${o}/srcset-1x.png 1x, ${o}/srcset-2x.png 2x" alt="s">`,
    `<picture><source srcset="${o}/source.png"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="p"></picture>`,
    `<video poster="${o}/poster.png"></video><audio src="${o}/audio.mp3"></audio>`,
    `<object data="${o}/object.bin"></object><embed src="${o}/embed.bin">`,
    `<iframe src="${o}/inner.html"></iframe><svg><image href="${o}/svg-image.png" width="10" height="10"/></svg>`,
    `<img class="blocked-remote-image" data-blocked-src="${o}/img/blocked.gif" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="b">`,
    `<p>The end</p>`,
  ].join('\n');
  const { page, context } = await openPage(browser, server.origin, oneConversation([{ body_html: html }]));
  await frameOf(page).getByText('The end').waitFor();
  await page.waitForTimeout(1500);
  assert.deepEqual(web.hits, [], 'requests before Show pictures');
  await page.getByRole('button', { name: 'Show pictures' }).click();
  await frameOf(page).locator(`img[src="${o}/img/blocked.gif"]`).waitFor();
  await page.waitForTimeout(1500);
  // Now pictures may load; fonts, style sheets, frames, media and plug-ins still may not.
  const notImages = web.hits.filter((h) => /\.(css|woff2|mp3|bin|html)$/.test(h));
  assert.deepEqual(notImages, []);
  assert.ok(web.hits.includes('/img/blocked.gif'), `hits after: ${web.hits}`);
  await context.close();
});

test('links open through the native opener; other links do nothing; a refusal is shown', async () => {
  const html = [
    '<p><a href="HTTPS://EXAMPLE.ORG/Path">web</a></p>',
    '<p><a href="mailto:ada@example.org?subject=Hi">mail</a></p>',
    '<p><a href="#">hash</a> <a href="/relative">relative</a> <a href="javascript:void(0)">script</a></p>',
    '<p><a href="http:no-slashes"><span>refused</span></a></p>',
    // An image map: its areas are links too, with the same checks.
    '<map name="banner"><area shape="rect" coords="0,0,100,40" href="https://example.org/map">',
    '<area shape="rect" coords="100,0,200,40" href="javascript:void(0)"></map>',
    '<p><img usemap="#banner" width="200" height="40" alt="banner"',
    ' src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="></p>',
  ].join('');
  const world = oneConversation([{ body_html: html }], { fail: { open_link: ['Only web and mailto links can be opened'] } });
  // The first open_link call is the refused one, so click that link first.
  const { page, context } = await openPage(browser, server.origin, world);
  const frame = frameOf(page);
  await frame.getByText('refused').click();
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Only web and mailto links can be opened' }).waitFor();
  for (const name of ['web', 'mail', 'hash', 'relative', 'script']) await frame.getByText(name, { exact: true }).click();
  const banner = frame.getByRole('img', { name: 'banner' });
  for (const x of [150, 50]) await banner.click({ position: { x, y: 20 }, force: true });
  await page.waitForTimeout(200);
  const opened = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'open_link').map((c) => c.args.url));
  assert.deepEqual(opened, ['http:no-slashes', 'HTTPS://EXAMPLE.ORG/Path', 'mailto:ada@example.org?subject=Hi', 'https://example.org/map']);
  assert.equal(page.url(), server.origin + '/', 'the page never navigates');
  assert.equal(context.pages().length, 1, 'no window opens');
  await context.close();
});

test('attachment chips open and save through the native side and report the outcome', async () => {
  const attachments = [
    { id: 'a-doc', message_id: 'm1', filename: 'report.pdf', content_type: 'application/pdf', size_bytes: 1536, content_id: null },
    { id: 'a-exe', message_id: 'm1', filename: 'setup.exe', content_type: 'application/octet-stream', size_bytes: 3 * 1048576, content_id: null },
  ];
  const world = oneConversation([{ attachments, has_attachments: true }], {
    openPaths: { 'a-exe': '/home/me/Downloads/setup.exe' },
    hold: ['open_attachment'],
  });
  const { page, context } = await openPage(browser, server.origin, world);
  const doc = page.getByRole('group', { name: 'report.pdf' });
  await doc.waitFor();
  assert.match(await doc.innerText(), /report\.pdf\s+2 KB/);
  assert.match(await page.getByRole('group', { name: 'setup.exe' }).innerText(), /3\.0 MB/);
  // While it runs both buttons are off and the size reads "Downloading…".
  await doc.getByRole('button', { name: /report\.pdf/ }).first().click();
  await doc.getByText('Downloading…').waitFor();
  assert.equal(await doc.getByRole('button', { name: 'Save report.pdf to Downloads' }).isDisabled(), true);
  await page.evaluate(() => window.__release('open_attachment'));
  await doc.getByText('2 KB').waitFor();
  assert.equal(await page.locator('[data-sonner-toast]').count(), 0, 'a harmless file opens without a toast');
  await page.getByRole('group', { name: 'setup.exe' }).getByRole('button').first().click();
  const warning = page.locator('[data-sonner-toast]').filter({ hasText: 'This file type can run code; saved to Downloads instead' });
  await warning.waitFor();
  assert.match(await warning.innerText(), /\/home\/me\/Downloads\/setup\.exe/);
  await warning.getByRole('button', { name: 'Show in folder' }).click();
  await doc.getByRole('button', { name: 'Save report.pdf to Downloads' }).click();
  const saved = page.locator('[data-sonner-toast]').filter({ hasText: /^Saved to Downloads/ });
  await saved.waitFor();
  assert.match(await saved.innerText(), /\/home\/me\/Downloads\/a-doc/);
  const calls = await page.evaluate(() => window.__calls.filter((c) => /attachment|show_in_folder/.test(c.cmd)));
  assert.deepEqual(calls, [
    { cmd: 'open_attachment', args: { id: 'a-doc' } },
    { cmd: 'open_attachment', args: { id: 'a-exe' } },
    { cmd: 'show_in_folder', args: { path: '/home/me/Downloads/setup.exe' } },
    { cmd: 'save_attachment', args: { id: 'a-doc' } },
  ]);
  await context.close();
});
