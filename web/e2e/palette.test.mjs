// The command palette in Chromium: Ctrl+K, its entries, matching and what choosing does.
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

function twoAccounts() {
  const world = inboxWorld(2);
  world.accounts = [account(1, { email: 'ann@work.example' }), account(2, { email: 'ann@home.example' })];
  world.folders = [
    folder('acc_1', 'f_inbox', 'Inbox', 'inbox'),
    folder('acc_1', 'f_star', 'Starred', 'starred'),
    folder('acc_2', 'g_inbox', 'Inbox', 'inbox'),
    folder('acc_2', 'g_sent', 'Sent', 'sent'),
  ];
  world.threads.push(thread(7, 'g_sent', 'acc_2', { subject: 'Sent from home' }));
  return world;
}

async function openPalette(page) {
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await palette.waitFor();
  return { palette, input: palette.getByRole('combobox'), entries: () => palette.getByRole('option').allInnerTexts() };
}

test('Ctrl+K toggles the palette; it lists actions and places and keeps the text when closed', async () => {
  const { page, context } = await openPage(browser, server.origin, twoAccounts());
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  const { palette, input, entries } = await openPalette(page);
  assert.deepEqual((await entries()).map((e) => e.replace(/\s+/g, ' ').trim()), [
    'New message C',
    'Sync all accounts',
    'Add an account',
    'Change theme',
    'Keyboard shortcuts ?',
    'All inboxes',
    'Inbox ann@work.example',
    'Starred ann@work.example',
    'Inbox ann@home.example',
    'Sent ann@home.example',
  ]);
  assert.equal(await input.getAttribute('placeholder'), 'Type a command or search mail…');

  await input.fill('   ');
  assert.equal(await palette.getByText('Search mail for', { exact: false }).count(), 0);
  // Blank text is no text: every entry shows.
  assert.equal((await entries()).length, 10);
  // A space after a word keeps the search for it.
  await input.fill('qqqzzz ');
  assert.deepEqual((await entries()).map((e) => e.trim()), ['Search mail for “qqqzzz”']);
  assert.equal(await palette.getByText('Press Enter on', { exact: false }).count(), 0);
  await input.fill('inbox hom');
  assert.deepEqual((await entries()).map((e) => e.replace(/\s+/g, ' ').trim()), [
    'Search mail for “inbox hom”',
    'Inbox ann@home.example',
  ]);
  // An action the text names comes before the search for it, which matches as closely; a
  // mailbox that holds its letters only here and there stays after it.
  await input.fill('theme');
  assert.deepEqual((await entries()).map((e) => e.replace(/\s+/g, ' ').trim()), ['Change theme', 'Search mail for “theme”', 'Sent ann@home.example']);
  // The mailboxes named by the text come before the search for it, the closest first.
  await input.fill('inbox');
  const shown = (await entries()).map((e) => e.replace(/\s+/g, ' ').trim());
  assert.deepEqual(shown, ['Inbox ann@work.example', 'Inbox ann@home.example', 'All inboxes', 'Search mail for “inbox”']);

  await input.fill('qqqzzz');
  assert.deepEqual((await entries()).map((e) => e.trim()), ['Search mail for “qqqzzz”']);
  await page.keyboard.press('Control+k');
  await palette.waitFor({ state: 'detached' });
  const again = await openPalette(page);
  assert.equal(await again.input.inputValue(), 'qqqzzz');
  await page.keyboard.press('Escape');
  await again.palette.waitFor({ state: 'detached' });
  await context.close();
});

test('choosing an entry closes the palette, clears its text and runs it', async (t) => {
  const { page, context } = await openPage(browser, server.origin, twoAccounts());
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  const choose = async (typed, pick) => {
    const { palette, input } = await openPalette(page);
    await input.fill(typed);
    if (pick) await palette.getByRole('option', { name: pick }).click();
    else await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
  };

  await t.test('a search, the first entry, with Enter', async () => {
    await choose('invoice', null);
    assert.equal(await page.getByRole('textbox', { name: /^Search mail/ }).inputValue(), 'invoice');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'search' && c.args.q === 'invoice'));
    const reopened = await openPalette(page);
    assert.equal(await reopened.input.inputValue(), '', 'a choice clears the text');
    await page.keyboard.press('Escape');
    await reopened.palette.waitFor({ state: 'detached' });
  });
  await t.test('a mailbox named by the text, with Enter, before the search for it', async () => {
    await choose('sent', null);
    await page.locator('[role=option][data-id="t7"]').waitFor();
    assert.equal(await page.locator('section[aria-label=Messages] h2').innerText(), 'Sent');
    assert.equal(await page.getByRole('textbox', { name: /^Search mail/ }).inputValue(), '');
  });
  await t.test('a folder', async () => {
    await choose('sent home', /^Sent ann@home/);
    await page.locator('[role=option][data-id="t7"]').waitFor();
    assert.deepEqual(await page.locator('[role=option]').evaluateAll((rows) => rows.map((r) => r.dataset.id)), ['t7']);
    assert.equal(await page.getByRole('textbox', { name: /^Search mail/ }).inputValue(), '', 'going to a folder clears the search');
  });
  await t.test('the theme', async () => {
    await choose('theme', 'Change theme');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  });
  await t.test('the shortcuts', async () => {
    await choose('keyboard', /^Keyboard shortcuts/);
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await page.keyboard.press('Escape');
  });
  await t.test('a new message', async () => {
    await choose('new mess', /^New message/);
    await page.getByTestId('compose-window').waitFor();
  });
  await t.test('adding an account', async () => {
    await choose('add an', 'Add an account');
    await page.getByRole('dialog', { name: 'Add an account' }).waitFor();
    await page.keyboard.press('Escape');
  });
  await t.test('a sync', async () => {
    await choose('sync', 'Sync all accounts');
    await page.locator('[data-sonner-toast]').filter({ hasText: "You're up to date" }).waitFor();
  });
  await context.close();
});

test('two folders of one account with the same name are each reached by the keyboard', async () => {
  const world = inboxWorld(1);
  world.folders.push(folder('acc_1', 'f_inbox_projects', 'Projects', 'custom'), folder('acc_1', 'f_archive_projects', 'Projects', 'custom'));
  const { page, context } = await openPage(browser, server.origin, world);
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  const { palette, input } = await openPalette(page);
  await input.fill('Projects');
  const highlighted = () => palette.locator('[role=option][aria-selected=true]').allInnerTexts();
  // The two folders come first, then the search for their name.
  assert.equal((await highlighted()).length, 1, 'the first Projects alone is highlighted');
  await page.keyboard.press('ArrowDown');
  assert.equal((await highlighted()).length, 1, 'the second Projects alone is highlighted');
  await page.keyboard.press('Enter');
  await palette.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'threads' && c.args.folderId));
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'threads' && c.args.folderId).map((c) => c.args.folderId)), ['f_archive_projects']);
  await context.close();
});
