import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Folder } from '../types';

const toasts = vi.hoisted(() => [] as string[]);
vi.mock('sonner', () => {
  const record = (title: string) => void toasts.push(title);
  return { toast: Object.assign(record, { success: record, error: record, warning: record }) };
});

// A native side whose every answer the test releases by hand.
function heldNative() {
  const pending: Array<{ cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  return {
    pending,
    find: (cmd: string, test: (args: Record<string, unknown>) => boolean = () => true) => pending.find((p) => p.cmd === cmd && test(p.args)),
    native: {
      invoke: (cmd: string, args: Record<string, unknown>) => new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject })),
      listen: () => Promise.resolve(1),
      unlisten: () => Promise.resolve(null),
    },
  };
}

const summary = (id: string, unread = 0) => ({
  id, account_id: 'a', folder_id: 'f', subject: `S ${id}`, snippet: '', last_message_at: '2024-01-01T00:00:00Z',
  message_count: 1, unread_count: unread, has_attachments: false, is_flagged: false, participants: [], latest_from: { name: 'X', email: 'x@y.org' },
});
const detailOf = (id: string) => ({ thread: summary(id), messages: [] });
const sent: Folder = { id: 'sent', account_id: 'a', name: 'Sent', folder_type: 'sent', total_count: 1, unread_count: 0, sync_cursor: null };

async function mountFrame() {
  const held = heldNative();
  vi.resetModules();
  window.__TIDEWELL__ = held.native;
  const { useFrame } = await import('./useFrame');
  const hook = renderHook(() => useFrame());
  return { held, hook };
}

// The frame with its actions, as the window uses them.
async function mountWithActions() {
  const held = heldNative();
  vi.resetModules();
  window.__TIDEWELL__ = held.native;
  const { useFrame } = await import('./useFrame');
  const { useFrameActions } = await import('./actions');
  const hook = renderHook(() => {
    const frame = useFrame();
    return { frame, actions: useFrameActions(frame) };
  });
  return { held, hook };
}

describe('the frame drops answers the user has moved past', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  it('a conversation answer for an earlier selection never replaces the current one', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't1')).toBeDefined());
    act(() => hook.result.current.setSelectedId('t2'));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't2')).toBeDefined());
    await act(async () => held.find('thread', (a) => a.id === 't2')!.resolve(detailOf('t2')));
    await act(async () => held.find('thread', (a) => a.id === 't1')!.resolve(detailOf('t1')));
    expect(hook.result.current.detail?.thread.id).toBe('t2');
    // A failure that comes late is dropped as well.
    expect(hook.result.current.threadError).toBeNull();
  });

  it('a list answer for an earlier query never replaces a newer one, and loading ends with the newest', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    act(() => hook.result.current.setQuery('old'));
    await waitFor(() => expect(held.find('search', (a) => a.q === 'old')).toBeDefined());
    act(() => hook.result.current.setQuery('new'));
    await waitFor(() => expect(held.find('search', (a) => a.q === 'new')).toBeDefined());
    const hit = (thread: string) => ({ message_id: 'm', thread_id: thread, account_id: 'a', folder_id: 'f', subject: '', snippet: '', from: '', received_at: '2024-01-01T00:00:00Z', has_attachments: false, is_unread: false, score: 1 });
    await act(async () => held.find('search', (a) => a.q === 'old')!.resolve([hit('from-old')]));
    expect(hook.result.current.listLoading).toBe(true);
    await act(async () => held.find('search', (a) => a.q === 'new')!.resolve([hit('from-new')]));
    await act(async () => held.find('threads')!.reject('late failure of the first load'));
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(['from-new']);
    expect(hook.result.current.listLoading).toBe(false);
    expect(hook.result.current.listError).toBeNull();
  });
});

describe('list loads while a change of a conversation is on its way', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  it('a background reload that takes over a load of another view shows that view', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    act(() => void hook.result.current.runAction('t2', { is_flagged: true }));
    act(() => hook.result.current.chooseView({ kind: 'folder', folder: sent }));
    await waitFor(() => expect(held.find('threads', (a) => a.folderId === 'sent')).toBeDefined());
    // A mail event's reload asks the same view again before the first answer came.
    act(() => void hook.result.current.loadList('quiet'));
    const [shown, quiet] = held.pending.filter((p) => p.cmd === 'threads' && p.args.folderId === 'sent');
    await act(async () => shown.resolve([summary('s1')]));
    await act(async () => quiet.resolve([summary('s1')]));
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(['s1']);
    expect(hook.result.current.listLoading).toBe(false);
  });
});

