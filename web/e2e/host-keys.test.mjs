// Keys typed right after the key that opens a window, against the real native side (the
// loopback test host over a seeded mail.db). The window's script is held back until the keys are
// in, as on a slow start: none of those keys may run a shortcut, and all of them reach the
// window's first field, in order.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch } from './harness.mjs';
import { hostPrograms, hostRequired, startHost } from './host.mjs';

const skip = !hostPrograms() && !hostRequired ? 'the test host is not built' : false;

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

/**
 * Opens the page with the script of one window part (`part`, e.g. "ComposeWindow") held back:
 * its request waits until `release()` is called.
 */
async function session(part, fn) {
  const host = await startHost({ accounts: 1, threads: 6 });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  let release;
  const released = new Promise((resolve) => (release = resolve));
  try {
    const page = await context.newPage();
    await page.route(new RegExp(`/assets/${part}-[^/]*\\.js$`), async (route) => {
      await released;
      await route.continue();
    });
    await page.goto(host.url);
    await page.locator('[role=option][aria-selected=true]').waitFor();
    await fn(page, host, release);
  } finally {
    release();
    await context.close();
    await host.close();
  }
}

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);
const rowIds = (page) => page.locator('[role=option][data-id]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const storedIds = async (page, folderId) => (await invoke(page, 'threads', { folderId })).map((t) => t.id);

describe('keys typed while a window opens', { skip }, () => {
  test('after c they are the new message\'s recipient, and archive, reply or flag nothing', () =>
    session('ComposeWindow', async (page, host, release) => {
      const before = await rowIds(page);
      await page.keyboard.press('c');
      // "e" archives, "a" replies to all, "r" replies, "s" flags, "#" deletes.
      await page.keyboard.type('bob@example.org#s');
      release();
      const compose = page.getByTestId('compose-window');
      await compose.waitFor();
      // The window puts the focus in one of its fields once it is drawn.
      await page.waitForFunction(() => document.activeElement?.closest('[data-testid="compose-window"]'));
      assert.equal(await compose.getByRole('textbox', { name: 'To', exact: true }).inputValue(), 'bob@example.org#s');
      assert.equal(await compose.getAttribute('aria-label'), 'New message');
      assert.deepEqual(await rowIds(page), before);
      assert.deepEqual(await storedIds(page, 'acc_1_archive'), []);
      assert.deepEqual(await storedIds(page, 'acc_1_trash'), []);
      assert.equal((await invoke(page, 'threads', { folderId: 'acc_1_inbox' })).filter((t) => t.is_flagged).length, 1);
      // The window has the keyboard now: what follows is typed there as usual.
      await page.keyboard.type('x');
      assert.equal(await compose.getByRole('textbox', { name: 'To', exact: true }).inputValue(), 'bob@example.org#sx');
    }));

  test('after Ctrl+K they are the palette\'s text and run nothing', () =>
    session('CommandPalette', async (page, host, release) => {
      const before = await rowIds(page);
      await page.keyboard.press('Control+k');
      await page.keyboard.type('trash');
      release();
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      await palette.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox');
      assert.equal(await palette.getByRole('combobox').inputValue(), 'trash');
      assert.deepEqual(await rowIds(page), before);
      assert.deepEqual(await storedIds(page, 'acc_1_trash'), []);
    }));

  test('a held Enter reaches the palette after the text typed before it', () =>
    session('CommandPalette', async (page, host, release) => {
      await page.keyboard.press('Control+k');
      await page.keyboard.type('archive');
      await page.keyboard.press('Enter');
      release();
      // The closest entry for "archive" is the Archive folder: choosing it shows that folder.
      await page.getByRole('heading', { name: 'Archive' }).waitFor();
      assert.equal(await page.getByRole('dialog', { name: 'Command palette' }).count(), 0);
      assert.deepEqual(await storedIds(page, 'acc_1_archive'), []);
    }));
});
