// The compose window in Chromium: recipients, the attachment budget, drag and drop, discard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, servePage } from './harness.mjs';
import { account, folder, inboxWorld } from './world.mjs';

let server, browser;
before(async () => {
  server = await servePage();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const MB = 1_048_576;
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });
const sendCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'send').map((c) => c.args.req));

async function openCompose(world = inboxWorld(1)) {
  const opened = await openPage(browser, server.origin, world);
  await opened.page.getByRole('heading', { name: 'Subject 1' }).waitFor();
  await opened.page.keyboard.press('c');
  const compose = opened.page.getByTestId('compose-window');
  await compose.waitFor();
  return { ...opened, compose, field: (name) => compose.getByRole('textbox', { name, exact: true }) };
}

test('the To field names what is not an address; nothing is sent until it is fixed', async () => {
  const { page, context, compose, field } = await openCompose();
  assert.equal(await field('To').evaluate((el) => el === document.activeElement), true, 'a new message starts in To');
  await field('To').fill('Bob <bob>, ann@example.org; not-an-address');
  await field('Subject').focus();
  const error = compose.getByRole('alert');
  assert.equal(await error.innerText(), 'Not an email address: Bob <bob>, not-an-address');
  assert.equal(await field('To').getAttribute('aria-invalid'), 'true');

  // Typing clears the error; sending checks again.
  await field('To').fill(' ,; ');
  assert.equal(await error.count(), 0);
  await compose.getByRole('button', { name: 'Send' }).click();
  assert.equal(await error.innerText(), 'Add at least one recipient');
  assert.equal(await field('To').evaluate((el) => el === document.activeElement), true);

  await field('To').fill('"Ann Lee" <ann@example.org>; bo@example.org');
  await compose.getByRole('button', { name: 'Cc' }).click();
  await field('Cc').fill('carl@example.org, nobody');
  await field('Message').focus();
  await page.keyboard.press('Control+Enter');
  await toast(page, 'Not an email address: nobody').waitFor();
  assert.deepEqual(await sendCalls(page), []);

  await field('Cc').fill('carl@example.org');
  await field('Subject').fill('Plans');
  await field('Message').fill('See you\n');
  await page.keyboard.press('Control+Enter');
  await toast(page, 'Message sent').waitFor();
  await compose.waitFor({ state: 'detached' });
  assert.deepEqual(await sendCalls(page), [
    {
      account_id: 'acc_1',
      to: [
        { name: 'Ann Lee', email: 'ann@example.org' },
        { name: null, email: 'bo@example.org' },
      ],
      cc: [{ name: null, email: 'carl@example.org' }],
      subject: 'Plans',
      body_text: 'See you\n',
      attachments: [],
    },
  ]);
  await context.close();
});

test('after a click on Cc the copies typed go into the Cc field, not to the shortcuts', async () => {
  const { page, context, compose, field } = await openCompose();
  await field('To').fill('ann@example.org');
  await field('Subject').fill('Plans');
  await field('Message').fill('Half of what I meant to say');
  await compose.getByRole('button', { name: 'Cc' }).click();
  await page.keyboard.type('frank@example.org');
  // The draft is the one written so far: no forward or reply took its place.
  assert.equal(await compose.getAttribute('aria-label'), 'Plans');
  assert.equal(await field('Cc').inputValue(), 'frank@example.org');
  assert.equal(await field('To').inputValue(), 'ann@example.org');
  assert.equal(await field('Message').inputValue(), 'Half of what I meant to say');
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action').length), 0);
  await context.close();
});

test('a refused send keeps the draft and says why until closed', async () => {
  const world = inboxWorld(1);
  world.fail = { send: 'Attachments add up to 3.2 MB; this account can send up to 3 MB per message' };
  const { page, context, compose, field } = await openCompose(world);
  await field('To').fill('ann@example.org');
  await field('Subject').fill('Scans');
  await page.keyboard.press('Control+Enter');
  const refused = toast(page, "Couldn't send the message");
  await refused.waitFor();
  assert.match(await refused.innerText(), /this account can send up to 3 MB/);
  await page.waitForTimeout(4500);
  assert.equal(await refused.count(), 1, 'the failure stays');
  assert.equal(await field('To').inputValue(), 'ann@example.org');
  assert.equal(await compose.getByRole('button', { name: 'Send' }).isEnabled(), true);
  await context.close();
});

