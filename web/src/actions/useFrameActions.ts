// The frame's operations on the selected conversation, new messages and replies, and the
// window's single-key shortcuts. The state they change is the frame's; this hook only drives it.
import { useEffect, useMemo, useRef } from 'react';
import { toast } from 'sonner';
import { errorText } from '../bridge';
import type { Frame } from '../app/useFrame';
import { isReply } from '../compose/draft';
import { actionShift } from '../rail/counts';
import { trashName } from '../rail/folders';
import type { AddAccountStep } from '../accounts/steps';
import type { Message } from '../types';
import { performAction, type ActionEffects, type MessageAction } from './optimistic';
import { COMPOSE_WINDOW, holdKeysUntilFocus, pageCanAct } from './keyHold';
import { newDraft, replyDraft, type ReplyKind } from './replies';
import { decideKey, modalDialogOpen, OPEN_DIALOG, type ShortcutCommand } from './shortcuts';

export type { ReplyKind };

export interface FrameActions {
  archive(): void;
  trash(): void;
  deletePermanently(): void;
  toggleFlag(): void;
  toggleRead(): void;
  startReply(kind: ReplyKind, message?: Message): void;
  composeNew(): void;
  /** Opens the add-account dialog at `step`; it takes the focus, and the keys typed meanwhile. */
  addAccount(step: AddAccountStep): void;
  showShortcuts(): void;
}

type Row = Frame['rows'][number];
type Detail = NonNullable<Frame['detail']>;

export function useFrameActions(frame: Frame): FrameActions {
  // Handlers run long after the render that made them (toasts, answers, key presses), so they
  // read the frame of the latest render.
  const latest = useRef(frame);
  latest.current = frame;
  // The conversation the open permanent-delete confirmation asks about.
  const confirmingDelete = useRef<string | null>(null);

  const actions = useMemo<FrameActions>(() => {
    const effects: ActionEffects<Row, Detail> = {
      read: () => {
        const f = latest.current;
        return { state: { rows: f.rows, detail: f.detail, selectedId: f.selectedId, list: f.listShown() }, visibleRows: f.visibleRows };
      },
      update: (change) => {
        const f = latest.current;
        const next = change({ rows: f.rows, detail: f.detail, selectedId: f.selectedId, list: f.listShown() });
        // Keep the next read in step before React renders again.
        latest.current = { ...f, rows: next.rows, detail: next.detail, selectedId: next.selectedId };
        // Only what the change changed is set: an answer that came in after the last render (a
        // conversation just loaded) is not yet in `f`, and setting `f`'s value again would undo it.
        f.setRows(next.rows);
        if (next.detail !== f.detail) f.setDetail(next.detail);
        if (next.selectedId !== f.selectedId) f.setSelectedId(next.selectedId);
      },
      threadAction: (id, action) => latest.current.runAction(id, action),
      toast: (text, undo) => toast(text, undo ? { action: { label: 'Undo', onClick: undo } } : undefined),
      errorToast: (title, failure) => toast.error(title, { description: errorText(failure) }),
      reloadAccounts: () => void latest.current.reloadAccounts(),
      loadListQuiet: () => void latest.current.loadList('quiet'),
      trashName: (conversation) => {
        const f = latest.current;
        const accountId =
          typeof conversation !== 'string'
            ? conversation.accountId
            : (f.rows.find((r) => r.id === conversation)?.accountId ?? (f.detail?.thread.id === conversation ? f.detail.thread.account_id : undefined));
        return trashName(f.folders, accountId);
      },
      shiftCounts: (taken, action) => {
        const f = latest.current;
        const messages = taken.detail !== null && taken.detail.thread.id === taken.row.id ? taken.detail.messages : null;
        return f.shiftFolders(actionShift(taken.row, messages, action, f.folders));
      },
    };
    const act = (action: MessageAction, targetId?: string | null) => void performAction(effects, action, targetId);
    const selectedRow = () => {
      const f = latest.current;
      return f.visibleRows.find((r) => r.id === f.selectedId);
    };

    return {
      archive: () => act({ action: 'archive' }),
      trash: () => {
        const f = latest.current;
        if (f.inTrash) {
          // The question is about this conversation; the list may change while it is open.
          confirmingDelete.current = f.selectedId;
          holdKeysUntilFocus(OPEN_DIALOG);
          f.setConfirmDeleteOpen(true);
        } else act({ action: 'trash' });
      },
      deletePermanently: () => {
        latest.current.setConfirmDeleteOpen(false);
        const target = confirmingDelete.current;
        confirmingDelete.current = null;
        act({ action: 'permanent_delete' }, target);
      },
      toggleFlag: () => {
        const row = selectedRow();
        if (!row) return;
        // The toolbar labels the flag from the loaded conversation, and a search row carries no
        // flag at all, so the toggle reads the state the label shows.
        const detail = latest.current.detail;
        const flagged = detail !== null && detail.thread.id === row.id ? detail.messages.some((m) => m.is_flagged) : row.flagged;
        act({ is_flagged: !flagged });
      },
      toggleRead: () => {
        const row = selectedRow();
        if (row) act({ is_read: row.unread });
      },
      startReply: (kind, message) => {
        const f = latest.current;
        const source = message ?? f.detail?.messages.at(-1);
        if (!source || !f.accounts || f.accounts.length === 0) return;
        const own = f.accounts.find((a) => a.id === source.account_id)?.email;
        const next = replyDraft(kind, source, own);
        // The window takes the focus when it opens, or turns from a new message into a reply.
        if (f.draft === null || isReply(f.draft) !== isReply(next)) holdKeysUntilFocus(COMPOSE_WINDOW);
        f.setDraft(next);
      },
      addAccount: (step) => {
        const f = latest.current;
        if (!f.addAccountOpen) holdKeysUntilFocus(OPEN_DIALOG);
        f.setAddAccountStep(step);
        f.setAddAccountOpen(true);
      },
      showShortcuts: () => {
        if (!latest.current.shortcutsOpen) holdKeysUntilFocus(OPEN_DIALOG);
        latest.current.setShortcutsOpen(true);
      },
      composeNew: () => {
        const f = latest.current;
        if (!f.accounts || f.accounts.length === 0) {
          if (!f.addAccountOpen) holdKeysUntilFocus(OPEN_DIALOG);
          f.setAddAccountOpen(true);
          return;
        }
        if (f.draft) return;
        holdKeysUntilFocus(COMPOSE_WINDOW);
        f.setDraft(newDraft(f.accounts, f.view.kind === 'folder' ? f.view.folder.account_id : undefined));
      },
    };
  }, []);

  useShortcutKeys(latest, actions);
  // The first screen is drawn (the accounts, or why they could not be read): keys act from now.
  const drawn = frame.accounts !== null || frame.accountsError !== null;
  useEffect(() => {
    if (drawn) pageCanAct();
  }, [drawn]);
  return actions;
}

