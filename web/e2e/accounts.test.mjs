// The add-account dialog in Chromium: the IMAP form and the browser sign-in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, servePage } from './harness.mjs';
import { account, inboxWorld } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });
const callsOf = (page, cmd) => page.evaluate((cmd) => window.__calls.filter((c) => c.cmd === cmd).map((c) => c.args), cmd);

async function openStep(world, step) {
  const opened = await openPage(browser, server.origin, world);
  await opened.page.getByRole('heading', { name: 'Add your first mail account' }).waitFor();
  await opened.page.getByRole('button', { name: new RegExp(`^${step}`) }).click();
  return opened;
}

test('the IMAP form guesses the servers, checks every field at once and sends what was typed', async () => {
  const world = { accounts: [], folders: [], answers: {}, fail: { add_imap_account: ['The mail server didn\'t accept the connection. Check the server names and ports.'] } };
  const { page, context } = await openStep(world, 'Other mail account');
  const dialog = page.getByRole('dialog', { name: 'Other mail account' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Your password is stored in the system keyring, never in the mail database\./);
  // A field's name carries its error text after the caption.
  const field = (label) => dialog.getByLabel(new RegExp(`^${label.replace(/[()]/g, '\\$&')}`));

  await dialog.getByRole('button', { name: 'Add account' }).click();
  const errors = await dialog.locator('.text-danger').allInnerTexts();
  assert.deepEqual(errors, ['Enter a full email address', 'Enter the password or app password', 'Enter the IMAP server', 'Enter the SMTP server']);
  assert.deepEqual(await callsOf(page, 'add_imap_account'), []);

  await field('Email address').fill('no-at-sign');
  await field('Display name').focus();
  assert.deepEqual(await dialog.locator('.text-danger').allInnerTexts(), errors, 'the e-mail error stays');
  await field('IMAP server').fill('mail.example.net');
  await field('Email address').fill('me@example.net');
  await field('Display name').focus();
  assert.equal(await field('IMAP server').inputValue(), 'mail.example.net', 'a typed server is kept');
  assert.equal(await field('SMTP server').inputValue(), 'smtp.example.net');
  assert.equal((await dialog.locator('.text-danger').allInnerTexts()).includes('Enter a full email address'), false);

  await field('Password or app password').fill('hunter2');
  await dialog.getByLabel('IMAP port').fill('abc');
  await dialog.getByLabel('SMTP port').fill(' 465 ');
  await field('Display name').fill('Home');
  await page.keyboard.press('Enter');
  const alert = dialog.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), "The mail server didn't accept the connection. Check the server names and ports.");
  assert.equal(await field('Password or app password').inputValue(), 'hunter2', 'the form keeps its values');

  // The second try succeeds: the dialog announces the account and closes.
  await page.evaluate(() => {
    window.__WORLD__.answers.add_imap_account = { id: 'acc_9', name: 'Home', email: 'me@example.net', provider_type: 'imapsmtp', connection_status: 'connected', last_sync_at: null };
  });
  await dialog.getByRole('button', { name: 'Add account' }).click();
  const added = toast(page, 'Added me@example.net');
  await added.waitFor();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await callsOf(page, 'add_imap_account'), Array(2).fill({
    input: {
      name: 'Home',
      email: 'me@example.net',
      username: '',
      password: 'hunter2',
      imap_host: 'mail.example.net',
      imap_port: 993,
      smtp_host: 'smtp.example.net',
      smtp_port: 465,
    },
  }));
  await context.close();
});

test('browser sign-in: not configured, a pasted client id, progress with Copy link, and Cancel', async () => {
  const world = {
    accounts: [],
    folders: [],
    answers: { sign_in_ready: { google: false, microsoft: true } },
  };
  const { page, context } = await openStep(world, 'Google');
  // sign_in answers only when the test says so.
  await page.evaluate(() => {
    const native = window.__TIDEWELL__;
    const invoke = native.invoke.bind(native);
    native.invoke = (cmd, args) => {
      if (cmd !== 'sign_in') return invoke(cmd, args);
      window.__calls.push({ cmd, args });
      return new Promise((resolve, reject) => (window.__signIn = { resolve, reject }));
    };
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const dialog = page.getByRole('dialog', { name: 'Sign in with Google' });
  await dialog.getByText("Google sign-in isn't configured in this build.", { exact: false }).waitFor();
  const start = dialog.getByRole('button', { name: 'Sign in with Google' });
  assert.equal(await start.isDisabled(), true);
  const clientId = dialog.getByLabel('OAuth client ID');
  assert.equal(await clientId.getAttribute('placeholder'), 'Or set GOOGLE_CLIENT_ID');
  await clientId.fill('  my-client.apps  ');
  const clientSecret = dialog.getByLabel('OAuth client secret');
  assert.equal(await clientSecret.getAttribute('type'), 'password');
  await clientSecret.fill('GOCSPX-mine');
  await start.click();

  await dialog.getByText('Opening Google sign-in…').waitFor();
  const url = 'https://accounts.example/auth?client_id=my-client.apps&state=xyz';
  await page.evaluate((url) => window.__emit('sign_in_url', url), url);
  await dialog.getByText('Continue in your browser').waitFor();
  await dialog.getByRole('button', { name: 'Copy link' }).click();
  await toast(page, 'Link copied').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  await page.evaluate(() => window.__emit('sign_in_open_failed', 'No browser could be started'));
  assert.equal(await dialog.getByRole('alert').innerText(), 'No browser could be started');
  await dialog.getByRole('button', { name: 'Open again' }).click();

  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await start.waitFor();
  // The cancelled attempt's late answer is not shown.
  await page.evaluate(() => window.__signIn.reject('Sign-in cancelled'));
  await page.waitForTimeout(200);
  assert.equal(await dialog.getByRole('alert').count(), 0);
  assert.deepEqual(await callsOf(page, 'sign_in'), [{ provider: 'google', clientId: 'my-client.apps', clientSecret: 'GOCSPX-mine' }]);
  assert.equal((await callsOf(page, 'cancel_sign_in')).length, 1);
  assert.deepEqual(await callsOf(page, 'open_link'), [{ url }]);

  // Microsoft is configured: no note, the Advanced part starts closed, and no client id is sent.
  await dialog.getByRole('button', { name: 'All account types' }).click();
  await page.getByRole('dialog', { name: 'Add an account' }).getByRole('button', { name: /^Microsoft/ }).click();
  const ms = page.getByRole('dialog', { name: 'Sign in with Microsoft' });
  await ms.getByText('Your browser opens. Pick your Microsoft account', { exact: false }).waitFor();
  assert.equal(await ms.locator('details').evaluate((d) => d.open), false);
  assert.equal(await ms.getByLabel('OAuth client secret').count(), 0);
  await ms.getByRole('button', { name: 'Sign in with Microsoft' }).click();
  await ms.getByText('Opening Microsoft sign-in…').waitFor();
  await page.evaluate((a) => window.__signIn.resolve(a), account(3, { email: 'me@outlook.example' }));
  await toast(page, 'Added me@outlook.example').waitFor();
  assert.match(await toast(page, 'Added me@outlook.example').innerText(), /Your mail is syncing now\./);
  assert.deepEqual((await callsOf(page, 'sign_in')).at(-1), { provider: 'microsoft' });
  await context.close();
});

test('the rail opens the dialog at its first step', async () => {
  const { page, context } = await openPage(browser, server.origin, inboxWorld(1));
  await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  await page.getByRole('button', { name: 'Add account' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add an account' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Pick where your mail lives\. You can add more later\./);
  await context.close();
});
