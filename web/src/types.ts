// The records the native side sends and takes, in their JSON forms (snake_case keys).

export type ProviderType = 'gmail' | 'outlook' | 'imapsmtp';
export type ConnectionStatus = 'connected' | 'syncing' | 'idle' | 'error';
export type FolderType = 'inbox' | 'sent' | 'drafts' | 'archive' | 'spam' | 'trash' | 'starred' | 'custom';

export interface AccountSummary {
  id: string;
  name: string;
  email: string;
  provider_type: ProviderType;
  connection_status: ConnectionStatus;
  last_sync_at: string | null;
}

export interface Folder {
  id: string;
  account_id: string;
  name: string;
  folder_type: FolderType;
  total_count: number;
  unread_count: number;
  sync_cursor: string | null;
}

export interface Recipient {
  name: string | null;
  email: string;
}

export interface ThreadSummary {
  id: string;
  account_id: string;
  folder_id: string;
  subject: string;
  snippet: string;
  last_message_at: string;
  message_count: number;
  unread_count: number;
  has_attachments: boolean;
  is_flagged: boolean;
  participants: Recipient[];
  latest_from: Recipient;
}

export interface Attachment {
  id: string;
  message_id: string;
  filename: string;
  content_type: string;
  size_bytes: number;
  // null from the native side; left out for files attached in the compose window.
  content_id?: string | null;
  data_base64?: string;
}

export interface HeaderPair {
  key: string;
  value: string;
}

export interface SecurityStatus {
  spf: string;
  dkim: string;
  dmarc: string;
  encryption: string;
}

export interface Message {
  id: string;
  thread_id: string;
  account_id: string;
  folder_id: string;
  message_id_header: string | null;
  in_reply_to: string | null;
  references: string[];
  from: Recipient;
  to: Recipient[];
  cc: Recipient[];
  bcc: Recipient[];
  subject: string;
  snippet: string;
  body_text: string;
  body_html: string | null;
  received_at: string;
  is_read: boolean;
  is_flagged: boolean;
  is_draft: boolean;
  has_attachments: boolean;
  security_status: SecurityStatus;
  attachments: Attachment[];
  headers: HeaderPair[];
}

export interface ThreadDetail {
  thread: ThreadSummary;
  messages: Message[];
}

export interface SearchHit {
  message_id: string;
  thread_id: string;
  account_id: string;
  folder_id: string;
  subject: string;
  snippet: string;
  from: string;
  received_at: string;
  has_attachments: boolean;
  is_unread: boolean;
  score: number | null;
}

// One message a move took: its id after the move and its Message-ID (by which the native side
// finds it once a sync has stored it anew).
// `copies`: where the server named them, the copies the move put in the target (their UIDs
// there), handed back unchanged so that Undo moves exactly those.
export interface MessageRef {
  id: string;
  message_id_header: string | null;
  copies?: { uid_validity: number; uids: number[] };
}

// What a move answers: the messages it moved, all from one folder into another. No message and
// no `not_moved`: nothing was moved. When the server took only part, `not_moved` counts the
// messages left where they were and `failure` says so in words.
export interface MovedMessages {
  from_folder_id: string;
  to_folder_id: string;
  messages: MessageRef[];
  not_moved?: number;
  failure?: string;
}

// One change per request. A move or deletion names the folder the row shows the conversation
// in (`from_folder_id`): its messages there are the ones moved. An Undo names exactly the
// messages the action moved (`messages`), the folder they are in now and the one they came from.
export type MessageAction =
  | { is_read: boolean }
  | { is_flagged: boolean }
  | { action: 'archive' | 'trash' | 'permanent_delete'; from_folder_id?: string }
  | { target_folder_id: string; from_folder_id?: string; messages?: MessageRef[] };

export interface SendRequest {
  account_id: string;
  to: Recipient[];
  cc: Recipient[];
  subject: string;
  body_text: string;
  in_reply_to?: string | null;
  references?: string[];
  attachments: Attachment[];
}

export interface ImapInput {
  name: string;
  email: string;
  username: string;
  password: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
}

/** What "Sync now" came to: the new messages, and the accounts that could not be synced. */
export interface SyncOutcome {
  new_count: number;
  failed: { account_id: string; email: string; error: string }[];
}

export interface SignInReadiness {
  google: boolean;
  microsoft: boolean;
}

export interface MailEventPayload {
  kind: 'new_mail' | 'flags' | 'folders' | 'synced';
  account_id: string;
  new_count: number;
}
