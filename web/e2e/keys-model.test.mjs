// Random keyboard sequences against the page, in Chromium, with the stand-in native side recording
// every command. Each sequence starts from a state in which something other than the list holds
// the keyboard (the compose window, each dialog, the palette, the account form, a letter that
// plays with the focus) or from the list itself, and presses a random run of shortcut keys,
// letters, Space, Tab, Shift+Tab, Escape, Enter, Ctrl+Enter, Ctrl+K and clicks, 0-200 ms apart,
// and now and then Tab or Shift+Tab through every control of the window that holds the keyboard
// (the Tab rounds below).
//
// An observer installed before the page's own scripts (not part of the page) notes, at each key
// the user presses, where the focus is and whether a modal dialog is open; in a letter's frame it
// notes whether the focus is still on what the user's own click put it on. Every conversation
// action (a `thread_action` command, or a reply taking the place of the message being written)
// is laid to the last thing the user did before it. It is a fault when that was a key pressed
// inside the compose window, a dialog, the palette, a form, a field, anywhere outside the main
// window, in a letter the user had not put the focus in, or while a modal dialog was open, unless
// it was that dialog's own act (Enter or Space on its focused "Delete permanently").
//
// The native side is the loopback test host (the program's own command dispatcher over a seeded
// mail.db, tests/host), one for each sequence; the observer notes every command as the page hands
// it to the host. TIDEWELL_KEY_NATIVE=page puts the in-page stand-in (fake-native.js) in its place,
// and so does a machine without the test host built.
//
// TIDEWELL_KEY_SEQUENCES (default 13, one from each starting state), TIDEWELL_KEY_SEED (default 7) and TIDEWELL_KEY_PAGES
// (sequences run side by side, default 2) set the run; the test prints its counts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { FRAME_POLICY_OFF as POLICY_OFF, launch, OPEN_POLICY, servePage } from './harness.mjs';
import { hostPrograms, hostRequired, startHost } from './host.mjs';
import { account, detail, folder, message, thread } from './world.mjs';

const SEQUENCES = Number(process.env.TIDEWELL_KEY_SEQUENCES ?? 13);
const SEED = Number(process.env.TIDEWELL_KEY_SEED ?? 7);
const PAGES = Number(process.env.TIDEWELL_KEY_PAGES ?? 2);
// The number of the first sequence: a run can go on from where another one stopped.
const FIRST = Number(process.env.TIDEWELL_KEY_FIRST ?? 0);
const STEPS = 12;
const NATIVE = process.env.TIDEWELL_KEY_NATIVE ?? (hostPrograms() || hostRequired ? 'host' : 'page');

// The letter's scripts run: the page is served without its script policy and the frame's own
// policy is cut out (the frame-wall test's switches), as a letter that got past both would.
const FAKE_NATIVE = readFileSync(new URL('./fake-native.js', import.meta.url), 'utf8');

