// Actions, replies, the compose checks, the add-account form and the palette against the real
// native side: the loopback test host answers with the program's own dispatcher over a seeded
// mail.db. Seeded accounts point at a closed port, so every change that must reach the mail
// server is refused, which is exactly the put-back path.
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

async function session(seed, fn) {
  const host = await startHost(seed);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('[role=option][aria-selected=true]').waitFor();
    await fn(page, host);
  } finally {
    await context.close();
    await host.close();
  }
}

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);
const rowIds = (page) => page.locator('[role=option]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const selectedId = (page) => page.locator('[role=option][aria-selected=true]').getAttribute('data-id');
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });

describe('actions and dialogs through the test host', { skip }, () => {
  test('a refused archive puts the row back where it was and says why', () =>
    session({ accounts: 1, threads: 4 }, async (page, host) => {
      const before = await rowIds(page);
      const second = before[1];
      await page.locator(`[role=option][data-id="${second}"]`).click();
      await page.locator(`[role=option][data-id="${second}"][aria-selected=true]`).waitFor();
      await host.control('/__test/delay', { command: 'thread_action', ms: 2000 });
      await page.locator('body').press('e');
      assert.deepEqual(await rowIds(page), before.filter((id) => id !== second), 'the row leaves at once');
      const refused = toast(page, "That didn't work");
      await refused.waitFor();
      assert.ok((await refused.innerText()).replace("That didn't work", '').trim().length > 0, 'the refusal text is shown');
      assert.equal(await refused.getByRole('button', { name: 'Undo' }).count(), 0);
      assert.deepEqual(await rowIds(page), before);
      assert.equal(await selectedId(page), second);
    }));

  test('r quotes the stored message under a reply addressed to its sender', () =>
    session({ accounts: 1, threads: 3 }, async (page) => {
      const id = await selectedId(page);
      const detail = await invoke(page, 'thread', { id });
      const last = detail.messages.at(-1);
      await page.getByRole('heading', { name: detail.thread.subject, exact: true }).waitFor();
      await page.locator('body').press('r');
      const compose = page.getByTestId('compose-window');
      await compose.waitFor();
      const value = (name) => compose.getByRole('textbox', { name, exact: true }).inputValue();
      assert.equal(await value('To'), `${last.from.name} <${last.from.email}>`);
      assert.equal(await value('Subject'), `Re: ${last.subject.replace(/^((re|fwd?|aw|sv):\s*)+/i, '')}`);
      const body = await value('Message');
      const quoted = last.body_text.split('\n').map((l) => `> ${l}`).join('\n');
      assert.ok(body.startsWith(`\n\nOn `) && body.endsWith(`, ${last.from.name} wrote:\n${quoted}`), body);
      assert.equal(await compose.getByRole('combobox', { name: 'Send from' }).inputValue(), last.account_id);
    }));

  test('the compose window refuses what is not an address and discards with Undo', () =>
    session({ accounts: 1, threads: 2 }, async (page) => {
      await page.locator('body').press('c');
      const compose = page.getByTestId('compose-window');
      const to = compose.getByRole('textbox', { name: 'To', exact: true });
      await to.fill('Ops <ops>; ann@example.org');
      await page.keyboard.press('Control+Enter');
      assert.equal(await compose.getByRole('alert').innerText(), 'Not an email address: Ops <ops>');
      await compose.getByRole('textbox', { name: 'Subject' }).fill('Kept');
      await compose.getByRole('button', { name: 'Discard draft' }).click();
      await compose.waitFor({ state: 'detached' });
      await toast(page, 'Draft discarded').getByRole('button', { name: 'Undo' }).click();
      assert.equal(await compose.getByRole('textbox', { name: 'Subject' }).inputValue(), 'Kept');
      assert.equal(await to.inputValue(), 'Ops <ops>; ann@example.org');
    }));

  test('shortcuts stay out of the search field; Ctrl+K from it opens the palette, whose search and folders run', () =>
    session({ accounts: 1, threads: 6 }, async (page) => {
      const before = await rowIds(page);
      const search = page.getByRole('textbox', { name: /^Search mail/ });
      await search.click();
      await page.keyboard.type('e#s');
      assert.equal(await search.inputValue(), 'e#s');
      await search.fill('');
      await page.waitForTimeout(300);
      assert.deepEqual(await rowIds(page), before, 'nothing was archived or deleted');

      await page.keyboard.press('Control+k');
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      await palette.getByRole('combobox').fill('regards');
      await page.keyboard.press('Enter');
      await palette.waitFor({ state: 'detached' });
      assert.equal(await search.inputValue(), 'regards');
      const hits = await invoke(page, 'search', { q: 'regards' });
      assert.ok(hits.length > 0);
      await page.locator(`[role=option][data-id="${hits[0].thread_id}"]`).waitFor();

      const folders = await invoke(page, 'folders');
      const sent = folders.find((f) => f.folder_type === 'sent');
      await page.keyboard.press('Control+k');
      await palette.getByRole('combobox').fill(`${sent.name} `);
      await palette.getByRole('option', { name: new RegExp(`^${sent.name}`) }).click();
      await page.getByRole('heading', { name: sent.name, exact: true }).waitFor();
      assert.equal(await search.inputValue(), '');
    }));

  test('the IMAP form fills the servers from the address', () =>
    session({ accounts: 1, threads: 1 }, async (page) => {
      await page.getByRole('button', { name: 'Add account' }).click();
      await page.getByRole('button', { name: /^Other mail account/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Other mail account' });
      await dialog.getByLabel(/^SMTP server/).fill('out.example.net');
      await dialog.getByLabel(/^Email address/).fill('me@example.net');
      await dialog.getByLabel(/^Display name/).focus();
      assert.equal(await dialog.getByLabel(/^IMAP server/).inputValue(), 'imap.example.net');
      assert.equal(await dialog.getByLabel(/^SMTP server/).inputValue(), 'out.example.net');
    }));
});