describe('actions taken as answers come in', () => {
  beforeEach(() => void toasts.splice(0));
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  // The conversation's answer is in but not drawn yet when the key is pressed.
  it.each<[string, (a: import('./actions').FrameActions) => void]>([
    ['flag', (a) => a.toggleFlag()],
    ['read', (a) => a.toggleRead()],
  ])('a %s toggle pressed as the conversation opens leaves it open', async (_name, press) => {
    const { held, hook } = await mountWithActions();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't1')).toBeDefined());
    await act(async () => {
      held.find('thread', (a) => a.id === 't1')!.resolve(detailOf('t1'));
      await new Promise((resolve) => setTimeout(resolve, 0));
      press(hook.result.current.actions);
    });
    expect(held.find('thread_action', (a) => a.id === 't1')).toBeDefined();
    expect(hook.result.current.frame.detail?.thread.id).toBe('t1');
  });

  it('a refused archive answered after the user chose another folder leaves that folder as it is', async () => {
    const { held, hook } = await mountWithActions();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    await waitFor(() => expect(hook.result.current.frame.selectedId).toBe('t1'));
    act(() => hook.result.current.actions.archive());
    act(() => hook.result.current.frame.chooseView({ kind: 'folder', folder: sent }));
    await waitFor(() => expect(held.find('threads', (a) => a.folderId === 'sent')).toBeDefined());
    await act(async () => held.find('threads', (a) => a.folderId === 'sent')!.resolve([summary('s1'), summary('s2')]));
    act(() => hook.result.current.frame.setSelectedId('s2'));
    await act(async () => held.find('thread_action', (a) => a.id === 't1')!.reject('The server said no'));
    expect(toasts).toEqual(["That didn't work"]);
    expect(hook.result.current.frame.rows.map((r) => r.id)).toEqual(['s1', 's2']);
    expect(hook.result.current.frame.selectedId).toBe('s2');
  });
});

describe('marking read on opening', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  const unreadDetail = (id: string) => ({ thread: summary(id, 1), messages: [{ id: `m-${id}`, thread_id: id, account_id: 'a', folder_id: 'f', is_read: false, is_flagged: false }] });
  const readMarks = (held: ReturnType<typeof heldNative>) =>
    held.pending.filter((p) => p.cmd === 'thread_action').map((p) => [p.args.id, p.args.action]);

  it('the selection the program makes opens the conversation without marking it; the choice of the user marks it', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1', 1), summary('t2', 1), summary('t3', 1)]));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't1')).toBeDefined());
    await act(async () => held.find('thread', (a) => a.id === 't1')!.resolve(unreadDetail('t1')));
    expect(hook.result.current.detail?.thread.id).toBe('t1');
    expect(readMarks(held)).toEqual([]);
    expect(hook.result.current.rows[0].unread).toBe(true);

    // j: the conversation it moves to is the user's choice.
    act(() => hook.result.current.moveSelection(1));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't2')).toBeDefined());
    await act(async () => held.find('thread', (a) => a.id === 't2')!.resolve(unreadDetail('t2')));
    expect(readMarks(held)).toEqual([['t2', { is_read: true }]]);

    // A row that leaves the list hands the selection to another row, which stays unread.
    await act(async () => held.pending.find((p) => p.cmd === 'thread_action')!.resolve(null));
    act(() => hook.result.current.setRows((rows) => rows.filter((r) => r.id !== 't2')));
    await waitFor(() => expect(hook.result.current.selectedId).toBe('t1'));
    await waitFor(() => expect(held.pending.filter((p) => p.cmd === 'thread' && p.args.id === 't1')).toHaveLength(2));
    await act(async () => held.pending.filter((p) => p.cmd === 'thread' && p.args.id === 't1')[1].resolve(unreadDetail('t1')));
    expect(readMarks(held)).toEqual([['t2', { is_read: true }]]);

    // A click on the row already open marks it, once.
    act(() => hook.result.current.selectConversation('t1'));
    act(() => hook.result.current.selectConversation('t1'));
    expect(readMarks(held)).toEqual([['t2', { is_read: true }], ['t1', { is_read: true }]]);
  });

  it('a click on a row whose conversation is still loading marks it once it arrives', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1', 1), summary('t2', 1)]));
    act(() => hook.result.current.selectConversation('t2'));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't2')).toBeDefined());
    await act(async () => held.find('thread', (a) => a.id === 't2')!.resolve(unreadDetail('t2')));
    expect(readMarks(held)).toEqual([['t2', { is_read: true }]]);
  });
});

