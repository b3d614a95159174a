// The page, the test host and a real mail server together: an account on the loopback Dovecot
// peer (TIDEWELL_PEERS_DIR) added through the IMAP form, its mail synced into the host's store,
// and archiving with Undo, which move the messages on the server and in the store.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch } from './harness.mjs';
import { hostPrograms, hostRequired, startHost } from './host.mjs';

const peers = process.env.TIDEWELL_PEERS_DIR;
const hasPeers = peers && existsSync(join(peers, 'mail', 'ports.env'));
const skip = !hostPrograms() && !hostRequired ? 'the test host is not built'
  : !hasPeers && !hostRequired ? 'the mail peers are not running (TIDEWELL_PEERS_DIR)' : false;

const mailSeed = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'servers', 'mail-seed.sh');
const port = (name) => Number(readFileSync(join(peers, 'mail', 'ports.env'), 'utf8').match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);

let browser, roots;
before(async () => {
  if (skip) return;
  browser = await launch();
  // The host trusts the peers' CA next to the system's roots, as the program does in tests.
  roots = mkdtempSync(join(tmpdir(), 'tidewell-roots-'));
  const system = existsSync('/etc/ssl/certs/ca-certificates.crt') ? readFileSync('/etc/ssl/certs/ca-certificates.crt', 'utf8') : '';
  writeFileSync(join(roots, 'roots.pem'), system + readFileSync(join(peers, 'certs', 'ca.pem'), 'utf8'));
});
after(async () => {
  await browser?.close();
  if (roots) rmSync(roots, { recursive: true, force: true });
});

// A mailbox of its own on the server with `subjects.length` messages, the first one newest.
function mailbox(subjects) {
  const user = `fresh-page-${process.pid}-${Date.now()}`;
  subjects.forEach((subject, n) => {
    const date = new Date(Date.UTC(2026, 11, 14, 12 - n)).toUTCString().replace('GMT', '+0000');
    const message = [
      'From: Dana Reyes <dana@example.org>',
      `To: ${user}@harbour.example`,
      `Subject: ${subject}`,
      `Date: ${date}`,
      `Message-ID: <page-${n}-${user}@example.org>`,
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset=utf-8',
      '',
      `Notes on ${subject.toLowerCase()}.`,
      '',
    ].join('\r\n');
    execFileSync('bash', [mailSeed, peers, user, 'INBOX'], { input: message });
  });
  return user;
}

const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });

