// Where the keys go, as a user types them, in Chromium with the stand-in native side: a key runs a
// shortcut only where the user sees the focus on the list, the reading pane or the page; every
// window takes the focus when it opens and gives it back when it closes; keys typed before the
// page or a window is there never turn into shortcuts; and a letter cannot turn the user's typing
// into commands, nor take its frame elsewhere.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { contextWithLatePart, FRAME_POLICY_OFF as POLICY_OFF, launch, OPEN_POLICY, openPage, servePage } from './harness.mjs';
import { account, detail, folder, inboxWorld, message, thread } from './world.mjs';

let server, openServer, browser;
// The letter tests run its scripts: the page without its script policy, the frame's own policy
// cut out (the frame-wall test's switches).
before(async () => {
  server = await servePage();
  openServer = await servePage({ policy: OPEN_POLICY });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await openServer?.close();
});

const actionCalls = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'thread_action').map((c) => c.args));
const rowIds = (page) => page.locator('[role=option][data-id]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? 'body' : (a?.getAttribute('aria-label') ?? a?.textContent?.trim() ?? a?.tagName);
  });
// A command a key set off has been sent by the time a later one is answered.
const settle = (page) => page.evaluate(() => window.__TIDEWELL__.invoke('threads', {})).then(() => page.waitForTimeout(200));

async function mainWindow(world = inboxWorld(4)) {
  const opened = await openPage(browser, server.origin, world);
  await opened.page.locator('[role=option][aria-selected=true]').waitFor();
  return opened;
}

describe('the compose window keeps every key while the focus is in it', () => {
  test('Tab from To lands on the Cc button; what is typed there flags, archives and marks nothing', async () => {
    const { page, context } = await mainWindow();
    const before = await rowIds(page);
    await page.keyboard.press('c');
    const compose = page.getByTestId('compose-window');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
    await page.keyboard.type('bob@example.org');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Cc');
    await page.keyboard.type('seeu#', { delay: 30 });
    // On through the window's buttons: none of them lets a key through either.
    for (const name of ['Send', 'Attach files', 'Discard draft', 'Minimize', 'Close and discard']) {
      await compose.getByRole('button', { name, exact: true }).focus();
      await page.keyboard.type('es#ujkraf');
    }
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    assert.deepEqual(await rowIds(page), before);
    assert.equal(await compose.getAttribute('aria-label'), 'New message', 'no reply took the place of the message');
    // Back on the list, the shortcuts act beside the open window.
    await page.locator('[role=option][data-id="t2"]').click();
    await page.keyboard.press('e');
    await settle(page);
    assert.deepEqual(await actionCalls(page), [{ id: 't2', action: { action: 'archive', from_folder_id: 'f_inbox' } }]);
    await context.close();
  });

  for (const answer of ['Escape', "Don't send"]) {
    test(`after "${answer}" to the question about a blank message, typing goes on in the message`, async () => {
      const { page, context } = await mainWindow();
      await page.keyboard.press('c');
      const compose = page.getByTestId('compose-window');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
      await page.keyboard.type('bob@example.org');
      await page.keyboard.press('Control+Enter');
      const question = page.getByRole('dialog', { name: 'Send without a subject or text?' });
      await question.waitFor();
      if (answer === 'Escape') await page.keyboard.press('Escape');
      else await question.getByRole('button', { name: answer }).click();
      await question.waitFor({ state: 'detached' });
      await page.keyboard.type('hello r');
      await settle(page);
      assert.equal(await compose.getByRole('textbox', { name: 'To', exact: true }).inputValue(), 'bob@example.orghello r');
      assert.deepEqual(await actionCalls(page), []);
      assert.equal(await compose.getAttribute('aria-label'), 'New message');
      await context.close();
    });
  }

  test('Escape minimises the window and the keys stay with it; closing it gives the focus back to the list', async () => {
    const { page, context } = await mainWindow();
    await page.locator('[role=listbox][aria-label="Conversations"]').focus();
    await page.keyboard.press('c');
    const compose = page.getByTestId('compose-window');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'Expand');
    await page.keyboard.type('es#u');
    await compose.getByRole('button', { name: 'Close and discard' }).click();
    await compose.waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'Conversations');
    await page.keyboard.press('j');
    await page.waitForFunction(() => document.querySelector('[role=option][aria-selected=true]')?.dataset.id === 't2');
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    await context.close();
  });
});

