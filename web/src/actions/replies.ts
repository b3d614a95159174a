import type { ComposeDraft } from '../compose/draft';
import { isSendableAddress } from '../compose/recipients';
import { senderName } from '../lib/format';
import type { Recipient } from '../types';

// The parts of a stored message that a reply or a forward is built from.
export interface SourceMessage {
  account_id: string;
  message_id_header: string | null;
  references: string[];
  from: Recipient;
  to: Recipient[];
  cc: Recipient[];
  subject: string;
  body_text: string;
  received_at: string;
}

export type ReplyKind = 'reply' | 'replyAll' | 'forward';

// Characters that would change how the To and Cc fields are read back: they are split at commas
// and semicolons and an address is taken from between angle brackets. A name holding any of them
// (say "Doe, John" or "boss@corp.com;") is left out and the bare address written instead.
const UNSAFE_IN_NAME = /[,;<>"]/;

export function addressText(r: Recipient): string {
  const name = r.name?.trim() ?? '';
  if (name === '' || UNSAFE_IN_NAME.test(name)) return r.email;
  return `${name} <${r.email}>`;
}

const PREFIXES = /^((re|fwd?|aw|sv):\s*)+/i;

export function subjectBase(subject: string): string {
  return subject.replace(PREFIXES, '');
}

export function quoteDate(receivedAt: string): string {
  return new Date(receivedAt).toLocaleString();
}

// The text without the line breaks (LF or CRLF) that close it. Found by walking back from the
// end: a pattern for them is tried at every line break of the body, and a sender's long run of
// empty lines then costs a time that grows with the square of its length.
function withoutClosingBreaks(text: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === '\n') {
    end -= 1;
    if (end > 0 && text[end - 1] === '\r') end -= 1;
  }
  return text.slice(0, end);
}

export function replyQuote(m: SourceMessage): string {
  // The body's own closing line break ends its last line; it is not a further, empty line.
  const quoted = withoutClosingBreaks(m.body_text)
    .split(/\r?\n/)
    .map((line) => `> ${line}`)
    .join('\n');
  return `\n\nOn ${quoteDate(m.received_at)}, ${senderName(m.from)} wrote:\n${quoted}`;
}

export function forwardBlock(m: SourceMessage): string {
  return [
    '\n\n---------- Forwarded message ----------',
    `From: ${addressText(m.from)}`,
    `Date: ${quoteDate(m.received_at)}`,
    `Subject: ${m.subject}`,
    `To: ${m.to.map(addressText).join(', ')}`,
    '',
    m.body_text,
  ].join('\n');
}

const addressKey = (email: string) => email.trim().toLowerCase();

// Builds the draft for a reply, a reply to all or a forward of one message. `ownEmail` is the
// address of the account the message belongs to, which reply-all leaves out of the copies.
export function replyDraft(kind: ReplyKind, m: SourceMessage, ownEmail: string | undefined): ComposeDraft {
  const base = subjectBase(m.subject);
  if (kind === 'forward') {
    return { accountId: m.account_id, to: '', cc: '', subject: `Fwd: ${base}`, body: forwardBlock(m) };
  }
  // Each address once, where it first appears: a thread often names one person in both To
  // and Cc, and a copy listed twice is sent twice by servers that deliver per recipient. An
  // address that cannot be sent to (a bounce's "MAILER-DAEMON", a header's leftovers) is not
  // filled in: the compose window would refuse the draft for it. Addresses are told apart
  // without regard to letter case (mail systems deliver "Ann@X.org" and "ann@x.org" alike), so
  // the account's own address in capitals is left out too.
  const own = ownEmail === undefined ? undefined : addressKey(ownEmail);
  const listed = new Set<string>();
  const others = (list: Recipient[]) =>
    list.filter((r) => {
      const key = addressKey(r.email);
      if (key === own || listed.has(key) || !isSendableAddress(r.email)) return false;
      listed.add(key);
      return true;
    });
  let to: Recipient[] = isSendableAddress(m.from.email) ? [m.from] : [];
  let cc: Recipient[] = [];
  // The account's own message (its sent copy is often the newest of a conversation) is answered
  // to the people it went to; answering its sender would write to the account itself.
  const ownMessage = own !== undefined && addressKey(m.from.email) === own;
  const recipients = ownMessage ? others(m.to) : [];
  if (recipients.length > 0) {
    to = recipients;
    if (kind === 'replyAll') cc = others(m.cc);
  } else if (kind === 'replyAll') {
    listed.add(addressKey(m.from.email));
    cc = others([...m.to, ...m.cc]);
  }
  return {
    accountId: m.account_id,
    to: to.map(addressText).join(', '),
    cc: cc.map(addressText).join(', '),
    subject: `Re: ${base}`,
    body: replyQuote(m),
    inReplyTo: m.message_id_header,
    references: m.message_id_header ? [...m.references, m.message_id_header] : [...m.references],
  };
}

interface AccountLike {
  id: string;
}

// A fresh draft for "New message": sent from the folder's account when a folder is shown, else
// from the first account.
export function newDraft(accounts: readonly AccountLike[], viewAccountId: string | undefined): ComposeDraft {
  return {
    accountId: viewAccountId ?? accounts[0]?.id ?? '',
    to: '',
    cc: '',
    subject: '',
    body: '',
  };
}
