// The application frame in Chromium: first-run screen, account failures, theme, late answers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, servePage } from './harness.mjs';
import { account, detail, folder, inboxWorld, message, thread } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const bg = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const LIGHT_BG = 'rgb(243, 242, 247)';
const DARK_BG = 'rgb(22, 21, 28)';

test('with no account the first-run screen offers the three kinds of account', async () => {
  const { page, context } = await openPage(browser, server.origin, { accounts: [], folders: [] });
  await page.getByRole('heading', { name: 'Add your first mail account' }).waitFor();
  for (const name of ['Google', 'Microsoft', 'Other mail account']) {
    assert.equal(await page.getByRole('button', { name: new RegExp(`^${name}`) }).count(), 1, name);
  }
  assert.equal(await page.getByRole('navigation', { name: 'Mailboxes' }).count(), 0);
  await context.close();
});

test('on the first-run screen the keys of the main window open nothing unseen that would later take the keyboard', async () => {
  const { page, context } = await openPage(browser, server.origin, { accounts: [], folders: [], threads: [] });
  await page.getByRole('heading', { name: 'Add your first mail account' }).waitFor();
  // The shortcuts list and the palette belong to the main window, which is not there yet.
  await page.keyboard.press('?');
  await page.keyboard.press('Control+k');
  // c still asks for an account.
  await page.keyboard.press('c');
  const addAccount = page.getByRole('dialog', { name: 'Add an account' });
  await addAccount.waitFor();
  await page.keyboard.press('Escape');
  await addAccount.waitFor({ state: 'detached' });

  // The first account arrives (added, then announced by a mail event): the main window opens
  // with nothing over it.
  await page.evaluate(() => {
    const world = window.__WORLD__;
    world.accounts = [{ id: 'acc_1', name: 'Account 1', email: 'user1@example.org', provider_type: 'imapsmtp', connection_status: 'connected', last_sync_at: null }];
    world.folders = [{ id: 'f_inbox', account_id: 'acc_1', name: 'Inbox', folder_type: 'inbox', total_count: 0, unread_count: 0, sync_cursor: null }];
    window.__emit('mail', { kind: 'synced', account_id: 'acc_1', new_count: 0 });
  });
  await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor();
  assert.equal(await page.getByRole('dialog').count(), 0);
  await context.close();
});

test('keys pressed while the accounts load open nothing over the window that then shows', async () => {
  const world = inboxWorld(3);
  world.hold = ['accounts'];
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('progressbar', { name: 'Loading' }).waitFor();
  for (const key of ['c', '?', 'Control+k']) await page.keyboard.press(key);
  await page.evaluate(() => window.__release('accounts'));
  await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor();
  assert.equal(await page.getByRole('dialog').count(), 0);
  await context.close();
});

// A start whose accounts cannot be read is no first run: the failure is shown with a way to try
// again, never the first-run screen, from which the user would add an account a second time.
test('a failing first account load is shown with Try again, not the first-run screen', async (t) => {
  for (const [name, opts, world, description] of [
    ['outside the desktop', { native: false }, undefined, 'Tidewell must run inside the desktop app'],
    ['a refused command', {}, { fail: { accounts: 'Storage is locked' } }, 'Storage is locked'],
  ]) {
    await t.test(name, async () => {
      const { page, context } = await openPage(browser, server.origin, world, opts);
      const failed = page.getByRole('alert').filter({ hasText: "Couldn't read your accounts" });
      await failed.waitFor();
      assert.match(await failed.innerText(), new RegExp(description));
      await failed.getByRole('button', { name: 'Try again' }).waitFor();
      assert.equal(await page.getByRole('heading', { name: 'Add your first mail account' }).count(), 0);
      await context.close();
    });
  }
});

