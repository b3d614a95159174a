// Values the frame derives from its state on every render; kept pure so they can be tested alone.
import type { ConversationRow } from '../list/rows';
import { folderLabel } from '../rail/folders';
import type { AccountSummary, Folder } from '../types';

export type MailboxView = { kind: 'all' } | { kind: 'folder'; folder: Folder };

export const ALL_INBOXES: MailboxView = { kind: 'all' };

/**
 * With the Unread tab and no query, only unread rows, and the one conversation that opening has
 * just read (`keep`): it stays until the selection moves on, or the next row would be selected,
 * opened and read in turn, and so on down the list. A search is never filtered.
 */
export function visibleRowsOf(
  rows: ConversationRow[],
  unreadOnly: boolean,
  query: string,
  keep: string | null = null,
): ConversationRow[] {
  return unreadOnly && query.trim() === '' ? rows.filter((r) => r.unread || r.id === keep) : rows;
}

/** The greatest last sync time of all accounts (RFC 3339 UTC texts order as text). */
export function latestSyncOf(accounts: AccountSummary[]): string | null {
  let latest: string | null = null;
  for (const a of accounts) {
    if (a.last_sync_at && (latest === null || a.last_sync_at > latest)) latest = a.last_sync_at;
  }
  return latest;
}

export function viewTitleOf(view: MailboxView, accounts: AccountSummary[]): { title: string; sub?: string } {
  if (view.kind === 'all') {
    if (accounts.length > 1) return { title: 'All inboxes', sub: `${accounts.length} accounts` };
    if (accounts.length === 1) return { title: 'All inboxes', sub: accounts[0].email };
    return { title: 'All inboxes' };
  }
  const owner = accounts.find((a) => a.id === view.folder.account_id);
  const title = folderLabel(view.folder);
  return owner ? { title, sub: owner.email } : { title };
}

/** The selection after the visible rows changed: kept when still listed, else the first row. */
export function reconcileSelection(visible: ConversationRow[], selectedId: string | null): string | null {
  if (visible.length === 0) return null;
  if (selectedId !== null && visible.some((r) => r.id === selectedId)) return selectedId;
  return visible[0].id;
}

/** The row one step away from the selection, clamped to the list; none for an empty list. */
export function steppedSelection(visible: ConversationRow[], selectedId: string | null, step: 1 | -1): string | null {
  if (visible.length === 0) return null;
  const index = visible.findIndex((r) => r.id === selectedId);
  const next = Math.min(visible.length - 1, Math.max(0, index + step));
  return visible[next].id;
}

export function nextTheme(theme: string): string {
  if (theme === 'system') return 'light';
  if (theme === 'light') return 'dark';
  return 'system';
}
