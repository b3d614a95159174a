// The conversation list in Chromium: virtual rows, empty and error states, the search header.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, servePage } from './harness.mjs';
import { account, folder, inboxWorld, thread } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const listbox = (page) => page.getByRole('listbox', { name: 'Conversations' });

test('only the rows in view and eight on each side are in the document, each 78 px high', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(2000), { viewport: { width: 1400, height: 900 } });
  await page.locator('[role=option]').first().waitFor();
  const shape = () =>
    page.evaluate(() => {
      const box = document.querySelector('[role=listbox][aria-label=Conversations]');
      const rows = [...box.querySelectorAll('[role=option]')];
      const ids = rows.map((r) => Number(r.dataset.id.slice(1)));
      return {
        viewport: box.clientHeight,
        scrollTop: box.scrollTop,
        inner: box.firstElementChild.getBoundingClientRect().height,
        heights: [...new Set(rows.map((r) => r.getBoundingClientRect().height))],
        first: Math.min(...ids),
        last: Math.max(...ids),
        count: rows.length,
      };
    });
  const top = await shape();
  assert.equal(top.inner, 2000 * 78);
  assert.deepEqual(top.heights, [78]);
  const inView = Math.ceil(top.viewport / 78);
  assert.equal(top.first, 1);
  assert.ok(top.count <= inView + 8 + 1, `rows drawn at the top: ${top.count}`);
  await listbox(page).evaluate((box) => (box.scrollTop = 1000 * 78));
  await page.waitForFunction(() => document.querySelector('[role=option][data-id="t1001"]'));
  const middle = await shape();
  assert.ok(middle.first >= 1000 - 8 - 1 && middle.first <= 1001 - 8 + 1, `first drawn row ${middle.first}`);
  assert.ok(middle.count <= inView + 16 + 1, `rows drawn in the middle: ${middle.count}`);
  assert.equal(await page.locator('[role=option][data-id="t1"]').count(), 0);
  await context.close();
});

test('moving the selection scrolls by just enough to show the row', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(200), { viewport: { width: 1400, height: 900 } });
  await page.locator('[role=option]').first().waitFor();
  const box = listbox(page);
  const viewport = await box.evaluate((b) => b.clientHeight);
  const lastFullyVisible = Math.floor(viewport / 78); // 1-based id of the last whole row
  // A row already wholly in view: no scrolling.
  await page.locator(`[role=option][data-id="t${lastFullyVisible}"]`).click();
  await page.waitForTimeout(100);
  assert.equal(await box.evaluate((b) => b.scrollTop), 0);
  // The row just below the view: aligned to the bottom edge.
  // Clicked from script: a pointer click would scroll the row into view by itself.
  await page.locator(`[role=option][data-id="t${lastFullyVisible + 1}"]`).evaluate((row) => row.click());
  await page.waitForFunction(() => document.querySelector('[role=listbox][aria-label=Conversations]').scrollTop > 0);
  const scrollTop = await box.evaluate((b) => b.scrollTop);
  assert.equal(scrollTop, (lastFullyVisible + 1) * 78 - viewport);
  await context.close();
});

test('the focused list tells assistive technology which conversation is selected and where it stands', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(200), { viewport: { width: 1400, height: 900 } });
  await page.locator('[role=option]').first().waitFor();
  const exposed = () =>
    page.evaluate(() => {
      const box = document.querySelector('[role=listbox][aria-label=Conversations]');
      const activeId = box.getAttribute('aria-activedescendant');
      const active = activeId === null ? null : document.getElementById(activeId);
      return {
        focused: document.activeElement === box,
        active: active && box.contains(active) ? active.dataset.id : null,
        selected: active?.getAttribute('aria-selected') ?? null,
        position: active ? [active.getAttribute('aria-posinset'), active.getAttribute('aria-setsize')] : null,
      };
    });
  // A click on a row gives the list the keyboard; j and k then move the selection within it,
  // past the rows first drawn.
  await page.locator('[role=option][data-id="t3"]').click();
  assert.deepEqual(await exposed(), { focused: true, active: 't3', selected: 'true', position: ['3', '200'] });
  for (let i = 0; i < 20; i++) await page.keyboard.press('j');
  await page.keyboard.press('k');
  await page.locator('[role=option][data-id="t22"][aria-selected=true]').waitFor();
  assert.deepEqual(await exposed(), { focused: true, active: 't22', selected: 'true', position: ['22', '200'] });
  await context.close();
});

test('a row says in words that it is unread, flagged or carries attachments, not by colour alone', async () => {
  const world = inboxWorld(3);
  world.threads[0].unread_count = 2;
  world.threads[1].is_flagged = true;
  world.threads[1].has_attachments = true;
  world.details.t1.messages[0].is_read = false;
  const { page, context } = await openPage(browser, server.origin, world);
  await page.locator('[role=option]').first().waitFor();
  const named = (name) => page.getByRole('option', { name }).evaluateAll((rows) => rows.map((r) => r.dataset.id));
  assert.deepEqual(await named(/\bUnread\b/), ['t1']);
  assert.deepEqual(await named(/\bFlagged\b/), ['t2']);
  assert.deepEqual(await named(/\bHas attachments\b/), ['t2']);
  await context.close();
});