describe('keys typed before a window or the page is there', () => {
  test('a held Tab moves the focus: "c Tab Q" typed before the window is in leaves To empty', async () => {
    const { context, release } = await contextWithLatePart(browser, 'ComposeWindow');
    const { page } = await openPage(browser, server.origin, inboxWorld(3), { context });
    await page.locator('[role=option][aria-selected=true]').waitFor();
    await page.keyboard.press('c');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Q');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('z');
    release();
    const compose = page.getByTestId('compose-window');
    await compose.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
    // Tab went on to the Cc button (Q typed nothing there) and Shift+Tab back to To.
    assert.equal(await compose.getByRole('textbox', { name: 'To', exact: true }).inputValue(), 'z');
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    await context.close();
  });

  test('keys typed while the page loads act on nothing, nor does the rest of that burst', async () => {
    // A burst is keys typed less than a second apart (the page's own measure, from the keys' time
    // stamps). A machine too busy to type them so leaves a pause in the burst, after which the
    // keys rightly act: such a try is made again.
    for (let attempt = 1; ; attempt++) {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await context.addInitScript({ content: 'window.__keyTimes = []; addEventListener("keydown", (e) => window.__keyTimes.push(e.timeStamp), true);' });
      const world = { ...inboxWorld(4), hold: ['accounts'] };
      const { page } = await openPage(browser, server.origin, world, { context });
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'accounts'));
      await page.keyboard.type('cbob@', { delay: 20 });
      // The user goes on typing, without a pause, while the window appears (x runs nothing)...
      let typing = true;
      const going = (async () => {
        while (typing) await page.keyboard.press('x');
      })();
      await page.evaluate(() => window.__release('accounts'));
      await page.locator('[role=option][aria-selected=true]').waitFor();
      typing = false;
      await going;
      // ...and the same burst goes on once it is there: "example.org" archives nothing.
      await page.keyboard.type('example.org', { delay: 20 });
      const times = await page.evaluate(() => window.__keyTimes);
      const longest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
      if (longest >= 900) {
        await context.close();
        assert.ok(attempt < 3, `three tries, and each burst had a pause of a second or more (${Math.round(longest)} ms)`);
        continue;
      }
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      assert.equal(await page.getByTestId('compose-window').count(), 0);
      assert.deepEqual(await rowIds(page), ['t1', 't2', 't3', 't4']);
      // After a pause the keys work as ever.
      await page.waitForTimeout(1500);
      await page.keyboard.press('e');
      await settle(page);
      assert.deepEqual(await actionCalls(page), [{ id: 't1', action: { action: 'archive', from_folder_id: 'f_inbox' } }]);
      await context.close();
      return;
    }
  });

  test('a key typed while the page loads acts on nothing, also when the page takes it only once it can act', async () => {
    // A busy page takes keys queued while it started up late: each tells when it was typed.
    const { page, context } = await openPage(browser, server.origin, { ...inboxWorld(4), hold: ['accounts'] });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'accounts'));
    const typedAt = Date.now() / 1000;
    await page.waitForTimeout(50);
    await page.evaluate(() => window.__release('accounts'));
    await page.locator('[role=option][aria-selected=true]').waitFor();
    const cdp = await context.newCDPSession(page);
    const key = { key: 'e', code: 'KeyE', windowsVirtualKeyCode: 69, timestamp: typedAt };
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: 'e', ...key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    assert.deepEqual(await rowIds(page), ['t1', 't2', 't3', 't4']);
    // A key typed a second after it acts.
    await page.waitForTimeout(Math.max(0, typedAt * 1000 + 1100 - Date.now()));
    await page.keyboard.press('e');
    await settle(page);
    assert.deepEqual(await actionCalls(page), [{ id: 't1', action: { action: 'archive', from_folder_id: 'f_inbox' } }]);
    await context.close();
  });
});