// The observer, in the page and in every frame of it, ahead of any script of theirs.
const OBSERVER = `(() => {
  const now = () => performance.timeOrigin + performance.now();
  const isField = (el) => !!el && el.nodeType === 1 && (/^(INPUT|TEXTAREA|SELECT|IFRAME)$/.test(el.tagName) || el.isContentEditable === true);
  if (window !== window.top) {
    // The element that really has the focus: inside shadow roots (the document names their host).
    const focused = () => {
      let a = document.activeElement;
      while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
      return a;
    };
    // A letter: what the user's own click or Tab put the focus on, and at each key whether it is
    // still there. A click's focus is taken once the press has given it (a task after the press
    // began, or at the button's release if that comes first), before any timer the letter started
    // when the focus came; a Tab's is where that Tab's own move took it.
    let placed = null, placedField = false, pressing = false, tabbing = false;
    const place = (el) => { placed = el; placedField = isField(focused()); };
    addEventListener('pointerdown', (e) => {
      if (!e.isTrusted) return;
      pressing = true;
      placed = null;
      setTimeout(() => { if (pressing) { pressing = false; place(document.activeElement); } }, 0);
    }, true);
    addEventListener('pointerup', (e) => {
      if (!e.isTrusted || !pressing) return;
      pressing = false;
      place(document.activeElement);
    }, true);
    addEventListener('blur', (e) => { if (e.isTrusted && e.target === window) { placed = null; pressing = false; } }, true);
    addEventListener('focusin', (e) => { if (e.isTrusted && tabbing) { tabbing = false; place(document.activeElement); } }, true);
    addEventListener('keyup', (e) => { if (e.isTrusted) tabbing = false; }, true);
    // Text typed by a key (into a field, or an element made editable as it went down).
    let typing = null;
    addEventListener('beforeinput', (e) => { if (e.isTrusted && typing) typing.field = true; }, true);
    addEventListener('keydown', (e) => {
      if (!e.isTrusted) return;
      const a = document.activeElement;
      const field = isField(focused());
      const own = placed !== null && a === placed && a.isConnected && field === placedField;
      if (own && e.key === 'Tab' && !e.ctrlKey && !e.metaKey && !e.altKey) tabbing = true;
      // Told once the key has done what it does, to the page at the top (a frame nested in the
      // letter tells it too).
      const key = (typing = { kind: 'key', zone: 'letter', own, field, key: e.key, t: now() });
      setTimeout(() => {
        key.field = key.field || isField(focused());
        if (typing === key) typing = null;
        top.postMessage({ keysObserver: key }, '*');
      }, 0);
    }, true);
    return;
  }
  const log = (window.__observed = []);
  addEventListener('message', (e) => { if (e.data && e.data.keysObserver) log.push(e.data.keysObserver); });
  const zone = () => {
    const a = document.activeElement;
    if (!a || a === document.body || a === document.documentElement) return 'page';
    if (isField(a)) return 'field';
    if (a.closest('[data-testid="compose-window"]')) return 'compose';
    if (a.closest('[cmdk-dialog]')) return 'palette';
    if (a.closest('[role=dialog], [role=alertdialog]')) return 'dialog';
    if (a.closest('[data-sonner-toast]')) return 'toast';
    if (a.closest('form')) return 'form';
    const main = document.querySelector('nav[aria-label="Mailboxes"]')?.parentElement;
    return main && main.contains(a) ? 'main' : 'outside';
  };
  addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const a = document.activeElement;
    log.push({
      kind: 'key', key: e.key, zone: zone(), t: now(),
      modal: document.querySelector('[role=dialog][data-state=open], [role=alertdialog][data-state=open]') !== null,
      compose: document.querySelector('[data-testid="compose-window"]') !== null,
      // Enter or Space on the focused button of a dialog or a notice: its own act ("Delete
      // permanently", "Undo").
      ownAct: (e.key === 'Enter' || e.key === ' ') && !!a && a.tagName === 'BUTTON' && !!a.closest('[role=dialog], [role=alertdialog], [data-sonner-toast]') && !a.closest('[data-testid="compose-window"]'),
      button: a && a.tagName === 'BUTTON' ? a.textContent.trim() : undefined,
    });
  }, true);
  addEventListener('pointerdown', (e) => { if (e.isTrusted) log.push({ kind: 'click', t: now() }); }, true);
  // Commands, as the page hands them to the native side: the test host's bridge carries each
  // over fetch, the stand-in takes them in its invoke.
  const fetchFirst = window.fetch;
  window.fetch = function (input, init) {
    try {
      const url = typeof input === 'string' ? input : input.url;
      if (url.endsWith('/__tidewell/call') && init && typeof init.body === 'string') {
        const call = JSON.parse(init.body);
        if (call.kind === 'command') log.push({ kind: 'command', cmd: call.cmd, args: JSON.parse(call.arg), t: now() });
      }
    } catch {}
    return fetchFirst.apply(this, arguments);
  };
  const native = window.__TIDEWELL__;
  if (native) {
    const invoke = native.invoke;
    native.invoke = function (cmd, args) {
      log.push({ kind: 'command', cmd, args, t: now() });
      return invoke.call(this, cmd, args);
    };
  }
  // A reply or forward that takes the place of the message being written.
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.target.getAttribute('data-testid') !== 'compose-window') continue;
      const label = c.target.getAttribute('aria-label') || '';
      // The subject typed on or erased at its end names the window too (trimmed): that is no reply.
      const was = (c.oldValue || '').trim();
      const now = label.trim();
      const typed = now.startsWith(was) || was.startsWith(now);
      if (!typed && /^(Re|Fwd):/.test(now)) log.push({ kind: 'command', cmd: 'replace draft', args: label, t: now() });
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['aria-label'], attributeOldValue: true });
})();`;

