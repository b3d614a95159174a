// Actions, replies, the compose checks, the add-account form and the palette against the real
// native side: the loopback test host answers with the program's own dispatcher over a seeded
// mail.db. Seeded accounts point at a closed port, so a change that must reach the mail server
// is refused there; the host's armed failures give a refusal of a chosen text.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

const MB = 1_048_576;
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);
const rowIds = (page) => page.locator('[role=option]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const selectedId = (page) => page.locator('[role=option][aria-selected=true]').getAttribute('data-id');
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });
const storedIds = async (page, folderId) => (await invoke(page, 'threads', { folderId })).map((t) => t.id);
// Large files go to the browser as paths on disk, which is far quicker than sending their bytes.
async function files(sizes, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'tidewell-attach-'));
  try {
    const paths = Object.entries(sizes).map(([name, size]) => {
      const path = join(dir, name);
      writeFileSync(path, '');
      truncateSync(path, size);
      return path;
    });
    await fn(paths);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('actions and dialogs through the test host', { skip }, () => {
  test('a refused archive puts the row back where it was, says why, and leaves the store alone', () =>
    session({ accounts: 1, threads: 4 }, async (page, host) => {
      const before = await rowIds(page);
      const second = before[1];
      await page.locator(`[role=option][data-id="${second}"]`).click();
      await page.locator(`[role=option][data-id="${second}"][aria-selected=true]`).waitFor();
      await host.control('/__test/fail_next', { command: 'thread_action', error: 'The server is read-only today' });
      await host.control('/__test/delay', { command: 'thread_action', ms: 2000 });
      await page.locator('body').press('e');
      assert.deepEqual(await rowIds(page), before.filter((id) => id !== second), 'the row leaves at once');
      const refused = toast(page, "That didn't work");
      await refused.waitFor();
      assert.match(await refused.innerText(), /The server is read-only today/);
      assert.equal(await refused.getByRole('button', { name: 'Undo' }).count(), 0);
      assert.deepEqual(await rowIds(page), before);
      assert.equal(await selectedId(page), second);
      assert.deepEqual(await storedIds(page, 'acc_1_inbox'), before);
      assert.deepEqual(await storedIds(page, 'acc_1_archive'), []);
    }));

  test('an archive the mail server cannot be reached for is put back with the reason', () =>
    session({ accounts: 1, threads: 3 }, async (page) => {
      const before = await rowIds(page);
      await page.locator('body').press('e');
      const refused = toast(page, "That didn't work");
      await refused.waitFor();
      const reason = (await refused.innerText()).replace("That didn't work", '').trim();
      assert.ok(reason.length > 0, 'the refusal text is shown');
      assert.deepEqual(await rowIds(page), before);
      assert.equal(await selectedId(page), before[0]);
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
      const quoted = last.body_text.replace(/(\r?\n)+$/, '').split(/\r?\n/).map((l) => `> ${l}`).join('\n');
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

  test("attachments past the mail account's budget are refused with a toast; the rest stay", () =>
    session({ accounts: 1, threads: 1 }, async (page) => {
      const [account] = await invoke(page, 'accounts');
      assert.equal(account.provider_type, 'imapsmtp');
      await page.locator('body').press('c');
      const compose = page.getByTestId('compose-window');
      const input = compose.getByTestId('compose-file-input');
      const chips = () => compose.getByRole('list', { name: 'Attachments' }).getByRole('listitem').allInnerTexts();
      // The budget counts base64 text: sizes in whole groups of three bytes fill it exactly.
      const full = 25 * MB - 1;
      await files({ 'scan.tif': 20 * MB - 2, 'a.bin': 3 * MB, 'b.bin': 3 * MB, 'c.bin': full - (20 * MB - 2) }, async ([scan, a, b, c]) => {
        await input.setInputFiles([scan]);
        await compose.getByRole('list', { name: 'Attachments' }).waitFor();
        await input.setInputFiles([a, b]);
        const tooBig = toast(page, "That's too big to send");
        await tooBig.waitFor();
        assert.match(await tooBig.innerText(), /Attachments can add up to 25 MB per message; these would be 26\.0 MB\./);
        assert.deepEqual(await chips(), ['scan.tif\n20.0 MB']);
        // Filling the budget to the last byte is accepted.
        await input.setInputFiles([c]);
        await page.waitForFunction(() => document.querySelectorAll('[aria-label="Attachments"] li').length === 2, null, { timeout: 60_000 });
      });
    }));

  test('shortcuts stay out of fields; Ctrl+K from one opens the palette, whose search, folders and theme run', () =>
    session({ accounts: 1, threads: 6 }, async (page) => {
      const before = await rowIds(page);
      const search = page.getByRole('textbox', { name: /^Search mail/ });
      await search.click();
      await page.keyboard.type('e#s');
      assert.equal(await search.inputValue(), 'e#s');
      await search.fill('');
      await page.locator(`[role=option][data-id="${before[0]}"]`).click();
      await page.locator('body').press('c');
      const compose = page.getByTestId('compose-window');
      await compose.getByRole('textbox', { name: 'Subject' }).click();
      await page.keyboard.type('jkersu#');
      assert.equal(await compose.getByRole('textbox', { name: 'Subject' }).inputValue(), 'jkersu#');
      await compose.getByRole('button', { name: 'Discard draft' }).click();
      await compose.waitFor({ state: 'detached' });
      await page.waitForTimeout(300);
      assert.deepEqual(await rowIds(page), before, 'nothing was archived or deleted');
      assert.equal(await selectedId(page), before[0], 'the selection did not move');
      assert.deepEqual(await storedIds(page, 'acc_1_inbox'), before);

      await search.click();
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

      await page.keyboard.press('Control+k');
      await palette.getByRole('combobox').fill('theme');
      await palette.getByRole('option', { name: 'Change theme' }).click();
      await palette.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      await page.getByRole('button', { name: 'Theme: light. Switch to dark' }).waitFor();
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
