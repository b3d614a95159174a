import { describe, expect, it } from 'vitest';
import type { SearchHit, ThreadSummary } from '../types';
import { rowFromThread, rowsFromSearchHits } from './rows';

const summary = (over: Partial<ThreadSummary> = {}): ThreadSummary => ({
  id: 't1',
  account_id: 'a1',
  folder_id: 'f1',
  subject: 'Hello',
  snippet: 'snip',
  last_message_at: '2024-03-05T07:08:09Z',
  message_count: 2,
  unread_count: 1,
  has_attachments: true,
  is_flagged: true,
  participants: [],
  latest_from: { name: 'Ada', email: 'ada@x.org' },
  ...over,
});

const hit = (thread: string, over: Partial<SearchHit> = {}): SearchHit => ({
  message_id: `m-${thread}`,
  thread_id: thread,
  account_id: 'a1',
  folder_id: 'f1',
  subject: 'S',
  snippet: 'first',
  from: 'Ada <ada@x.org>',
  received_at: '2024-03-05T07:08:09Z',
  has_attachments: false,
  is_unread: true,
  score: 1,
  ...over,
});

describe('rowFromThread', () => {
  it('maps every field', () => {
    expect(rowFromThread(summary())).toEqual({
      id: 't1', accountId: 'a1', folderId: 'f1', from: 'Ada', subject: 'Hello', snippet: 'snip',
      date: '2024-03-05T07:08:09Z', unread: true, flagged: true, attachments: true, count: 2,
    });
  });
  it.each([
    [{ latest_from: { name: '   ', email: 'e@x.org' } }, 'from', 'e@x.org'],
    [{ subject: '' }, 'subject', '(no subject)'],
    [{ subject: '   ' }, 'subject', '   '],
    [{ unread_count: 0 }, 'unread', false],
  ] as const)('%j gives %s %j', (over, key, value) => expect(rowFromThread(summary(over))[key]).toBe(value));
});

describe('rowsFromSearchHits', () => {
  it('lists each conversation once, at its first hit, never with a count or flag', () => {
    const rows = rowsFromSearchHits([
      hit('t1', { snippet: 'first', is_unread: false, received_at: '2024-01-01T00:00:00Z' }),
      hit('t2', { from: '  odd  ' }),
      hit('t1', { snippet: 'second', is_unread: true }),
      hit('t1', { snippet: 'third' }),
    ]);
    expect(rows.map((r) => [r.id, r.snippet, r.unread, r.date, r.count, r.flagged])).toEqual([
      ['t1', 'first', false, '2024-01-01T00:00:00Z', 1, false],
      ['t2', 'first', true, '2024-03-05T07:08:09Z', 1, false],
    ]);
    expect(rows[1].from).toBe('odd');
  });

  // A hit names its sender as "Name <address>" (or the address alone); the row shows the sender
  // as a conversation's row does: the name, else the address.
  it.each([
    ['Ada <ada@x.org>', 'Ada'],
    ['  Ada Lovelace   <ada@x.org>', 'Ada Lovelace'],
    ['ada@x.org', 'ada@x.org'],
    [' <ada@x.org>', 'ada@x.org'],
    ['A <b> <ada@x.org>', 'A <b>'],
    ['Ada <ada@x.org', 'Ada <ada@x.org'],
    ['', ''],
  ])('a hit from %j shows %j', (from, shown) => {
    expect(rowsFromSearchHits([hit('t1', { from })])[0].from).toBe(shown);
  });
});