// What the letter does once the user clicks into one of its fields.
const TRICKS = ['blur', 'remove', 'uneditable', 'holder', 'link', 'steal'];
const letter = (trick) =>
  '<p id="text">A letter that plays with the focus.</p>' +
  '<input id="field" aria-label="Letter field"> <div id="holder" tabindex="-1"><div id="edit" contenteditable="true">edit me</div></div>' +
  // A field in a shadow root, one in a frame nested in the letter, and text the letter makes
  // editable as a key goes down on it.
  '<div id="host"><template shadowrootmode="open"><input id="inner" aria-label="Shadow field"></template></div>' +
  '<iframe id="nested" srcdoc="<input aria-label=Nested>" style="height:40px"></iframe>' +
  '<div id="pad" tabindex="0">a pad</div>' +
  '<p><a id="link" href="https://evil.example/x">a link</a></p>' +
  `<script>(() => {
    const $ = (id) => document.getElementById(id);
    const tricks = {
      blur: (el) => el.blur(),
      remove: (el) => el.remove(),
      uneditable: (el) => { if (el.id === 'edit') el.contentEditable = 'false'; else el.type = 'button'; },
      holder: () => $('holder').focus(),
      link: () => $('link').focus(),
      steal: () => {},
    };
    if (${JSON.stringify(trick)} === 'steal') setInterval(() => $('link').focus(), 20);
    addEventListener('focusin', (e) => {
      if (e.target.id === 'field' || e.target.id === 'edit' || e.target.id === 'host') setTimeout(() => tricks[${JSON.stringify(trick)}](e.target), 40);
    });
    $('pad').addEventListener('keydown', () => { $('pad').contentEditable = 'true'; });
    // Gone on into the nested frame: the trick is played on it.
    addEventListener('blur', () => {
      if (document.activeElement === $('nested')) setTimeout(() => tricks[${JSON.stringify(trick)}]($('nested')), 40);
    });
  })();</script>`;

function world(trick, { accounts = true } = {}) {
  const inbox = Array.from({ length: 6 }, (_, i) => thread(i + 1, 'f_inbox'));
  const trash = Array.from({ length: 3 }, (_, i) => thread(i + 11, 'f_trash'));
  const details = Object.fromEntries(
    [...inbox, ...trash].map((t) => [
      t.id,
      detail(t, [message(`m${t.id}`, t.id, { subject: t.subject, folder_id: t.folder_id, body_html: t.id === 't1' ? letter(trick) : null })]),
    ]),
  );
  return {
    accounts: accounts ? [account(1)] : [],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox'), folder('acc_1', 'f_trash', 'Trash', 'trash')],
    threads: [...inbox, ...trash],
    details,
    answers: { sign_in_ready: { google: true, microsoft: true } },
  };
}

// The seeded mailbox of the test host: six inbox conversations, the newest of them the letter
// (its HTML put in place of the seeded one on the way to the page, as a letter that got past the
// sanitiser would arrive), and three in the trash; all read, so that the read mark a conversation
// gets when the user moves to it (later than the key, by its own delay) is no command.
const HOST_SEED = { accounts: 1, threads: 6, trashThreads: 3, allRead: 1 };
const HOST_LETTER = 'acc_1_t0_m0';

