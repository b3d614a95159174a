// The one row record the list draws, made from a conversation summary or from a search hit.
import { senderName } from '../lib/format';
import type { SearchHit, ThreadSummary } from '../types';

export interface ConversationRow {
  id: string; // always a conversation id, also for a search hit
  accountId: string;
  folderId: string;
  from: string;
  subject: string;
  snippet: string;
  date: string;
  unread: boolean;
  flagged: boolean;
  attachments: boolean;
  count: number;
}

const subjectOf = (subject: string) => (subject === '' ? '(no subject)' : subject);

export function rowFromThread(t: ThreadSummary): ConversationRow {
  return {
    id: t.id,
    accountId: t.account_id,
    folderId: t.folder_id,
    from: senderName(t.latest_from),
    subject: subjectOf(t.subject),
    snippet: t.snippet,
    date: t.last_message_at,
    unread: t.unread_count > 0,
    flagged: t.is_flagged,
    attachments: t.has_attachments,
    count: t.message_count,
  };
}

/**
 * The sender as a list row names it, from a hit's one-line sender ("Name <address>", or the
 * address alone): the trimmed name when there is one, else the address.
 */
export function senderOfHit(from: string): string {
  const open = from.lastIndexOf(' <');
  if (open < 0 || !from.endsWith('>')) return from;
  return senderName({ name: from.slice(0, open), email: from.slice(open + 2, -1) });
}

/**
 * One row per conversation, at the place and with the details of its first hit. The flag is the
 * conversation's, as far as the hits show it: any flagged hit of the conversation flags its row.
 */
export function rowsFromSearchHits(hits: SearchHit[]): ConversationRow[] {
  const byThread = new Map<string, ConversationRow>();
  for (const h of hits) {
    const known = byThread.get(h.thread_id);
    if (known) {
      if (h.is_flagged) known.flagged = true;
      continue;
    }
    byThread.set(h.thread_id, {
      id: h.thread_id,
      accountId: h.account_id,
      folderId: h.folder_id,
      from: senderOfHit(h.from),
      subject: subjectOf(h.subject),
      snippet: h.snippet,
      date: h.received_at,
      unread: h.is_unread,
      flagged: h.is_flagged,
      attachments: h.has_attachments,
      count: 1,
    });
  }
  return [...byThread.values()];
}