describe('a failed load of another view', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  it('leaves nothing of the previous view selected, open or within reach of the keys', async () => {
    const { held, hook } = await mountWithActions();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't1')).toBeDefined());
    await act(async () => held.find('thread', (a) => a.id === 't1')!.resolve(detailOf('t1')));
    act(() => hook.result.current.frame.chooseView({ kind: 'folder', folder: sent }));
    await waitFor(() => expect(held.find('threads', (a) => a.folderId === 'sent')).toBeDefined());
    await act(async () => held.find('threads', (a) => a.folderId === 'sent')!.reject('The store is locked'));

    const frame = () => hook.result.current.frame;
    expect(frame().listError).toBe('The store is locked');
    expect(frame().visibleRows).toEqual([]);
    expect(frame().selectedId).toBeNull();
    expect(frame().detail).toBeNull();
    act(() => hook.result.current.actions.archive());
    act(() => frame().moveSelection(1));
    expect(frame().selectedId).toBeNull();
    expect(held.find('thread_action')).toBeUndefined();
  });

  it('a failed reload of the view on screen keeps its rows and the open conversation', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    await act(async () => held.find('threads')!.resolve([summary('t1'), summary('t2')]));
    await waitFor(() => expect(hook.result.current.selectedId).toBe('t1'));
    act(() => void hook.result.current.loadList('quiet'));
    const [, again] = held.pending.filter((p) => p.cmd === 'threads');
    await act(async () => again.reject('The store is locked'));
    expect(hook.result.current.listError).toBe('The store is locked');
    expect(hook.result.current.rows.map((r) => r.id)).toEqual(['t1', 't2']);
    expect(hook.result.current.selectedId).toBe('t1');
  });
});

describe('the toolbar toggles in search results', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  // A search row carries no flag of its own; the loaded conversation does.
  it('the flag toggle of a flagged conversation found by search removes the flag', async () => {
    const { held, hook } = await mountWithActions();
    await waitFor(() => expect(held.find('threads')).toBeDefined());
    act(() => hook.result.current.frame.setQuery('budget'));
    await waitFor(() => expect(held.find('search')).toBeDefined());
    const hit = { message_id: 'm1', thread_id: 't1', account_id: 'a', folder_id: 'f', subject: 'Budget', snippet: '', from: 'Ann', received_at: '2024-01-01T00:00:00Z', has_attachments: false, is_unread: false, score: 1 };
    await act(async () => held.find('search')!.resolve([hit]));
    await waitFor(() => expect(held.find('thread', (a) => a.id === 't1')).toBeDefined());
    const flaggedMessage = { id: 'm1', thread_id: 't1', account_id: 'a', folder_id: 'f', is_read: true, is_flagged: true };
    await act(async () => held.find('thread', (a) => a.id === 't1')!.resolve({ thread: summary('t1'), messages: [flaggedMessage] }));
    await waitFor(() => expect(hook.result.current.frame.detail?.thread.id).toBe('t1'));

    act(() => hook.result.current.actions.toggleFlag());
    expect(held.find('thread_action', (a) => a.id === 't1')?.args.action).toEqual({ is_flagged: false });
    expect(hook.result.current.frame.detail?.messages.map((m) => m.is_flagged)).toEqual([false]);
  });
});

