// The reading pane over stored mail: the message's HTML goes through the program's own cleaning
// in the `thread` command before the page frames it, so what reaches out to the web, and when,
// is decided by both sides together.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { countingServer, launch } from './harness.mjs';
import { hostPrograms, hostRequired, startHost } from './host.mjs';

const skip = !hostPrograms() && !hostRequired ? 'the test host is not built' : false;

let browser, web;
before(async () => {
  if (skip) return;
  browser = await launch();
  web = await countingServer();
});
after(async () => {
  await browser?.close();
  await web?.close();
});

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TIDEWELL__.invoke(c, a), [cmd, args]);

describe('reading stored mail through the test host', { skip }, () => {
  test('a stored message asks the web for nothing until "Show pictures"; then its pictures load, fonts still not', async () => {
    const host = await startHost({ accounts: 1, threads: 2, remoteImages: web.origin });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      web.hits.length = 0;
      const page = await context.newPage();
      await page.goto(host.url);
      const [newest] = await invoke(page, 'threads');
      assert.equal(newest.subject, 'Photos from the offsite');
      await page.locator(`[role=option][data-id="${newest.id}"][aria-selected=true]`).waitFor();
      const frame = page.frameLocator('iframe[title^="Message from"]');
      await frame.getByText('The photos from the offsite are below.').waitFor();
      const notice = page.getByText("Pictures from the web are hidden so the sender can't tell you opened this.");
      await notice.waitFor();
      await page.waitForTimeout(1000);
      assert.deepEqual(web.hits, [], 'requests before Show pictures');

      await page.getByRole('button', { name: 'Show pictures' }).click();
      await frame.locator(`img[src="${web.origin}/img/photo.gif"]`).waitFor();
      // The frame has an origin of its own: its pictures are looked at from inside.
      const inside = await (await page.locator('iframe[title^="Message from"]').elementHandle()).contentFrame();
      await inside.waitForFunction(() =>
        [...document.images].some((img) => img.src.endsWith('/img/photo.gif') && img.complete && img.naturalWidth > 0));
      await page.waitForTimeout(500);
      assert.ok(web.hits.includes('/img/photo.gif'), `hits: ${web.hits}`);
      assert.deepEqual(web.hits.filter((h) => h.endsWith('.woff2')), [], 'a web font is never fetched');
      assert.equal(await notice.count(), 0);
    } finally {
      await context.close();
      await host.close();
    }
  });
});