test('the theme follows the system until chosen, and the choice survives a reload', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, colorScheme: 'dark' });
  const { page } = await openPage(browser, server.origin, inboxWorld(3), { context });
  const themeButton = page.getByRole('button', { name: /^Theme: / });
  await themeButton.waitFor();
  assert.equal(await themeButton.getAttribute('aria-label'), 'Theme: system. Switch to light');
  assert.equal(await bg(page), DARK_BG, 'a dark system without a choice is dark');
  await themeButton.click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await bg(page), LIGHT_BG, 'light wins over a dark system');
  await page.emulateMedia({ colorScheme: 'light' });
  await themeButton.click();
  assert.equal(await bg(page), DARK_BG, 'dark wins over a light system');
  await page.reload();
  await page.getByRole('button', { name: 'Theme: dark. Switch to system' }).waitFor();
  assert.equal(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('theme')].join()), 'dark,dark');
  assert.equal(await bg(page), DARK_BG);
  await context.close();
});

test('a conversation answer that arrives after the user moved on is dropped', async () => {
  const world = inboxWorld(3);
  world.details.t1.thread.subject = 'Slow conversation';
  world.delay = { 'thread:t1': 2000 };
  const { page, context } = await openPage(browser, server.origin, world);
  // t1 is selected first and its answer is slow; the user moves to t2 meanwhile.
  await page.getByRole('option').first().waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'thread' && c.args.id === 't1'));
  await page.locator('[role=option][data-id="t2"]').click();
  await page.getByRole('heading', { name: 'Subject 2' }).waitFor();
  await page.waitForFunction(() => window.__answered.some((a) => a.cmd === 'thread' && a.args.id === 't1'));
  await page.waitForTimeout(100);
  assert.equal(await page.getByRole('heading', { name: 'Slow conversation' }).count(), 0);
  assert.equal(await page.getByRole('heading', { name: 'Subject 2' }).count(), 1);
  assert.equal(await page.locator('[role=option][aria-selected=true]').getAttribute('data-id'), 't2');
  await context.close();
});

test('a list answer for an earlier query is dropped', async () => {
  const world = inboxWorld(2);
  const hit = (id, subject) => ({ message_id: `m${id}`, thread_id: id, account_id: 'acc_1', folder_id: 'f_inbox', subject, snippet: '', from: 'x@y.org', received_at: new Date().toISOString(), has_attachments: false, is_unread: false, score: 1 });
  world.hits = { slow: [hit('t1', 'From the slow search')], slower: [hit('t2', 'From the newer search')] };
  world.delay = { 'search:slow': 2000 };
  const { page, context } = await openPage(browser, server.origin, world);
  const field = page.getByRole('textbox', { name: /^Search mail/ });
  await field.fill('slow');
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'search' && c.args.q === 'slow'));
  await field.fill('slower');
  await page.getByText('From the newer search').waitFor();
  await page.waitForFunction(() => window.__answered.some((a) => a.cmd === 'search' && a.args.q === 'slow'));
  await page.waitForTimeout(100);
  assert.equal(await page.getByText('From the slow search').count(), 0);
  await context.close();
});

test('two mail events close together cause one quiet reload after the second', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(2));
  await page.getByRole('option').first().waitFor();
  await page.waitForTimeout(300);
  // Counted by the page's own timers, which run in order with the frame's.
  const [before, early, late] = await page.evaluate(async () => {
    const count = () => window.__calls.filter((c) => c.cmd === 'threads').length;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const first = count();
    window.__emit('mail', { kind: 'new_mail', account_id: 'acc_1', new_count: 1 });
    await sleep(100);
    window.__emit('mail', { kind: 'synced', account_id: 'acc_1', new_count: 1 });
    await sleep(150);
    const at150 = count();
    await sleep(300);
    return [first, at150, count()];
  });
  assert.equal(early, before, 'nothing before 250 ms after the last event');
  assert.equal(late, before + 1);
  assert.equal(await page.getByRole('status', { name: 'Loading messages' }).count(), 0, 'the reload is quiet');
  await context.close();
});

