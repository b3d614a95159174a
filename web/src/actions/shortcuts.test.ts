import { describe, expect, it } from 'vitest';
import { decideKey, keyCaps, modalDialogOpen, SHORTCUT_LIST, type KeyPress } from './shortcuts';

function press(key: string, mods: Partial<KeyPress> = {}, target: EventTarget | null = document.body): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, target, ...mods };
}

function element(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.append(host);
  return host.firstElementChild as HTMLElement;
}

describe('decideKey', () => {
  it.each([
    ['j', 'next'],
    ['ArrowDown', 'next'],
    ['k', 'previous'],
    ['ArrowUp', 'previous'],
    ['e', 'archive'],
    ['#', 'delete'],
    ['Delete', 'delete'],
    ['s', 'flag'],
    ['u', 'read'],
    ['c', 'compose'],
    ['r', 'reply'],
    ['a', 'replyAll'],
    ['f', 'forward'],
    ['/', 'search'],
    ['?', 'shortcuts'],
    ['Escape', 'escape'],
  ])('%s runs %s', (key, command) => {
    expect(decideKey(press(key), false)).toEqual({ kind: 'command', command });
  });

  it.each(['E', 'J', 'x', 'Enter', 'toString', 'constructor'])('%s does nothing', (key) => {
    expect(decideKey(press(key), false)).toBeNull();
  });

  it('leaves keys alone with a modifier held', () => {
    expect(decideKey(press('e', { ctrlKey: true }), false)).toBeNull();
    expect(decideKey(press('e', { metaKey: true }), false)).toBeNull();
    expect(decideKey(press('e', { altKey: true }), false)).toBeNull();
  });

  it.each([
    '<input type="search">',
    '<input type="checkbox">',
    '<textarea></textarea>',
    '<select><option>a</option></select>',
    '<div contenteditable="true"></div>',
  ])('never fires while typing in %s', (html) => {
    const target = element(html);
    for (const key of ['e', 'j', '#', 'c', 'r', '/', '?', 'Escape']) {
      expect(decideKey(press(key, {}, target), false)).toBeNull();
    }
  });

  it('never fires while a dialog holds the keyboard, or for a key a dialog already acted on', () => {
    expect(decideKey(press('e'), true)).toBeNull();
    expect(decideKey(press('Escape', { defaultPrevented: true }), false)).toBeNull();
    expect(decideKey(press('Escape', { defaultPrevented: false }), false)).toEqual({ kind: 'command', command: 'escape' });
    // The palette still opens and closes with a key the palette's own list moved on.
    expect(decideKey(press('k', { ctrlKey: true, defaultPrevented: true }), true)).toEqual({ kind: 'palette' });
  });

  it('runs only where the focus is on the main window\'s columns or the page itself', () => {
    document.body.innerHTML = `
      <div data-shortcut-area>
        <nav><button id="rail">All inboxes</button></nav>
        <div role="listbox"><div role="option" tabindex="0" id="row">row</div></div>
        <article><button id="archive">Archive</button><iframe id="letter"></iframe></article>
      </div>
      <div role="dialog" aria-modal="false" data-testid="compose-window">
        <button id="cc">Cc</button><button id="send">Send</button>
      </div>
      <div role="alertdialog"><button id="confirm">Delete permanently</button></div>
      <div data-shortcut-area><form><button id="formButton">Add account</button></form></div>
      <main><button id="picker">Other mail account</button></main>
      <section aria-label="Notifications"><button id="undo">Undo</button></section>`;
    const at = (id: string) => document.getElementById(id);
    for (const target of [at('rail'), at('row'), at('archive'), at('letter')]) {
      expect(decideKey(press('e', {}, target), false)).toEqual({ kind: 'command', command: 'archive' });
    }
    for (const id of ['cc', 'send', 'confirm', 'formButton', 'picker', 'undo']) {
      for (const key of ['e', '#', 's', 'u', 'r', 'c', 'j', '/', '?', 'Escape']) {
        expect(decideKey(press(key, {}, at(id)), false)).toBeNull();
      }
      // Ctrl+K still opens and closes the palette from there.
      expect(decideKey(press('k', { ctrlKey: true }, at(id)), false)).toEqual({ kind: 'palette' });
    }
  });

  it('lets the page itself answer the list\'s keys, but not while a message is being written', () => {
    document.body.innerHTML = `
      <div data-shortcut-area><button id="rail">All inboxes</button></div>
      <div role="dialog" aria-modal="false" data-testid="compose-window"><button>Discard draft</button></div>`;
    const nothing = [document.body, document.documentElement, document, null];
    for (const target of nothing) {
      for (const key of ['e', '#', 's', 'u', 'r', 'a', 'f', 'c', 'j']) expect(decideKey(press(key, {}, target), false)).toBeNull();
      expect(decideKey(press('k', { ctrlKey: true }, target), false)).toEqual({ kind: 'palette' });
    }
    // The columns keep their keys beside the window.
    expect(decideKey(press('e', {}, document.getElementById('rail')), false)).toEqual({ kind: 'command', command: 'archive' });

    document.querySelector('[data-testid="compose-window"]')!.remove();
    for (const target of nothing) {
      expect(decideKey(press('e', {}, target), false)).toEqual({ kind: 'command', command: 'archive' });
    }
    document.body.innerHTML = '';
  });

  it('opens the palette with Ctrl+K or Meta+K everywhere', () => {
    const field = element('<input>');
    for (const mods of [{ ctrlKey: true }, { metaKey: true }, { ctrlKey: true, altKey: true }]) {
      expect(decideKey(press('k', mods, field), true)).toEqual({ kind: 'palette' });
      expect(decideKey(press('K', mods, field), true)).toEqual({ kind: 'palette' });
    }
  });
});

describe('modalDialogOpen', () => {
  it('sees open modal dialogs only', () => {
    document.body.innerHTML = '<div role="dialog" aria-label="New message"></div><div role="dialog" data-state="closed"></div>';
    expect(modalDialogOpen(document)).toBe(false);
    document.body.insertAdjacentHTML('beforeend', '<div role="dialog" data-state="open"></div>');
    expect(modalDialogOpen(document)).toBe(true);
    document.body.innerHTML = '';
  });
});

describe('the shortcuts list', () => {
  it.each([
    ['J / K', ['J', 'K']],
    ['#  or  Delete', ['#', 'Delete']],
    ['Ctrl K', ['Ctrl', 'K']],
    ['/', ['/']],
    ['?', ['?']],
  ])('%j is drawn as %j', (keys, caps) => {
    expect(keyCaps(keys)).toEqual(caps);
  });

  it('gives every line at least one key', () => {
    for (const line of SHORTCUT_LIST) expect(keyCaps(line.keys).length).toBeGreaterThan(0);
  });
});
