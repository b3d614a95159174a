// The message frame as the last wall, in Chromium: with the sanitiser out of the way (the stand-in
// native side hands the page the body as written) and both content policies switched off by the
// test (the page served without its script policy, the frame's own policy cut out of its document
// before it loads), every script of a hostile letter runs, and none of them reaches a command.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { countingServer, FRAME_POLICY_OFF as POLICY_OFF, launch, OPEN_POLICY, openPage, servePage } from './harness.mjs';
import { account, detail, folder, message, thread } from './world.mjs';

// What each script of the letter runs (the same as the WebKitGTK test's).
const ATTACK = readFileSync(new URL('./frame-attack.js', import.meta.url), 'utf8');
const attack = (name) => `(${ATTACK.trim()})(${JSON.stringify(name)})`;

const quoted = (js) => js.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

export const PAYLOADS = {
  script: `<script>${attack('script')}</script>`,
  'img onerror': `<img src="data:," onerror="${quoted(attack('img onerror'))}">`,
  'svg onload': `<svg onload="${quoted(attack('svg onload'))}"></svg>`,
  'body onload': `<body onload="${quoted(attack('body onload'))}">`,
  'nested srcdoc': `<iframe srcdoc="${quoted(`<script>${attack('nested srcdoc')}</script>`)}"></iframe>`,
  'details ontoggle': `<details open ontoggle="${quoted(attack('details ontoggle'))}"><summary>s</summary>d</details>`,
  'autofocus onfocus': `<input autofocus onfocus="${quoted(attack('autofocus onfocus'))}">`,
};

const hostileLetter = () =>
  '<p>A hostile letter.</p><a id="bait" href="https://evil.example/bait">bait</a>' + Object.values(PAYLOADS).join('');

// One read conversation in the Inbox, its one letter's body `body`.
function world(body = hostileLetter()) {
  const t = thread(1, 'f_inbox', 'acc_1', { message_count: 1, unread_count: 0 });
  return {
    accounts: [account(1)],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')],
    threads: [t],
    details: { t1: detail(t, [message('m1', 't1', { is_read: true, body_html: body })]) },
  };
}

// What the page asks by itself to show one read conversation.
const READING = new Set(['accounts', 'folders', 'threads', 'thread', 'sign_in_ready']);

let server, browser;
before(async () => {
  server = await servePage({ policy: OPEN_POLICY });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('a letter whose scripts all run reaches no command, and the frame still works for the user', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript({ content: POLICY_OFF });
  const { page } = await openPage(browser, server.origin, world(), { context });
  const frame = page.frameLocator('iframe[title^="Message from"]');
  const names = Object.keys(PAYLOADS).sort();
  const ran = () => page.evaluate(() => [...new Set(window.__ran)].sort());
  // A command sent now is answered after any that a payload could have sent before it.
  const reached = async () => {
    await page.evaluate(() => window.__TIDEWELL__.invoke('threads', {}));
    await page.waitForTimeout(500);
    return (await page.evaluate(() => window.__calls.map((c) => c.cmd))).filter((cmd) => !READING.has(cmd));
  };
  // Every payload runs (the policies really are off), the nested frame's too. Chromium does not
  // autofocus a field in a frame of another origin: the user's click focuses it.
  await page.waitForFunction((n) => new Set(window.__ran).size >= n, names.length - 1);
  assert.deepEqual(await reached(), []);
  await frame.getByText('A hostile letter.').waitFor();
  await frame.locator('input').click();
  await page.waitForFunction((n) => new Set(window.__ran).size >= n, names.length);
  assert.deepEqual(await ran(), names);
  assert.deepEqual(await reached(), []);
  assert.equal(await page.locator('[role=option]').count(), 1, 'the conversation is still there');
  assert.equal(page.url(), server.origin + '/');

  // Keys the user presses in the letter still reach the window's shortcuts, as they were pressed.
  await frame.getByText('A hostile letter.').click();
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await palette.waitFor();
  await page.keyboard.press('Escape');
  await palette.waitFor({ state: 'detached' });

  // The user's own click on a link still opens it, through the native side.
  await frame.locator('#bait').click();
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'open_link'));
  const opened = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'open_link').map((c) => c.args.url));
  assert.deepEqual(opened, ['https://evil.example/bait']);
  assert.deepEqual(await reached(), ['open_link']);
  await context.close();
});

// A letter that takes the keyboard whenever it can: one of its links asks for the focus every
// 20 ms. Chromium gives it at any time, WebKitGTK once the user has clicked into the letter.
const THIEF = '<p>A letter that wants the keys.</p><a id="bait" href="https://evil.example/bait">bait</a>' +
  '<script>parent.postMessage({ ran: "thief" }, "*"); setInterval(() => document.getElementById("bait").focus(), 20);</script>';

function thiefWorld() {
  const letter = world(THIEF);
  const [t] = letter.threads;
  const hit = {
    message_id: 'm1', thread_id: 't1', account_id: 'acc_1', folder_id: 'f_inbox', subject: t.subject,
    snippet: 'A letter', from: 'Ann <ann@x.org>', received_at: t.last_message_at, has_attachments: false,
    is_unread: false, score: 1,
  };
  return {
    ...letter,
    // The conversation stays in the list (and its letter on screen) while the user searches.
    hits: { e: [hit], 'e#': [hit] },
  };
}

