import { describe, expect, it } from 'vitest';
import type { Folder, MessageAction } from '../types';
import { actionShift, shiftUnread, type MarkedMessage } from './counts';

const folder = (id: string, folder_type: Folder['folder_type'], unread_count: number, account_id = 'a1'): Folder => ({
  id,
  account_id,
  name: id,
  folder_type,
  total_count: 10,
  unread_count,
  sync_cursor: null,
});

const folders = [
  folder('inbox', 'inbox', 5),
  folder('sent', 'sent', 1),
  folder('archive', 'archive', 0),
  folder('trash', 'trash', 1),
  folder('other-archive', 'archive', 0, 'a2'),
];

const row = { id: 't1', accountId: 'a1', folderId: 'inbox', unread: true };

// Two unread in the inbox, one read in the inbox, one unread reply lying in Sent.
const messages: MarkedMessage[] = [
  { folder_id: 'inbox', is_read: false },
  { folder_id: 'inbox', is_read: true },
  { folder_id: 'sent', is_read: false },
  { folder_id: 'inbox', is_read: false },
];

const unreadAfter = (action: MessageAction, marked: MarkedMessage[] | null = messages, r = row) =>
  Object.fromEntries(shiftUnread(folders, actionShift(r, marked, action, folders)).map((f) => [f.id, f.unread_count]));

describe('actionShift', () => {
  it.each<[string, MessageAction, Record<string, number>]>([
    ['reading reads every folder of the conversation', { is_read: true }, { inbox: 3, sent: 0 }],
    ['marking unread counts the read ones only', { is_read: false }, { inbox: 6, sent: 1 }],
    ['archiving takes the inbox messages to the account\'s archive', { action: 'archive' }, { inbox: 3, sent: 1, archive: 2, 'other-archive': 0 }],
    ['deleting takes them to the trash', { action: 'trash' }, { inbox: 3, trash: 3 }],
    ['a flag changes no count', { is_flagged: true }, { inbox: 5, sent: 1 }],
    ['an Undo waits for the store', { target_folder_id: 'inbox' }, { inbox: 5, archive: 0 }],
  ])('%s', (_, action, expected) => {
    expect(unreadAfter(action)).toMatchObject(expected);
  });

  it('deleting for good from the trash only lowers the trash', () => {
    const inTrash = { ...row, folderId: 'trash' };
    expect(unreadAfter({ action: 'permanent_delete' }, [{ folder_id: 'trash', is_read: false }], inTrash)).toMatchObject({ trash: 0, inbox: 5 });
  });

  it('a row read since its messages arrived counts them all as read', () => {
    const read = { ...row, unread: false };
    expect(unreadAfter({ is_read: false }, messages, read)).toMatchObject({ inbox: 8, sent: 2 });
    expect(unreadAfter({ action: 'archive' }, messages, read)).toMatchObject({ inbox: 5, archive: 0 });
  });

  it('without the open conversation the row stands for one message of its folder', () => {
    expect(unreadAfter({ is_read: true }, null)).toMatchObject({ inbox: 4 });
    expect(unreadAfter({ is_read: false }, null)).toMatchObject({ inbox: 5 });
    expect(unreadAfter({ is_read: false }, null, { ...row, unread: false })).toMatchObject({ inbox: 6 });
  });
});

describe('shiftUnread', () => {
  it('takes a shift back exactly, and never counts below 0 when the page knew less than the store', () => {
    const shift = actionShift(row, messages, { is_read: true }, folders);
    expect(shiftUnread(shiftUnread(folders, shift), shift, -1)).toEqual(folders);
    const low = [folder('inbox', 'inbox', 1)];
    expect(shiftUnread(low, shift)[0].unread_count).toBe(0);
    expect(shiftUnread(folders, new Map())).toBe(folders);
  });
});
