// A small DOM driver that runs inside the page itself, so one journey script drives both the
// WebKitGTK window (evaluated through the web view) and headless Chromium (evaluated through
// Playwright). It finds elements the way a user does: by role, label and visible text.
(() => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const visible = (el) => {
    if (!el || !el.isConnected) return false;
    const box = el.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };

  const text = (el) => (el.innerText ?? el.textContent ?? '').replace(/\s+/g, ' ').trim();
  // What a user reads as the element's name: its label element, aria-label, title, placeholder or text.
  const label = (el) => {
    const named = el.labels && el.labels.length > 0 ? text(el.labels[0]) : null;
    return (named ?? el.getAttribute('aria-label') ?? el.getAttribute('title') ?? el.getAttribute('placeholder') ?? text(el)).trim();
  };

  // Every visible element matching the CSS selector whose label or text contains `want`
  // (a string, compared case-insensitively, or a RegExp).
  const matches = (selector, want) => {
    const all = [...document.querySelectorAll(selector)].filter(visible);
    if (want === undefined) return all;
    const test = (s) => (want instanceof RegExp ? want.test(s) : s.toLowerCase().includes(String(want).toLowerCase()));
    return all.filter((el) => test(label(el)) || test(text(el)));
  };

  async function waitFor(find, what, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }

  const buttonSelector = 'button, [role=button], [role=menuitem], [role=option], [role=tab], a[href]';

  const driver = {
    sleep,
    text,
    // The first visible element of `selector` whose label or text contains `want`.
    find: (selector, want, timeout) =>
      waitFor(() => matches(selector, want)[0], `${selector} "${want ?? ''}"`, timeout),
    findAll: (selector, want) => matches(selector, want),
    // Waits until check() holds.
    until: (check, what, timeout) => waitFor(() => check() || null, what, timeout),
    button: (want, timeout) => driver.find(buttonSelector, want, timeout),
    async click(target, timeout) {
      const el = typeof target === 'string' ? await driver.button(target, timeout) : target;
      el.scrollIntoView({ block: 'center' });
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) {
        el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
      }
      el.click();
      await sleep(30);
      return el;
    },
    // Moves the page's idea of the pointer onto the element at once (no round trip to the
    // runner): what reacts to a pointer over it (a notice that stays while pointed at) does so
    // now.
    hover(el) {
      for (const type of ['pointerover', 'pointerenter', 'mouseover', 'mouseenter', 'pointermove', 'mousemove']) {
        el.dispatchEvent(new MouseEvent(type, { bubbles: !type.endsWith('enter'), cancelable: true, view: window }));
      }
      return el;
    },
    // Types into an input or text area through the native value setter, as React expects.
    async fill(el, value) {
      el.focus();
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      await sleep(30);
      return el;
    },
    async field(want, value, timeout) {
      const el = await driver.find('input, textarea', want, timeout);
      return driver.fill(el, value);
    },
    async key(key, options = {}, target = document.activeElement ?? document.body) {
      const init = { key, bubbles: true, cancelable: true, ...options };
      target.dispatchEvent(new KeyboardEvent('keydown', init));
      target.dispatchEvent(new KeyboardEvent('keyup', init));
      await sleep(30);
    },
    // Waits until the page's visible text contains `want` (or matches it).
    async see(want, timeout) {
      return waitFor(() => {
        const body = text(document.body);
        return (want instanceof RegExp ? want.test(body) : body.includes(want)) ? true : null;
      }, `the text "${want}"`, timeout);
    },
    async gone(want, timeout = 10000) {
      return waitFor(() => (text(document.body).includes(want) ? null : true), `"${want}" to go`, timeout);
    },
    // Asks the runner for something only it can do (a press of the real pointer, the clipboard's
    // text) and waits for its answer.
    async ask(what, timeout = 20000) {
      window.__journeyAnswer = '';
      window.__journeyAsk = what;
      await waitFor(() => (window.__journeyAsk ? null : true), `the runner's answer to ${what}`, timeout);
      return window.__journeyAnswer;
    },
    // Clicks with the real pointer: the press the user makes carries the user activation a click
    // dispatched by the page lacks (the clipboard, for one, asks for it).
    async press(target, timeout) {
      const el = typeof target === 'string' ? await driver.button(target, timeout) : target;
      el.scrollIntoView({ block: 'center' });
      await sleep(50);
      const box = el.getBoundingClientRect();
      await driver.ask(`press ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
      await sleep(30);
      return el;
    },
    // The text on the system's clipboard, as the runner reads it.
    clipboard: () => driver.ask('clipboard'),
    // Asks the runner for a screenshot of the window as it is now. The runner gives the web view
    // 30 s to draw one (longer on a busy machine than anything the page does) and answers either
    // way, so this waits longer than that rather than give up on a picture still on its way.
    async snapshot(name) {
      window.__journeySnapshot = name;
      await waitFor(() => (window.__journeySnapshot ? null : true), `snapshot ${name}`, 60000);
    },
    // The conversation list's rows.
    rows: '[role=option], [role=row], li, [data-thread-id]',
    // Opens a conversation from the list and waits until the reading pane shows it. A click that
    // lands while the list is being replaced (a reload, a search cleared) is made again.
    async open(subject, timeout = 30000) {
      const shown = () => matches('article h1', new RegExp(`^${subject}$`)).length > 0;
      const end = Date.now() + timeout;
      while (!shown()) {
        if (Date.now() > end) throw new Error(`the reading pane never showed ${subject}`);
        await driver.click(await driver.find(driver.rows, subject, timeout));
        for (let i = 0; i < 30 && !shown(); i++) await sleep(100);
      }
    },
    call: (name, args) => window.__TIDEWELL__.invoke(name, args ?? {}),
    // What the desktop was asked to do so far (opened_uris, opened_files, revealed_files,
    // notifications ...) where the runner records it, as the Chromium run's test host does;
    // null where the desktop really did it.
    facilities: async () => (typeof window.__journeyFacilities === 'function' ? window.__journeyFacilities() : null),
  };
  window.journeyDriver = driver;
})();