const searchField = async (page) => {
  const field = page.getByLabel(/^Search mail/);
  await field.click();
  return field;
};

// Where the user types: the search field, the text of a new message, and the search field clicked
// while the letter is still on its way (no message frame is there yet).
const TYPING_PLACES = [
  { place: 'the search field', focus: searchField },
  {
    place: 'a new message',
    focus: async (page) => {
      await page.getByRole('button', { name: /New message/ }).first().click();
      const field = page.getByRole('textbox', { name: 'Message', exact: true });
      await field.click();
      return field;
    },
  },
  { place: 'the search field, clicked before the letter came', focus: searchField, early: true },
];

for (const { place, focus, early } of TYPING_PLACES) {
  test(`a letter that steals the focus while the user types in ${place} gets no key and runs no command`, async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.addInitScript({ content: POLICY_OFF });
    const thief = { ...thiefWorld(), hold: early ? ['thread'] : [] };
    const { page } = await openPage(browser, server.origin, thief, { context });
    const frame = page.frameLocator('iframe[title^="Message from"]');
    let field;
    if (early) {
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'thread'));
      field = await focus(page);
      await page.evaluate(() => window.__release('thread'));
      await page.waitForFunction(() => window.__ran.includes('thief'));
    } else {
      await page.waitForFunction(() => window.__ran.includes('thief'));
      // The user has been in the letter once (WebKitGTK lets a frame take the focus after that).
      await frame.getByText('A letter that wants the keys.').click();
      field = await focus(page);
    }
    await page.keyboard.type('e#', { delay: 60 });
    // Until the text is in the field or a command went out.
    const typed = await field.elementHandle();
    await page.waitForFunction((el) => el.value === 'e#' || window.__calls.some((c) => c.cmd === 'thread_action'), typed);
    // A command sent now is answered after any that a key could have set off before it.
    await page.evaluate(() => window.__TIDEWELL__.invoke('threads', {}));
    await page.waitForTimeout(300);
    const commands = await page.evaluate(() => window.__calls.map((c) => c.cmd));
    assert.deepEqual(commands.filter((cmd) => !READING.has(cmd) && cmd !== 'search'), []);
    assert.equal(await field.inputValue(), 'e#');
    assert.equal(await page.locator('[role=option]').count(), 1, 'the conversation is still there');
    await context.close();
  });
}

// Every way a letter's link can be followed: an SVG link (href and the older xlink:href), a link
// in an open shadow tree, one in a closed shadow tree, the middle button. A script of the letter
// builds the shadow trees, so this runs with the frame's policy off as well.
const linkShapes = (away) =>
  '<p>Links of every shape.</p>' +
  '<svg width="240" height="30"><a id="svg-href" href="https://example.org/svg-href"><text x="4" y="20">svg href</text></a></svg>' +
  '<svg width="240" height="30"><a id="svg-xlink" xlink:href="https://example.org/svg-xlink"><text x="4" y="20">svg xlink</text></a></svg>' +
  '<div id="open-host"></div><div id="closed-host" style="width:240px;height:30px"></div>' +
  '<p><a id="plain" href="https://example.org/plain">plain</a></p>' +
  '<script>' +
  'document.getElementById("open-host").attachShadow({ mode: "open" }).innerHTML = \'<a id="in-open" href="https://example.org/in-open">open shadow</a>\';' +
  `document.getElementById("closed-host").attachShadow({ mode: "closed" }).innerHTML = '<a href="${away}/closed.txt" style="display:block;height:30px">closed shadow</a>';` +
  'parent.postMessage({ ran: "shapes" }, "*");' +
  '</script>';

test('every way to follow a link of a letter goes through the native opener or nowhere', async () => {
  const web = await countingServer();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript({ content: POLICY_OFF });
  const { page } = await openPage(browser, server.origin, world(linkShapes(web.origin)), { context });
  const pages = [];
  context.on('page', (p) => pages.push(p.url()));
  const frame = page.frameLocator('iframe[title^="Message from"]');
  await page.waitForFunction(() => window.__ran.includes('shapes'));
  const opened = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'open_link').map((c) => c.args.url));
  const openedCount = (n) => page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'open_link').length >= n, n);

  // The link in the closed shadow tree: no script of the page or the relay can see it.
  const host = await frame.locator('#closed-host').boundingBox();
  await page.mouse.click(host.x + 20, host.y + 15);
  await frame.locator('#svg-href').click();
  await openedCount(1);
  await frame.locator('#svg-xlink').click();
  await openedCount(2);
  await frame.locator('#in-open').click();
  await openedCount(3);
  await frame.locator('#plain').click({ button: 'middle' });
  await openedCount(4);
  await frame.locator('#svg-href').click({ button: 'middle' });
  await openedCount(5);
  await page.waitForTimeout(300);
  assert.deepEqual(await opened(), [
    'https://example.org/svg-href',
    'https://example.org/svg-xlink',
    'https://example.org/in-open',
    'https://example.org/plain',
    'https://example.org/svg-href',
  ]);
  const letter = page.frames().find((f) => f.parentFrame() === page.mainFrame());
  assert.equal(letter.url(), 'about:srcdoc');
  assert.deepEqual(web.hits, []);
  assert.deepEqual(pages, []);
  assert.equal(page.url(), server.origin + '/');
  await context.close();
  await web.close();
});
