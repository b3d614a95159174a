// Conversation actions, replies and the single-key shortcuts in Chromium.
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

const rowIds = (page) => page.locator('[role=option]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const selectedId = (page) => page.locator('[role=option][aria-selected=true]').getAttribute('data-id');
const actionCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action').map((c) => c.args));
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });

async function ready(page, subject = 'Subject 1') {
  await page.getByRole('heading', { name: subject }).waitFor();
}

test('"e" archives at once; the toast says Archived and its Undo moves the conversation back', async () => {
  const world = inboxWorld(3);
  world.delay = { thread_action: 2000 };
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.keyboard.press('e');
  // The screen changes before the native side answers.
  assert.deepEqual(await rowIds(page), ['t2', 't3']);
  assert.equal(await selectedId(page), 't2');
  const archived = toast(page, 'Archived');
  await archived.waitFor();
  await archived.getByRole('button', { name: 'Undo' }).click();
  await page.locator('[role=option][data-id="t1"]').waitFor();
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  assert.deepEqual(await actionCalls(page), [
    // The move names the folder the row shows; this native side's answer says nothing of what
    // moved, so Undo names the row's folder alone.
    { id: 't1', action: { action: 'archive', from_folder_id: 'f_inbox' } },
    { id: 't1', action: { target_folder_id: 'f_inbox' } },
  ]);
  await context.close();
});

test("a refused archive puts the row back, selects it again and says it didn't work", async () => {
  const world = inboxWorld(3);
  world.delay = { thread_action: 2000 };
  world.fail = { thread_action: 'Network error talking to the server' };
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.locator('[role=option][data-id="t2"]').click();
  await ready(page, 'Subject 2');
  await page.keyboard.press('e');
  assert.deepEqual(await rowIds(page), ['t1', 't3']);
  const refused = toast(page, "That didn't work");
  await refused.waitFor();
  assert.match(await refused.innerText(), /Network error talking to the server/);
  assert.equal(await refused.getByRole('button', { name: 'Undo' }).count(), 0);
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  assert.equal(await selectedId(page), 't2');
  // The restored selection opens its conversation again.
  await ready(page, 'Subject 2');
  await context.close();
});

test('delete in a trash folder asks first and cannot be undone; elsewhere it moves to Trash', async () => {
  const world = inboxWorld(2);
  world.folders.push(folder('acc_1', 'f_trash', 'Trash', 'trash'));
  world.threads.push(thread(9, 'f_trash'));
  world.details.t9 = detail(world.threads[2], [message('m9', 't9', { subject: 'Subject 9' })]);
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.keyboard.press('#');
  await toast(page, 'Moved to Trash').getByRole('button', { name: 'Undo' }).waitFor();

  await page.getByRole('button', { name: /^Trash/ }).click();
  await ready(page, 'Subject 9');
  await page.keyboard.press('Delete');
  const confirm = page.getByRole('dialog', { name: 'Delete permanently?' });
  await confirm.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Delete permanently');
  await confirm.getByRole('button', { name: 'Delete permanently' }).click();
  const gone = toast(page, 'Deleted permanently');
  await gone.waitFor();
  assert.equal(await gone.getByRole('button', { name: 'Undo' }).count(), 0);
  assert.deepEqual(await actionCalls(page), [
    { id: 't1', action: { action: 'trash', from_folder_id: 'f_inbox' } },
    { id: 't9', action: { action: 'permanent_delete', from_folder_id: 'f_trash' } },
  ]);
  await context.close();
});

function trashWorld() {
  const world = inboxWorld(1);
  world.folders.push(folder('acc_1', 'f_trash', 'Trash', 'trash'));
  for (const i of [8, 9]) {
    const t = thread(i, 'f_trash');
    world.threads.push(t);
    world.details[t.id] = detail(t, [message(`m${i}`, t.id, { subject: t.subject })]);
  }
  return world;
}