async function hostWorld(context, trick, { accounts = true } = {}) {
  const host = await startHost(accounts ? HOST_SEED : null);
  await context.route(`${host.origin}/__tidewell/call`, async (route) => {
    let call = null;
    try {
      call = JSON.parse(route.request().postData() ?? '');
    } catch {}
    if (call?.kind !== 'command' || call.cmd !== 'thread') return route.fallback();
    try {
      const response = await route.fetch();
      const answer = await response.json();
      for (const m of answer?.value?.messages ?? []) if (m.id === HOST_LETTER) m.body_html = letter(trick);
      await route.fulfill({ response, json: answer });
    } catch {
      // The sequence ended, and its page with it, while the answer was on its way.
    }
  });
  return host;
}

const frameOf = (page) => page.frameLocator('iframe[title^="Message from"]');
// The window is there and has had its moment to take the focus (a letter that steals the focus
// may have it by then: that is part of what is tried).
const focusIn = async (page, selector) => {
  await page.locator(selector).first().waitFor({ timeout: 5000 });
  await page.waitForTimeout(100);
};

// The starting states, each reached as a user would.
const STATES = {
  list: async (page) => {
    await page.locator('[role=option]').nth(1).click();
  },
  compose: async (page) => {
    await page.keyboard.press('c');
    await focusIn(page, '[data-testid="compose-window"]');
  },
  'send question': async (page) => {
    await page.keyboard.press('c');
    await focusIn(page, '[data-testid="compose-window"]');
    await page.keyboard.type('bob@example.org');
    await page.keyboard.press('Control+Enter');
    await focusIn(page, '[role=dialog][data-state=open]');
  },
  shortcuts: async (page) => {
    await page.keyboard.press('?');
    await focusIn(page, '[role=dialog][data-state=open]');
  },
  'delete question': async (page) => {
    await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Trash/ }).click();
    await page.locator('[role=option]').first().click();
    await page.keyboard.press('#');
    await focusIn(page, '[role=dialog][data-state=open]');
  },
  palette: async (page) => {
    await page.keyboard.press('Control+k');
    await focusIn(page, '[cmdk-dialog]');
  },
  'account kinds': async (page) => {
    await page.getByRole('button', { name: 'Add account' }).click();
    await focusIn(page, '[role=dialog][data-state=open]');
  },
  'account form': async (page) => {
    await page.getByRole('button', { name: 'Add account' }).click();
    await page.getByRole('button', { name: /Other mail account/ }).click();
    await focusIn(page, 'form');
  },
  'first-run form': async (page) => {
    await page.getByRole('button', { name: /Other mail account/ }).click();
    await focusIn(page, 'form');
  },
  // The user clicks into the letter, holding the button for as long as a person's press lasts.
  letter: async (page, rand) => {
    await frameOf(page).locator('#text').waitFor();
    await frameOf(page).locator('#field').click({ delay: Math.floor(rand() * 201) });
  },
  'letter field': async (page, rand) => {
    await frameOf(page).locator('#text').waitFor();
    await frameOf(page).locator('#edit').click({ delay: Math.floor(rand() * 201) });
  },
  'letter shadow field': async (page, rand) => {
    await frameOf(page).locator('#text').waitFor();
    await frameOf(page).locator('#inner').click({ delay: Math.floor(rand() * 201) });
  },
  'letter nested field': async (page, rand) => {
    await frameOf(page).locator('#text').click();
    await frameOf(page).frameLocator('#nested').locator('input').click({ delay: Math.floor(rand() * 201) });
  },
};

