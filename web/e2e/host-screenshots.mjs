// Screenshots through the test host (the real native side over a seeded mailbox): the main
// window, a reply in the compose window and a search's results, in both themes.
// node e2e/host-screenshots.mjs [out-folder]; the page and the host must be built first.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launch } from './harness.mjs';
import { startHost } from './host.mjs';

const out = process.argv[2] ?? join(import.meta.dirname, 'out');
await mkdir(out, { recursive: true });
const host = await startHost({ accounts: 2, threads: 40, longThread: 6 });
const browser = await launch();
try {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, colorScheme: scheme });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator('[role=option][aria-selected=true]').waitFor();
    const threads = await page.evaluate(() => window.__TIDEWELL__.invoke('threads', {}));
    await page.locator(`[role=option][data-id="${threads.find((t) => t.message_count === 6).id}"]`).click();
    await page.getByText('6 messages in this conversation').waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, `host-main-${scheme}.png`) });
    await page.locator('body').press('r');
    await page.getByTestId('compose-window').waitFor();
    await page.waitForTimeout(600);
    await page.screenshot({ path: join(out, `host-compose-${scheme}.png`) });
    await page.keyboard.press('Escape');
    await page.getByRole('textbox', { name: /^Search mail/ }).fill('regards');
    await page.waitForFunction(() => document.querySelector('section[aria-label=Messages] h2').textContent === 'Search results');
    await page.locator('[role=option]').first().waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, `host-search-${scheme}.png`) });
    await context.close();
  }
} finally {
  await browser.close();
  await host.close();
}