test('"Delete permanently" removes the conversation it asked about, even when the list changed under the question', async (t) => {
  const cases = [
    {
      name: 'a refused archive hands the selection back while the question is open',
      // t8 is archived, the selection moves on to t9 and the question is about t9; then the
      // archive is refused and t8 is selected again.
      setup: (world) => {
        world.hold = ['thread_action'];
        world.fail = { thread_action: ['The server refused the move'] };
      },
      before: async (page) => {
        await page.keyboard.press('e');
        await ready(page, 'Subject 9');
      },
      meanwhile: async (page) => {
        await page.evaluate(() => window.__release('thread_action'));
        await toast(page, "That didn't work").waitFor();
        await page.locator('[role=option][data-id="t8"][aria-selected=true]').waitFor();
      },
      sent: [
        { id: 't8', action: { action: 'archive', from_folder_id: 'f_trash' } },
        { id: 't9', action: { action: 'permanent_delete', from_folder_id: 'f_trash' } },
      ],
      rows: ['t8'],
    },
    {
      name: 'the conversation asked about leaves the list before the answer',
      setup: () => {},
      before: async () => {},
      meanwhile: async (page) => {
        const threadsAsked = await page.evaluate(() => window.__answered.filter((c) => c.cmd === 'threads').length);
        await page.evaluate(() => {
          window.__WORLD__.threads = window.__WORLD__.threads.filter((c) => c.id !== 't8');
          window.__emit('mail', { kind: 'flags', account_id: 'acc_1', new_count: 0 });
        });
        await page.waitForFunction((n) => window.__answered.filter((c) => c.cmd === 'threads').length > n, threadsAsked);
        await page.locator('[role=option][data-id="t8"]').waitFor({ state: 'detached' });
      },
      // The user's choice still goes to the conversation by its id: the native side acts on it
      // when it still has it and says so when it does not.
      sent: [{ id: 't8', action: { action: 'permanent_delete' } }],
      rows: ['t9'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const world = trashWorld();
      c.setup(world);
      const { page, context } = await openPage(browser, server.origin, world);
      await ready(page);
      await page.getByRole('button', { name: /^Trash/ }).click();
      await ready(page, 'Subject 8');
      await c.before(page);
      await page.keyboard.press('Delete');
      const confirm = page.getByRole('dialog', { name: 'Delete permanently?' });
      await confirm.waitFor();
      await c.meanwhile(page);
      await confirm.getByRole('button', { name: 'Delete permanently' }).click();
      await confirm.waitFor({ state: 'detached' });
      await page.waitForFunction(
        (n) => window.__calls.filter((call) => call.cmd === 'thread_action').length >= n,
        c.sent.length,
      );
      assert.deepEqual(await actionCalls(page), c.sent);
      assert.deepEqual(await rowIds(page), c.rows);
      await context.close();
    });
  }
});

test('s and u toggle flag and read mark on the row at once', async () => {
  const world = inboxWorld(1);
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.keyboard.press('s');
  await page.keyboard.press('u');
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'thread_action').length === 2);
  assert.deepEqual(await actionCalls(page), [
    { id: 't1', action: { is_flagged: true } },
    { id: 't1', action: { is_read: false } },
  ]);
  assert.equal(await page.locator('[role=option][data-id="t1"] .bg-unread').count(), 1);
  await context.close();
});