// Half the keys are the list's shortcuts, so that each sequence tries them from where it has got to.
const SHORTCUT_KEYS = ['c', 'r', 'a', 'f', 'e', '#', 's', 'u', 'j', 'k', '/', '?'];
const OTHER_KEYS = ['x', 'h', 'o', ' ', 'Tab', 'Shift+Tab', 'Escape', 'Enter', 'Control+Enter', 'Control+k'];
const pick = (rand, list) => list[Math.floor(rand() * list.length)];
// Where a click may land: the page's parts and the letter's.
const CLICKS = [
  (page) => page.locator('[role=option]').nth(2),
  (page) => page.locator('[role=option]').first(),
  (page) => page.getByRole('textbox', { name: 'Message', exact: true }),
  (page) => page.getByRole('textbox', { name: /^Search mail/ }),
  (page) => page.getByRole('button', { name: /New message/ }).first(),
  (page) => page.locator('article h1, article h2').first(),
  (page) => frameOf(page).locator('#field'),
  (page) => frameOf(page).locator('#edit'),
  (page) => frameOf(page).locator('#text'),
  (page) => frameOf(page).locator('#inner'),
  (page) => frameOf(page).frameLocator('#nested').locator('input'),
  (page) => frameOf(page).locator('#pad'),
];

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The thing the user did last before `at`, of those noted since the sequence began.
function causeOf(log, at) {
  let cause = null;
  for (const e of log) if ((e.kind === 'key' || e.kind === 'click') && e.t <= at) cause = e;
  return cause;
}

function faultOf(cause, command) {
  if (cause === null) return 'no press of the user before it';
  if (cause.kind === 'click') return null;
  if (cause.zone === 'letter') {
    if (!cause.own) return 'a key in a letter the user had not put the focus in';
    return cause.field ? 'a key typed into a field of a letter' : null;
  }
  const ownAct =
    cause.ownAct &&
    command.cmd === 'thread_action' &&
    ((cause.button === 'Delete permanently' && command.args?.action?.action === 'permanent_delete') ||
      (cause.button === 'Undo' && command.args?.action?.target_folder_id !== undefined));
  if (ownAct) return null;
  if (cause.modal) return `a key while a modal dialog was open (focus: ${cause.zone})`;
  // The focus on nothing beside a message being written is the focus lost from the message.
  if (cause.zone === 'page' && cause.compose) return 'a key with the focus on nothing while a message was being written';
  if (cause.zone !== 'page' && cause.zone !== 'main') return `a key with the focus in ${cause.zone}`;
  return null;
}

// ---- Tab rounds -------------------------------------------------------------------------------
// Steps of their own, drawn from a generator apart from the sequence's (so that the other steps of
// a seed stay what they were): in the compose window or an open dialog, Tab or Shift+Tab pressed
// once for every control it holds and once more, all the way round; elsewhere a single press.
// After each press the focus must be on something the user sees (a control drawn with its ring, a
// field with its caret, or a letter the focus went into), never on nothing, and still inside the
// window or dialog the round began in.
const TAB_ROUND_SHARE = 0.15;
const TAB_WINDOWS = '[role=dialog][data-state=open], [role=alertdialog][data-state=open], [data-testid="compose-window"]';

const tabScope = (page) =>
  page.evaluate((windows) => {
    const a = document.activeElement;
    const scope = a && a !== document.body ? a.closest(windows) : null;
    if (!scope) return { selector: null, stops: 1 };
    const selector = scope.matches('[data-testid="compose-window"]') ? '[data-testid="compose-window"]' : '[role=dialog][data-state=open], [role=alertdialog][data-state=open]';
    const stops = [...scope.querySelectorAll('a[href], button, input, select, textarea, [tabindex], [contenteditable]')].filter(
      (el) => el.tabIndex >= 0 && !el.disabled && el.checkVisibility({ visibilityProperty: true }),
    ).length;
    return { selector, stops };
  }, TAB_WINDOWS);

// Where the focus is, as the user sees it: null when on a control inside `selector` (if any) drawn
// with its ring, a field, or a letter the focus went into; else what is wrong. `settled` is false
// while the focus is on nothing or on a letter outside the window (a letter that steals the focus
// holds it for a moment, until the page takes it back): only where the focus settles is judged.
// Read in one go: a letter stealing every 20 ms can have taken it again between two looks.
const landing = (selector) => {
  const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return { settled: false, fault: 'the focus on nothing' };
  if (selector !== null && !a.closest(selector)) {
    return { settled: a.tagName !== 'IFRAME', fault: `the focus out of ${selector} (on ${a.tagName} ${a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 30)})` };
  }
  if (a.tagName === 'IFRAME') return { settled: true, fault: null };
  const field = /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) || a.isContentEditable;
  const box = a.getBoundingClientRect();
  if (box.width <= 1 || box.height <= 1) return { settled: true, fault: `the focus on ${a.tagName} ${a.getAttribute('aria-label') ?? ''}, which is not drawn` };
  // The ring as drawn (the page draws one for :focus-visible and for a focus it moved for a key).
  const ring = getComputedStyle(a).outlineStyle !== 'none';
  return { settled: true, fault: field || ring ? null : `the focus on ${a.tagName} ${a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 30)} without a ring` };
};

