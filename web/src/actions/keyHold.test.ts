import { afterEach, describe, expect, it, vi } from 'vitest';
import { HOLD_LIMIT_MS, holdKeysAtStart, holdKeysUntilFocus, holdingKeys, pageCanAct, BURST_PAUSE_MS, stopHoldingKeys } from './keyHold';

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

// A key typed at `typed` ms (its event's time stamp), as the engine tells it.
function typedAt(key: string, typed: number) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: typed });
  (document.activeElement ?? document.body).dispatchEvent(event);
}

const settled = () => new Promise<void>((resolve) => queueMicrotask(resolve));

afterEach(() => {
  stopHoldingKeys();
  window.removeEventListener('keydown', onWindow);
  seen.length = 0;
  vi.useRealTimers();
  vi.restoreAllMocks();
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

  it('lets the keyboard go when the window never takes the focus, dropping what was typed for it', async () => {
    vi.useFakeTimers();
    window.addEventListener('keydown', onWindow);
    const { box } = windowWithField();
    holdKeysUntilFocus('[data-testid="box"]');
    typedAt('b', 100);
    vi.spyOn(performance, 'now').mockReturnValue(100 + HOLD_LIMIT_MS);
    vi.advanceTimersByTime(HOLD_LIMIT_MS);
    // Typed before the limit, taken after it by a busy page; then the same burst goes on.
    typedAt('e', 90 + HOLD_LIMIT_MS);
    typedAt('e', 110 + HOLD_LIMIT_MS);
    // The window taking the focus late gets nothing.
    const late = document.createElement('input');
    box.append(late);
    late.focus();
    await settled();
    expect(late.value).toBe('');
    expect(seen).toEqual([]);
    // After a pause keys act.
    typedAt('j', 110 + HOLD_LIMIT_MS + BURST_PAUSE_MS);
    expect(seen).toEqual(['j']);
    expect(holdingKeys()).toBe(false);
  });

  it('replays Tab and Shift+Tab as moves of the focus, in the window and out of it', async () => {
    document.body.innerHTML = `
      <div data-testid="box">
        <input aria-label="To"><button>Cc</button><button disabled>Off</button><button hidden>Gone</button>
        <input aria-label="Subject"><div tabindex="-1">not reached</div><textarea aria-label="Message"></textarea>
      </div>`;
    const byLabel = (name: string) => document.querySelector<HTMLElement>(`[aria-label="${name}"]`)!;
    holdKeysUntilFocus('[data-testid="box"]');
    // c Tab Q at speed: Q goes to the field after To's Cc button, not to To.
    for (const [key, shiftKey] of [['Tab', false], ['Tab', false], ['Q', false], ['Tab', false], ['x', false], ['Tab', true], ['Tab', true], ['z', false]] as const) {
      press(key, { shiftKey });
    }
    byLabel('To').focus();
    await settled();
    expect(holdingKeys()).toBe(false);
    expect((byLabel('To') as HTMLInputElement).value).toBe('');
    expect((byLabel('Subject') as HTMLInputElement).value).toBe('Q');
    expect((byLabel('Message') as HTMLTextAreaElement).value).toBe('x');
    // Two steps back from the message: past Subject to the Cc button, which types nothing.
    expect(document.activeElement?.textContent).toBe('Cc');
  });

  it('types into an e-mail field, which tells no caret position, at the end of its text', async () => {
    document.body.innerHTML = '<div data-testid="box"><input type="email" aria-label="Email address" value="me"></div>';
    const field = document.querySelector<HTMLInputElement>('input')!;
    // As Chromium and WebKit do: an e-mail field has no selection to read.
    Object.defineProperty(field, 'selectionStart', { get: () => null });
    const typed: string[] = [];
    field.addEventListener('input', (e) => typed.push((e as InputEvent).inputType));
    holdKeysUntilFocus('[data-testid="box"]');
    for (const key of ['@', 'x', 'Backspace', 'e', '.', 'o', 'r', 'g']) press(key);
    field.focus();
    await settled();
    expect(field.value).toBe('me@e.org');
    expect(typed).toContain('deleteContentBackward');
  });

  it('a Tab that a handler takes (a dialog keeping the focus in itself) moves nothing', async () => {
    const { field, box } = windowWithField();
    box.addEventListener('keydown', (e) => e.key === 'Tab' && e.preventDefault());
    holdKeysUntilFocus('[data-testid="box"]');
    press('Tab');
    press('y');
    field.focus();
    await settled();
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe('y');
  });
});

describe('keys typed before the page can act', () => {
  // The page can act from `at` on its clock.
  const canActAt = (at: number) => {
    vi.spyOn(performance, 'now').mockReturnValue(at);
    pageCanAct();
  };

  it('are dropped, and so is the rest of a burst that began then, until a pause between two keys', () => {
    vi.useFakeTimers();
    window.addEventListener('keydown', onWindow);
    holdKeysAtStart();
    let typed = 0;
    for (const key of 'cbob@'.split('')) typedAt(key, (typed += 10));
    canActAt(typed + 5);
    // Still the same burst: "example.org" archives nothing, also when the page is so busy that
    // it takes the keys typed 10 ms apart seconds after they were typed, or keys come just
    // under the pause apart.
    for (const key of 'example'.split('')) {
      vi.advanceTimersByTime(BURST_PAUSE_MS * 3);
      typedAt(key, (typed += 10));
    }
    for (const key of '.org'.split('')) typedAt(key, (typed += BURST_PAUSE_MS - 1));
    expect(seen).toEqual([]);
    // The first key after a pause acts, and so does every one after it.
    typedAt('j', (typed += BURST_PAUSE_MS));
    typedAt('k', (typed += 10));
    expect(seen).toEqual(['j', 'k']);
    expect(holdingKeys()).toBe(false);
  });

  it('are dropped also when the page takes them only once it can act, and so is their burst', () => {
    window.addEventListener('keydown', onWindow);
    holdKeysAtStart();
    // The page was too busy to take any key before it could act at 1000 ms.
    canActAt(1000);
    typedAt('c', 980);
    typedAt('b', 990);
    // Typed since, but the burst goes on.
    typedAt('e', 1500);
    expect(seen).toEqual([]);
    expect(holdingKeys()).toBe(true);
    typedAt('e', 2500);
    expect(seen).toEqual(['e']);
  });

  it('let the first key typed once the page can act through when nothing was typed before; a script\'s press ends nothing', () => {
    window.addEventListener('keydown', onWindow);
    holdKeysAtStart();
    canActAt(1000);
    typedAt('e', 1001);
    expect(seen).toEqual(['e']);
    expect(holdingKeys()).toBe(false);
    holdKeysAtStart();
    typedAt('e', 10);
    canActAt(20);
    window.dispatchEvent(new MouseEvent('pointerdown'));
    // A script's press is not the user's.
    expect(holdingKeys()).toBe(true);
  });

  it('are never handed to a window that a press opens meanwhile', async () => {
    const { field } = windowWithField();
    holdKeysAtStart();
    press('e');
    pageCanAct();
    holdKeysUntilFocus('[data-testid="box"]');
    press('b');
    field.focus();
    await settled();
    expect(field.value).toBe('b');
  });
});