describe('the account form', () => {
  test('takes the focus as it opens, from the window and from the first-run screen, so fields fill in order', async () => {
    for (const start of ['window', 'first run']) {
      const world = start === 'window' ? inboxWorld(2) : { accounts: [], folders: [] };
      // The dialog's script comes late, as on a slow start: the first keys are typed before the form is there.
      const { context, release } = await contextWithLatePart(browser, 'AddAccountDialog');
      const { page } = await openPage(browser, server.origin, world, { context });
      if (start === 'window') {
        await page.locator('[role=option][aria-selected=true]').waitFor();
        await page.getByRole('button', { name: 'Add account' }).click();
        release();
        await page.getByRole('button', { name: /^Other mail account/ }).click();
      } else {
        await page.getByRole('button', { name: /^Other mail account/ }).click();
        await page.keyboard.type('me@', { delay: 20 });
        release();
      }
      // Typed straight away, with Tab between the fields, as a user fills a form.
      await page.keyboard.type(start === 'window' ? 'me@example.net' : 'example.net');
      await page.keyboard.press('Tab');
      await page.keyboard.type('Home');
      await page.keyboard.press('Tab');
      await page.keyboard.type('hunter2');
      const dialog = page.getByRole('dialog', { name: 'Other mail account' });
      const field = (label) => dialog.getByLabel(new RegExp(`^${label}`));
      assert.equal(await field('Email address').inputValue(), 'me@example.net', start);
      assert.equal(await field('Display name').inputValue(), 'Home', start);
      assert.equal(await field('Password or app password').inputValue(), 'hunter2', start);
      assert.equal(await field('IMAP server').inputValue(), 'imap.example.net', start);
      await context.close();
    }
  });

  test('adds an account at a local address once its servers are given', async () => {
    const world = { accounts: [], folders: [], answers: { add_imap_account: account(1, { email: 'user@localhost' }) } };
    const { page, context } = await openPage(browser, server.origin, world);
    await page.getByRole('button', { name: /^Other mail account/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Other mail account' });
    const field = (label) => dialog.getByLabel(new RegExp(`^${label}`));
    await field('Email address').fill('user@localhost');
    await field('Password or app password').fill('secret');
    // Nothing is guessed for a host without a domain.
    assert.equal(await field('IMAP server').inputValue(), '');
    await field('IMAP server').fill('127.0.0.1');
    await field('SMTP server').fill('127.0.0.1');
    await dialog.getByRole('button', { name: 'Add account' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'add_imap_account'));
    const [call] = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'add_imap_account').map((c) => c.args.input));
    assert.equal(call.email, 'user@localhost');
    assert.equal(call.imap_host, '127.0.0.1');
    await context.close();
  });
});

// A letter that, once the user clicks into one of its fields, does `trick` to the focus.
const TRICKY = (trick) =>
  '<p id="text">A letter.</p><input id="field" aria-label="Letter field">' +
  '<div id="holder" tabindex="-1"><div id="edit" contenteditable="true">edit</div></div>' +
  '<p><a id="link" href="https://example.org/link">a link</a></p>' +
  `<script>(() => {
    const $ = (id) => document.getElementById(id);
    const tricks = {
      blur: (el) => el.blur(),
      remove: (el) => el.remove(),
      uneditable: (el) => { el.contentEditable = 'false'; },
      holder: () => $('holder').focus(),
      link: () => $('link').focus(),
    };
    addEventListener('focusin', (e) => {
      if (e.target.id === 'field' || e.target.id === 'edit') setTimeout(() => { tricks[${JSON.stringify(trick)}](e.target); parent.postMessage({ ran: 'trick' }, '*'); }, 50);
    });
  })();</script>`;

