import { folderLabel } from '../rail/folders';

// The entries of the command palette: what exists, what choosing it does, and which of them the
// typed text shows in what order. The command-menu component draws them and handles the keys.

export type PaletteIcon =
  | 'search'
  | 'compose'
  | 'sync'
  | 'add'
  | 'theme'
  | 'keyboard'
  | 'all'
  | 'inbox'
  | 'drafts'
  | 'sent'
  | 'archive'
  | 'spam'
  | 'trash';

export interface PaletteFolder {
  id: string;
  account_id: string;
  name: string;
  folder_type: string;
}

export interface PaletteAccount {
  id: string;
  email: string;
}

export type PaletteChoice<F> =
  | { kind: 'search'; text: string }
  | { kind: 'compose' | 'sync' | 'addAccount' | 'theme' | 'shortcuts' }
  | { kind: 'allInboxes' }
  | { kind: 'folder'; folder: F };

export interface PaletteEntry<F> {
  key: string;
  text: string;
  value: string;
  icon: PaletteIcon;
  hint?: string;
  detail?: string;
  choice: PaletteChoice<F>;
}

export interface PaletteGroup<F> {
  heading?: string;
  entries: PaletteEntry<F>[];
}

const FOLDER_ICONS: Record<string, PaletteIcon> = {
  inbox: 'inbox',
  drafts: 'drafts',
  sent: 'sent',
  archive: 'archive',
  spam: 'spam',
  trash: 'trash',
};

export function folderIcon(kind: string): PaletteIcon {
  return Object.hasOwn(FOLDER_ICONS, kind) ? FOLDER_ICONS[kind] : 'inbox';
}

const ACTIONS: readonly { text: string; hint?: string; icon: PaletteIcon; kind: 'compose' | 'sync' | 'addAccount' | 'theme' | 'shortcuts' }[] = [
  { text: 'New message', hint: 'C', icon: 'compose', kind: 'compose' },
  { text: 'Sync all accounts', icon: 'sync', kind: 'sync' },
  { text: 'Add an account', icon: 'add', kind: 'addAccount' },
  { text: 'Change theme', icon: 'theme', kind: 'theme' },
  { text: 'Keyboard shortcuts', hint: '?', icon: 'keyboard', kind: 'shortcuts' },
];

export function paletteGroups<F extends PaletteFolder>(
  typed: string,
  accounts: readonly PaletteAccount[],
  folders: readonly F[],
): PaletteGroup<F>[] {
  const groups: PaletteGroup<F>[] = [];
  const trimmed = typed.trim();
  if (trimmed !== '') {
    groups.push({
      entries: [
        {
          key: 'search',
          text: `Search mail for “${trimmed}”`,
          // Ends with the text so that the entry matches whatever the user types.
          value: `search mail ${trimmed}`,
          icon: 'search',
          choice: { kind: 'search', text: trimmed },
        },
      ],
    });
  }
  groups.push({
    heading: 'Actions',
    entries: ACTIONS.map((a) => ({
      key: `action-${a.kind}`,
      text: a.text,
      value: a.text,
      icon: a.icon,
      hint: a.hint,
      choice: { kind: a.kind },
    })),
  });
  const emailOf = new Map(accounts.map((a) => [a.id, a.email]));
  // The command menu tells entries apart by their matching value alone: two folders of one
  // account with the same name (Outlook allows it under different parents) would be highlighted
  // and chosen as one. A repeated value is numbered from 2, which also lets "projects 2" find
  // the second one.
  const used = new Set<string>(['all inboxes']);
  const uniqueValue = (value: string) => {
    let unique = value;
    for (let n = 2; used.has(unique.trim().toLowerCase()); n++) unique = `${value} ${n}`;
    used.add(unique.trim().toLowerCase());
    return unique;
  };
  groups.push({
    heading: 'Go to',
    entries: [
      { key: 'all', text: 'All inboxes', value: 'All inboxes', icon: 'all', choice: { kind: 'allInboxes' } },
      ...folders.map((f) => {
        const email = emailOf.get(f.account_id) ?? '';
        const name = folderLabel(f);
        return {
          key: `folder-${f.id}`,
          text: name,
          value: uniqueValue(`${name} ${email}`),
          icon: folderIcon(f.folder_type),
          detail: email,
          choice: { kind: 'folder' as const, folder: f },
        };
      }),
    ],
  });
  return groups;
}

/** How well an entry's matching value matches the text: 0 for no match, higher for closer. */
export type PaletteScore = (value: string, text: string) => number;

/**
 * The groups the typed text shows: entries that match it, closest first, and groups ordered by
 * their best entry, so that a mailbox or action the text names comes before the search for it.
 * Blank text shows every entry in the table's order. White space around the text is not part of
 * it: a trailing space neither hides the search entry nor changes the order.
 */
export function rankedPaletteGroups<F extends PaletteFolder>(
  typed: string,
  accounts: readonly PaletteAccount[],
  folders: readonly F[],
  score: PaletteScore,
): PaletteGroup<F>[] {
  const groups = paletteGroups(typed, accounts, folders);
  const text = typed.trim();
  if (text === '') return groups;
  // Items that match at all, best first; ties keep the order given.
  const byScore = <T>(items: T[], of: (item: T) => number) =>
    items
      .map((item, index) => ({ item, index, score: of(item) }))
      .filter((s) => s.score > 0)
      .sort((a, b) => b.score - a.score || a.index - b.index);
  const ranked = groups.map((group) => {
    const entries = byScore(group.entries, (e) => score(e.value.trim(), text));
    return { group: { ...group, entries: entries.map((e) => e.item) }, best: entries[0]?.score ?? 0 };
  });
  // The search entry's value holds the text itself, so it matches as closely as an action or a
  // mailbox the text names ("theme" and "Change theme"); such a tie goes to the action or mailbox,
  // which come before the search group into the sort.
  const isSearch = (r: (typeof ranked)[number]) => r.group.entries.some((e) => e.choice.kind === 'search');
  return byScore([...ranked.filter((r) => !isSearch(r)), ...ranked.filter(isSearch)], (r) => r.best).map((r) => r.item.group);
}