// Opens the page on an empty store and adds the mailbox's account through the IMAP form; the
// account's first sync has run when this returns.
async function addAccount(page, host, user) {
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'Add your first mail account' }).waitFor();
  await page.getByRole('button', { name: /^Other mail account/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Other mail account' });
  const field = (label) => dialog.getByLabel(new RegExp(`^${label.replace(/[()]/g, '\\$&')}`));
  await field('Email address').fill(`${user}@harbour.example`);
  await field('Display name').fill('Harbour');
  await field('Password or app password').fill('freshpw');
  await field('IMAP server').fill('127.0.0.1');
  await dialog.getByLabel('IMAP port').fill(String(port('IMAPS')));
  await field('SMTP server').fill('127.0.0.1');
  await dialog.getByLabel('SMTP port').fill(String(port('SMTP_SUBMISSION')));
  await field('Username (if not your email)').fill(user);
  await dialog.getByRole('button', { name: 'Add account' }).click();
  await toast(page, `Added ${user}@harbour.example`).waitFor({ timeout: 60_000 });
  await dialog.waitFor({ state: 'detached' });
}
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);
const rowIds = (page) => page.locator('[role=option]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const subjects = async (page, folderId) => (await invoke(page, 'threads', { folderId })).map((t) => t.subject).sort();

describe('through the test host with a real mail server', { skip }, () => {
  test('an account added through the form syncs; "e" archives on the server, Undo moves it back', async () => {
    const user = mailbox(['Harbour survey', 'Berth schedule', 'Tide tables']);
    const host = await startHost(null, { env: { SSL_CERT_FILE: join(roots, 'roots.pem') } });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await context.newPage();
      await addAccount(page, host, user);

      const [account] = await invoke(page, 'accounts');
      const folders = await invoke(page, 'folders', { accountId: account.id });
      const inbox = folders.find((f) => f.folder_type === 'inbox');
      const archive = folders.find((f) => f.folder_type === 'archive');
      assert.ok(inbox && archive, `folders: ${folders.map((f) => `${f.name}/${f.folder_type}`)}`);
      assert.deepEqual(await subjects(page, inbox.id), ['Berth schedule', 'Harbour survey', 'Tide tables']);

      // The first sync's mail is on screen; the newest conversation is selected.
      await page.locator('[role=option]').nth(2).waitFor();
      const before = await rowIds(page);
      await page.locator(`[role=option][data-id="${before[0]}"][aria-selected=true]`).waitFor();
      await page.getByRole('heading', { name: 'Harbour survey', exact: true }).waitFor();

      await page.locator('body').press('e');
      const archived = toast(page, 'Archived');
      await archived.waitFor();
      assert.deepEqual(await rowIds(page), before.slice(1));
      assert.deepEqual(await subjects(page, inbox.id), ['Berth schedule', 'Tide tables']);
      assert.deepEqual(await subjects(page, archive.id), ['Harbour survey']);

      await archived.getByRole('button', { name: 'Undo' }).click();
      await page.locator(`[role=option][data-id="${before[0]}"]`).waitFor();
      assert.deepEqual(await subjects(page, inbox.id), ['Berth schedule', 'Harbour survey', 'Tide tables']);
      assert.deepEqual(await subjects(page, archive.id), []);
      assert.deepEqual(new Set(await rowIds(page)), new Set(before));
      assert.equal(await toast(page, "Couldn't undo").count(), 0);

      // The server agrees: after a sync the inbox holds each message once and the archive none.
      // (The message came back under a new UID, which the sync may count as new.)
      await invoke(page, 'sync');
      const synced = await invoke(page, 'threads', { folderId: inbox.id });
      assert.deepEqual(synced.map((t) => [t.subject, t.message_count]).sort(), [['Berth schedule', 1], ['Harbour survey', 1], ['Tide tables', 1]]);
      assert.deepEqual(await subjects(page, archive.id), []);
    } finally {
      await context.close();
      await host.close();
    }
  });

  test(`the rail's unread counts follow reading, "Mark as unread", archive and delete at once`, async () => {
    const user = mailbox(['Harbour survey', 'Berth schedule', 'Tide tables', 'Pilot roster']);
    const host = await startHost(null, { env: { SSL_CERT_FILE: join(roots, 'roots.pem') } });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      // Every change reaches the server and the store, but its answer is held back, and no mail
      // event tells the page (the host relays none): the rail must not wait for either.
      await host.control('/__test/delay', { command: 'thread_action', ms: 4000 });
      const page = await context.newPage();
      await addAccount(page, host, user);
      const rail = page.getByRole('navigation', { name: 'Mailboxes' });
      const inboxOf = async () => (await invoke(page, 'folders')).find((f) => f.folder_type === 'inbox');
      // The server's INBOX, which the rail shows as "Inbox".
      assert.equal((await inboxOf()).name, 'INBOX');
      const name = 'Inbox';
      // The rail shows `n` before the change's answer could have come, and the store agrees.
      const counts = async (n) => {
        await rail.getByRole('button', { name: `All inboxes ${n}`, exact: true }).waitFor({ timeout: 2000 });
        await rail.getByRole('button', { name: `${name} ${n}`, exact: true }).waitFor({ timeout: 1000 });
        for (let i = 0; i < 100 && (await inboxOf()).unread_count !== n; i++) await page.waitForTimeout(100);
        assert.equal((await inboxOf()).unread_count, n);
      };

      // The newest conversation opens by itself and stays unread; choosing it reads it.
      await page.getByRole('heading', { name: 'Harbour survey', exact: true }).waitFor();
      await counts(4);
      await page.getByRole('option', { name: /Harbour survey/ }).click();
      await counts(3);
      await page.getByRole('toolbar', { name: 'Conversation' }).getByRole('button', { name: 'Mark as unread' }).waitFor({ timeout: 10_000 });
      await page.locator('body').press('u');
      await counts(4);

      // An unread conversation leaves the inbox archived, a read one deleted; each time the next
      // one opens in its place, unread.
      await page.locator('body').press('e');
      await page.getByRole('heading', { name: 'Berth schedule', exact: true }).waitFor();
      await counts(3);
      await toast(page, 'Archived').waitFor({ timeout: 10_000 });
      await page.getByRole('toolbar', { name: 'Conversation' }).getByRole('button', { name: 'Mark as read' }).waitFor({ timeout: 10_000 });
      await page.locator('body').press('u');
      await counts(2);
      await page.locator('body').press('#');
      await page.getByRole('heading', { name: 'Tide tables', exact: true }).waitFor();
      await counts(2);
      await toast(page, 'Moved to Trash').waitFor({ timeout: 10_000 });
      // Once every answer is in, the rail and the list show the store's mailbox.
      await page.waitForTimeout(5000);
      await counts(2);
      const inbox = await inboxOf();
      assert.deepEqual(await subjects(page, inbox.id), ['Pilot roster', 'Tide tables']);
      assert.deepEqual((await rowIds(page)).length, 2);
    } finally {
      await context.close();
      await host.close();
    }
  });
});