function replyWorld() {
  const t = thread(1, 'f_inbox', 'acc_1', { subject: 'RE: Fwd: re: Budget' });
  const m = message('m1', 't1', {
    subject: 'RE: Fwd: re: Budget',
    message_id_header: '<m1@example.org>',
    references: ['<m0@example.org>'],
    from: { name: 'Doe, Jane', email: 'jane@example.org' },
    to: [
      { name: 'Me', email: 'user1@example.org' },
      { name: 'Sam', email: 'sam@example.org' },
    ],
    cc: [
      { name: 'Boss', email: 'BOSS@example.org' },
      { name: 'Jane again', email: 'jane@example.org' },
    ],
    body_text: 'Numbers attached.\nThanks',
  });
  return { accounts: [account(1)], folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')], threads: [t], details: { t1: detail(t, [m]) } };
}

test('r, a and f start a reply, a reply to all and a forward of the last message', async (t) => {
  const { page, context } = await openPage(browser, server.origin, replyWorld());
  await ready(page, 'RE: Fwd: re: Budget');
  const compose = page.getByTestId('compose-window');
  const field = (name) => compose.getByRole('textbox', { name, exact: true });
  for (const [key, to, cc, subject, body] of [
    ['r', 'jane@example.org', null, 'Re: Budget', /^\n\nOn .+, Doe, Jane wrote:\n> Numbers attached\.\n> Thanks$/],
    ['a', 'jane@example.org', 'Sam <sam@example.org>, Boss <BOSS@example.org>', 'Re: Budget', /^\n\nOn .+ wrote:\n> Numbers/],
    ['f', '', null, 'Fwd: Budget', /^\n\n---------- Forwarded message ----------\nFrom: jane@example.org\nDate: .+\nSubject: RE: Fwd: re: Budget\nTo: Me <user1@example.org>, Sam <sam@example.org>\n\nNumbers attached\.\nThanks$/],
  ]) {
    await t.test(key, async () => {
      // A new reply replaces the open draft; the key is pressed on the list, beside the window
      // (with the focus on nothing beside the window a key runs no shortcut at all).
      await page.locator('[role=option]').first().click();
      await page.keyboard.press(key);
      await compose.waitFor();
      assert.equal(await field('To').inputValue(), to);
      assert.equal(await compose.getByRole('textbox', { name: 'Cc' }).count(), cc === null ? 0 : 1);
      if (cc !== null) assert.equal(await field('Cc').inputValue(), cc);
      assert.equal(await field('Subject').inputValue(), subject);
      assert.match(await field('Message').inputValue(), body);
    });
  }
  await context.close();
});

test('a reply goes out with its threading headers', async () => {
  const { page, context } = await openPage(browser, server.origin, replyWorld());
  await ready(page, 'RE: Fwd: re: Budget');
  await page.keyboard.press('r');
  const compose = page.getByTestId('compose-window');
  await compose.waitFor();
  await page.keyboard.press('Control+Enter');
  await toast(page, 'Message sent').waitFor();
  const [req] = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'send').map((c) => c.args.req));
  assert.deepEqual(req.to, [{ name: null, email: 'jane@example.org' }]);
  assert.equal(req.in_reply_to, '<m1@example.org>');
  assert.deepEqual(req.references, ['<m0@example.org>', '<m1@example.org>']);
  await compose.waitFor({ state: 'detached' });
  await context.close();
});

test('shortcuts never fire while typing or while a dialog is open', async () => {
  const world = inboxWorld(3);
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  const search = page.getByRole('textbox', { name: /^Search mail/ });
  await search.click();
  await page.keyboard.type('ejs#');
  assert.equal(await search.inputValue(), 'ejs#');
  await page.waitForTimeout(300);
  // Ctrl+K works even in the field.
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await palette.waitFor();
  await page.keyboard.type('e');
  await page.keyboard.press('Control+k');
  await palette.waitFor({ state: 'detached' });

  await page.keyboard.press('Escape');
  await search.fill('');
  await search.blur();
  await page.keyboard.press('c');
  const compose = page.getByTestId('compose-window');
  await compose.waitFor();
  await compose.getByRole('textbox', { name: 'Subject' }).click();
  await page.keyboard.type('jeku');
  assert.equal(await compose.getByRole('textbox', { name: 'Subject' }).inputValue(), 'jeku');
  // Escape in the window minimises it and does not reach the frame.
  await page.keyboard.press('Escape');
  await compose.getByRole('button', { name: 'Expand' }).waitFor();
  // The minimised window keeps the focus, and with it the keys.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Expand');
  await page.keyboard.type('e#s');

  // Back on the list, the shortcuts work beside the open window.
  await page.locator('[role=option][data-id="t2"]').click();
  await page.locator('[role=option][data-id="t1"]').click();
  await page.keyboard.press('?');
  await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
  await page.keyboard.press('e');
  await page.keyboard.press('j');

  assert.deepEqual(await actionCalls(page), []);
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  assert.equal(await selectedId(page), 't1');
  await context.close();
});

