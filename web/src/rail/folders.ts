// How the rail orders folders and which count each kind shows.
import type { Folder, FolderType } from '../types';

const KIND_ORDER: Record<FolderType, number> = {
  inbox: 1,
  starred: 2,
  sent: 3,
  drafts: 4,
  archive: 5,
  spam: 6,
  trash: 7,
  custom: 8,
};

/**
 * A folder's name as the window shows it everywhere (rail, list title, palette, toasts). IMAP
 * servers call the inbox "INBOX" (a name they read in any letter case): it shows as "Inbox".
 */
export function folderLabel(f: { name: string; folder_type: string }): string {
  return f.folder_type === 'inbox' && f.name.toLowerCase() === 'inbox' ? 'Inbox' : f.name;
}

/** What the rail calls an account's trash folder (its first one there), else "Trash". */
export function trashName(folders: readonly Folder[], accountId: string | undefined): string {
  const trash = accountId === undefined ? undefined : railFolders(folders, accountId).find((f) => f.folder_type === 'trash');
  return trash ? folderLabel(trash) : 'Trash';
}

/** One account's folders by kind, then by name in the locale's collation. */
export function railFolders(folders: readonly Folder[], accountId: string): Folder[] {
  const collator = new Intl.Collator();
  return folders
    .filter((f) => f.account_id === accountId)
    .sort((a, b) => (KIND_ORDER[a.folder_type] ?? 9) - (KIND_ORDER[b.folder_type] ?? 9) || collator.compare(a.name, b.name));
}

/** The count a folder's row shows (0 shows nothing) and whether its label is strong. */
export function folderCount(f: Folder): { count: number; strong: boolean } {
  switch (f.folder_type) {
    case 'inbox':
      return { count: f.unread_count, strong: f.unread_count > 0 };
    case 'drafts':
      return { count: f.total_count, strong: false };
    case 'spam':
      return { count: f.unread_count, strong: false };
    default:
      return { count: 0, strong: false };
  }
}

/** Unread messages in every inbox of every account. */
export function allInboxesUnread(folders: Folder[]): number {
  return folders.reduce((sum, f) => (f.folder_type === 'inbox' ? sum + f.unread_count : sum), 0);
}

export const PROVIDER_LABELS: Record<string, string> = { gmail: 'Gmail', outlook: 'Microsoft 365', imapsmtp: 'IMAP' };