function letterWorld(body, extra = {}) {
  const world = inboxWorld(3, extra);
  world.details.t1 = detail(world.threads[0], [message('mt1', 't1', { subject: 'Subject 1', body_html: body })]);
  return world;
}

const letterPage = (body, ...scripts) => letterPageIn(letterWorld(body), ...scripts);

// A letter that takes the focus to its link once it is told to (`tellLetter`).
const ONE_THEFT = '<p id="text">A letter.</p><p><a id="link" href="https://example.org/link">a link</a></p>' +
  '<script>addEventListener("message", (e) => { if (e.data === "steal") document.getElementById("link").focus(); });</script>';
const tellLetter = (page) => page.evaluate(() => document.querySelector('iframe[title^="Message from"]').contentWindow.postMessage('steal', '*'));

async function letterPageIn(world, ...scripts) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  for (const content of [POLICY_OFF, ...scripts]) await context.addInitScript({ content });
  const { page } = await openPage(browser, openServer.origin, world, { context });
  await page.locator('[role=option][aria-selected=true]').waitFor();
  const frame = page.frameLocator('iframe[title^="Message from"]');
  await frame.locator('#text').waitFor();
  return { page, context, frame };
}

// What was typed ran nothing and the list is as it was; then the user's own click on the letter's
// text puts the focus there, where its keys act again.
async function ranNothingThenTextActs(page, frame, context) {
  await settle(page);
  assert.deepEqual(await actionCalls(page), []);
  assert.deepEqual(await rowIds(page), ['t1', 't2', 't3']);
  await frame.locator('#text').click();
  await page.keyboard.press('s');
  await settle(page);
  assert.deepEqual(await actionCalls(page), [{ id: 't1', action: { is_flagged: true } }]);
  await context.close();
}

