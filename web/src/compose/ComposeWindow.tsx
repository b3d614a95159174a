// The floating compose window: one draft at a time, anchored to the bottom right, non-modal so
// the rest of the window stays usable. The draft belongs to the frame; every edit goes back
// through onChange.
import { ChevronDown, Maximize2, Minimize2, Paperclip, SendHorizontal, Trash2, X } from 'lucide-react';
import { AnimatePresence, domAnimation, LazyMotion, m, MotionConfig, useIsPresent } from 'motion/react';
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { toast } from 'sonner';
import { bridge, errorText } from '../bridge';
import { fileNameText, formatSize } from '../lib/format';
import type { AccountSummary } from '../types';
import { Button, IconButton, KeyCap, Modal, cx } from '../ui';
import { wrapTab } from '../ui/tabOrder';
import { attachmentLimit, checkBudget, readAttachmentFile, TOO_BIG_TITLE, tooBigDescription } from './attachments';
import { draftTitle, draftWorthKeeping, isReply, type ComposeDraft } from './draft';
import { checkToField, notAddressesText, parseRecipients } from './recipients';
import { accountLabel, buildSendRequest } from './request';

export interface ComposeWindowProps {
  draft: ComposeDraft | null;
  accounts: AccountSummary[];
  onChange: (draft: ComposeDraft) => void;
  onClose: () => void;
  /**
   * The draft went out. `closeDraft` is false when the draft was replaced or discarded while it
   * went out: the window's draft by then is another one, and stays.
   */
  onSent: (closeDraft: boolean) => void;
}

export function ComposeWindow(props: ComposeWindowProps) {
  // The large size outlives a single draft; everything else resets when a new one opens.
  const [large, setLarge] = useState(false);
  return (
    <LazyMotion features={domAnimation} strict>
      <MotionConfig reducedMotion="user">
        <AnimatePresence>
          {props.draft && <ComposePanel key="compose" {...props} draft={props.draft} large={large} setLarge={setLarge} />}
        </AnimatePresence>
      </MotionConfig>
    </LazyMotion>
  );
}

interface PanelProps extends ComposeWindowProps {
  draft: ComposeDraft;
  large: boolean;
  setLarge: (large: boolean) => void;
}