test('empty, caught-up, no-match and failed lists each say so', async (t) => {
  const empty = { accounts: [account(1)], folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')], threads: [] };
  await t.test('nothing in the view', async () => {
    const { page, context } = await openPage(browser, server.origin, empty);
    await page.getByText('Nothing in All inboxes').waitFor();
    await page.getByText('New mail shows up here as soon as it syncs.').waitFor();
    await context.close();
  });
  await t.test('all caught up under the Unread tab', async () => {
    const { page, context } = await openPage(browser, server.origin, inboxWorld(3));
    await page.locator('[role=option]').first().waitFor();
    await page.getByRole('tab', { name: 'Unread' }).click();
    await page.getByText("You're all caught up").waitFor();
    await page.getByText('Every message here has been read.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'New message' }).count(), 2); // rail and notice
    // A query hides the tabs and lists every match, read or not.
    await page.getByRole('textbox', { name: /^Search mail/ }).fill('anything');
    await page.getByText('No matches').waitFor();
    assert.equal(await page.getByRole('tablist', { name: 'Filter' }).count(), 0);
    assert.equal(
      await page.getByText('Nothing matches “anything”. Try from:name, subject:word, has:attachment or is:unread.').count(),
      1,
    );
    await context.close();
  });
  await t.test('a failed load, then Try again', async () => {
    const world = { ...inboxWorld(2), fail: { threads: ['Database is busy'] } };
    const { page, context } = await openPage(browser, server.origin, world);
    const alert = page.getByRole('alert').filter({ hasText: "Couldn't load this folder" });
    await alert.waitFor();
    assert.match(await alert.innerText(), /Database is busy/);
    await alert.getByRole('button', { name: 'Try again' }).click();
    await page.locator('[role=option]').first().waitFor();
    await context.close();
  });
});

test('a search shows "Search results" without tabs; a query of spaces is no search', async () => {
  const world = inboxWorld(2);
  world.accounts.push(account(2, { name: 'Second' }));
  const hit = (id, acc) => ({ message_id: `m${id}`, thread_id: id, account_id: acc, folder_id: 'f', subject: `Hit ${id}`, snippet: 'snip', from: 'Ann <ann@x.org>', received_at: new Date().toISOString(), has_attachments: false, is_unread: false, score: 1 });
  world.hits = { ann: [hit('t1', 'acc_1'), hit('t9', 'acc_2'), hit('t1', 'acc_1')] };
  const { page, context } = await openPage(browser, server.origin, world);
  const title = page.locator('section[aria-label=Messages] h2');
  await page.locator('[role=option]').first().waitFor();
  assert.equal(await title.innerText(), 'All inboxes');
  const field = page.getByRole('textbox', { name: /^Search mail/ });
  await field.fill('   ');
  await page.waitForTimeout(300);
  assert.equal(await title.innerText(), 'All inboxes');
  assert.equal(await page.getByRole('tablist', { name: 'Filter' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 0);
  await field.fill('ann');
  await page.getByText('Hit t9').waitFor();
  assert.equal(await title.innerText(), 'Search results');
  assert.equal(await page.getByRole('tablist', { name: 'Filter' }).count(), 0);
  assert.equal(await page.locator('[role=option]').count(), 2, 'one row per conversation');
  // With two accounts each search row names its account.
  assert.match(await page.locator('[role=option][data-id="t9"]').innerText(), /Second ·/);
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'search').map((c) => c.args)).then((a) => JSON.stringify(a)), '[{"q":"ann"}]');
  // Escape clears the query and leaves the field.
  await field.press('Escape');
  await page.waitForFunction(() => document.querySelector('section[aria-label=Messages] h2').textContent === 'All inboxes');
  await page.locator('[role=option][data-id="t2"]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BODY');
  await context.close();
});

test('Enter in the search field keeps the keyboard there: what is typed next is the next search', async () => {
  const world = inboxWorld(3);
  const hit = (id) => ({ message_id: `m${id}`, thread_id: id, account_id: 'acc_1', folder_id: 'f_inbox', subject: `Subject ${id}`, snippet: '', from: 'Lena <lena@x.org>', received_at: new Date().toISOString(), has_attachments: false, is_unread: false, score: 1 });
  world.hits = { 'from:lena': [hit('t2')], 'has:attachment': [hit('t3')] };
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  const field = page.getByRole('textbox', { name: /^Search mail/ });
  await page.keyboard.press('/');
  await page.keyboard.type('from:lena');
  await page.keyboard.press('Enter');
  await page.locator('[role=option][data-id="t2"]').waitFor();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('has:attachment');
  // Either the second search runs or the keys have gone to the window's shortcuts.
  await page.waitForFunction(() =>
    window.__calls.some((c) => c.cmd === 'search' && c.args.q === 'has:attachment') || document.querySelector('[data-testid=compose-window]'));

  assert.equal(await field.inputValue(), 'has:attachment');
  await page.locator('[role=option][data-id="t3"]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search mail (from:, subject:, has:attachment, is:unread)');
  assert.equal(await page.getByTestId('compose-window').count(), 0, 'no reply was started');
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action')), []);
  // Down leaves the field for the list, as before.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BODY');
  await context.close();
});
