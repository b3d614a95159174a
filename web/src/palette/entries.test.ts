import { defaultFilter } from 'cmdk';
import { describe, expect, it } from 'vitest';
import { folderIcon, paletteGroups, rankedPaletteGroups } from './entries';

const accounts = [
  { id: 'a1', email: 'ann@work.com' },
  { id: 'a2', email: 'ann@home.org' },
];
const folders = [
  { id: 'f1', account_id: 'a1', name: 'Inbox', folder_type: 'inbox' },
  { id: 'f2', account_id: 'a1', name: 'Starred', folder_type: 'starred' },
  { id: 'f3', account_id: 'a2', name: 'Archive', folder_type: 'archive' },
  { id: 'f4', account_id: 'gone', name: 'Lost', folder_type: 'custom' },
];

describe('palette entries', () => {
  it('lists actions, then All inboxes and the folders in the order received', () => {
    const groups = paletteGroups('', accounts, folders);
    expect(groups.map((g) => g.heading)).toEqual(['Actions', 'Go to']);
    expect(groups[0].entries.map((e) => [e.text, e.hint])).toEqual([
      ['New message', 'C'],
      ['Sync all accounts', undefined],
      ['Add an account', undefined],
      ['Change theme', undefined],
      ['Keyboard shortcuts', '?'],
    ]);
    expect(groups[1].entries.map((e) => [e.value, e.icon, e.detail])).toEqual([
      ['All inboxes', 'all', undefined],
      ['Inbox ann@work.com', 'inbox', 'ann@work.com'],
      ['Starred ann@work.com', 'inbox', 'ann@work.com'],
      ['Archive ann@home.org', 'archive', 'ann@home.org'],
      ['Lost ', 'inbox', ''],
    ]);
    expect(groups[1].entries[3].choice).toEqual({ kind: 'folder', folder: folders[2] });
  });

  it('shows an IMAP server\'s INBOX as the rail does', () => {
    const imap = [{ id: 'i', account_id: 'a1', name: 'INBOX', folder_type: 'inbox' }];
    expect(paletteGroups('', accounts, imap)[1].entries[1]).toMatchObject({ text: 'Inbox', value: 'Inbox ann@work.com' });
  });

  it('numbers a repeated matching value so that every folder is an entry of its own', () => {
    const same = [
      { id: 'p1', account_id: 'a1', name: 'Projects', folder_type: 'custom' },
      { id: 'p2', account_id: 'a1', name: 'Projects', folder_type: 'custom' },
      { id: 'p3', account_id: 'a1', name: 'projects', folder_type: 'custom' },
      { id: 'p4', account_id: 'a2', name: 'Projects', folder_type: 'custom' },
      { id: 'x1', account_id: 'none', name: 'All inboxes', folder_type: 'custom' },
      { id: 'x2', account_id: 'none', name: 'All inboxes', folder_type: 'custom' },
    ];
    const entries = paletteGroups('', accounts, same)[1].entries;
    expect(entries.map((e) => [e.text, e.value])).toEqual([
      ['All inboxes', 'All inboxes'],
      ['Projects', 'Projects ann@work.com'],
      ['Projects', 'Projects ann@work.com 2'],
      ['projects', 'projects ann@work.com 3'],
      ['Projects', 'Projects ann@home.org'],
      ['All inboxes', 'All inboxes  2'],
      ['All inboxes', 'All inboxes  3'],
    ]);
    expect(entries.map((e) => e.choice)).toEqual([{ kind: 'allInboxes' }, ...same.map((folder) => ({ kind: 'folder', folder }))]);
  });

  it('offers a search of the typed text, trimmed for the search itself', () => {
    const [search] = paletteGroups('  invoice ', accounts, folders);
    expect(search.heading).toBeUndefined();
    expect(search.entries[0]).toMatchObject({
      text: 'Search mail for “invoice”',
      value: 'search mail invoice',
      choice: { kind: 'search', text: 'invoice' },
    });
    expect(paletteGroups('   ', accounts, folders)[0].heading).toBe('Actions');
  });

  it.each([
    ['inbox', 'inbox'],
    ['drafts', 'drafts'],
    ['sent', 'sent'],
    ['spam', 'spam'],
    ['trash', 'trash'],
    ['custom', 'inbox'],
    ['constructor', 'inbox'],
  ])('a %s folder has the %s icon', (kind, icon) => {
    expect(folderIcon(kind)).toBe(icon);
  });
});

describe('palette ranking', () => {
  const withTrash = [...folders, { id: 'f5', account_id: 'a1', name: 'Trash', folder_type: 'trash' }];
  const shown = (typed: string) =>
    rankedPaletteGroups(typed, accounts, withTrash, defaultFilter).map((g) => [g.heading ?? '', ...g.entries.map((e) => e.text)]);

  it.each<[string, string[][]]>([
    // A place or an action that the text names comes before the search for it.
    ['trash', [['Go to', 'Trash'], ['', 'Search mail for “trash”']]],
    ['inbox', [['Go to', 'Inbox', 'All inboxes'], ['', 'Search mail for “inbox”']]],
    ['sync', [['Actions', 'Sync all accounts'], ['', 'Search mail for “sync”']]],
    // Also where the search entry's own value ("search mail theme") matches as closely.
    ['theme', [['Actions', 'Change theme'], ['', 'Search mail for “theme”']]],
    ['shortcuts', [['Actions', 'Keyboard shortcuts'], ['', 'Search mail for “shortcuts”']]],
    // A loose match of a few letters in order stays below the search for the text.
    ['nwmsg', [['', 'Search mail for “nwmsg”'], ['Actions', 'New message']]],
    // Text that only the search matches.
    ['invoice', [['', 'Search mail for “invoice”']]],
    // White space around the text changes nothing: the search entry stays.
    ['trash ', [['Go to', 'Trash'], ['', 'Search mail for “trash”']]],
    ['  invoice  ', [['', 'Search mail for “invoice”']]],
  ])('%j shows %j', (typed, groups) => {
    expect(shown(typed)).toEqual(groups);
  });

  it('shows every entry in the order of the table while the text is empty or blank', () => {
    for (const typed of ['', '   ']) {
      expect(rankedPaletteGroups(typed, accounts, withTrash, defaultFilter)).toEqual(paletteGroups('', accounts, withTrash));
    }
  });
});
