// Takes screenshots of the main window in both themes and of the first-run screen:
// node e2e/screenshots.mjs [out-folder]. The page must be built first (npm run build).
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { countingServer, launch, openPage, servePage } from './harness.mjs';
import { demoWorldAt } from './demo-world.mjs';

const out = process.argv[2] ?? join(import.meta.dirname, 'out');
await mkdir(out, { recursive: true });
const server = await servePage();
const web = await countingServer();
const browser = await launch();
try {
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openPage(browser, server.origin, demoWorldAt(web.origin), { colorScheme: scheme });
    await page.getByRole('heading', { name: 'Notes on the Analytical Engine' }).waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, `main-${scheme}.png`) });
    await page.getByRole('button', { name: 'Show pictures' }).click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `pictures-${scheme}.png`) });
    await context.close();
    const first = await openPage(browser, server.origin, {}, { colorScheme: scheme });
    await first.page.getByText('Add your first mail account').waitFor();
    await first.page.screenshot({ path: join(out, `onboarding-${scheme}.png`) });
    await first.context.close();
    const narrow = await openPage(browser, server.origin, demoWorldAt(web.origin), { colorScheme: scheme, viewport: { width: 900, height: 700 } });
    await narrow.page.getByRole('button', { name: 'Show mailboxes' }).click();
    await narrow.page.waitForTimeout(300);
    await narrow.page.screenshot({ path: join(out, `narrow-rail-${scheme}.png`) });
    await narrow.context.close();
  }
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await server.close();
  await web.close();
}
