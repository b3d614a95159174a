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

// The sender of a hit as a conversation's row names it: the search gives "Name <address>", or
// the address alone when there is no name; the row shows the name, else the address.
function hitSender(from: string): string {
  const open = from.lastIndexOf('<');
  if (open < 0 || !from.endsWith('>')) return from.trim();
  const name = from.slice(0, open).trim();
  return name !== '' ? name : from.slice(open + 1, -1).trim();
}

/** One row per conversation, at the place and with the details of its first hit. */
export function rowsFromSearchHits(hits: SearchHit[]): ConversationRow[] {
  const seen = new Set<string>();
  const rows: ConversationRow[] = [];
  for (const h of hits) {
    if (seen.has(h.thread_id)) continue;
    seen.add(h.thread_id);
    rows.push({
      id: h.thread_id,
      accountId: h.account_id,
      folderId: h.folder_id,
      from: hitSender(h.from),
      subject: subjectOf(h.subject),
      snippet: h.snippet,
      date: h.received_at,
      unread: h.is_unread,
      flagged: false,
      attachments: h.has_attachments,
      count: 1,
    });
  }
  return rows;
}
