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
