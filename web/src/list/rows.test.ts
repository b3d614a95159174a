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
  is_flagged: false,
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
  it('lists each conversation once, at its first hit, never with a count', () => {
    const rows = rowsFromSearchHits([
      hit('t1', { snippet: 'first', is_unread: false, received_at: '2024-01-01T00:00:00Z' }),
      hit('t2'),
      hit('t1', { snippet: 'second', is_unread: true }),
      hit('t1', { snippet: 'third' }),
    ]);
    expect(rows.map((r) => [r.id, r.snippet, r.unread, r.date, r.count])).toEqual([
      ['t1', 'first', false, '2024-01-01T00:00:00Z', 1],
      ['t2', 'first', true, '2024-03-05T07:08:09Z', 1],
    ]);
  });

  it('flags a conversation when any of its hits is flagged', () => {
    const rows = rowsFromSearchHits([
      hit('t1'),
      hit('t2', { is_flagged: true }),
      hit('t1', { is_flagged: true }),
      hit('t3'),
    ]);
    expect(rows.map((r) => [r.id, r.flagged])).toEqual([
      ['t1', true],
      ['t2', true],
      ['t3', false],
    ]);
  });

  // The hit carries the sender as one line; the row names the sender as a list row does.
  it.each([
    ['Ada <ada@x.org>', 'Ada'],
    ['  Ada Lovelace  <ada@x.org>', 'Ada Lovelace'],
    ['ada@x.org', 'ada@x.org'],
    ['   <blank@x.org>', 'blank@x.org'],
    ['Doe, John <j@x.org>', 'Doe, John'],
    ['Team <lead@x.org> <relay@y.org>', 'Team <lead@x.org>'],
    ['Odd <not closed', 'Odd <not closed'],
    ['  odd  ', '  odd  '],
  ])('the hit sender %j shows as %j', (from, shown) => {
    expect(rowsFromSearchHits([hit('t1', { from })])[0].from).toBe(shown);
  });
});
