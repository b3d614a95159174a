// The draft the compose window edits. The frame owns it and replaces it whole on every change,
// which is what lets "Undo" after a discard hand back exactly what was dropped.
import type { Attachment } from '../types';

export interface ComposeDraft {
  accountId: string;
  to: string;
  cc: string;
  subject: string;
  body: string;
  // Set (possibly to null, when the replied-to message had no Message-ID) on replies only.
  inReplyTo?: string | null;
  references?: string[];
  attachments?: Attachment[];
}

export function isReply(draft: ComposeDraft): boolean {
  return draft.inReplyTo !== undefined;
}

// What the title bar and the window's accessible name show.
export function draftTitle(draft: ComposeDraft): string {
  const subject = draft.subject.trim();
  if (subject !== '') return subject;
  return isReply(draft) ? 'Reply' : 'New message';
}

// A dropped draft is worth an Undo toast when losing it would lose something the user wrote or
// attached. The Cc field alone is not counted: it is usually filled in by a reply-all.
export function draftWorthKeeping(draft: ComposeDraft): boolean {
  return (
    draft.body.trim() !== '' ||
    draft.subject.trim() !== '' ||
    draft.to.trim() !== '' ||
    (draft.attachments?.length ?? 0) > 0
  );
}