test('toasts never cover the compose window, at the narrowest window and with the window enlarged', async (t) => {
  const world = inboxWorld(1);
  world.fail = { send: 'The server refused the message' };
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  for (const size of [{ width: 880, height: 560 }, { width: 880, height: 900 }, { width: 1400, height: 900 }]) {
    await t.test(`${size.width} × ${size.height}`, async () => {
      const { page, context } = await openPage(browser, server.origin, world, { viewport: size });
      await page.getByRole('heading', { name: 'Subject 1' }).waitFor();
      await page.keyboard.press('c');
      const compose = page.getByTestId('compose-window');
      await compose.getByRole('textbox', { name: 'To', exact: true }).fill('ann@example.org');
      await compose.getByRole('textbox', { name: 'Subject' }).fill('Scans');
      for (const large of [false, true]) {
        if (large) await compose.getByRole('button', { name: 'Larger window' }).click();
        await page.keyboard.press('Control+Enter');
        const refused = toast(page, "Couldn't send the message").last();
        await refused.waitFor();
        // Past the window's entrance and the toast's own.
        await page.waitForTimeout(600);
        const toastBox = await refused.boundingBox();
        const composeBox = await compose.boundingBox();
        assert.ok(toastBox.x >= 0 && toastBox.y >= 0, `the toast is inside the window: ${JSON.stringify(toastBox)}`);
        for (const name of ['Send', 'Attach files', 'Discard draft', 'Close and discard']) {
          const control = await compose.getByRole('button', { name, exact: true }).boundingBox();
          assert.equal(overlap(toastBox, control), false, `${large ? 'large' : 'normal'}: the toast ${JSON.stringify(toastBox)} covers ${name} ${JSON.stringify(control)}`);
        }
        if (!large) assert.equal(overlap(toastBox, composeBox), false, `the toast covers the compose window ${JSON.stringify(composeBox)}`);
        await refused.getByRole('button', { name: 'Close toast' }).click();
        await refused.waitFor({ state: 'detached' });
      }
      await context.close();
    });
  }
});

test('a reply started while a message is being sent stays open when the send is answered', async () => {
  const world = inboxWorld(1);
  world.hold = ['send'];
  const { page, context, compose, field } = await openCompose(world);
  await field('To').fill('ann@example.org');
  await field('Subject').fill('First');
  await page.keyboard.press('Control+Enter');
  await compose.getByRole('button', { name: 'Sending…' }).waitFor();
  // The user goes on to answer the open conversation and writes the reply.
  await page.getByRole('toolbar', { name: 'Conversation' }).getByRole('button', { name: 'Reply', exact: true }).click();
  await page.getByRole('dialog', { name: 'Re: Subject 1' }).waitFor();
  await field('Message').press('Control+Home');
  await field('Message').pressSequentially('Count me in');
  await page.evaluate(() => window.__release('send'));
  await toast(page, 'Message sent').waitFor();
  // The reply is still there to be sent.
  await page.getByRole('dialog', { name: 'Re: Subject 1' }).getByRole('button', { name: 'Send' }).click({ timeout: 5000 });
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'send').length === 2);
  const [first, reply] = await sendCalls(page);
  assert.equal(first.subject, 'First');
  assert.equal(reply.subject, 'Re: Subject 1');
  assert.match(reply.body_text, /^Count me in\n\nOn .*, Ada Lovelace wrote:\n> Body of mt1$/);
  await context.close();
});

test('the conversation read again after a send is the one selected by then, not the one selected at Send', async () => {
  const world = inboxWorld(2);
  world.hold = ['send'];
  const { page, context, field } = await openCompose(world);
  await field('To').fill('ann@example.org');
  await field('Message').fill('Hello');
  await page.keyboard.press('Control+Enter');
  // While the message goes out the user moves on to the second conversation.
  await page.locator('[role=option][data-id="t2"]').click();
  await page.getByRole('heading', { name: 'Subject 2' }).waitFor();
  const asked = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread').length);
  await page.evaluate(() => window.__release('send'));
  await toast(page, 'Message sent').waitFor();
  await page.waitForFunction((n) => window.__answered.filter((c) => c.cmd === 'thread').length > n, asked);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await page.locator('[role=option][aria-selected=true]').getAttribute('data-id'), 't2');
  assert.equal(await page.locator('article h1').innerText(), 'Subject 2');
  // The toolbar acts on what the pane shows.
  await page.getByRole('toolbar', { name: 'Conversation' }).getByRole('button', { name: 'Archive' }).click();
  await toast(page, 'Archived').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action').map((c) => c.args.id)), ['t2']);
  await context.close();
});