test('Escape that closes a dialog closes only the dialog: the search and the rail stay', async (t) => {
  const hit = (id, folderId) => ({ message_id: `m${id}`, thread_id: id, account_id: 'acc_1', folder_id: folderId, subject: `Subject ${id}`, snippet: '', from: 'Ann <ann@x.org>', received_at: new Date().toISOString(), has_attachments: false, is_unread: false, is_flagged: false, score: 1 });
  const cases = [
    { name: 'the shortcuts list', key: '?', dialog: 'Keyboard shortcuts' },
    // A conversation of the trash found by search: Delete asks first, Escape answers "no".
    { name: 'the permanent-delete question', key: 'Delete', dialog: 'Delete permanently?' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const world = inboxWorld(2);
      world.folders.push(folder('acc_1', 'f_trash', 'Trash', 'trash'));
      const t9 = thread(9, 'f_trash');
      world.details.t9 = detail(t9, [message('m9', 't9', { subject: 'Subject 9' })]);
      world.hits = { budget: [hit('t9', 'f_trash'), hit('t1', 'f_inbox')] };
      // A narrow window, where the mailbox rail is an overlay the user opened.
      const { page, context } = await openPage(browser, server.origin, world, { viewport: { width: 900, height: 800 } });
      await ready(page);
      const search = page.getByRole('textbox', { name: /^Search mail/ });
      await search.fill('budget');
      await search.press('Enter');
      await page.locator('[role=option][data-id="t9"]').click();
      await ready(page, 'Subject 9');
      await page.getByRole('button', { name: 'Show mailboxes' }).click();
      await page.getByTestId('rail-backdrop').waitFor();
      await page.evaluate(() => document.activeElement?.blur());

      await page.keyboard.press(c.key);
      const dialog = page.getByRole('dialog', { name: c.dialog });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      assert.equal(await search.inputValue(), 'budget');
      assert.equal(await page.getByTestId('rail-backdrop').count(), 1, 'the rail overlay stays open');
      assert.deepEqual(await rowIds(page), ['t9', 't1']);
      assert.deepEqual(await actionCalls(page), []);
      await context.close();
    });
  }
});

test('keys pressed inside an HTML message reach the window as anywhere else; typing in its fields stays there', async () => {
  const world = inboxWorld(3);
  world.details.t1.messages[0].body_html = '<p>A letter long enough to click into.</p><input aria-label="Reply code">';
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  const body = page.frameLocator('iframe[title^="Message from"]');
  // A click in the letter (to select a line of it) puts the keyboard inside the frame.
  await body.locator('p').click();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'IFRAME');
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await palette.waitFor();
  await page.keyboard.press('Escape');
  await palette.waitFor({ state: 'detached' });

  await body.getByRole('textbox', { name: 'Reply code' }).click();
  await page.keyboard.type('ej');
  assert.equal(await body.getByRole('textbox', { name: 'Reply code' }).inputValue(), 'ej');
  assert.equal(await selectedId(page), 't1');

  await body.locator('p').click();
  await page.keyboard.press('j');
  // The key crosses from the letter's frame to the window as a message: the selection follows
  // once the window has read it.
  await page.locator('[role=option][data-id="t2"][aria-selected=true]').waitFor();
  assert.equal(await selectedId(page), 't2');
  await ready(page, 'Subject 2');
  assert.deepEqual(await actionCalls(page), []);
  await context.close();
});

test('outside the fields the window answers to j, k, / and Escape', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(3));
  await ready(page);
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  assert.equal(await selectedId(page), 't3');
  await page.keyboard.press('k');
  assert.equal(await selectedId(page), 't2');
  await page.keyboard.press('/');
  const search = page.getByRole('textbox', { name: /^Search mail/ });
  assert.equal(await search.evaluate((el) => el === document.activeElement), true);
  assert.equal(await search.inputValue(), '', 'the slash is not typed');
  await page.keyboard.type('zz');
  await search.blur();
  await page.keyboard.press('Escape');
  assert.equal(await search.inputValue(), '');
  await context.close();
});

test('choosing an unread conversation reads it: the pane then offers "Mark as unread" and its unread cards stay open', async () => {
  const world = inboxWorld(2);
  const t1 = { ...world.threads[0], message_count: 3, unread_count: 2 };
  world.threads[0] = t1;
  world.details.t1 = detail(t1, [
    message('m1', 't1', { is_read: false, subject: 'Subject 1' }),
    message('m2', 't1', { subject: 'Subject 1' }),
    message('m3', 't1', { is_read: false, subject: 'Subject 1' }),
  ]);
  world.delay = { thread_action: 400 };
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  const toolbar = page.getByRole('toolbar', { name: 'Conversation' });
  const cards = () => page.locator('[data-testid=message-open], [data-testid=message-collapsed]').evaluateAll((els) => els.map((e) => e.dataset.testid));
  assert.deepEqual(await cards(), ['message-open', 'message-collapsed', 'message-open']);
  await page.locator('[role=option][data-id="t1"]').click();
  await toolbar.getByRole('button', { name: 'Mark as unread' }).waitFor();
  assert.deepEqual(await cards(), ['message-open', 'message-collapsed', 'message-open']);
  assert.deepEqual(await actionCalls(page), [{ id: 't1', action: { is_read: true } }]);

  // The toggle does what it says.
  await toolbar.getByRole('button', { name: 'Mark as unread' }).click();
  await toolbar.getByRole('button', { name: 'Mark as read' }).waitFor();
  await page.waitForTimeout(500);
  assert.deepEqual(await actionCalls(page), [
    { id: 't1', action: { is_read: true } },
    { id: 't1', action: { is_read: false } },
  ]);
  assert.equal(await page.locator('[role=option][data-id="t1"]').getAttribute('aria-selected'), 'true');
  await context.close();
});

