import { describe, expect, it, vi } from 'vitest';
import {
  applyAction,
  performAction,
  putBack,
  type ActionDetail,
  type ActionEffects,
  type ActionRow,
  type ActionState,
  type MessageAction,
} from './optimistic';

type Row = ActionRow & { subject: string };
const row = (id: string, extra: Partial<Row> = {}): Row => ({ id, folderId: `inbox-${id}`, unread: false, flagged: false, subject: id, ...extra });
const detailOf = (id: string): ActionDetail => ({
  thread: { id },
  messages: [
    { is_read: false, is_flagged: false },
    { is_read: true, is_flagged: true },
  ],
});

function state(ids: string[], selectedId: string | null): ActionState<Row, ActionDetail> {
  return { rows: ids.map((id) => row(id)), detail: selectedId ? detailOf(selectedId) : null, selectedId };
}

describe('applyAction', () => {
  it.each([
    // [rows, selected, selected afterwards]
    [['a', 'b', 'c'], 'b', 'c'],
    [['a', 'b', 'c'], 'c', 'b'],
    [['a'], 'a', null],
  ])('archiving in %j with %s selected selects %s', (ids, selected, after) => {
    const s = state(ids, selected);
    const result = applyAction(s, s.rows, { action: 'archive' });
    expect(result?.next.selectedId).toBe(after);
    expect(result?.next.rows.map((r) => r.id)).toEqual(ids.filter((id) => id !== selected));
  });

  it('moves to the neighbour among the visible rows, not among all rows', () => {
    const s = state(['a', 'b', 'c', 'd'], 'b');
    const visible = [s.rows[1], s.rows[3]];
    expect(applyAction(s, visible, { action: 'trash' })?.next.selectedId).toBe('d');
  });

  it('does nothing without a visible selected row', () => {
    const s = state(['a', 'b'], 'b');
    expect(applyAction(s, [s.rows[0]], { action: 'archive' })).toBeNull();
    expect(applyAction(state(['a'], null), [], { is_read: true })).toBeNull();
  });

  it.each<[MessageAction, Partial<Row>, { is_read: boolean; is_flagged: boolean }[]]>([
    [{ is_read: true }, { unread: false }, [{ is_read: true, is_flagged: false }, { is_read: true, is_flagged: true }]],
    [{ is_read: false }, { unread: true }, [{ is_read: false, is_flagged: false }, { is_read: false, is_flagged: true }]],
    [{ is_flagged: true }, { flagged: true }, [{ is_read: false, is_flagged: true }, { is_read: true, is_flagged: true }]],
  ])('%j marks the row and the open conversation', (action, marks, messages) => {
    const s = state(['a', 'b'], 'b');
    const result = applyAction(s, s.rows, action)!;
    expect(result.next.rows[1]).toEqual({ ...row('b'), ...marks });
    expect(result.next.rows[0]).toBe(s.rows[0]);
    expect(result.next.detail?.messages).toEqual(messages);
    expect(result.next.selectedId).toBe('b');
  });

  it('acts on a named conversation that is not selected, keeping the selection; putting it back keeps it too', () => {
    const s = state(['a', 'b', 'c'], 'a');
    const { next, taken } = applyAction(s, s.rows, { action: 'permanent_delete' }, 'b')!;
    expect(next.rows.map((r) => r.id)).toEqual(['a', 'c']);
    expect(next.selectedId).toBe('a');
    expect(next.detail).toBe(s.detail);
    const back = putBack(next, taken);
    expect(back.rows.map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(back.selectedId).toBe('a');
    expect(back.detail).toBe(s.detail);
  });

  it('does nothing when the named conversation is no longer listed', () => {
    const s = state(['a', 'c'], 'a');
    expect(applyAction(s, s.rows, { action: 'permanent_delete' }, 'b')).toBeNull();
    expect(applyAction(s, s.rows, { action: 'permanent_delete' }, null)).toBeNull();
  });

  it('leaves an open conversation of another id alone', () => {
    const s = { ...state(['a', 'b'], 'b'), detail: detailOf('zzz') };
    expect(applyAction(s, s.rows, { is_read: true })!.next.detail).toBe(s.detail);
  });
});

describe('putBack', () => {
  it('puts a refused archive back in its place and selects it', () => {
    const s = state(['a', 'b', 'c'], 'b');
    const { next, taken } = applyAction(s, s.rows, { action: 'archive' })!;
    expect(putBack({ ...next, detail: null }, taken)).toEqual(s);
  });

  it('restores only its own conversation when other changes landed meanwhile', () => {
    const s = state(['a', 'b', 'c', 'd'], 'b');
    const first = applyAction(s, s.rows, { action: 'archive' })!;
    // A second archive (of c) succeeds while the first is still on its way.
    const second = applyAction(first.next, first.next.rows, { action: 'archive' })!;
    const back = putBack(second.next, first.taken);
    expect(back.rows.map((r) => r.id)).toEqual(['a', 'b', 'd']);
    expect(back.selectedId).toBe('b');
  });

  it('does not duplicate a row that a reload already brought back', () => {
    const s = state(['a', 'b'], 'a');
    const { taken } = applyAction(s, s.rows, { action: 'archive' })!;
    expect(putBack(s, taken).rows.map((r) => r.id)).toEqual(['a', 'b']);
  });

  it('restores the marks of a refused toggle without moving the selection', () => {
    const s = { ...state(['a', 'b'], 'a'), rows: [row('a', { flagged: true, unread: true }), row('b')] };
    const { next, taken } = applyAction(s, s.rows, { is_flagged: false })!;
    const moved = { ...next, selectedId: 'b' };
    const back = putBack(moved, taken);
    expect(back.rows[0]).toEqual(s.rows[0]);
    expect(back.selectedId).toBe('b');
    expect(back.detail).toBe(s.detail);
  });
});

describe('putBack after a second change of the same conversation', () => {
  // The second change was taken; refusing the first leaves the screen as if only the second had
  // been made.
  it.each<[MessageAction, MessageAction]>([
    [{ is_flagged: true }, { is_read: true }],
    [{ is_read: true }, { is_flagged: true }],
    [{ is_read: false }, { is_flagged: false }],
  ])('a refused %j keeps the %j made after it', (first, second) => {
    const s = { ...state(['a', 'b'], 'a'), rows: [row('a', { unread: true, flagged: true }), row('b')] };
    const one = applyAction(s, s.rows, first)!;
    const two = applyAction(one.next, one.next.rows, second)!;
    const back = putBack(two.next, one.taken);
    const onlySecond = applyAction(s, s.rows, second)!.next;
    expect(back.rows).toEqual(onlySecond.rows);
    expect(back.detail).toEqual(onlySecond.detail);
  });
});

function harness(initial: ActionState<Row, ActionDetail>, answers: (() => Promise<unknown>)[]) {
  let current = initial;
  const calls: [string, MessageAction][] = [];
  const toasts: { text: string; undo?: () => void }[] = [];
  const errors: [string, unknown][] = [];
  const counts: [string, string, MessageAction][] = [];
  const fx: ActionEffects<Row, ActionDetail> = {
    read: () => ({ state: current, visibleRows: current.rows }),
    update: (change) => {
      current = change(current);
    },
    threadAction: (id, action) => {
      calls.push([id, action]);
      return answers.shift()!();
    },
    toast: (text, undo) => toasts.push({ text, undo }),
    errorToast: (title, failure) => errors.push([title, failure]),
    reloadAccounts: vi.fn(),
    loadListQuiet: vi.fn(),
    trashName: (c) => `the bin of ${typeof c === 'string' ? c : c.id}`,
    shiftCounts: (taken, action) => {
      counts.push(['shift', taken.row.id, action]);
      return () => counts.push(['restore', taken.row.id, action]);
    },
  };
  return { fx, calls, toasts, errors, counts, now: () => current };
}

describe('performAction', () => {
  it('archives at once, then announces it with an Undo that moves it back', async () => {
    // A native side whose answer does not say what moved: Undo names the row's folder alone.
    const h = harness(state(['a', 'b'], 'a'), [() => Promise.resolve(null), () => Promise.resolve(null)]);
    const pending = performAction(h.fx, { action: 'archive' });
    expect(h.now().rows.map((r) => r.id)).toEqual(['b']);
    await pending;
    expect(h.toasts.map((t) => t.text)).toEqual(['Archived']);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(1);
    h.toasts[0].undo!();
    await vi.waitFor(() => expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1));
    expect(h.calls).toEqual([
      ['a', { action: 'archive', from_folder_id: 'inbox-a' }],
      ['a', { target_folder_id: 'inbox-a' }],
    ]);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(2);
  });

  // The row shows the conversation in one folder (a search row: its hit's); the action takes its
  // messages there, and Undo puts back exactly what the answer says moved, to where it was.
  it.each<[string, MessageAction, MessageAction]>([
    ['archive', { action: 'archive' }, { action: 'archive', from_folder_id: 'f-hit' }],
    ['trash', { action: 'trash' }, { action: 'trash', from_folder_id: 'f-hit' }],
  ])('%s acts on the row folder and Undo puts back what moved', async (_, action, sent) => {
    const hit = { ...row('a'), folderId: 'f-hit' };
    const moved = {
      from_folder_id: 'f-hit',
      to_folder_id: 'f-away',
      messages: [{ id: 'm2', message_id_header: '<m2@x>' }],
    };
    const h = harness({ ...state(['a'], 'a'), rows: [hit] }, [() => Promise.resolve(moved), () => Promise.resolve(null)]);
    await performAction(h.fx, action);
    h.toasts[0].undo!();
    await vi.waitFor(() => expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1));
    expect(h.calls).toEqual([
      ['a', sent],
      ['a', { target_folder_id: 'f-hit', from_folder_id: 'f-away', messages: moved.messages }],
    ]);
    // The rail's counts move by the action as the page asked it.
    expect(h.counts).toEqual([['shift', 'a', action]]);
  });

  // A search row whose hit lies in the Archive already: the native side moves nothing, and the
  // page says so rather than "Archived", with no Undo, and shows the row again.
  it.each<[MessageAction, string]>([
    [{ action: 'archive' }, 'Nothing to archive: no message was moved'],
    [{ action: 'trash' }, 'Nothing to move to the bin of a: no message was moved'],
  ])('%j that moved nothing says so and offers no Undo', async (action, text) => {
    const s = state(['a', 'b'], 'a');
    const nothing = { from_folder_id: 'inbox-a', to_folder_id: 'f-away', messages: [] };
    const h = harness(s, [() => Promise.resolve(nothing)]);
    await performAction(h.fx, action);
    expect(h.toasts).toEqual([{ text, undo: undefined }]);
    expect(h.now().rows).toEqual(s.rows);
    expect(h.counts).toEqual([
      ['shift', 'a', action],
      ['restore', 'a', action],
    ]);
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
  });

  // The server moved one message and refused the other: the words say which part stayed, the list
  // and counts are read again, and Undo puts back the part that moved; an Undo the server takes
  // in part says so too.
  it('says what part of a move was not done, and Undo puts back the part that was', async () => {
    const m1 = { id: 'm1', message_id_header: '<m1@x>' };
    const part = {
      from_folder_id: 'inbox-a',
      to_folder_id: 'arch',
      messages: [m1],
      not_moved: 1,
      failure: '1 of 2 messages could not be archived: HTTP 503',
    };
    const undonePart = {
      from_folder_id: 'arch',
      to_folder_id: 'inbox-a',
      messages: [],
      not_moved: 1,
      failure: '1 of 1 messages could not be moved to Inbox: HTTP 503',
    };
    const h = harness(state(['a', 'b'], 'a'), [() => Promise.resolve(part), () => Promise.resolve(undonePart)]);
    await performAction(h.fx, { action: 'archive' });
    expect(h.toasts.map((t) => t.text)).toEqual([part.failure]);
    expect(h.errors).toEqual([]);
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
    expect(h.counts).toEqual([
      ['shift', 'a', { action: 'archive' }],
      ['restore', 'a', { action: 'archive' }],
    ]);
    h.toasts[0].undo!();
    await vi.waitFor(() => expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(2));
    expect(h.calls[1]).toEqual(['a', { target_folder_id: 'inbox-a', from_folder_id: 'arch', messages: [m1] }]);
    expect(h.toasts.map((t) => t.text)).toEqual([part.failure, undonePart.failure]);
  });

  it('sends marks as they are, without a folder', async () => {
    const h = harness(state(['a'], 'a'), [() => Promise.resolve(null)]);
    await performAction(h.fx, { is_flagged: true });
    expect(h.calls).toEqual([['a', { is_flagged: true }]]);
  });

  it('puts a refused action back and says it did not work', async () => {
    const s = state(['a', 'b'], 'a');
    const h = harness(s, [() => Promise.reject('Account is not connected')]);
    await performAction(h.fx, { action: 'trash' });
    expect(h.now().rows).toEqual(s.rows);
    expect(h.now().selectedId).toBe('a');
    expect(h.errors).toEqual([["That didn't work", 'Account is not connected']]);
    expect(h.toasts).toEqual([]);
    // A refusal may come after a part was done: the list and the counts show what is stored.
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(1);
    // The counts moved with the screen and moved back with it.
    expect(h.counts).toEqual([
      ['shift', 'a', { action: 'trash' }],
      ['restore', 'a', { action: 'trash' }],
    ]);
  });

  it('moves the counts once, when the screen changes, and keeps the move when the change is taken', async () => {
    let answer!: () => void;
    const h = harness(state(['a', 'b'], 'a'), [() => new Promise<null>((resolve) => (answer = () => resolve(null)))]);
    const pending = performAction(h.fx, { is_read: false });
    expect(h.counts).toEqual([['shift', 'a', { is_read: false }]]);
    answer();
    await pending;
    expect(h.counts).toEqual([['shift', 'a', { is_read: false }]]);
  });

  // A refused Undo may have moved a part back: the screen shows what is stored, not the guess.
  it('reports a refused Undo and reads the list and the counts again', async () => {
    const h = harness(state(['a'], 'a'), [() => Promise.resolve(null), () => Promise.reject(new Error('gone'))]);
    await performAction(h.fx, { action: 'trash' });
    // Named as the rail names the account's trash folder.
    expect(h.toasts[0].text).toBe('Moved to the bin of a');
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(1);
    h.toasts[0].undo!();
    await vi.waitFor(() => expect(h.errors).toHaveLength(1));
    expect(h.errors[0][0]).toBe("Couldn't undo");
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(2);
  });

  // A sync may read the list again while a question about a conversation is open: its row can
  // be gone when the answer comes, and the user's answer still counts.
  it('acts on a conversation whose row went meanwhile, then reads the list again', async () => {
    const s = state(['a', 'c'], 'a');
    const h = harness(s, [() => Promise.resolve(null)]);
    await performAction(h.fx, { action: 'permanent_delete' }, 'b');
    expect(h.calls).toEqual([['b', { action: 'permanent_delete' }]]);
    expect(h.toasts.map((t) => t.text)).toEqual(['Deleted permanently']);
    expect(h.now()).toEqual(s);
    expect(h.counts).toEqual([]);
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(1);
  });

  it('says nothing was done when a conversation whose row went is refused', async () => {
    const s = state(['a', 'c'], 'c');
    const h = harness(s, [() => Promise.reject('Not found: thread b')]);
    await performAction(h.fx, { action: 'archive' }, 'b');
    expect(h.errors).toEqual([['The conversation changed and nothing was done', 'Not found: thread b']]);
    expect(h.toasts).toEqual([]);
    expect(h.now()).toEqual(s);
    expect(h.fx.loadListQuiet).toHaveBeenCalledTimes(1);
    expect(h.fx.reloadAccounts).toHaveBeenCalledTimes(1);
  });

  it('does nothing without a conversation to act on', async () => {
    const h = harness(state(['a'], null), []);
    await performAction(h.fx, { action: 'trash' });
    await performAction(h.fx, { action: 'permanent_delete' }, null);
    expect(h.calls).toEqual([]);
    expect(h.errors).toEqual([]);
  });

  it.each<[MessageAction, string | undefined, boolean]>([
    [{ action: 'permanent_delete' }, 'Deleted permanently', false],
    [{ is_flagged: true }, undefined, false],
    [{ is_read: false }, undefined, false],
  ])('%j announces %s with Undo: %s', async (action, text, undo) => {
    const h = harness(state(['a'], 'a'), [() => Promise.resolve(null)]);
    await performAction(h.fx, action);
    expect(h.toasts[0]?.text).toBe(text);
    expect(h.toasts[0]?.undo !== undefined).toBe(undo);
  });
});
