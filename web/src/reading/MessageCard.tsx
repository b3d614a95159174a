import { Reply } from 'lucide-react';
import { useState } from 'react';
import type { ReplyKind } from '../app/actions';
import { formatLongDate, senderName } from '../lib/format';
import type { Message } from '../types';
import { Avatar, IconButton } from '../ui';
import { AttachmentChip } from './AttachmentChip';
import { MessageBody } from './MessageBody';

/** One message of the open conversation, open or folded to a single line. */
export function MessageCard({ message, initialOpen, onReply }: { message: Message; initialOpen: boolean; onReply: (kind: ReplyKind, message?: Message) => void }) {
  const [open, setOpen] = useState(initialOpen);
  const from = senderName(message.from);
  const date = formatLongDate(message.received_at);

  if (!open) {
    return (
      <button
        type="button"
        onClick={() => setOpen(true)}
        data-testid="message-collapsed"
        className="colors flex w-full items-center gap-3 rounded-[8px] border border-border bg-surface px-4 py-3 text-left hover:bg-raised"
      >
        <Avatar name={from} size={28} />
        <span className="w-40 shrink-0 truncate text-[13.5px] font-medium">{from}</span>
        <span className="min-w-0 flex-1 truncate text-[13px] text-muted">{message.snippet}</span>
        <span className="shrink-0 text-[12px] text-muted">{date}</span>
      </button>
    );
  }

  const recipients = [...message.to, ...message.cc].map(senderName);
  const hasName = (message.from.name ?? '').trim() !== '';
  return (
    <article className="rounded-[12px] border border-border bg-surface shadow-panel" data-testid="message-open" aria-label={`Message from ${from}`}>
      <header className="flex items-center gap-3 px-5 pt-4">
        <Avatar name={from} size={36} />
        <div className="min-w-0 flex-1">
          <div className="flex items-baseline gap-2">
            <span className="truncate text-[14px] font-semibold">{from}</span>
            {hasName && <span className="selectable truncate text-[12px] text-muted">{message.from.email}</span>}
          </div>
          <div className="truncate text-[12px] text-muted">To {recipients.length > 0 ? recipients.join(', ') : 'undisclosed recipients'}</div>
        </div>
        <span className="shrink-0 text-[12px] text-muted">{date}</span>
        <IconButton label="Reply" icon={<Reply size={16} />} onClick={() => onReply('reply', message)} />
      </header>
      <MessageBody message={message} />
      {message.attachments.length > 0 && (
        <div className="flex flex-wrap gap-2 border-t border-border px-5 py-3">
          {message.attachments.map((a) => (
            <AttachmentChip key={a.id} attachment={a} />
          ))}
        </div>
      )}
    </article>
  );
}