describe('account loads answered out of order', () => {
  beforeEach(() => void toasts.splice(0));
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  const account = (id: string) => ({ id, name: id, email: `${id}@x.org`, provider_type: 'imap_smtp' });

  // Two loads on their way at once: the start-up one, then one a reload asked for.
  async function twoAccountLoads() {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('accounts')).toBeDefined());
    act(() => void hook.result.current.reloadAccounts());
    const loads = () => held.pending.filter((p) => p.cmd === 'accounts' || p.cmd === 'folders');
    await waitFor(() => expect(loads()).toHaveLength(4));
    const [olderAccounts, olderFolders, newerAccounts, newerFolders] = loads();
    return { hook, older: { accounts: olderAccounts, folders: olderFolders }, newer: { accounts: newerAccounts, folders: newerFolders } };
  }

  it('a failure of the older load after the newer one answered is not reported', async () => {
    const { hook, older, newer } = await twoAccountLoads();
    await act(async () => {
      newer.accounts.resolve([account('now')]);
      newer.folders.resolve([]);
    });
    await act(async () => older.accounts.reject('The store is locked'));
    expect(hook.result.current.accounts?.map((a) => a.id)).toEqual(['now']);
    expect(toasts).toEqual([]);
  });

  it('the older answer is shown when the newer load failed first', async () => {
    const { hook, older, newer } = await twoAccountLoads();
    await act(async () => newer.accounts.reject('The store is locked'));
    await act(async () => {
      older.accounts.resolve([account('kept')]);
      older.folders.resolve([]);
    });
    // Not the first-run screen of a window without accounts.
    expect(hook.result.current.accounts?.map((a) => a.id)).toEqual(['kept']);
  });
});

describe('a start whose accounts cannot be read', () => {
  beforeEach(() => void toasts.splice(0));
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  // Not a first run: the accounts stay unknown (no "Add your first mail account" screen, from
  // which the user would add an account a second time) and the failure is kept to be shown
  // with a way to try again.
  it('keeps the accounts unknown with the failure, and trying again reads them', async () => {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(held.find('accounts')).toBeDefined());
    await act(async () => held.find('accounts')!.reject('The store is locked'));
    await waitFor(() => expect(hook.result.current.accountsError).toBe('The store is locked'));
    expect(hook.result.current.accounts).toBeNull();
    held.pending.splice(0);
    act(() => void hook.result.current.reloadAccounts());
    expect(hook.result.current.accountsError).toBeNull();
    await waitFor(() => expect(held.find('accounts')).toBeDefined());
    await act(async () => {
      held.find('accounts')!.resolve([{ id: 'a', name: 'A', email: 'a@x.org', provider_type: 'imapsmtp' }]);
      held.find('folders')!.resolve([]);
    });
    await waitFor(() => expect(hook.result.current.accounts?.map((a) => a.id)).toEqual(['a']));
    expect(hook.result.current.accountsError).toBeNull();
  });
});