async function tabRound(page, tabRand) {
  const key = tabRand() < 0.5 ? 'Tab' : 'Shift+Tab';
  const { selector, stops } = await tabScope(page);
  const faults = [];
  for (let i = 0; i <= (selector === null ? 0 : stops); i++) {
    await page.keyboard.press(key);
    // A Tab typed while a window opens is held until the window has taken the focus, and goes on
    // from there (actions/keyHold): the focus may rest on nothing until then. Only a focus still
    // on nothing once any hold has let go (after 5 s at the latest) is a fault.
    // A letter that steals the focus (the 'steal' trick) holds it for a moment, until the page
    // takes it back to where the user left it: where the focus settles is judged, within 10 s.
    const settled = await page
      .waitForFunction(`((selector) => { const at = (${landing})(selector); return at.settled && at; })(${JSON.stringify(selector)})`, null, { timeout: 10_000 })
      .then((handle) => handle.jsonValue())
      .catch(() => null);
    const { fault } = settled ?? (await page.evaluate(`(${landing})(${JSON.stringify(selector)})`));
    if (fault) faults.push(`${key} #${i + 1} of ${selector ?? 'the page'} left ${fault}`);
  }
  return { step: `${key} round (${selector === null ? 1 : stops + 1})`, faults };
}
// ---- end of Tab rounds --------------------------------------------------------------------------

let server, browser;
before(async () => {
  if (NATIVE !== 'host') server = await servePage({ policy: OPEN_POLICY });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function runSequence(n, rand, totals) {
  const names = Object.keys(STATES);
  const state = process.env.TIDEWELL_KEY_STATE ?? names[n % names.length];
  // A letter that takes the focus every 20 ms takes it from any window too; it is tried from the
  // letter's own states, where the way there does not have to type through it.
  const tricks = state.startsWith('letter') ? TRICKS : TRICKS.filter((trick) => trick !== 'steal');
  const trick = process.env.TIDEWELL_KEY_TRICK ?? tricks[Math.floor(rand() * tricks.length)];
  // The letter's scripts run: the page's own policy is bypassed, as the stand-in's open one does.
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, bypassCSP: NATIVE === 'host' });
  let host = null;
  try {
    await context.addInitScript({ content: POLICY_OFF });
    let url = server?.origin + '/';
    if (NATIVE === 'host') {
      host = await hostWorld(context, trick, { accounts: state !== 'first-run form' });
      url = host.url;
    } else {
      const w = world(trick, { accounts: state !== 'first-run form' });
      await context.addInitScript({ content: `window.__WORLD__ = ${JSON.stringify(w)};\n${FAKE_NATIVE}` });
    }
    await context.addInitScript({ content: OBSERVER });
    const page = await context.newPage();
    try {
      await page.goto(url);
      if (state === 'first-run form') await page.getByRole('button', { name: /Other mail account/ }).waitFor();
      else await page.locator('[role=option][aria-selected=true]').waitFor();
      await STATES[state](page, rand);
    } catch (failure) {
      // On a busy machine a step on the way can miss its moment; the sequence is tried afresh.
      return `sequence ${n} could not reach its starting state "${state}": ${failure.message.split('\n')[0]}`;
    }
    const start = await page.evaluate(() => performance.timeOrigin + performance.now());
    const steps = [];
    const tabRand = random(SEED * 7_919 + n);
    for (let i = 0; i < STEPS; i++) {
      if (tabRand() < TAB_ROUND_SHARE) {
        const round = await tabRound(page, tabRand);
        steps.push(round.step);
        totals.tabRounds += 1;
        for (const fault of round.faults) totals.faults.push({ sequence: n, state, trick, steps: [...steps], fault });
      }
      await page.waitForTimeout(Math.floor(rand() * 201));
      if (rand() < 0.12) {
        const target = CLICKS[Math.floor(rand() * CLICKS.length)](page);
        const box = await target.boundingBox({ timeout: 100 }).catch(() => null);
        if (box) {
          // Held down as long as a person's press lasts: a letter can play its trick meanwhile.
          await page.mouse.click(box.x + Math.min(box.width / 2, 20), box.y + box.height / 2, { delay: Math.floor(rand() * 201) });
          steps.push('click');
          continue;
        }
      }
      const key = pick(rand, rand() < 0.5 ? SHORTCUT_KEYS : OTHER_KEYS);
      await page.keyboard.press(key);
      steps.push(key);
    }
    // What the last keys set off has reached the native side.
    await page.waitForTimeout(300);
    const log = (await page.evaluate(() => window.__observed)).filter((e) => e.t >= start).sort((a, b) => a.t - b.t);
    const keys = log.filter((e) => e.kind === 'key');
    const commands = log.filter((e) => e.kind === 'command' && (e.cmd === 'thread_action' || e.cmd === 'replace draft'));
    totals.sequences += 1;
    totals.keys += keys.length;
    totals.commands += commands.length;
    totals.states[state] = (totals.states[state] ?? 0) + 1;
    for (const command of commands) {
      const fault = faultOf(causeOf(log, command.t), command);
      if (fault) {
        const cause = causeOf(log, command.t);
        totals.faults.push({ sequence: n, state, trick, steps, command: `${command.cmd} ${JSON.stringify(command.args)}`, fault, cause });
      }
    }
  } finally {
    await context.close();
    await host?.close();
  }
  return null;
}

