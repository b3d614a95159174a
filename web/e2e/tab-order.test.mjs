// Tab and Shift+Tab in Chromium: the focus always lands on something the user sees with its
// ring (a field shows its caret), never on the page itself, where the next letters typed would
// act on the list. The compose window and each dialog keep Tab inside themselves; past the
// page's last control (a letter's last field included) Tab goes on to the first column.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, servePage } from './harness.mjs';
import { detail, folder, inboxWorld, message, thread } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const COMPOSE = '[data-testid="compose-window"]';
const MODAL = '[role=dialog][data-state=open], [role=alertdialog][data-state=open]';
const actionCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action'));

// Where the focus is, as the user sees it: `seen` when it is on a control drawn with its ring or
// in a field, `within` when it is inside `scope` (a selector; null: anywhere).
const focusOf = (page, scope = null) =>
  page.evaluate((scope) => {
    const a = document.activeElement;
    if (!a || a === document.body || a === document.documentElement) return { nothing: true, seen: false, within: false };
    const field = /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) || a.isContentEditable;
    const box = a.getBoundingClientRect();
    const drawn = box.width > 1 && box.height > 1 && getComputedStyle(a).visibility !== 'hidden';
    return {
      nothing: false,
      seen: drawn && (field || getComputedStyle(a).outlineStyle !== 'none'),
      within: scope === null || a.closest(scope) !== null,
      name: a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 40),
    };
  }, scope);

// The controls Tab stops on inside `scope`.
const stopsIn = (page, scope) =>
  page.evaluate(
    (scope) =>
      [...document.querySelector(scope).querySelectorAll('a[href], button, input, select, textarea, [tabindex], [contenteditable]')].filter(
        (el) => el.tabIndex >= 0 && !el.disabled && el.checkVisibility({ visibilityProperty: true }),
      ).length,
    scope,
  );

// Presses `key` once for every control of `scope` and once more, so that the focus goes all the
// way round: after each press it is in `scope`, on something the user sees.
async function goRound(page, scope, key) {
  const stops = await stopsIn(page, scope);
  assert.ok(stops > 0, `no control in ${scope}`);
  const names = [];
  for (let i = 0; i <= stops; i++) {
    await page.keyboard.press(key);
    const at = await focusOf(page, scope);
    assert.ok(!at.nothing, `${key} #${i + 1} left the focus on nothing (after ${names.join(', ')})`);
    assert.ok(at.within, `${key} #${i + 1} took the focus out of ${scope}, to ${at.name}`);
    assert.ok(at.seen, `${key} #${i + 1} put the focus on ${at.name}, which shows no ring`);
    names.push(at.name);
  }
  // All the way round: the last press came back to where the first one went.
  assert.equal(names.at(-1), names[0], `${key} did not go round: ${names.join(', ')}`);
  return names;
}

test('Tab and Shift+Tab go round the compose window, and a key typed with the focus on nothing there runs no shortcut', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(3));
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  await page.keyboard.press('c');
  const compose = page.locator(COMPOSE);
  await compose.waitFor();
  await compose.getByRole('textbox', { name: 'To', exact: true }).fill('bob@example.org');

  await compose.getByRole('button', { name: 'Discard draft' }).focus();
  await page.keyboard.press('Tab');
  assert.equal((await focusOf(page, COMPOSE)).name, 'Minimize', 'Tab past Discard draft goes round to the first control');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focusOf(page, COMPOSE)).name, 'Discard draft');
  const forward = await goRound(page, COMPOSE, 'Tab');
  const backward = await goRound(page, COMPOSE, 'Shift+Tab');
  assert.deepEqual(new Set(backward), new Set(forward), 'both ways pass the same controls');
  for (const name of ['Send from', 'To', 'Subject', 'Message', 'Send', 'Attach files']) assert.ok(forward.includes(name), `Tab passed over ${name}`);

  // A control of the window goes away with the focus on it (Escape minimises, then the body of
  // the window comes back under a click): the focus is on nothing, and the user types on.
  await page.evaluate(() => document.activeElement.blur());
  assert.equal((await focusOf(page)).nothing, true);
  const title = await compose.getAttribute('aria-label');
  for (const key of ['e', '#', 's', 'u', 'r', 'a', 'f', 'j', 'Delete']) await page.keyboard.press(key);
  await page.keyboard.press('Tab');
  assert.equal((await focusOf(page)).seen, true, 'Tab from nothing goes to something the user sees');
  assert.deepEqual(await actionCalls(page), []);
  assert.equal(await compose.getAttribute('aria-label'), title, 'no reply took the place of the message');
  assert.equal(await page.getByRole('heading', { name: 'Subject 1' }).count(), 1, 'the list did not move on');

  // With the window closed the page itself answers the list's keys again.
  await compose.getByRole('button', { name: 'Discard draft' }).click();
  await compose.waitFor({ state: 'detached' });
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('e');
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'thread_action'));
  await context.close();
});