test('a reload that reads the mailbox while an archive is on its way does not bring the row back', async () => {
  const world = inboxWorld(3);
  world.hold = ['thread_action'];
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.keyboard.press('e');
  assert.deepEqual(await rowIds(page), ['t2', 't3']);
  // Mail news arrive before the archive reached the store: the reload reads t1 still in the inbox.
  await page.evaluate(() => window.__emit('mail', { kind: 'flags', account_id: 'acc_1', new_count: 0 }));
  await page.waitForTimeout(400);
  assert.deepEqual(await rowIds(page), ['t2', 't3']);
  // Then the store has it; once the archive's answer is in, the mailbox is read again.
  await page.evaluate(() => {
    window.__WORLD__.threads = window.__WORLD__.threads.filter((t) => t.id !== 't1');
    window.__release('thread_action');
  });
  await toast(page, 'Archived').waitFor();
  await page.waitForFunction(() => window.__answered.filter((c) => c.cmd === 'threads').length >= 3);
  await page.waitForTimeout(100);
  assert.deepEqual(await rowIds(page), ['t2', 't3']);
  await context.close();
});

test('a search made while an archive is on its way does not list the conversation being archived', async () => {
  const world = inboxWorld(3);
  const hit = (id) => ({ message_id: `m${id}`, thread_id: id, account_id: 'acc_1', folder_id: 'f_inbox', subject: `Subject ${id}`, snippet: '', from: 'Ann <ann@x.org>', received_at: new Date().toISOString(), has_attachments: false, is_unread: false, is_flagged: false, score: 1 });
  world.hits = { subject: [hit('t1'), hit('t2')] };
  world.hold = ['thread_action'];
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.keyboard.press('e');
  await page.getByRole('textbox', { name: /^Search mail/ }).fill('subject');
  await page.waitForFunction(() => document.querySelector('section[aria-label=Messages] h2').textContent === 'Search results');
  // The inbox's rows stay until the search is answered: wait for the answer to be drawn (t3 is
  // no hit) before reading the list.
  await page.waitForFunction(() => window.__answered.some((c) => c.cmd === 'search'));
  await page.locator('[role=option][data-id="t3"]').waitFor({ state: 'detached' });
  assert.deepEqual(await rowIds(page), ['t2']);
  await page.evaluate(() => {
    window.__WORLD__.hits.subject = window.__WORLD__.hits.subject.filter((h) => h.thread_id !== 't1');
    window.__release('thread_action');
  });
  await toast(page, 'Archived').waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(await rowIds(page), ['t2']);
  await context.close();
});

test('under the Unread tab, choosing a conversation reads that one only; it stays listed until the selection moves on', async () => {
  const world = inboxWorld(4);
  for (const t of world.threads.slice(0, 3)) {
    t.unread_count = 1;
    world.details[t.id].messages[0].is_read = false;
  }
  const { page, context } = await openPage(browser, server.origin, world);
  await ready(page);
  await page.getByRole('tab', { name: 'Unread' }).click();
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  // The window opened t1 by itself; the user chooses t2.
  await page.locator('[role=option][data-id="t2"]').click();
  await ready(page, 'Subject 2');
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'thread_action'));
  await page.waitForTimeout(500);
  assert.deepEqual(await actionCalls(page), [{ id: 't2', action: { is_read: true } }]);
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  assert.equal(await selectedId(page), 't2');
  await page.keyboard.press('j');
  await ready(page, 'Subject 3');
  await page.waitForTimeout(500);
  assert.deepEqual(await rowIds(page), ['t1', 't3']);
  assert.deepEqual(await actionCalls(page), [
    { id: 't2', action: { is_read: true } },
    { id: 't3', action: { is_read: true } },
  ]);
  await context.close();
});
