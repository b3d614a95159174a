// The message frame as the last wall, in Chromium: with the sanitiser out of the way (the stand-in
// native side hands the page the body as written) and both content policies switched off by the
// test (the page served without its script policy, the frame's own policy cut out of its document
// before it loads), every script of a hostile letter runs, and none of them reaches a command.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launch, openPage, PAGE_POLICY, servePage } from './harness.mjs';
import { account, detail, folder, message, thread } from './world.mjs';

// The page's policy with inline scripts, eval and data: scripts let through.
const OPEN_POLICY = PAGE_POLICY.replace(/script-src [^;]*/, "script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:");

// Test only: cuts the frame's own policy out of the message documents, records which payloads ran.
const POLICY_OFF = readFileSync(new URL('./frame-policy-off.js', import.meta.url), 'utf8');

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

function world() {
  const t = thread(1, 'f_inbox', 'acc_1', { message_count: 1, unread_count: 0 });
  return {
    accounts: [account(1)],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')],
    threads: [t],
    details: { t1: detail(t, [message('m1', 't1', { is_read: true, body_html: hostileLetter() })]) },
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