test("Tab from a letter's last field goes on to the first column; Shift+Tab before the page's first control goes round to its last", async () => {
  const world = inboxWorld(2);
  world.details.t1.messages[0].body_html = '<p>Hello</p><p><a href="https://example.org/">a link</a></p><p><input aria-label="Letter field"></p>';
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  const letter = page.frameLocator('iframe[title^="Message from"]');
  await letter.getByRole('textbox', { name: 'Letter field' }).click();
  await page.keyboard.press('Tab');
  const first = await focusOf(page, 'nav[aria-label="Mailboxes"]');
  assert.ok(!first.nothing, "Tab from the letter's last field left the focus on nothing");
  assert.ok(first.within && first.seen, `Tab from the letter's last field went to ${first.name}`);

  // The first control of the page, and Shift+Tab from it.
  await page.keyboard.press('Shift+Tab');
  const last = await focusOf(page, '[data-shortcut-area]');
  assert.ok(!last.nothing && last.within && last.seen, `Shift+Tab from the first control went to ${last.name ?? 'nothing'}`);
  await page.keyboard.press('Tab');
  assert.equal((await focusOf(page)).name, first.name, 'Tab from the last control goes round to the first');
  assert.deepEqual(await actionCalls(page), []);
  await context.close();
});

test('Tab and Shift+Tab go round each dialog, on controls the user sees', async () => {
  const world = inboxWorld(2);
  world.folders.push(folder('acc_1', 'f_trash', 'Trash', 'trash'));
  world.threads.push(thread(9, 'f_trash'));
  world.details.t9 = detail(world.threads[2], [message('m9', 't9', { subject: 'Subject 9' })]);
  world.answers = { sign_in_ready: { google: true, microsoft: true } };
  const dialogs = {
    shortcuts: async (page) => page.keyboard.press('?'),
    palette: async (page) => page.keyboard.press('Control+k'),
    'add account': async (page) => page.getByRole('button', { name: 'Add account' }).click(),
    'account form': async (page) => {
      await page.getByRole('button', { name: 'Add account' }).click();
      await page.getByRole('button', { name: /Other mail account/ }).click();
      await page.locator(`${MODAL} form`).waitFor();
    },
    'send question': async (page) => {
      await page.keyboard.press('c');
      await page.locator(COMPOSE).getByRole('textbox', { name: 'To', exact: true }).fill('bob@example.org');
      await page.keyboard.press('Control+Enter');
    },
    'delete question': async (page) => {
      await page.getByRole('button', { name: /^Trash/ }).click();
      await page.getByRole('heading', { name: 'Subject 9' }).waitFor();
      await page.keyboard.press('#');
    },
  };
  for (const [name, open] of Object.entries(dialogs)) {
    const { page, context } = await openPage(browser, server.origin, world);
    await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
    await open(page);
    await page.locator(MODAL).waitFor();
    await page.waitForFunction((modal) => document.querySelector(modal)?.contains(document.activeElement), MODAL);
    for (const key of ['Tab', 'Shift+Tab']) {
      await goRound(page, MODAL, key).catch((failure) => assert.fail(`${name}: ${failure.message}`));
    }
    assert.deepEqual(await actionCalls(page), [], name);
    await context.close();
  }
});