function ComposePanel({ draft, accounts, onChange, onClose, onSent, large, setLarge }: PanelProps) {
  const [minimised, setMinimised] = useState(false);
  const [showCc, setShowCc] = useState(draft.cc !== '');
  const [sending, setSending] = useState(false);
  const [toError, setToError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  // The question asked before a message with no subject and no text goes out.
  const [askEmpty, setAskEmpty] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  const toRef = useRef<HTMLInputElement>(null);
  const ccRef = useRef<HTMLInputElement>(null);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const sendingRef = useRef(false);
  // File reads finish after further edits; they merge into the draft of that moment. The ref
  // moves on as soon as this window hands a change over, so two reads that end before the next
  // render both land.
  const latestDraft = useRef(draft);
  const ownDrafts = useRef(new WeakSet<ComposeDraft>());
  // Counts the drafts this window has edited: it moves on when the draft is sent, discarded or
  // replaced from outside, and a file read started under an earlier count is dropped.
  const generation = useRef(0);
  const seenDraft = useRef(draft);
  if (draft !== seenDraft.current) {
    seenDraft.current = draft;
    latestDraft.current = draft;
    if (!ownDrafts.current.has(draft)) generation.current += 1;
  }
  useEffect(() => () => void (generation.current += 1), []);
  // A window whose draft was sent or discarded stays in the page while it animates out, focus
  // and all: a held Ctrl+Enter, a second click or a keystroke there must not send that draft
  // again or hand it back to the frame. Set at once, before the frame has drawn the change;
  // cleared when the window comes back (Undo, or a new draft while it was leaving).
  const leaving = useRef(false);
  const present = useIsPresent();
  const wasPresent = useRef(present);
  if (present && !wasPresent.current) leaving.current = false;
  wasPresent.current = present;
  const gone = () => leaving.current || !present;
  // The batches of files being read; each settles to whether it joined the draft.
  const reading = useRef(new Set<Promise<boolean>>());

  // A draft opened where there was none (also while the last one's window is still leaving), or a
  // switch between a reply and a new message, starts the window afresh; swapping one reply for
  // another leaves it as it is.
  const reply = isReply(draft);
  const opened = useRef<boolean | null>(null);
  useEffect(() => {
    if (!present) {
      opened.current = null;
      return;
    }
    if (opened.current === reply) return;
    opened.current = reply;
    const d = latestDraft.current;
    setMinimised(false);
    setShowCc(d.cc !== '');
    setToError(null);
    // The focus goes in a frame after the window is drawn; a field of the window the user has
    // gone into by then (a click into Subject straight away) keeps it, and what is typed there.
    const before = document.activeElement;
    const frame = requestAnimationFrame(() => {
      const now = document.activeElement;
      if (now !== before && now !== null && panelRef.current?.contains(now)) return;
      (d.to.trim() !== '' ? bodyRef.current : toRef.current)?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [reply, present]);

  const change = (next: ComposeDraft) => {
    if (gone()) return;
    ownDrafts.current.add(next);
    latestDraft.current = next;
    onChange(next);
  };
  const edit = (fields: Partial<ComposeDraft>) => change({ ...latestDraft.current, ...fields });

  const discard = () => {
    if (gone()) return;
    const dropped = latestDraft.current;
    generation.current += 1;
    leaving.current = true;
    onClose();
    if (draftWorthKeeping(dropped)) {
      toast('Draft discarded', { duration: 4000, action: { label: 'Undo', onClick: () => onChange(dropped) } });
    }
  };

  // Files attached before Send belong to the message, so Send waits for those still being read.
  // False when one could not be attached (its toast says why) or the draft is gone meanwhile.
  const filesRead = async () => {
    const mine = generation.current;
    while (reading.current.size > 0) {
      const joined = await Promise.all(reading.current);
      if (generation.current !== mine || joined.includes(false)) return false;
    }
    return true;
  };

  // `anyway`: the user has said to send a message with no subject and no text.
  const send = async (anyway = false) => {
    if (sendingRef.current || gone()) return;
    if (reading.current.size > 0) {
      sendingRef.current = true;
      setSending(true);
      const ready = await filesRead();
      sendingRef.current = false;
      setSending(false);
      if (!ready) return;
    }
    const d = latestDraft.current;
    const to = checkToField(d.to);
    setToError(to.error);
    if (to.error !== null) {
      // A minimised window (Ctrl+Enter reaches it too) opens up to show why.
      flushSync(() => setMinimised(false));
      toRef.current?.focus();
      return;
    }
    const cc = parseRecipients(d.cc);
    if (cc.bad.length > 0) {
      toast.error(notAddressesText(cc.bad));
      return;
    }
    if (!anyway && isBlankMessage(d)) {
      setAskEmpty(true);
      return;
    }
    sendingRef.current = true;
    setSending(true);
    const mine = generation.current;
    try {
      await bridge.send(buildSendRequest(d, to.list, cc.list));
      const stillOpen = generation.current === mine;
      if (stillOpen) {
        generation.current += 1;
        leaving.current = true;
      }
      toast.success('Message sent');
      onSent(stillOpen);
    } catch (failure) {
      toast.error("Couldn't send the message", { description: errorText(failure), duration: Infinity });
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  const fitsBudget = (d: ComposeDraft, files: File[]) => {
    const limit = attachmentLimit(accounts, d.accountId);
    const budget = checkBudget(d.attachments ?? [], files.map((f) => f.size), limit);
    if (!budget.fits) toast.error(TOO_BIG_TITLE, { description: tooBigDescription(limit, budget.total) });
    return budget.fits;
  };

  const attach = (files: File[]) => {
    if (gone()) return;
    if (files.length === 0 || !fitsBudget(latestDraft.current, files)) return;
    const mine = generation.current;
    const batch: Promise<boolean> = Promise.all(files.map(readAttachmentFile)).then(
      (read) => {
        reading.current.delete(batch);
        if (generation.current !== mine) return false;
        // Checked again against what is attached now: other files may have joined meanwhile.
        const now = latestDraft.current;
        if (!fitsBudget(now, files)) return false;
        change({ ...now, attachments: [...(now.attachments ?? []), ...read] });
        return true;
      },
      (failure) => {
        reading.current.delete(batch);
        if (generation.current === mine) toast.error("Couldn't read the file", { description: errorText(failure) });
        return false;
      },
    );
    reading.current.add(batch);
  };

  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer.types).includes('Files');
  const onDragOver = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    setDragging(true);
  };
  const onDragLeave = (e: DragEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
  };
  const onDrop = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    setDragging(false);
    attach(Array.from(e.dataTransfer.files));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      // Keys held down repeat; one press sends once, also when that send is refused at once.
      if (!e.repeat) void send();
    } else if (e.key === 'Escape') {
      // The window handles Escape itself; the frame's shortcuts never see it.
      e.preventDefault();
      e.stopPropagation();
      // The field that had the focus goes with the minimised window's body; the focus stays in
      // the window, on the button that opens it again, so the next keys are still the window's.
      flushSync(() => setMinimised(true));
      panelRef.current?.querySelector<HTMLElement>('button[aria-label="Expand"]')?.focus();
    } else if (e.key === 'Tab' && panelRef.current !== null && wrapTab(e, panelRef.current)) {
      // Past the last control (Discard draft) the browser would move on to what lies after the
      // window in the page, or to nothing at all, where the next letters typed would act on the
      // list. The window is where the user writes: Tab goes round inside it.
      e.preventDefault();
    }
  };

  // Copies are never hidden: a reply-all that replaces a plain reply brings its Cc row along.
  const ccShown = showCc || draft.cc !== '';
  const title = draftTitle(draft);
  const size = minimised
    ? { width: 320, height: 44 }
    : large
      ? { width: 'min(860px, calc(100vw - 48px))', height: 'min(760px, calc(100vh - 48px))' }
      : { width: 560, height: 'min(560px, calc(100vh - 48px))' };

  // A sibling of the window, not a child: keys pressed in the question must not reach the
  // window's own (Escape minimises, Ctrl+Enter sends).
  const ask = (
    <Modal open={askEmpty} onOpenChange={setAskEmpty} title="Send without a subject or text?" description="This message has no subject and no text.">
      <div className="flex justify-end gap-2">
        <Button autoFocus onClick={() => setAskEmpty(false)}>
          Don't send
        </Button>
        <Button
          variant="primary"
          onClick={() => {
            setAskEmpty(false);
            void send(true);
          }}
        >
          Send anyway
        </Button>
      </div>
    </Modal>
  );

  return (
    <>
      {ask}
      <m.div
        ref={panelRef}
        role="dialog"
        aria-modal="false"
        aria-label={title}
        data-testid="compose-window"
        className="fixed right-6 bottom-0 z-30 flex flex-col overflow-hidden rounded-t-[12px] border border-b-0 border-border bg-surface text-text shadow-float"
        style={size}
        initial={{ y: 24, opacity: 0, scale: 0.98 }}
        animate={{ y: 0, opacity: 1, scale: 1 }}
        exit={{ y: 24, opacity: 0, scale: 0.98 }}
        transition={{ duration: 0.18, ease: 'easeOut' }}
        onKeyDown={onKeyDown}
        onDragEnter={onDragOver}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
        onPaste={(e) => {
          const files = Array.from(e.clipboardData.files);
          if (files.length === 0) return;
          e.preventDefault();
          attach(files);
        }}
      >
        <div
          className="flex h-11 shrink-0 items-center gap-1 bg-raised pr-1.5 pl-4 select-none"
          onDoubleClick={(e) => {
            if ((e.target as HTMLElement).closest('button')) return;
            setMinimised((m) => !m);
          }}
        >
          <span className="min-w-0 flex-1 truncate text-[13.5px] font-semibold">{title}</span>
          <IconButton
            label={minimised ? 'Expand' : 'Minimize'}
            icon={<ChevronDown size={16} className={cx('transition-transform', minimised && 'rotate-180')} />}
            onClick={() => setMinimised((m) => !m)}
          />
          {!minimised && (
            <IconButton
              label={large ? 'Smaller window' : 'Larger window'}
              icon={large ? <Minimize2 size={15} /> : <Maximize2 size={15} />}
              onClick={() => setLarge(!large)}
            />
          )}
          <IconButton label="Close and discard" icon={<X size={16} />} onClick={discard} />
        </div>

        {!minimised && (
          <>
            <div className="shrink-0 border-b border-border px-4 text-[13.5px]">
              <ComposeField label="From">
                <select
                  aria-label="Send from"
                  value={draft.accountId}
                  onChange={(e) => edit({ accountId: e.target.value })}
                  className="-ml-1 h-10 w-full min-w-0 bg-transparent text-text outline-none"
                >
                  {accounts.map((a) => (
                    <option key={a.id} value={a.id}>
                      {accountLabel(a)}
                    </option>
                  ))}
                </select>
              </ComposeField>
              <ComposeField label="To" error={toError}>
                <input
                  ref={toRef}
                  aria-label="To"
                  type="text"
                  autoComplete="email"
                  placeholder="name@example.com, …"
                  aria-invalid={toError !== null || undefined}
                  value={draft.to}
                  onChange={(e) => {
                    edit({ to: e.target.value });
                    setToError(null);
                  }}
                  onBlur={(e) => {
                    if (e.target.value.trim() !== '') setToError(checkToField(e.target.value).error);
                  }}
                  className="h-10 min-w-0 flex-1 bg-transparent text-text placeholder:text-faint outline-none"
                />
                {!ccShown && (
                  <button
                    type="button"
                    className="colors rounded px-1.5 text-[12px] text-muted hover:text-text"
                    onClick={() => {
                      // The button goes away with the click; the focus goes to the field it
                      // showed, or what is typed next would reach the window's shortcuts.
                      flushSync(() => setShowCc(true));
                      ccRef.current?.focus();
                    }}
                  >
                    Cc
                  </button>
                )}
              </ComposeField>
              {ccShown && (
                <ComposeField label="Cc">
                  <input
                    ref={ccRef}
                    aria-label="Cc"
                    type="text"
                    autoComplete="email"
                    value={draft.cc}
                    onChange={(e) => edit({ cc: e.target.value })}
                    className="h-10 min-w-0 flex-1 bg-transparent text-text outline-none"
                  />
                </ComposeField>
              )}
              <ComposeField label="Subject" last>
                <input
                  aria-label="Subject"
                  type="text"
                  value={draft.subject}
                  onChange={(e) => edit({ subject: e.target.value })}
                  className="h-10 min-w-0 flex-1 bg-transparent font-medium text-text outline-none"
                />
              </ComposeField>
            </div>

            <textarea
              ref={bodyRef}
              aria-label="Message"
              value={draft.body}
              onChange={(e) => edit({ body: e.target.value })}
              data-dragging={dragging || undefined}
              className={cx(
                'min-h-0 flex-1 resize-none px-4 py-3 text-[15px] leading-[1.6] text-text',
                dragging ? 'bg-primary/5 outline-2 -outline-offset-8 outline-ring outline-dashed' : 'bg-transparent outline-none',
              )}
            />

            {(draft.attachments?.length ?? 0) > 0 && (
              <ul aria-label="Attachments" className="m-0 flex shrink-0 list-none flex-wrap gap-2 border-t border-border px-4 py-2.5">
                {draft.attachments!.map((a) => (
                  <li key={a.id} className="flex items-center gap-1.5 rounded-[8px] border border-border bg-raised py-0.5 pr-0.5 pl-2 text-[13px]">
                    <Paperclip size={14} className="text-muted" aria-hidden="true" />
                    <span className="max-w-[200px] truncate font-medium">{fileNameText(a.filename)}</span>
                    <span className="text-[12px] text-muted">{formatSize(a.size_bytes)}</span>
                    <IconButton
                      label={`Remove ${fileNameText(a.filename)}`}
                      icon={<X size={14} />}
                      className="size-6"
                      onClick={() => edit({ attachments: (latestDraft.current.attachments ?? []).filter((x) => x.id !== a.id) })}
                    />
                  </li>
                ))}
              </ul>
            )}

            <div className="flex shrink-0 items-center gap-2 border-t border-border px-3 py-2.5">
              <Button variant="primary" busy={sending} onClick={() => void send()}>
                {sending ? 'Sending…' : (
                  <>
                    Send
                    <SendHorizontal size={15} aria-hidden="true" />
                  </>
                )}
              </Button>
              <IconButton label="Attach files" icon={<Paperclip size={16} />} onClick={() => fileRef.current?.click()} />
              <input
                ref={fileRef}
                type="file"
                multiple
                hidden
                data-testid="compose-file-input"
                onChange={(e) => {
                  const files = Array.from(e.target.files ?? []);
                  e.target.value = '';
                  attach(files);
                }}
              />
              <span className="flex items-center gap-1 text-[12px] text-muted" aria-hidden="true">
                <KeyCap>Ctrl</KeyCap>
                <KeyCap>Enter</KeyCap>
              </span>
              <span className="flex-1" />
              <IconButton label="Discard draft" icon={<Trash2 size={16} />} onClick={discard} />
            </div>
          </>
        )}
      </m.div>
    </>
  );
}

// Nothing written: no subject, no text and no file. Such a message goes out only when the user
// says so (Ctrl+Enter reaches a minimised window too, whose fields are out of sight).
function isBlankMessage(d: ComposeDraft): boolean {
  return d.subject.trim() === '' && d.body.trim() === '' && (d.attachments?.length ?? 0) === 0;
}

function ComposeField({ label, error, last, children }: { label: string; error?: string | null; last?: boolean; children: ReactNode }) {
  return (
    <div className={cx(!last && 'border-b border-border/70')}>
      <div className="flex items-center gap-3">
        <span className="w-14 shrink-0 text-muted">{label}</span>
        {children}
      </div>
      {error && (
        <p role="alert" className="m-0 pb-2 pl-[68px] text-[12px] text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
