// The page against the real native side: the loopback test host serves the built page with
// the window's policy and answers every command with the program's own dispatcher over a
// seeded mail.db.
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

async function session(seed, fn, { colorScheme = 'light' } = {}) {
  const host = await startHost(seed);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, colorScheme });
  try {
    const page = await context.newPage();
    const refusals = [];
    page.on('console', (m) => /Content Security Policy|Refused to/i.test(m.text()) && refusals.push(m.text()));
    await page.goto(host.url);
    await fn(page, host);
    assert.deepEqual(refusals, [], 'the page runs under its policy without a refusal');
  } finally {
    await context.close();
    await host.close();
  }
}

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);

describe('through the test host', { skip }, () => {
  test('an empty mailbox opens on the first-run screen', () =>
    session(null, async (page) => {
      await page.getByRole('heading', { name: 'Add your first mail account' }).waitFor();
      assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    }));

  // A start whose accounts cannot be read is no first run: the window says what failed and
  // offers to try again, rather than asking for a first account the user already has.
  test('a start that cannot read the accounts says so and tries again', () =>
    session({ accounts: 1, threads: 3 }, async (page, host) => {
      await page.locator('[role=option][aria-selected=true]').waitFor();
      await host.control('/__test/fail_next', { command: 'accounts', error: 'The mail database is locked' });
      await page.reload();
      const failed = page.getByRole('alert').filter({ hasText: "Couldn't read your accounts" });
      await failed.waitFor();
      assert.match(await failed.innerText(), /The mail database is locked/);
      assert.equal(await page.getByRole('heading', { name: 'Add your first mail account' }).count(), 0);
      await failed.getByRole('button', { name: 'Try again' }).click();
      await page.locator('[role=option][aria-selected=true]').waitFor();
      assert.equal(await page.getByRole('navigation', { name: 'Mailboxes' }).getByText('me@tidewell.example', { exact: false }).count() > 0, true);
    }));

  test('the theme chosen in the rail survives a reload', () =>
    session({ accounts: 1, threads: 3 }, async (page) => {
      await page.getByRole('button', { name: 'Theme: system. Switch to light' }).click();
      await page.getByRole('button', { name: 'Theme: light. Switch to dark' }).click();
      await page.reload();
      await page.getByRole('button', { name: 'Theme: dark. Switch to system' }).waitFor();
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 21, 28)');
    }));

  test('a late `thread` answer is dropped', () =>
    session({ accounts: 1, threads: 4 }, async (page, host) => {
      const threads = await invoke(page, 'threads');
      const [first, second] = threads;
      // The first conversation's answer is held back; the second one's is not.
      await host.control('/__test/delay', { command: 'thread', ms: 2500 });
      await page.reload();
      await page.locator(`[role=option][data-id="${first.id}"][aria-selected=true]`).waitFor();
      await page.waitForTimeout(300); // the 60 ms opening pause has passed: the slow call is out
      await host.control('/__test/delay', { command: 'thread', ms: 0 });
      await page.locator(`[role=option][data-id="${second.id}"]`).click();
      await page.getByRole('heading', { name: second.subject, exact: true }).waitFor();
      await page.waitForTimeout(2800);
      assert.equal(await page.locator('article h1').innerText(), second.subject);
      assert.equal(await page.locator('[role=option][aria-selected=true]').getAttribute('data-id'), second.id);
    }));

  test('rail: folders in kind order, counts from the store', () =>
    session({ accounts: 2, threads: 9 }, async (page) => {
      const folders = await invoke(page, 'folders');
      const rail = page.getByRole('navigation', { name: 'Mailboxes' });
      const inboxUnread = folders.filter((f) => f.folder_type === 'inbox').reduce((n, f) => n + f.unread_count, 0);
      assert.ok(inboxUnread > 0);
      await rail.getByRole('button', { name: `All inboxes ${inboxUnread}` }).waitFor();
      const first = rail.getByRole('region').first();
      const labels = await first.locator('button:not([aria-expanded]) span.truncate').allInnerTexts();
      const byKind = ['inbox', 'starred', 'sent', 'drafts', 'archive', 'spam', 'trash', 'custom'];
      const expected = folders
        .filter((f) => f.account_id === 'acc_1')
        .sort((a, b) => byKind.indexOf(a.folder_type) - byKind.indexOf(b.folder_type) || a.name.localeCompare(b.name))
        // The store's IMAP-style "INBOX" shows as "Inbox".
        .map((f) => (f.folder_type === 'inbox' && f.name === 'INBOX' ? 'Inbox' : f.name));
      assert.ok(folders.some((f) => f.name === 'INBOX'));
      assert.deepEqual(labels, expected);
    }));

  test('list: rows virtualised over the real answer, the search title, the empty folder', () =>
    session({ accounts: 1, threads: 300 }, async (page) => {
      await page.locator('[role=option]').first().waitFor();
      // The first answer holds the rows that fill the window; the rest follows once they are drawn.
      const threads = await invoke(page, 'threads');
      const listbox = page.getByRole('listbox', { name: 'Conversations' });
      const inner = () => listbox.evaluate((b) => b.firstElementChild.getBoundingClientRect().height);
      for (let i = 0; i < 100 && (await inner()) !== threads.length * 78; i++) await page.waitForTimeout(100);
      assert.equal(await inner(), threads.length * 78);
      assert.ok((await page.locator('[role=option]').count()) < 30);
      await page.getByRole('textbox', { name: /^Search mail/ }).fill('regards');
      await page.waitForFunction(() => document.querySelector('section[aria-label=Messages] h2').textContent === 'Search results');
      await page.locator('[role=option]').first().waitFor();
      await page.getByRole('textbox', { name: /^Search mail/ }).fill('zzzqqqnothing');
      await page.getByText('No matches').waitFor();
      await page.getByRole('textbox', { name: /^Search mail/ }).press('Escape');
      await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Trash/ }).click();
      await page.getByText('Nothing in Trash').waitFor();
    }));

  test('reading pane: the long conversation opens its last and unread cards only', () =>
    session({ accounts: 1, threads: 2, longThread: 12 }, async (page) => {
      const threads = await invoke(page, 'threads');
      const long = threads.find((t) => t.message_count === 12);
      assert.ok(long, 'the long conversation is listed');
      const detail = await invoke(page, 'thread', { id: long.id });
      await page.locator(`[role=option][data-id="${long.id}"]`).click();
      await page.getByText('12 messages in this conversation').waitFor();
      const shown = await page.locator('[data-testid=message-open], [data-testid=message-collapsed]').evaluateAll((els) => els.map((e) => e.dataset.testid));
      const expected = detail.messages.map((m, i) => (i === 11 || !m.is_read ? 'message-open' : 'message-collapsed'));
      assert.deepEqual(shown, expected);
    }));

  test('a link in a message goes to the desktop opener', () =>
    session({ accounts: 1, threads: 4 }, async (page, host) => {
      const threads = await invoke(page, 'threads');
      for (const t of threads) {
        const d = await invoke(page, 'thread', { id: t.id });
        if (!d.messages.some((m) => m.body_html && /<a\s[^>]*href="https?:/i.test(m.body_html))) continue;
        await page.locator(`[role=option][data-id="${t.id}"]`).click();
        const link = page.frameLocator('iframe[title^="Message from"]').locator('a[href^="http"]').first();
        const href = await link.getAttribute('href');
        await link.click();
        await page.waitForFunction(async () => true);
        for (let i = 0; i < 20 && !(await host.control('/__test/facilities')).opened_uris.length; i++) await page.waitForTimeout(100);
        assert.deepEqual((await host.control('/__test/facilities')).opened_uris, [href]);
        return;
      }
      throw new Error('no seeded message has a web link');
    }));
});
