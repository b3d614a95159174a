import { afterEach, describe, expect, it, vi } from 'vitest';
import { callCommand, errorText, insideDesktop, onMailEvent } from './bridge';

describe('bridge outside the desktop', () => {
  it('refuses every command with the outside-the-desktop text and sends nothing', async () => {
    expect(insideDesktop).toBe(false);
    await expect(callCommand('accounts')).rejects.toThrow('Tidewell must run inside the desktop app');
  });
  it('subscribing and unsubscribing at once does nothing', () => {
    const handler = vi.fn();
    expect(() => onMailEvent(handler)()).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('errorText', () => {
  it.each([
    ['Account is not connected', 'Account is not connected'],
    [new Error('boom'), 'boom'],
    [{ message: 'x' }, 'Something went wrong'],
    [42, 'Something went wrong'],
    [null, 'Something went wrong'],
  ])('%j → %s', (failure, text) => expect(errorText(failure)).toBe(text));
});

// A native side whose listen registrations finish only when the test says so.
function fakeNative() {
  const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<number, (payload: unknown) => void>();
  const unlistened: number[] = [];
  let finishListen: () => void = () => {};
  let nextHandle = 7;
  return {
    sent,
    unlistened,
    emit: (payload: unknown) => handlers.forEach((h) => h(payload)),
    finishListen: () => finishListen(),
    native: {
      invoke: (cmd: string, args: Record<string, unknown>) => {
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        return Promise.resolve(null);
      },
      listen: (_event: string, handler: (payload: unknown) => void) =>
        new Promise<number>((resolve) => {
          finishListen = () => {
            const handle = nextHandle++;
            handlers.set(handle, handler);
            resolve(handle);
          };
        }),
      unlisten: (handle: number) => {
        unlistened.push(handle);
        handlers.delete(handle);
        return Promise.resolve(null);
      },
    },
  };
}

async function loadInside() {
  const fake = fakeNative();
  vi.resetModules();
  window.__TIDEWELL__ = fake.native;
  const mod = await import('./bridge');
  return { fake, mod };
}

describe('bridge inside the desktop', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  it('sends each operation under its command name with only the keys given', async () => {
    const { fake, mod } = await loadInside();
    expect(mod.insideDesktop).toBe(true);
    await mod.bridge.threads();
    await mod.bridge.threads('f1');
    await mod.bridge.folders();
    await mod.bridge.signIn('google');
    await mod.bridge.signIn('microsoft', 'client-1');
    await mod.bridge.threadAction('t1', { is_read: true });
    await mod.bridge.send({ account_id: 'a', to: [], cc: [], subject: '', body_text: '', in_reply_to: null, attachments: [] });
    await mod.bridge.openAttachment('att1');
    expect(fake.sent).toEqual([
      { cmd: 'threads', args: {} },
      { cmd: 'threads', args: { folderId: 'f1' } },
      { cmd: 'folders', args: {} },
      { cmd: 'sign_in', args: { provider: 'google' } },
      { cmd: 'sign_in', args: { provider: 'microsoft', clientId: 'client-1' } },
      { cmd: 'thread_action', args: { id: 't1', action: { is_read: true } } },
      { cmd: 'send', args: { req: { account_id: 'a', to: [], cc: [], subject: '', body_text: '', in_reply_to: null, attachments: [] } } },
      { cmd: 'open_attachment', args: { id: 'att1' } },
    ]);
  });

  it('delivers event payloads until unsubscribed', async () => {
    const { fake, mod } = await loadInside();
    const seen: unknown[] = [];
    const unsubscribe = mod.onMailEvent((p) => seen.push(p));
    fake.finishListen();
    await Promise.resolve();
    fake.emit({ kind: 'synced', account_id: 'a', new_count: 2 });
    unsubscribe();
    fake.emit({ kind: 'synced', account_id: 'a', new_count: 3 });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([{ kind: 'synced', account_id: 'a', new_count: 2 }]);
    expect(fake.unlistened).toEqual([7]);
  });

  it('an unsubscribe before the registration finished removes the listener once it exists', async () => {
    const { fake, mod } = await loadInside();
    const handler = vi.fn();
    const unsubscribe = mod.onMailEvent(handler);
    unsubscribe();
    expect(fake.unlistened).toEqual([]);
    fake.finishListen();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.unlistened).toEqual([7]);
    fake.emit({ kind: 'new_mail', account_id: 'a', new_count: 1 });
    expect(handler).not.toHaveBeenCalled();
  });
});
