// The rail's unread counts follow a change made in this window at once: the change's effect on
// each folder is worked out from the conversation's messages as the page knows them, applied
// when the change is made and taken back if the native side refuses it. The next `folders`
// answer then replaces the guess with the store's counts.
import type { Folder, MessageAction } from '../types';

/** Folder id → how many messages there become unread (negative: become read or leave). */
export type UnreadShift = Map<string, number>;

export interface MarkedMessage {
  folder_id: string;
  is_read: boolean;
}

function add(shift: UnreadShift, folderId: string, n: number) {
  if (n !== 0) shift.set(folderId, (shift.get(folderId) ?? 0) + n);
}

/** Every message of the conversation gets the read mark `isRead`, in whichever folder it lies. */
export function readShift(messages: readonly MarkedMessage[], isRead: boolean): UnreadShift {
  const shift: UnreadShift = new Map();
  for (const m of messages) if (m.is_read !== isRead) add(shift, m.folder_id, isRead ? -1 : 1);
  return shift;
}

/**
 * The conversation's messages that lie in `from` leave it for `to` (none: deleted for good);
 * messages in other folders stay where they are.
 */
export function moveShift(messages: readonly MarkedMessage[], from: string, to: string | null): UnreadShift {
  const shift: UnreadShift = new Map();
  for (const m of messages) {
    if (m.folder_id !== from || m.is_read) continue;
    add(shift, from, -1);
    if (to !== null) add(shift, to, 1);
  }
  return shift;
}

/** The folders with the shift applied (`sign` -1 takes it back); a count never goes below 0. */
export function shiftUnread(folders: Folder[], shift: UnreadShift, sign: 1 | -1 = 1): Folder[] {
  if (shift.size === 0) return folders;
  return folders.map((f) => {
    const n = shift.get(f.id);
    return n === undefined ? f : { ...f, unread_count: Math.max(0, f.unread_count + sign * n) };
  });
}

export interface ShiftedRow {
  id: string;
  accountId: string;
  folderId: string;
  unread: boolean;
}

/**
 * What one action on a conversation does to the counts. `messages` are the open conversation's
 * when it is this one; otherwise the row's mark stands for one message in the row's folder. A
 * row that reads as read has every message read, whatever marks the messages arrived with (the
 * opening reads them but leaves their marks, which decided the open cards).
 */
export function actionShift(
  row: ShiftedRow,
  messages: readonly MarkedMessage[] | null,
  action: MessageAction,
  folders: readonly Folder[],
): UnreadShift {
  const marked = messages
    ? row.unread
      ? messages
      : messages.map((m) => ({ ...m, is_read: true }))
    : [{ folder_id: row.folderId, is_read: !row.unread }];
  if ('is_read' in action) return readShift(marked, action.is_read);
  if (!('action' in action)) return new Map();
  if (action.action === 'permanent_delete') return moveShift(marked, row.folderId, null);
  const kind = action.action === 'archive' ? 'archive' : 'trash';
  const target = folders.find((f) => f.account_id === row.accountId && f.folder_type === kind);
  return moveShift(marked, row.folderId, target?.id ?? null);
}
