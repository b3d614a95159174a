// Screenshots of the compose window, the add-account dialog and the command palette in both
// themes: node e2e/overlay-screenshots.mjs [out-folder]. Build the page first (npm run build).
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { demoWorldAt } from './demo-world.mjs';
import { launch, openPage, servePage } from './harness.mjs';

const out = process.argv[2] ?? join(import.meta.dirname, 'out');
await mkdir(out, { recursive: true });
const server = await servePage();
const browser = await launch();
const shot = (page, name) => page.screenshot({ path: join(out, name) });
try {
  for (const scheme of ['light', 'dark']) {
    const world = demoWorldAt('http://127.0.0.1:9');
    world.answers = { sign_in_ready: { google: true, microsoft: false } };
    world.delay = { sign_in: 600000 };
    const { page, context } = await openPage(browser, server.origin, world, { colorScheme: scheme });
    await page.getByRole('heading', { name: 'Notes on the Analytical Engine' }).waitFor();

    await page.keyboard.press('a');
    const compose = page.getByTestId('compose-window');
    await compose.waitFor();
    await compose.getByTestId('compose-file-input').setInputFiles([
      { name: 'translation-notes.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(180_000, 1) },
      { name: 'loom.png', mimeType: 'image/png', buffer: Buffer.alloc(2_400, 1) },
    ]);
    await compose.getByRole('list', { name: 'Attachments' }).waitFor();
    await compose.getByRole('textbox', { name: 'To', exact: true }).fill('charles@example.org, Luigi <luigi>');
    await compose.getByRole('textbox', { name: 'Subject' }).focus();
    await page.waitForTimeout(400);
    await shot(page, `compose-${scheme}.png`);
    await compose.getByRole('button', { name: 'Minimize' }).click();
    await page.waitForTimeout(300);
    await shot(page, `compose-minimised-${scheme}.png`);
    await compose.getByRole('button', { name: 'Close and discard' }).click();
    await compose.waitFor({ state: 'detached' });
    await page.waitForTimeout(200);
    await shot(page, `compose-discarded-${scheme}.png`);

    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.waitFor();
    await page.waitForTimeout(300);
    await shot(page, `palette-${scheme}.png`);
    await palette.getByRole('combobox').fill('inbox');
    await page.waitForTimeout(200);
    await shot(page, `palette-typed-${scheme}.png`);
    await palette.getByRole('option', { name: 'Add an account' }).click().catch(async () => {
      await palette.getByRole('combobox').fill('add');
      await palette.getByRole('option', { name: 'Add an account' }).click();
    });
    const dialog = page.getByRole('dialog', { name: 'Add an account' });
    await dialog.waitFor();
    await page.waitForTimeout(300);
    await shot(page, `add-account-${scheme}.png`);
    await dialog.getByRole('button', { name: /^Other mail account/ }).click();
    const imap = page.getByRole('dialog', { name: 'Other mail account' });
    await imap.getByLabel(/^Email address/).fill('ada@analytical.example');
    await imap.getByLabel(/^Display name/).focus();
    await imap.getByRole('button', { name: 'Add account' }).click();
    await page.waitForTimeout(300);
    await shot(page, `add-account-imap-${scheme}.png`);
    await imap.getByRole('button', { name: 'All account types' }).click();
    await page.getByRole('dialog', { name: 'Add an account' }).getByRole('button', { name: /^Google/ }).click();
    const google = page.getByRole('dialog', { name: 'Sign in with Google' });
    await google.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.evaluate(() => window.__emit('sign_in_url', 'https://accounts.example/o/oauth2/auth?client_id=x'));
    await page.evaluate(() => window.__emit('sign_in_open_failed', "The browser couldn't be opened: no default program"));
    await google.getByRole('button', { name: 'Copy link' }).waitFor();
    await page.waitForTimeout(300);
    await shot(page, `add-account-signin-${scheme}.png`);
    await google.getByRole('button', { name: 'Cancel' }).click();
    await page.keyboard.press('Escape');

    await page.keyboard.press('?');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await page.waitForTimeout(300);
    await shot(page, `shortcuts-${scheme}.png`);
    await context.close();
  }
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await server.close();
}