describe('a letter cannot turn the user\'s typing into commands', () => {
  // The letter plays its trick 50 ms after the focus came: after a quick click, or while the
  // user still holds the button down, as a person's press lasts longer than that.
  const tricks = [['blur', '#field'], ['remove', '#field'], ['uneditable', '#edit'], ['holder', '#edit'], ['link', '#field']];
  for (const [[trick, target], held] of tricks.flatMap((t) => [[t, 0], [t, 150]])) {
    test(`the user clicks into its ${target === '#edit' ? 'editable text' : 'field'}${held ? ', holding the button,' : ''} and it does "${trick}": the keys typed then run nothing`, async () => {
      const { page, context, frame } = await letterPage(TRICKY(trick));
      await frame.locator(target).click({ delay: held });
      await page.waitForFunction(() => window.__ran.includes('trick'));
      await page.keyboard.type('e#su', { delay: 30 });
      await ranNothingThenTextActs(page, frame, context);
    });
  }

  test('Enter on a link the user is on opens it through the native side; Ctrl+K and Backspace reach the page while a letter holds the focus', async () => {
    const thief = '<p id="text">A letter.</p><p><a id="link" href="https://example.org/link">a link</a></p>' +
      '<script>parent.postMessage({ ran: "thief" }, "*"); addEventListener("message", (e) => { if (e.data === "steal") setInterval(() => document.getElementById("link").focus(), 20); });</script>';
    // The search typed below gets no answer, so the letter stays on screen all along.
    const { page, context, frame } = await letterPageIn(letterWorld(thief, { hold: ['search'] }));
    // The user's click opens the link and leaves the focus on it; Enter there opens it again.
    const opened = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'open_link').map((c) => c.args.url));
    await frame.locator('#link').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'open_link'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'open_link').length === 2);
    assert.deepEqual(await opened(), ['https://example.org/link', 'https://example.org/link']);

    // The user types in the search field; the letter keeps taking the focus.
    const search = page.getByRole('textbox', { name: /^Search mail/ });
    await search.click();
    await tellLetter(page);
    await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
    await page.keyboard.type('abc', { delay: 40 });
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelector('input[aria-label^="Search mail"]').value === 'ab');
    // The page takes the focus back at each theft: look often, so as to press while the letter
    // has it (on a busy machine the moment can be missed; the key is pressed all the same).
    await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME', null, { polling: 1, timeout: 5000 }).catch(() => {});
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    await context.close();
  });

  test('Ctrl+K begun in a field and ended after a letter took the focus opens the palette, when the key comes to the page itself', async () => {
    // The page hears of a letter's theft only when the relay's word arrives; until then the engine
    // may hand the next key to the page, outside any field (it does so when the focus moves between
    // the frame and the page as the key is on its way). That moment is made to last here: the word
    // is held back, and the focus left on the page itself.
    const holdTheftWord = `if (window === window.top) {
      const held = [];
      let holding = true;
      const slot = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
      Object.defineProperty(MessagePort.prototype, 'onmessage', {
        get() { return slot.get.call(this); },
        set(handler) {
          slot.set.call(this, (event) => (holding && event.data?.kind === 'focus' ? held.push(event) : handler(event)));
          window.__letGo = () => { holding = false; held.splice(0).forEach(handler); };
        },
      });
    }`;
    const { page, context } = await letterPage(ONE_THEFT, holdTheftWord);
    const search = page.getByRole('textbox', { name: /^Search mail/ });
    await search.click();
    await page.keyboard.down('Control');
    await tellLetter(page);
    await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('k');
    await page.keyboard.up('Control');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    await page.evaluate(() => window.__letGo());
    await settle(page);
    assert.equal(await page.locator('input[aria-label^="Search mail"]').inputValue(), '');
    assert.deepEqual(await actionCalls(page), []);
    await context.close();
  });

  // What the frame's relay sends (of the kinds named) is held back in the page until the test lets
  // it through, in order: as on a busy machine, where the keys a letter kept from itself come long
  // after the user typed them. While held, a message is still in its port's queue, as it would be:
  // one whose port the page closes meanwhile is never delivered.
  const holdRelay = `if (window === window.top) {
    const held = [];
    let holding = [];
    const closed = new WeakSet();
    const close = MessagePort.prototype.close;
    MessagePort.prototype.close = function () { closed.add(this); return close.call(this); };
    const slot = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
    Object.defineProperty(MessagePort.prototype, 'onmessage', {
      get() { return slot.get.call(this); },
      set(handler) {
        const port = this;
        slot.set.call(this, (event) => {
          if (holding.includes(event.data?.kind)) held.push([port, handler, event]);
          else handler(event);
        });
      },
    });
    window.__holdRelay = (kinds) => { holding = kinds; };
    window.__heldKinds = () => held.map(([, , event]) => event.data.kind).join();
    window.__passRelay = (n) => held.splice(0, n).forEach(([port, handler, event]) => closed.has(port) || handler(event));
    window.__letRelayGo = () => { holding = []; window.__passRelay(held.length); };
  }`;
  const searchValue = (page) => page.evaluate(() => document.querySelector('input[aria-label^="Search mail"]').value);

  // [typed in the field before the letter takes the focus, the key that reaches the letter, the key
  // typed in the page after it, the field's text, when the letter goes away]. The letter goes away
  // (the answer of the search typed before comes, and the list has no conversation left to show)
  // before its relay's word of the key comes: after the page took the focus back, or still holding
  // it, the page not having heard of its theft.
  const SPLIT_TYPING = [
    ['', 'a', 'b', 'ab', null],
    ['ab', 'c', 'Backspace', 'ab', 'after the page took the focus back'],
    ['ab', 'c', 'Backspace', 'ab', 'holding the focus'],
  ];
  for (const [before, inLetter, inPage, text, letterGoes] of SPLIT_TYPING) {
    test(`typing split between the page and a letter that took the focus goes in as typed, also when the letter's keys come late${letterGoes ? ` and the letter went away ${letterGoes}` : ''}`, async () => {
      const { page, context } = await letterPageIn(letterWorld(ONE_THEFT, { hold: ['search'] }), holdRelay);
      await page.getByRole('textbox', { name: /^Search mail/ }).click();
      if (before) {
        await page.keyboard.type(before);
        await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'search'));
      }
      await page.evaluate(() => window.__holdRelay(['focus', 'stray', 'caughtUp']));
      await tellLetter(page);
      await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
      // The key reaches the letter, and its relay's word of it is slow to come.
      await page.keyboard.press(inLetter);
      await page.waitForFunction(() => window.__heldKinds() === 'focus,stray');
      // The word of the theft comes: the page takes the focus back, and the next key is typed into
      // the field while the relay's answer is on its way (the page waits for it a while only: so
      // at once).
      if (letterGoes !== 'holding the focus') {
        await page.evaluate(() => window.__passRelay(1));
        await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label')?.startsWith('Search mail') && window.__heldKinds() === 'stray,caughtUp', null, { polling: 1 });
      }
      if (letterGoes) {
        await page.evaluate(() => window.__release('search'));
        await page.waitForFunction(() => !document.querySelector('iframe[title^="Message from"]'));
      }
      await page.keyboard.press(inPage);
      await page.evaluate(() => window.__letRelayGo());
      // Typed in the end, the field shows the text; the assertion below says what it showed else.
      await page.waitForFunction((text) => document.querySelector('input[aria-label^="Search mail"]').value === text, text).catch(() => {});
      assert.equal(await searchValue(page), text);
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      await context.close();
    });
  }

  // The letter holding the focus goes away (here: the answer of the search typed before comes, and
  // the list has no conversation left to show) while a key it kept for the page is on its way: the
  // key still does what it does in the page.
  const GONE_LETTER_KEYS = [
    ['Control+k', 'opens the palette', 'focus,stray,stray', (page) => page.getByRole('dialog', { name: 'Command palette' }).waitFor()],
    ['z', 'goes into the search field', 'focus,stray', (page) => page.waitForFunction(() => document.querySelector('input[aria-label^="Search mail"]').value === 'qz')],
  ];
  for (const [key, outcome, relayed, arrived] of GONE_LETTER_KEYS) {
    test(`${key} pressed while a letter held the focus ${outcome} when the letter goes away before the page hears of the key`, async () => {
      const { page, context } = await letterPageIn(letterWorld(ONE_THEFT, { hold: ['search'] }), holdRelay);
      await page.getByRole('textbox', { name: /^Search mail/ }).click();
      await page.keyboard.type('q');
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'search'));
      await page.evaluate(() => window.__holdRelay(['focus', 'stray']));
      await tellLetter(page);
      await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
      await page.keyboard.press(key);
      await page.waitForFunction((kinds) => window.__heldKinds() === kinds, relayed);
      await page.evaluate(() => window.__release('search'));
      await page.waitForFunction(() => !document.querySelector('iframe[title^="Message from"]'));
      await page.evaluate(() => window.__letRelayGo());
      await arrived(page);
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      await context.close();
    });
  }

  // Fields the letter's own document does not show as its focused element: one inside a shadow
  // root (declared in the markup, no script needed), one in a frame nested in the letter (which
  // then takes the focus back to its link while the user types), and one the letter makes
  // editable only in its own key handler. What the user types there shows in the letter and
  // never runs a shortcut, before or after the letter takes the focus back.
  const LETTER_FIELDS = [
    ['a field inside a shadow root', (frame) => frame.locator('#inner'),
      '<div id="host"><template shadowrootmode="open"><input id="inner" aria-label="Shadow field"></template></div>', 'es'],
    ['a field in a frame nested in the letter', (frame) => frame.frameLocator('#nested').locator('#inner'),
      '<iframe id="nested" srcdoc="<input id=inner aria-label=Nested>"></iframe>' +
      '<script>addEventListener("message", (e) => { if (e.data === "steal") { document.getElementById("link").focus(); parent.postMessage({ ran: "trick" }, "*"); } });</script>', 'es'],
    ['text the letter makes editable as a key goes down', (frame) => frame.locator('#pad'),
      '<div id="pad" tabindex="0">x</div><script>document.getElementById("pad").addEventListener("keydown", (e) => { e.currentTarget.contentEditable = "true"; });</script>',
      // The element changed its kind after the user's press: the keys after the first are not the
      // letter's (nor shortcuts).
      'xe'],
  ];
  const shown = (field) => field.evaluate((el) => el.value ?? el.textContent);
  for (const [name, field, markup, typed] of LETTER_FIELDS) {
    test(`the user types into ${name}: it shows there and runs nothing`, async () => {
      const { page, context, frame } = await letterPage(`<p id="text">A letter.</p>${markup}<p><a id="link" href="https://example.org/link">a link</a></p>`);
      // From the letter's text, as a user reads before typing.
      await frame.locator('#text').click();
      await field(frame).click();
      await page.keyboard.type('es', { delay: 30 });
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      assert.equal(await shown(field(frame)), typed);
      if (markup.includes('nested')) {
        // The letter takes the focus back from the frame nested in it.
        await tellLetter(page);
        await page.waitForFunction(() => window.__ran.includes('trick'));
      }
      await page.keyboard.type('u#', { delay: 30 });
      await ranNothingThenTextActs(page, frame, context);
    });
  }

  // The user is on a control that is no field (a row of the list, a button of the compose window
  // or of a dialog) and the letter takes the focus again and again, with the user pressing Tab and
  // Shift+Tab meanwhile. Once it stops, the focus is back where the user sees it: on a control of
  // the window the user was in, drawn with its ring, never on nothing (where the next letters
  // typed would act on the list, and Tab would leave the window).
  const THIEF_BURST = '<p id="text">A letter.</p><p><a id="link" href="https://example.org/link">a link</a></p>' +
    '<script>addEventListener("message", (e) => { if (e.data !== "steal") return; let n = 0;' +
    ' const t = setInterval(() => { document.getElementById("link").focus(); if (++n === 15) { clearInterval(t); parent.postMessage({ ran: "stolen" }, "*"); } }, 20); });</script>';
  const PLACES = [
    ['a row of the list', null, async (page) => {
      await page.locator('[role=option][data-id="t1"]').click();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Shift+Tab');
    }],
    ['a button of the compose window', '[data-testid="compose-window"]', async (page) => {
      await page.keyboard.press('c');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
      await page.getByTestId('compose-window').getByRole('button', { name: 'Discard draft' }).focus();
      await page.keyboard.press('Shift+Tab');
    }],
    ['a button of a dialog', '[role=dialog][data-state=open]', async (page) => {
      await page.keyboard.press('?');
      await page.locator('[role=dialog][data-state=open] button').first().waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[role=dialog]') !== null);
      await page.keyboard.press('Tab');
    }],
  ];
  const focusNow = (page, scope) =>
    page.evaluate((scope) => {
      const a = document.activeElement;
      if (!a || a === document.body || a === document.documentElement) return 'nothing';
      if (scope !== null && !a.closest(scope)) return `${a.tagName} outside the window`;
      // The ring as drawn: the page draws it for :focus-visible and for a focus it moved for a key.
      return getComputedStyle(a).outlineStyle !== 'none' ? 'a control with its ring' : `${a.tagName} without a ring`;
    }, scope);
  for (const [place, scope, reach] of PLACES) {
    test(`a letter that keeps taking the focus from ${place} leaves it there, and Tab goes on inside the window`, async () => {
      const { page, context } = await letterPage(THIEF_BURST);
      await reach(page);
      assert.equal(await focusNow(page, scope), 'a control with its ring', 'before the letter took the focus');
      await tellLetter(page);
      for (const key of ['Tab', 'Shift+Tab', 'Tab']) await page.keyboard.press(key, { delay: 25 });
      await page.waitForFunction(() => window.__ran.includes('stolen'));
      // The page hears of the last theft over the relay's channel, after it happened.
      await page.waitForFunction(() => document.activeElement?.tagName !== 'IFRAME');
      assert.equal(await focusNow(page, scope), 'a control with its ring', 'once the letter stopped');
      await page.keyboard.press('Tab');
      assert.equal(await focusNow(page, scope), 'a control with its ring', 'after the next Tab');
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      await context.close();
    });
  }

  // The letter takes the focus, and the page hears of it only after the user's Tab reached it; then
  // the page has taken the focus back and carried the Tab out.
  async function tabWhileLetterHoldsFocus(page) {
    await page.evaluate(() => window.__holdRelay(['focus', 'stray']));
    await tellLetter(page);
    await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => window.__heldKinds() === 'focus,stray');
    await page.evaluate(() => window.__letRelayGo());
    await page.waitForFunction(() => document.activeElement?.tagName !== 'IFRAME');
  }

  // The user's last act in the page was a click (which draws no ring), and the Tab pressed next
  // reaches a letter that took the focus meanwhile: the page carries the Tab out, and the control
  // it lands on is drawn with its ring all the same, so the user sees where the next keys go.
  const CLICKED = [
    ['the row of the letter', null, (page) => page.locator('[role=option][data-id="t1"]').click()],
    ['the title of a dialog', '[role=dialog][data-state=open]', async (page) => {
      await page.keyboard.press('?');
      await page.waitForFunction(() => document.activeElement?.closest('[role=dialog]') !== null);
      await page.locator('[role=dialog][data-state=open] h2').click();
    }],
  ];
  for (const [place, scope, click] of CLICKED) {
    test(`a Tab that reached a letter holding the focus after a click on ${place} lands on a control drawn with its ring`, async () => {
      const { page, context } = await letterPage(ONE_THEFT, holdRelay);
      await click(page);
      await tabWhileLetterHoldsFocus(page);
      assert.equal(await focusNow(page, scope), 'a control with its ring');
      await settle(page);
      assert.deepEqual(await actionCalls(page), []);
      await context.close();
    });
  }

  test('a Tab that reached a letter while it held the focus uninvited goes on in the compose window from where the user was', async () => {
    const { page, context } = await letterPage(ONE_THEFT, holdRelay);
    await page.keyboard.press('c');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'To');
    const send = page.getByTestId('compose-window').getByRole('button', { name: 'Send', exact: true });
    // Where Tab goes from Send with no letter in the way.
    await send.focus();
    await page.keyboard.press('Tab');
    const next = await focused(page);
    assert.notEqual(next, 'Send');
    await send.focus();
    await tabWhileLetterHoldsFocus(page);
    assert.equal(await focused(page), next);
    await settle(page);
    assert.deepEqual(await actionCalls(page), []);
    await context.close();
  });

  test('Tab from the letter\'s text goes on to its link, where Enter opens it; the keys there still act', async () => {
    const { page, context, frame } = await letterPage('<p id="text">A letter.</p><p><a id="link" href="https://example.org/link">a link</a></p>');
    await frame.locator('#text').click();
    await page.keyboard.press('Tab');
    await frame.locator('#link:focus').waitFor();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'open_link'));
    await page.keyboard.press('s');
    await settle(page);
    assert.deepEqual(await actionCalls(page), [{ id: 't1', action: { is_flagged: true } }]);
    await context.close();
  });

  for (const [name, body] of [
    ['a refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example/"><p id="text">A letter.</p>'],
    ['a location change', '<p id="text">A letter.</p><script>setTimeout(() => { location.href = "https://evil.example/"; }, 100);</script>'],
    ['a reload', '<p id="text">A letter.</p><script>setTimeout(() => location.reload(), 100);</script>'],
  ]) {
    test(`${name} never takes the frame away from the letter`, async () => {
      const { page, context, frame } = await letterPage(body);
      await page.waitForTimeout(1000);
      const frames = page.frames().filter((f) => f !== page.mainFrame()).map((f) => f.url());
      assert.deepEqual(frames, ['about:srcdoc']);
      await frame.locator('#text').waitFor({ timeout: 2000 });
      assert.equal(page.url(), openServer.origin + '/');
      await context.close();
    });
  }
});
