import { afterEach, describe, expect, it, vi } from 'vitest';
import { HOLD_LIMIT_MS, holdKeysUntilFocus, holdingKeys, stopHoldingKeys } from './keyHold';

const seen: string[] = [];
const onWindow = (e: KeyboardEvent) => seen.push(e.key);

function press(key: string, init: KeyboardEventInit = {}) {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
}

function windowWithField(): { box: HTMLElement; field: HTMLInputElement; outside: HTMLInputElement } {
  document.body.innerHTML = '<input aria-label="Search"><div data-testid="box"><input aria-label="To"></div>';
  return {
    box: document.querySelector('[data-testid="box"]')!,
    field: document.querySelector('[aria-label="To"]')!,
    outside: document.querySelector('[aria-label="Search"]')!,
  };
}

const settled = () => new Promise<void>((resolve) => queueMicrotask(resolve));

afterEach(() => {
  stopHoldingKeys();
  window.removeEventListener('keydown', onWindow);
  seen.length = 0;
  vi.useRealTimers();
});

describe('holdKeysUntilFocus', () => {
  it('keeps keys from the window until the focus is inside the target, then types them there in order', async () => {
    window.addEventListener('keydown', onWindow);
    const { field, outside } = windowWithField();
    holdKeysUntilFocus('[data-testid="box"]');
    for (const key of ['e', 'a', 'x', 'Backspace', 'Shift', '#']) press(key);
    // Modifier keys alone run nothing and pass.
    expect(seen).toEqual(['Shift']);
    // Focus elsewhere (a dialog giving it back as it closes) is not the window that opens.
    outside.focus();
    await settled();
    expect(holdingKeys()).toBe(true);
    expect(outside.value).toBe('');
    field.focus();
    await settled();
    expect(holdingKeys()).toBe(false);
    expect(field.value).toBe('ea#');
    // Handed over as key presses aimed at the field, which the shortcuts leave alone.
    expect(seen).toEqual(['Shift', 'e', 'a', 'x', 'Backspace', '#']);
    press('q');
    expect(seen.at(-1)).toBe('q');
  });

  it('a held key that a handler takes types nothing, and one that opens another window holds the rest for it', async () => {
    const { field, box } = windowWithField();
    box.insertAdjacentHTML('afterend', '<div data-testid="second"><input aria-label="Find"></div>');
    const find = document.querySelector<HTMLInputElement>('[aria-label="Find"]')!;
    field.addEventListener('keydown', (e) => {
      if (e.key === 'k' && e.ctrlKey) {
        e.preventDefault();
        holdKeysUntilFocus('[data-testid="second"]');
      }
    });
    holdKeysUntilFocus('[data-testid="box"]');
    for (const key of ['a']) press(key);
    press('k', { ctrlKey: true });
    for (const key of ['b', 'c']) press(key);
    field.focus();
    await settled();
    expect(field.value).toBe('a');
    expect(holdingKeys()).toBe(true);
    find.focus();
    await settled();
    expect(find.value).toBe('bc');
  });

  it('lets the keyboard go when the window never takes the focus', () => {
    vi.useFakeTimers();
    window.addEventListener('keydown', onWindow);
    windowWithField();
    holdKeysUntilFocus('[data-testid="box"]');
    press('e');
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    expect(holdingKeys()).toBe(false);
    press('j');
    expect(seen).toEqual(['j']);
  });
});
