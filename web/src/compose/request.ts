import type { Recipient, SendRequest } from '../types';
import type { ComposeDraft } from './draft';

// The send command's argument. Subject and body go exactly as typed; the reply keys are left out
// for a message that is not a reply so the command takes its own defaults.
export function buildSendRequest(draft: ComposeDraft, to: Recipient[], cc: Recipient[]): SendRequest {
  const req: SendRequest = {
    account_id: draft.accountId,
    to,
    cc,
    subject: draft.subject,
    body_text: draft.body,
    attachments: draft.attachments ?? [],
  };
  if (draft.inReplyTo !== undefined) {
    // Keep the key order the command documents: reply keys before the attachments.
    const { attachments, ...head } = req;
    return { ...head, in_reply_to: draft.inReplyTo, references: draft.references ?? [], attachments };
  }
  return req;
}

interface AccountLike {
  id: string;
  name: string;
  email: string;
}

// How an account reads in the From list: the bare address when the name adds nothing.
export function accountLabel(account: AccountLike): string {
  if (account.name.trim() === '' || account.name.includes(account.email)) return account.email;
  return `${account.name} <${account.email}>`;
}
