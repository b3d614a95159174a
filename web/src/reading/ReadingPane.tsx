import { Archive, CircleAlert, Flag, Forward, Mail, MailOpen, Reply, ReplyAll, Trash2 } from 'lucide-react';
import type { ReplyKind } from '../app/actions';
import type { Message, ThreadDetail } from '../types';
import { Button, IconButton } from '../ui';
import { ConversationSkeleton } from './ConversationSkeleton';
import { MessageCard } from './MessageCard';
import { PaneNotice } from './PaneNotice';

export interface ReadingPaneProps {
  detail: ThreadDetail | null;
  loading: boolean;
  error: string | null;
  hasSelection: boolean;
  /**
   * The conversation's read mark as its row shows it. The messages keep the marks they arrived
   * with (they decide which cards open), so after opening has read them only the row knows.
   */
  unread?: boolean;
  onRetry: () => void;
  onArchive: () => void;
  onTrash: () => void;
  onToggleFlag: () => void;
  onToggleRead: () => void;
  onReply: (kind: ReplyKind, message?: Message) => void;
}

/** Whether a card starts open: the last message and every unread one. */
export const startsOpen = (messages: Message[], index: number) => index === messages.length - 1 || !messages[index].is_read;

/** The right-hand region: the open conversation, or a notice, or its placeholder. */
export function ReadingPane(props: ReadingPaneProps) {
  const { detail } = props;
  if (props.error !== null) {
    return (
      <PaneNotice icon={<CircleAlert size={32} />} title="Couldn't open this conversation" body={props.error}>
        <Button size="sm" onClick={props.onRetry}>
          Try again
        </Button>
      </PaneNotice>
    );
  }
  if (!props.hasSelection) {
    return (
      <PaneNotice
        icon={<Mail size={32} />}
        title="Select a message to read it"
        body="Use J and K to move through the list, or Ctrl K for every command."
      />
    );
  }
  if (props.loading || detail === null) return <ConversationSkeleton />;

  const messages = detail.messages;
  const last = messages[messages.length - 1];
  const flagged = messages.some((m) => m.is_flagged);
  const anyUnread = props.unread ?? messages.some((m) => !m.is_read);
  const subject = detail.thread.subject === '' ? '(no subject)' : detail.thread.subject;

  return (
    <article aria-label={subject} className="flex h-full min-w-0 flex-1 flex-col bg-bg">
      <div role="toolbar" aria-label="Conversation" className="flex h-12 shrink-0 items-center gap-0.5 border-b border-border bg-surface px-3">
        <IconButton label="Reply" shortcut="R" icon={<Reply size={16} />} onClick={() => props.onReply('reply', last)} />
        <IconButton label="Reply all" shortcut="A" icon={<ReplyAll size={16} />} onClick={() => props.onReply('replyAll', last)} />
        <IconButton label="Forward" shortcut="F" icon={<Forward size={16} />} onClick={() => props.onReply('forward', last)} />
        <span className="mx-1.5 h-5 w-px bg-border" aria-hidden="true" />
        <IconButton label="Archive" shortcut="E" icon={<Archive size={16} />} onClick={props.onArchive} />
        <IconButton label="Delete" shortcut="#" icon={<Trash2 size={16} />} onClick={props.onTrash} />
        <IconButton
          label={flagged ? 'Remove flag' : 'Flag'}
          shortcut="S"
          icon={<Flag size={16} className={flagged ? 'fill-flag text-flag' : undefined} />}
          onClick={props.onToggleFlag}
        />
        <IconButton
          label={anyUnread ? 'Mark as read' : 'Mark as unread'}
          shortcut="U"
          icon={anyUnread ? <MailOpen size={16} /> : <Mail size={16} />}
          onClick={props.onToggleRead}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[820px] px-8 pt-7 pb-16">
          <h1 className="selectable m-0 font-display text-[24px] leading-snug font-semibold tracking-[-0.01em] break-words">{subject}</h1>
          {messages.length > 1 && <p className="mt-1 mb-0 text-[13px] text-muted">{messages.length} messages in this conversation</p>}
          <div className="mt-5 flex flex-col gap-3">
            {messages.map((m, i) => (
              <MessageCard key={m.id} message={m} initialOpen={startsOpen(messages, i)} onReply={props.onReply} />
            ))}
          </div>
        </div>
      </div>
    </article>
  );
}