describe('the first answers asked while the page starts', () => {
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  // A held native side that also delivers `mail` events to whoever listens.
  function nativeWithEvents() {
    const held = heldNative();
    const listeners: Array<(payload: unknown) => void> = [];
    held.native.listen = ((_event: string, handler: (payload: unknown) => void) => {
      listeners.push(handler);
      return Promise.resolve(listeners.length);
    }) as typeof held.native.listen;
    return { ...held, mail: () => listeners.forEach((l) => l({ kind: 'new_mail' })) };
  }

  async function startPage(native: ReturnType<typeof nativeWithEvents>) {
    vi.resetModules();
    window.__TIDEWELL__ = native.native;
    const { askFirstAnswers } = await import('./firstAnswers');
    const { useFrame } = await import('./useFrame');
    // Every render's frame, in order: what the first render already holds is what is drawn first.
    const renders: Array<ReturnType<typeof useFrame>> = [];
    const mount = () =>
      renderHook(() => {
        const frame = useFrame();
        renders.push(frame);
        return frame;
      });
    return { asked: askFirstAnswers(), mount, renders };
  }

  const count = (native: ReturnType<typeof nativeWithEvents>, cmd: string) => native.pending.filter((p) => p.cmd === cmd).length;

  it('all answered before the first render: the frame starts from them and asks nothing again', async () => {
    const native = nativeWithEvents();
    const page = await startPage(native);
    native.find('accounts')!.resolve([{ id: 'a', name: 'A', email: 'a@x.org', provider_type: 'imap_smtp' }]);
    native.find('folders')!.resolve([]);
    native.find('threads')!.resolve([summary('t1'), summary('t2', 1)]);
    await page.asked;
    page.mount();
    // The very first render already holds the accounts, the rows and the selection.
    const firstRender = page.renders[0];
    expect(firstRender.accounts?.map((a) => a.id)).toEqual(['a']);
    expect(firstRender.rows.map((r) => r.id)).toEqual(['t1', 't2']);
    expect(firstRender.listLoading).toBe(false);
    expect(firstRender.selectedId).toBe('t1');
    await waitFor(() => expect(native.find('thread')).toBeDefined());
    expect([count(native, 'accounts'), count(native, 'folders'), count(native, 'threads')]).toEqual([1, 1, 1]);
  });

  const page = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => summary(`t${from + i}`));
  const threadCalls = (native: ReturnType<typeof nativeWithEvents>) => native.pending.filter((p) => p.cmd === 'threads').map((p) => p.args);

  it('a first list that fills its page is followed by the whole list, keeping the selection and the open conversation', async () => {
    const native = nativeWithEvents();
    const started = await startPage(native);
    const { FIRST_ROWS } = await import('./firstAnswers');
    expect(threadCalls(native)).toEqual([{ limit: FIRST_ROWS }]);
    native.find('accounts')!.resolve([{ id: 'a', name: 'A', email: 'a@x.org', provider_type: 'imap_smtp' }]);
    native.find('folders')!.resolve([]);
    native.find('threads')!.resolve(page(0, FIRST_ROWS));
    await started.asked;
    const hook = started.mount();
    expect(started.renders[0].rows).toHaveLength(FIRST_ROWS);
    // The user goes to the third row before the rest is in.
    act(() => hook.result.current.selectConversation('t2'));
    await waitFor(() => expect(threadCalls(native)).toHaveLength(2), { timeout: 5000 });
    expect(threadCalls(native)[1]).toEqual({});
    await waitFor(() => expect(native.find('thread', (a) => a.id === 't2')).toBeDefined());
    await act(async () => native.find('thread', (a) => a.id === 't2')!.resolve(detailOf('t2')));
    await act(async () => native.pending.filter((p) => p.cmd === 'threads')[1].resolve(page(0, 180)));
    await waitFor(() => expect(hook.result.current.rows).toHaveLength(180));
    expect(hook.result.current.selectedId).toBe('t2');
    expect(hook.result.current.detail?.thread.id).toBe('t2');
    expect(hook.result.current.listLoading).toBe(false);
    // The keys go on past the first page.
    act(() => hook.result.current.setSelectedId(`t${FIRST_ROWS - 1}`));
    act(() => hook.result.current.moveSelection(1));
    expect(hook.result.current.selectedId).toBe(`t${FIRST_ROWS}`);
    expect(threadCalls(native)).toHaveLength(2);
  });

  it('a full first list taken over by the first load is followed by the whole list; a search chosen meanwhile is not', async () => {
    for (const searchFirst of [false, true]) {
      const native = nativeWithEvents();
      const started = await startPage(native);
      const { FIRST_ROWS, REST_AFTER_MS } = await import('./firstAnswers');
      native.find('accounts')!.resolve([]);
      native.find('folders')!.resolve([]);
      const hook = started.mount();
      await waitFor(() => expect(hook.result.current.accounts).toEqual([]));
      await act(async () => native.find('threads')!.resolve(page(0, FIRST_ROWS)));
      await waitFor(() => expect(hook.result.current.rows).toHaveLength(FIRST_ROWS));
      if (searchFirst) {
        act(() => hook.result.current.setQuery('invoice'));
        await waitFor(() => expect(native.find('search')).toBeDefined());
        // Long enough for the rest to have been asked, had it been wanted.
        await new Promise((r) => setTimeout(r, REST_AFTER_MS + 200));
        expect(threadCalls(native)).toHaveLength(1);
      } else {
        await waitFor(() => expect(threadCalls(native)).toEqual([{ limit: FIRST_ROWS }, {}]), { timeout: 5000 });
      }
      hook.unmount();
    }
  });

  it('a list still on its way is taken over by the first load, not asked twice', async () => {
    const native = nativeWithEvents();
    const page = await startPage(native);
    native.find('accounts')!.resolve([]);
    native.find('folders')!.resolve([]);
    const hook = page.mount();
    expect(hook.result.current.accounts).toBeNull();
    await waitFor(() => expect(hook.result.current.accounts).toEqual([]));
    expect(hook.result.current.listLoading).toBe(true);
    await act(async () => native.find('threads')!.resolve([summary('late')]));
    await waitFor(() => expect(hook.result.current.rows.map((r) => r.id)).toEqual(['late']));
    expect(hook.result.current.listLoading).toBe(false);
    expect([count(native, 'accounts'), count(native, 'threads')]).toEqual([1, 1]);
  });

  it('a failed first answer is reported as the frame reports its own loads', async () => {
    const native = nativeWithEvents();
    const page = await startPage(native);
    native.find('accounts')!.resolve([]);
    native.find('folders')!.resolve([]);
    native.find('threads')!.reject('The store is locked');
    await page.asked;
    const hook = page.mount();
    await waitFor(() => expect(hook.result.current.listError).toBe('The store is locked'));
    expect(hook.result.current.listLoading).toBe(false);
  });

  it('mail that changes while the first answers travel is read again once the frame listens', async () => {
    const native = nativeWithEvents();
    const page = await startPage(native);
    native.find('accounts')!.resolve([]);
    native.find('folders')!.resolve([]);
    native.find('threads')!.resolve([summary('old')]);
    await page.asked;
    native.mail();
    page.mount();
    await waitFor(() => expect(count(native, 'threads')).toBe(2));
    expect(count(native, 'accounts')).toBe(2);
  });

  it('mail that changes while the frame is still registering its listener is read again', async () => {
    const native = nativeWithEvents();
    const page = await startPage(native);
    native.find('accounts')!.resolve([]);
    native.find('folders')!.resolve([]);
    native.find('threads')!.resolve([summary('old')]);
    await page.asked;
    // From now on the native side answers a registration only when the test says so.
    const registering: Array<() => void> = [];
    type Listen = (event: string, handler: (payload: unknown) => void) => Promise<number>;
    const listen = native.native.listen as Listen;
    native.native.listen = ((event, handler) =>
      new Promise<number>((resolve) => registering.push(() => void listen(event, handler).then(resolve)))) as Listen as typeof native.native.listen;
    page.mount();
    await waitFor(() => expect(registering).toHaveLength(1));
    native.mail();
    registering[0]();
    await waitFor(() => expect(count(native, 'threads')).toBe(2));
  });
});