function useShortcutKeys(latest: { current: Frame }, actions: FrameActions) {
  useEffect(() => {
    const run: Record<ShortcutCommand, () => void> = {
      next: () => latest.current.moveSelection(1),
      previous: () => latest.current.moveSelection(-1),
      archive: actions.archive,
      delete: actions.trash,
      flag: actions.toggleFlag,
      read: actions.toggleRead,
      compose: actions.composeNew,
      reply: () => actions.startReply('reply'),
      replyAll: () => actions.startReply('replyAll'),
      forward: () => actions.startReply('forward'),
      search: () => latest.current.searchRef.current?.focus(),
      shortcuts: actions.showShortcuts,
      escape: () => {
        const f = latest.current;
        if (f.query !== '') f.setQuery('');
        f.setRailOpen(false);
      },
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const f = latest.current;
      // While the accounts load only a loading bar is drawn (the start-up hold drops the keys
      // typed then): a key would open a dialog (c asks for an account while none is known) that
      // pops up over the window once it shows.
      if (f.accounts === null) return;
      const blocked =
        f.paletteOpen || f.addAccountOpen || f.shortcutsOpen || f.confirmDeleteOpen || modalDialogOpen(document);
      const decision = decideKey(event, blocked);
      if (!decision) return;
      // The palette and the shortcuts list are drawn with the main window only. Opened on the
      // first-run screen, they would stay open unseen, holding every other key, and pop up over
      // the main window when the first account arrives.
      const mainWindow = f.accounts.length > 0;
      if (!mainWindow && (decision.kind === 'palette' || decision.command === 'shortcuts')) return;
      event.preventDefault();
      if (decision.kind === 'palette') {
        if (!f.paletteOpen) holdKeysUntilFocus(OPEN_DIALOG);
        f.setPaletteOpen((open) => !open);
      } else run[decision.command]();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [latest, actions]);
}