function outlookWorld() {
  return {
    ...inboxWorld(1),
    accounts: [account(1, { provider_type: 'outlook', email: 'me@outlook.example' })],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')],
  };
}

const file = (name, size, mimeType = 'application/octet-stream') => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });
const chips = (compose) => compose.getByRole('list', { name: 'Attachments' }).getByRole('listitem').allInnerTexts();

test('attachments stay within the account budget, counted as the send command counts them', async () => {
  const { page, context, compose } = await openCompose(outlookWorld());
  const input = compose.getByTestId('compose-file-input');
  await input.setInputFiles([file('plan.pdf', 2 * MB, 'application/pdf')]);
  await compose.getByRole('list', { name: 'Attachments' }).waitFor();
  assert.deepEqual(await chips(compose), ['plan.pdf\n2.0 MB']);

  // 2 MB + 1.5 MB is over the 3 MB of an Outlook account: the whole batch is refused.
  await input.setInputFiles([file('a.bin', MB / 2), file('b.bin', MB)]);
  const tooBig = toast(page, "That's too big to send");
  await tooBig.waitFor();
  assert.match(await tooBig.innerText(), /Attachments can add up to 3 MB per message; these would be 3\.5 MB\./);
  assert.equal((await chips(compose)).length, 1);

  // 2 MB + 1 MB is 3 MB of file bytes but more as base64 (padding rounds each file up to whole
  // groups of three bytes), which the send command would refuse.
  await input.setInputFiles([file('rest.bin', MB)]);
  await page.waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 2);
  assert.equal((await chips(compose)).length, 1);

  // Sizes that fill whole groups reach the budget exactly, and that is accepted.
  await compose.getByRole('button', { name: 'Remove plan.pdf' }).click();
  await compose.getByRole('list', { name: 'Attachments' }).waitFor({ state: 'detached' });
  await input.setInputFiles([file('plan.pdf', 2 * MB - 2), file('rest.bin', MB + 2)]);
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Attachments"] li').length === 2);
  await compose.getByRole('button', { name: 'Remove plan.pdf' }).click();
  assert.deepEqual(await chips(compose), ['rest.bin\n1.0 MB']);

  await compose.getByRole('textbox', { name: 'To', exact: true }).fill('x@example.org');
  await page.keyboard.press('Control+Enter');
  await toast(page, 'Message sent').waitFor();
  const [req] = await sendCalls(page);
  assert.equal(req.attachments.length, 1);
  const a = req.attachments[0];
  assert.match(a.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual({ ...a, id: undefined, data_base64: undefined }, {
    id: undefined,
    message_id: '',
    filename: 'rest.bin',
    content_type: 'application/octet-stream',
    size_bytes: MB + 2,
    data_base64: undefined,
  });
  assert.equal(a.data_base64, Buffer.alloc(MB + 2, 7).toString('base64'));
  await context.close();
});

test('files dropped on the window are attached, and the drop highlight comes and goes', async () => {
  const { page, context, compose } = await openCompose();
  const body = compose.getByRole('textbox', { name: 'Message' });
  const transfer = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello'], 'note.txt', { type: 'text/plain' }));
    dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], '', { type: '' }));
    return dt;
  });
  await body.dispatchEvent('dragenter', { dataTransfer: transfer });
  await body.dispatchEvent('dragover', { dataTransfer: transfer });
  assert.equal(await body.getAttribute('data-dragging'), 'true');
  await body.dispatchEvent('drop', { dataTransfer: transfer });
  await compose.getByRole('list', { name: 'Attachments' }).waitFor();
  assert.equal(await body.getAttribute('data-dragging'), null);
  assert.deepEqual(await chips(compose), ['note.txt\n5 B', 'pasted-image.png\n4 B']);
  await context.close();
});