describe('"Sync now" says what it came to', () => {
  beforeEach(() => void toasts.splice(0));
  afterEach(() => {
    delete window.__TIDEWELL__;
  });

  // A started frame that has asked for a sync; the answers after it stay held.
  async function syncAsked() {
    const { held, hook } = await mountFrame();
    await waitFor(() => expect(hook.result.current).not.toBeNull());
    act(() => void hook.result.current.syncNow());
    await waitFor(() => expect(held.find('sync')).toBeDefined());
    return held;
  }

  const down = { account_id: 'acc_down', email: 'down@example.org', error: 'Could not connect to imap.example.org:993' };

  it.each([
    ['every account synced, nothing new', { new_count: 0, failed: [] }, ["You're up to date"]],
    ['every account synced', { new_count: 3, failed: [] }, ['3 new messages']],
    ['one account failed, the others brought mail', { new_count: 1, failed: [down] }, ['1 new message', "Sync didn't finish for down@example.org"]],
    ['one account failed, nothing new elsewhere', { new_count: 0, failed: [down] }, ["Sync didn't finish for down@example.org"]],
  ])('%s', async (_case, answer, shown) => {
    const held = await syncAsked();
    await act(async () => held.find('sync')!.resolve(answer));
    await waitFor(() => expect(toasts).toEqual(shown));
  });

  it('a sync in which every account failed is not called up to date', async () => {
    const held = await syncAsked();
    await act(async () => held.find('sync')!.reject('down@example.org: Could not connect to imap.example.org:993'));
    await waitFor(() => expect(toasts).toEqual(["Sync didn't finish"]));
  });
});
