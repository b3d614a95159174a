// The mailbox rail in Chromium: counts, order, account groups, status and theme button.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoWorldAt } from './demo-world.mjs';
import { launch, openPage, servePage } from './harness.mjs';
import { account } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const itemTexts = (region) =>
  region.locator('button[type=button]').evaluateAll((buttons) =>
    buttons.filter((b) => !b.hasAttribute('aria-expanded')).map((b) => {
      const label = b.querySelector('span.truncate');
      const count = b.querySelector('[data-testid=count]');
      return [label?.textContent, count?.textContent ?? null, label ? getComputedStyle(label).fontWeight : null];
    }),
  );

test('folders come in kind order with their counts; All inboxes adds up every inbox', async () => {
  const { page, context } = await openPage(browser, server.origin, demoWorldAt('http://127.0.0.1:9'));
  const rail = page.getByRole('navigation', { name: 'Mailboxes' });
  await rail.waitFor();
  // The newest conversation opens by itself and stays unread, so the counts are the folders' own.
  await page.getByRole('toolbar', { name: 'Conversation' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action')), []);
  const all = rail.getByRole('button', { name: /^All inboxes/ });
  assert.equal(await all.innerText(), 'All inboxes\n7');
  assert.equal(await all.getAttribute('aria-current'), 'page');
  const ada = rail.getByRole('region', { name: 'ada@analytical.example' });
  assert.deepEqual(await itemTexts(ada), [
    ['Inbox', '3', '600'],
    ['Starred', null, '400'],
    ['Sent', null, '400'],
    ['Drafts', '2', '400'],
    ['Spam', '5', '400'],
    ['Trash', null, '400'],
    ['Archive 2019', null, '400'],
    ['Work', null, '400'],
  ]);
  assert.match(await ada.innerText(), /ada@analytical\.example · Gmail/);
  // The second account cannot connect: a red dot with its reason.
  const work = rail.getByRole('region', { name: 'ada@engines.example' });
  assert.equal(await work.getByRole('img', { name: "Can't connect" }).count(), 1);
  assert.equal(await ada.getByRole('img', { name: "Can't connect" }).count(), 0);
  // Collapsing hides the folders, keeps the sum, and choosing a folder marks it current.
  await ada.getByRole('button', { expanded: true }).click();
  assert.equal(await ada.getByRole('button', { name: /^Inbox/ }).count(), 0);
  assert.equal(await all.innerText(), 'All inboxes\n7');
  await work.getByRole('button', { name: /^Inbox/ }).click();
  assert.equal(await work.getByRole('button', { name: /^Inbox/ }).getAttribute('aria-current'), 'page');
  assert.equal(await all.getAttribute('aria-current'), null);
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'threads' && c.args.folderId === 'g_inbox'));
  assert.equal(await page.locator('section[aria-label=Messages] h2').innerText(), 'Inbox');
  await context.close();
});

test('an account without folders says when they come; the status line reads the last sync', async () => {
  const fresh = account(1, { last_sync_at: null });
  const { page, context } = await openPage(browser, server.origin, { accounts: [fresh], folders: [], threads: [] });
  const rail = page.getByRole('navigation', { name: 'Mailboxes' });
  await rail.getByText('Folders appear after the first sync.').waitFor();
  assert.equal(await rail.getByRole('button', { name: /^All inboxes/ }).innerText(), 'All inboxes');
  assert.equal(await rail.locator('[aria-live=polite]').innerText(), 'Not synced yet');
  await context.close();
});

test('a page-started sync reads "Syncing…" until it answers', async () => {
  const world = demoWorldAt('http://127.0.0.1:9');
  world.hold = ['sync'];
  world.syncCount = 2;
  const { page, context } = await openPage(browser, server.origin, world);
  const status = page.locator('nav [aria-live=polite]');
  await page.getByRole('button', { name: 'Sync now' }).click();
  await page.waitForFunction(() => document.querySelector('nav [aria-live=polite]').textContent === 'Syncing…');
  assert.equal(await page.getByRole('button', { name: 'Sync now' }).isDisabled(), true);
  await page.evaluate(() => window.__release('sync'));
  await page.locator('[data-sonner-toast]').filter({ hasText: '2 new messages' }).waitFor();
  assert.match(await status.innerText(), /^Synced \d+ min ago$/);
  await context.close();
});

// The status line tells the truth: an old sync names its day, and the dot follows the accounts'
// connections, red when none can connect.
test('the status dot follows the accounts and an old sync names its day', async () => {
  const old = '2025-06-01T12:00:00Z';
  const world = { accounts: [account(1, { connection_status: 'error', last_sync_at: old }), account(2, { connection_status: 'error', last_sync_at: old })], folders: [], threads: [] };
  const { page, context } = await openPage(browser, server.origin, world);
  const status = page.locator('nav [aria-live=polite]');
  await status.waitFor();
  assert.match(await status.innerText(), /^Synced Jun 1, 2025 at \d{1,2}:\d\d [AP]M$/);
  const dot = status.getByRole('img', { name: "Can't connect to any account" });
  assert.equal(await dot.evaluate((d) => getComputedStyle(d).backgroundColor), await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--danger)';
    document.body.append(probe);
    return getComputedStyle(probe).color;
  }));
  await context.close();
});
