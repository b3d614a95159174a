import { describe, expect, it } from 'vitest';
import type { Folder, FolderType } from '../types';
import { allInboxesUnread, folderCount, folderLabel, railFolders, trashName } from './folders';

const f = (id: string, folder_type: FolderType, name = id, extra: Partial<Folder> = {}): Folder => ({
  id, account_id: 'a', name, folder_type, total_count: 9, unread_count: 2, sync_cursor: null, ...extra,
});

describe('rail folders', () => {
  it('orders by kind, then by name, and keeps other accounts out', () => {
    const folders = [
      f('w', 'custom', 'Work'),
      f('t', 'trash'),
      f('a19', 'custom', 'Archive 2019'),
      f('s', 'starred'),
      f('x', 'inbox', 'Other', { account_id: 'b' }),
      f('i', 'inbox'),
      f('sp', 'spam'),
      f('ar', 'archive'),
      f('d', 'drafts'),
      f('se', 'sent'),
    ];
    expect(railFolders(folders, 'a').map((x) => x.id)).toEqual(['i', 's', 'se', 'd', 'ar', 'sp', 't', 'a19', 'w']);
  });

  it.each([
    ['inbox', { count: 2, strong: true }],
    ['drafts', { count: 9, strong: false }],
    ['spam', { count: 2, strong: false }],
    ['sent', { count: 0, strong: false }],
    ['archive', { count: 0, strong: false }],
    ['trash', { count: 0, strong: false }],
    ['starred', { count: 0, strong: false }],
    ['custom', { count: 0, strong: false }],
  ] as const)('%s shows %j', (kind, shown) => expect(folderCount(f('x', kind))).toEqual(shown));

  it('an inbox with nothing unread is not strong', () => expect(folderCount(f('i', 'inbox', 'Inbox', { unread_count: 0 }))).toEqual({ count: 0, strong: false }));

  it('All inboxes adds up the inboxes of every account', () => {
    expect(allInboxesUnread([f('i', 'inbox', 'I', { unread_count: 3 }), f('j', 'inbox', 'J', { account_id: 'b', unread_count: 4 }), f('s', 'spam')])).toBe(7);
  });
});

// One word for one thing: the rail, the list title, the palette and the toasts name a folder alike.
describe('folder names as shown', () => {
  it.each<[string, FolderType, string]>([
    ['INBOX', 'inbox', 'Inbox'],
    ['inbox', 'inbox', 'Inbox'],
    ['Inbox', 'inbox', 'Inbox'],
    ['Posteingang', 'inbox', 'Posteingang'],
    ['INBOX', 'custom', 'INBOX'],
    ['Deleted Items', 'trash', 'Deleted Items'],
  ])('%j of kind %s shows as %j', (name, kind, shown) => {
    expect(folderLabel(f('x', kind, name))).toBe(shown);
  });

  it('names the trash of an account as the rail does, else "Trash"', () => {
    const folders = [f('t1', 'trash', 'Deleted Items'), f('t2', 'trash', 'Bin', { account_id: 'b' }), f('i', 'inbox', 'INBOX', { account_id: 'c' })];
    expect(trashName(folders, 'a')).toBe('Deleted Items');
    expect(trashName(folders, 'b')).toBe('Bin');
    expect(trashName(folders, 'c')).toBe('Trash');
    expect(trashName(folders, undefined)).toBe('Trash');
  });
});