test('the conversation the window opens by itself stays unread; choosing it marks it read, and puts the mark back when refused', async () => {
  const t = thread(1, 'f_inbox', 'acc_1', { unread_count: 1 });
  const world = {
    accounts: [account(1)],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox', { unread_count: 1 })],
    threads: [t],
    details: { t1: detail(t, [message('m1', 't1', { is_read: false })]) },
    fail: { thread_action: 'Account is not connected' },
  };
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('toolbar', { name: 'Conversation' }).getByRole('button', { name: 'Mark as read' }).waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action')), [], 'opened by the window, not read');
  await page.locator('[role=option][data-id="t1"]').click();
  const toast = page.locator('[data-sonner-toast]').filter({ hasText: "Couldn't mark it read on the server" });
  await toast.waitFor();
  assert.match(await toast.innerText(), /Account is not connected/);
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action'));
  assert.deepEqual(calls, [{ cmd: 'thread_action', args: { id: 't1', action: { is_read: true } } }]);
  // The unread bar is back on the row, and the rail's count with it.
  assert.equal(await page.locator('[role=option][data-id="t1"] .bg-unread').count(), 1);
  await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: 'All inboxes 1', exact: true }).waitFor();
  await context.close();
});

test("a server's text of one long word wraps where it is shown instead of running out of its box", async (t) => {
  const word = 'REFUSED_' + 'Z'.repeat(400);
  // Each case shows `word` somewhere; `box` is the element that must hold it.
  const cases = [
    {
      name: 'the add-account form refused by the server',
      world: () => ({ ...inboxWorld(1), fail: { add_imap_account: `The server said: ${word}` } }),
      show: async (page) => {
        await page.getByRole('button', { name: 'Add account' }).click();
        await page.getByRole('button', { name: /^Other mail account/ }).click();
        const dialog = page.getByRole('dialog', { name: 'Other mail account' });
        await dialog.getByRole('textbox', { name: 'Email address' }).fill('me@example.org');
        await dialog.getByLabel('Password or app password').fill('secret');
        await dialog.getByRole('textbox', { name: 'IMAP server' }).fill('imap.example.org');
        await dialog.getByRole('textbox', { name: 'SMTP server' }).fill('smtp.example.org');
        await dialog.getByRole('button', { name: 'Add account' }).click();
        return dialog.getByRole('alert');
      },
      box: '[role=dialog]',
    },
    {
      name: 'an empty folder named by the server',
      world: () => {
        const world = inboxWorld(1);
        world.folders.push(folder('acc_1', 'f_long', word, 'custom'));
        return world;
      },
      show: async (page) => {
        await page.getByRole('button', { name: word }).click();
        return page.getByText(`Nothing in ${word}`);
      },
      box: '[role=listbox]',
    },
    {
      name: 'a conversation that cannot be read',
      world: () => ({ ...inboxWorld(1), fail: { thread: `The server said: ${word}` } }),
      show: async (page) => page.getByText(`The server said: ${word}`),
      box: 'body',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await openPage(browser, server.origin, c.world());
      const text = await c.show(page);
      await text.waitFor();
      const sizes = await text.evaluate((el, box) => {
        const holder = el.closest(box);
        const r = el.getBoundingClientRect();
        const h = holder.getBoundingClientRect();
        return { left: r.left, right: r.right, boxLeft: h.left, boxRight: h.right, scroll: holder.scrollWidth, client: holder.clientWidth };
      }, c.box);
      assert.ok(sizes.left >= sizes.boxLeft && sizes.right <= sizes.boxRight, `the text spans ${sizes.left}..${sizes.right} px in a box of ${sizes.boxLeft}..${sizes.boxRight} px`);
      assert.ok(sizes.scroll <= sizes.client, `the box is ${sizes.scroll} px wide in ${sizes.client} px`);
      await context.close();
    });
  }
});
