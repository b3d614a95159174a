// Builders of the records the stand-in native side answers with.
export const account = (n, extra = {}) => ({
  id: `acc_${n}`,
  name: `Account ${n}`,
  email: `user${n}@example.org`,
  provider_type: 'imapsmtp',
  connection_status: 'connected',
  last_sync_at: null,
  ...extra,
});

export const folder = (accountId, id, name, folder_type, extra = {}) => ({
  id,
  account_id: accountId,
  name,
  folder_type,
  total_count: 0,
  unread_count: 0,
  sync_cursor: null,
  ...extra,
});

const minutesAgo = (m) => new Date(Date.now() - m * 60000).toISOString();

export const thread = (i, folderId, accountId = 'acc_1', extra = {}) => ({
  id: `t${i}`,
  account_id: accountId,
  folder_id: folderId,
  subject: `Subject ${i}`,
  snippet: `Snippet of conversation ${i}`,
  last_message_at: minutesAgo(i * 7),
  message_count: 1,
  unread_count: 0,
  has_attachments: false,
  is_flagged: false,
  participants: [],
  latest_from: { name: `Sender ${i}`, email: `sender${i}@example.org` },
  ...extra,
});

export const message = (id, threadId, extra = {}) => ({
  id,
  thread_id: threadId,
  account_id: 'acc_1',
  folder_id: 'f_inbox',
  message_id_header: `<${id}@example.org>`,
  in_reply_to: null,
  references: [],
  from: { name: 'Ada Lovelace', email: 'ada@example.org' },
  to: [{ name: 'Me', email: 'user1@example.org' }],
  cc: [],
  bcc: [],
  subject: 'Subject',
  snippet: `Snippet of ${id}`,
  body_text: `Body of ${id}`,
  body_html: null,
  received_at: minutesAgo(30),
  is_read: true,
  is_flagged: false,
  is_draft: false,
  has_attachments: false,
  security_status: { spf: 'pass', dkim: 'pass', dmarc: 'pass', encryption: 'tls13' },
  attachments: [],
  headers: [],
  ...extra,
});

export const detail = (t, messages) => ({ thread: t, messages });

/** One account with an inbox of `n` conversations, each with a one-message detail. */
export function inboxWorld(n, extra = {}) {
  const threads = Array.from({ length: n }, (_, i) => thread(i + 1, 'f_inbox'));
  const details = Object.fromEntries(threads.map((t) => [t.id, detail(t, [message(`m${t.id}`, t.id, { subject: t.subject })])]));
  return {
    accounts: [account(1)],
    folders: [folder('acc_1', 'f_inbox', 'Inbox', 'inbox')],
    threads,
    details,
    ...extra,
  };
}
