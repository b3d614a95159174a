import { describe, expect, it } from 'vitest';
import type { ConversationRow } from '../list/rows';
import type { AccountSummary, Folder } from '../types';
import { latestSyncOf, nextTheme, reconcileSelection, steppedSelection, viewTitleOf, visibleRowsOf } from './derive';

const row = (id: string, unread = false) => ({ id, unread }) as ConversationRow;
const account = (id: string, last: string | null = null) =>
  ({ id, name: `N${id}`, email: `${id}@x.org`, provider_type: 'gmail', connection_status: 'connected', last_sync_at: last }) as AccountSummary;

describe('visible rows', () => {
  const rows = [row('a', true), row('b'), row('c', true)];
  it.each([
    [false, '', ['a', 'b', 'c']],
    [true, '', ['a', 'c']],
    [true, '   ', ['a', 'c']],
    [true, 'x', ['a', 'b', 'c']],
  ])('unreadOnly %s, query %j', (unreadOnly, query, ids) => expect(visibleRowsOf(rows, unreadOnly, query).map((r) => r.id)).toEqual(ids));
  it('keeps the conversation opening has just read, in its place, under the Unread tab only', () => {
    expect(visibleRowsOf(rows, true, '', 'b').map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(visibleRowsOf(rows, true, '', 'gone').map((r) => r.id)).toEqual(['a', 'c']);
    expect(visibleRowsOf(rows, false, '', 'b').map((r) => r.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('selection', () => {
  const rows = [row('a'), row('b'), row('c')];
  it.each([
    [[], 'a', null],
    [rows, null, 'a'],
    [rows, 'b', 'b'],
    [rows, 'gone', 'a'],
  ] as const)('reconciles %#', (visible, selected, expected) => expect(reconcileSelection([...visible], selected)).toBe(expected));
  it.each([
    ['c', 1, 'c'],
    ['a', -1, 'a'],
    ['a', 1, 'b'],
    [null, 1, 'a'],
    [null, -1, 'a'],
  ] as const)('from %s by %d selects %s, never wrapping', (selected, step, expected) => expect(steppedSelection(rows, selected, step)).toBe(expected));
  it('an empty list selects nothing', () => expect(steppedSelection([], null, 1)).toBeNull());
});

describe('view title', () => {
  const inbox = { id: 'f', account_id: 'b', name: 'Inbox' } as Folder;
  it.each([
    [{ kind: 'all' }, [], { title: 'All inboxes' }],
    [{ kind: 'all' }, [account('a')], { title: 'All inboxes', sub: 'a@x.org' }],
    [{ kind: 'all' }, [account('a'), account('b')], { title: 'All inboxes', sub: '2 accounts' }],
    [{ kind: 'folder', folder: inbox }, [account('a'), account('b')], { title: 'Inbox', sub: 'b@x.org' }],
    [{ kind: 'folder', folder: inbox }, [account('a')], { title: 'Inbox' }],
    // An IMAP server's INBOX is the Inbox, as the rail shows it.
    [{ kind: 'folder', folder: { ...inbox, name: 'INBOX', folder_type: 'inbox' } }, [account('b')], { title: 'Inbox', sub: 'b@x.org' }],
  ] as const)('%#', (view, accounts, expected) => expect(viewTitleOf(view as never, [...accounts])).toEqual(expected));
});

it('the latest sync is the greatest time any account has', () => {
  expect(latestSyncOf([account('a', '2024-03-05T07:08:09Z'), account('b'), account('c', '2024-03-06T01:00:00Z')])).toBe('2024-03-06T01:00:00Z');
  expect(latestSyncOf([account('a')])).toBeNull();
});

it('the theme cycles system → light → dark → system, anything else back to system', () => {
  expect(['system', 'light', 'dark', 'odd'].map(nextTheme)).toEqual(['light', 'dark', 'system', 'system']);
});