test('discarding a draft offers Undo, which brings it back whole; an empty one just closes', async () => {
  const { page, context, compose, field } = await openCompose();
  await field('Subject').fill('Half-written');
  await compose.getByTestId('compose-file-input').setInputFiles([file('keep.txt', 10, 'text/plain')]);
  await compose.getByRole('list', { name: 'Attachments' }).waitFor();
  await compose.getByRole('button', { name: 'Discard draft' }).click();
  await compose.waitFor({ state: 'detached' });
  const discarded = toast(page, 'Draft discarded');
  await discarded.getByRole('button', { name: 'Undo' }).click();
  await compose.waitFor();
  assert.equal(await field('Subject').inputValue(), 'Half-written');
  assert.deepEqual(await chips(compose), ['keep.txt\n10 B']);

  // Only a Cc: closes without a toast.
  await field('Subject').fill('');
  await compose.getByRole('button', { name: 'Remove keep.txt' }).click();
  await compose.getByRole('button', { name: 'Cc' }).click();
  await field('Cc').fill('x@example.org');
  await compose.getByRole('button', { name: 'Close and discard' }).click();
  await compose.waitFor({ state: 'detached' });
  await page.waitForTimeout(300);
  assert.equal(await toast(page, 'Draft discarded').count(), 0, 'a draft with only copies goes without a toast');
  await context.close();
});

test('the window minimises, grows and restores; a minimised draft still refuses a bad To', async () => {
  const { page, context, compose, field } = await openCompose();
  // The window changes size with a short animation: read its size once it has settled.
  // `want` names the width, and the height too where it is given.
  const size = async (want) => {
    const read = async () => {
      const { width, height } = await compose.boundingBox();
      return [Math.round(width), Math.round(height)].slice(0, want.length);
    };
    for (let i = 0; i < 40 && (await read()).join() !== want.join(); ++i) await page.waitForTimeout(50);
    return read();
  };
  assert.deepEqual(await size([560]), [560]);
  await compose.getByRole('button', { name: 'Larger window' }).click();
  assert.deepEqual(await size([860]), [860]);
  await field('To').fill('nobody');
  await page.keyboard.press('Escape');
  await compose.getByRole('button', { name: 'Expand' }).waitFor();
  assert.deepEqual(await size([320, 44]), [320, 44]);
  await compose.getByRole('button', { name: 'Expand' }).focus();
  await page.keyboard.press('Control+Enter');
  assert.deepEqual(await sendCalls(page), []);
  // The refusal is shown: the window opens up with the error under To and the focus there.
  assert.equal(await compose.getByRole('alert').innerText(), 'Not an email address: nobody');
  assert.equal(await field('To').inputValue(), 'nobody');
  assert.equal(await field('To').evaluate((el) => el === document.activeElement), true);
  await context.close();
});

// Ctrl+Enter works in a minimised window too, where the fields are out of sight: a message with
// no subject and no text is not sent before the user says so.
test('a message with no subject and no text asks before it goes, minimised or not', async () => {
  const { page, context, compose, field } = await openCompose();
  await field('To').fill('ann@example.org');
  await field('Subject').fill('   ');
  await page.keyboard.press('Escape');
  await compose.getByRole('button', { name: 'Expand' }).focus();
  await page.keyboard.press('Control+Enter');
  const ask = page.getByRole('dialog', { name: 'Send without a subject or text?' });
  await ask.waitFor();
  assert.deepEqual(await sendCalls(page), []);
  // Asked with the keyboard held by the question: a shortcut key does nothing behind it.
  await page.keyboard.press('e');
  await ask.getByRole('button', { name: "Don't send" }).click();
  await ask.waitFor({ state: 'detached' });
  assert.deepEqual(await sendCalls(page), []);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action')), []);

  await compose.getByRole('button', { name: 'Send' }).waitFor({ state: 'detached' });
  await compose.getByRole('button', { name: 'Expand' }).click();
  await compose.getByRole('button', { name: 'Send' }).click();
  await ask.waitFor();
  await ask.getByRole('button', { name: 'Send anyway' }).click();
  await toast(page, 'Message sent').waitFor();
  assert.deepEqual((await sendCalls(page)).map((r) => [r.to, r.subject, r.body_text]), [[[{ name: null, email: 'ann@example.org' }], '   ', '']]);
  await context.close();
});