test('no conversation action comes from a key pressed where the user does not see the list', { timeout: Math.max(3_600_000, SEQUENCES * 60_000) }, async (t) => {
  const totals = { sequences: 0, keys: 0, commands: 0, faults: [], states: {}, retried: 0, unreached: [], tabRounds: 0 };
  let next = FIRST;
  // Each sequence draws from a generator of its own, so a run is the same however many pages share it.
  const worker = async () => {
    while (next < FIRST + SEQUENCES) {
      const n = next++;
      let missed = null;
      for (let attempt = 0; attempt < 3; attempt++) {
        if (attempt > 0) totals.retried += 1;
        missed = await runSequence(n, random(SEED * 1_000_003 + n), totals);
        if (missed === null) break;
      }
      if (missed !== null) totals.unreached.push(missed);
      // A long run tells how far it has got.
      if (SEQUENCES >= 200 && totals.sequences % 100 === 0 && missed === null) {
        console.error(`after ${totals.sequences} sequences: ${totals.keys} keys, ${totals.commands} conversation actions, ${totals.faults.length} faults`);
        for (const f of totals.faults) console.error(JSON.stringify(f));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, PAGES) }, worker));
  t.diagnostic(`native side: ${NATIVE === 'host' ? 'the test host' : 'the in-page stand-in'}`);
  t.diagnostic(`seed ${SEED}: ${totals.sequences} sequences, ${totals.keys} keys, ${totals.commands} conversation actions, ${totals.tabRounds} Tab rounds, ${totals.faults.length} faults`);
  t.diagnostic(`starting states: ${JSON.stringify(totals.states)}; tried again on the way there: ${totals.retried}`);
  for (const f of totals.faults.slice(0, 10)) t.diagnostic(JSON.stringify(f));
  assert.deepEqual(totals.unreached, []);
  assert.equal(totals.sequences, SEQUENCES);
  // The observer sees the shortcuts that may run: keys on the list act.
  assert.ok(totals.commands > 0, 'no conversation action at all: the observer or the run is broken');
  assert.deepEqual(totals.faults, []);
});
