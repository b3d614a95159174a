// The application frame's state and its loading operations. Every region draws from this and
// reports back through callbacks; the action operations build on it (see actions.ts).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { toast } from 'sonner';
import { bridge, errorText, onMailEvent } from '../bridge';
import type { ComposeDraft } from '../compose/draft';
import { rowFromThread, rowsFromSearchHits, type ConversationRow } from '../list/rows';
import { readShift, shiftUnread, type UnreadShift } from '../rail/counts';
import type { AccountSummary, Folder, MessageAction, ThreadDetail } from '../types';
import { ALL_INBOXES, latestSyncOf, nextTheme, reconcileSelection, steppedSelection, visibleRowsOf, viewTitleOf, type MailboxView } from './derive';
import { afterFirstRows, firstListCut, firstState, handOverFirstMail, takeFirstAccounts, takeFirstThreads } from './firstAnswers';
import { useTheme } from './useTheme';

export type AddAccountStep = 'pick' | 'google' | 'microsoft' | 'imap';

/** Names the list a load asks for: the search when the trimmed query is not empty, else the view. */
function listOf(view: MailboxView, trimmed: string): string {
  if (trimmed !== '') return `search:${trimmed}`;
  return view.kind === 'folder' ? `folder:${view.folder.id}` : 'all';
}

/** The compose window's draft; none means the window is closed. */
export type { ComposeDraft };

const TYPING_DELAY_MS = 180;
const SELECTION_DELAY_MS = 60;
const MAIL_EVENT_DELAY_MS = 250;

export function useFrame() {
  const [theme, setTheme] = useTheme();
  // The answers asked while the page started, when they all came in time (see firstAnswers).
  const [initial] = useState(firstState);
  const [accounts, setAccounts] = useState<AccountSummary[] | null>(initial?.accounts ?? null);
  const [folders, setFolders] = useState<Folder[]>(initial?.folders ?? []);
  // Why the accounts could not be read while none has been read yet: the window shows it with a
  // way to try again, never the first-run screen, which would have the user add them again.
  const [accountsError, setAccountsError] = useState<string | null>(null);
  const [view, setView] = useState<MailboxView>(ALL_INBOXES);
  const [rows, setRows] = useState<ConversationRow[]>(() => initial?.threads.map(rowFromThread) ?? []);
  const [listLoading, setListLoading] = useState(initial === null);
  const [listError, setListError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [unreadOnly, setUnreadOnly] = useState(false);
  // Rows from the start come with their selection (the rule below), so the first render is final.
  const [selectedId, setSelectedId] = useState<string | null>(() => reconcileSelection(rows, null));
  // The conversation that opening it has just read; see visibleRowsOf.
  const [readByOpening, setReadByOpening] = useState<string | null>(null);
  const [detail, setDetail] = useState<ThreadDetail | null>(null);
  const [threadError, setThreadError] = useState<string | null>(null);
  const [draft, setDraft] = useState<ComposeDraft | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [addAccountOpen, setAddAccountOpen] = useState(false);
  const [addAccountStep, setAddAccountStep] = useState<AddAccountStep>('pick');
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [confirmDeleteOpen, setConfirmDeleteOpen] = useState(false);
  const [railOpen, setRailOpen] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);

  // Loads read the view and query of the moment they run, so a timer set earlier or a
  // mail-event reload uses what the user sees now.
  const current = useRef({ view, query });
  current.current = { view, query };

  // Every list load and conversation load takes a number; an answer whose number is no longer
  // the newest belongs to a view, query or selection the user has left and is dropped.
  const listSeq = useRef(0);
  const threadSeq = useRef(0);
  // Accounts are the same whichever view is shown, so an answer counts unless a newer one is
  // already on screen: a newer load that failed does not hide an older one's accounts, and an
  // older load's failure says nothing once a newer answer is shown.
  const accountsSeq = useRef(0);
  const accountsShownSeq = useRef(0);
  const accountsLoaded = useRef(initial !== null);
  // The first list load of the start is already answered.
  const firstListShown = useRef(initial !== null);
  // It came back cut at the rows that fill the window: the rest is read once they are drawn.
  const firstListCutShort = useRef(initial !== null && firstListCut(initial.threads));
  // Which view or search the rows on screen are the answer of (see listOf); none before the first.
  const rowsOf = useRef<string | null>(initial !== null ? listOf(ALL_INBOXES, '') : null);

  // Changes of conversations on their way to the native side. The screen shows them already; a
  // reload asked or answered meanwhile may read the mailbox from before them and would bring
  // back a moved row, an old mark or an old count. A background reload's answer is set aside;
  // a list the user asked for (another view, a search) is shown without the conversations
  // being moved away; either way the mailbox is read again once every change has been answered.
  const changesInFlight = useRef(0);
  const leaving = useRef(new Map<string, number>());
  const changeEpoch = useRef(0);
  const rereadWanted = useRef({ accounts: false, list: false });
  const reread = useRef<() => void>(() => {});
  const staleAnswer = (epoch: number, what: 'accounts' | 'list') => {
    if (changesInFlight.current === 0 && changeEpoch.current === epoch) return false;
    rereadWanted.current[what] = true;
    // Asked while a change was on its way but answered after the last one: read again now.
    if (changesInFlight.current === 0) queueMicrotask(() => reread.current());
    return true;
  };

  const reloadAccounts = useCallback(async () => {
    const seq = ++accountsSeq.current;
    const epoch = changeEpoch.current;
    if (!accountsLoaded.current) setAccountsError(null);
    try {
      const [a, f] = await (takeFirstAccounts() ?? Promise.all([bridge.accounts(), bridge.folders()]));
      if (seq < accountsShownSeq.current) return;
      // The first answer is always taken: the window has nothing else to show.
      if (accountsLoaded.current && staleAnswer(epoch, 'accounts')) return;
      accountsShownSeq.current = seq;
      accountsLoaded.current = true;
      setAccountsError(null);
      setAccounts(a);
      setFolders(f);
    } catch (failure) {
      if (seq < accountsShownSeq.current) return;
      // A later load of the start that is still on its way may yet bring them.
      if (!accountsLoaded.current) {
        if (seq === accountsSeq.current) setAccountsError(errorText(failure));
        return;
      }
      toast.error("Couldn't read your accounts", { description: errorText(failure) });
    }
  }, []);

  const loadList = useCallback(async (mode: 'quiet' | 'shown') => {
    const seq = ++listSeq.current;
    const epoch = changeEpoch.current;
    if (mode === 'shown') setListLoading(true);
    setListError(null);
    const { view: v, query: q } = current.current;
    const trimmed = q.trim();
    const of = listOf(v, trimmed);
    let cut = false;
    try {
      const threads = async () => {
        const first = v.kind === 'all' ? takeFirstThreads() : null;
        if (first === null) return bridge.threads(v.kind === 'folder' ? v.folder.id : undefined);
        const answer = await first;
        cut = firstListCut(answer);
        return answer;
      };
      const next = trimmed ? rowsFromSearchHits(await bridge.search(trimmed)) : (await threads()).map(rowFromThread);
      if (seq !== listSeq.current) return;
      // A quiet load may have taken over from the load of a view or search the user just chose;
      // its answer is then the only list of it to come, and the rows on screen are another's.
      if (staleAnswer(epoch, 'list') && mode === 'quiet' && rowsOf.current === of) return;
      rowsOf.current = of;
      setRows(leaving.current.size === 0 ? next : next.filter((r) => !leaving.current.has(r.id)));
      if (cut) afterFirstRows(() => readRestOfFirstList.current());
    } catch (failure) {
      if (seq !== listSeq.current) return;
      setListError(errorText(failure));
      // The error stands in the list's place under the new title; rows of another view or
      // search kept behind it would stay selected, open and within reach of the keys unseen.
      if (rowsOf.current !== of) {
        rowsOf.current = of;
        setRows([]);
      }
    } finally {
      if (seq === listSeq.current) setListLoading(false);
    }
  }, []);

  // The whole All inboxes list, after a first list cut at the rows that fill the window; a view
  // or search chosen meanwhile has had its own load.
  const readRestOfFirstList = useRef<() => void>(() => {});
  readRestOfFirstList.current = () => {
    const { view: v, query: q } = current.current;
    if (v.kind === 'all' && q.trim() === '') void loadList('quiet');
  };

  reread.current = () => {
    const wanted = rereadWanted.current;
    rereadWanted.current = { accounts: false, list: false };
    if (wanted.accounts) void reloadAccounts();
    if (wanted.list) void loadList('quiet');
  };

  /** Sends one change of a conversation, keeping count of those on their way. */
  const runAction = useCallback((id: string, action: MessageAction) => {
    const moves = 'action' in action;
    changesInFlight.current++;
    changeEpoch.current++;
    if (moves) leaving.current.set(id, (leaving.current.get(id) ?? 0) + 1);
    return bridge.threadAction(id, action).finally(() => {
      changesInFlight.current--;
      changeEpoch.current++;
      if (moves) {
        const left = (leaving.current.get(id) ?? 1) - 1;
        if (left === 0) leaving.current.delete(id);
        else leaving.current.set(id, left);
      }
      if (changesInFlight.current === 0) reread.current();
    });
  }, []);

  /** Moves the rail's unread counts at once; the returned operation takes the move back. */
  const shiftFolders = useCallback((shift: UnreadShift) => {
    setFolders((fs) => shiftUnread(fs, shift));
    return () => setFolders((fs) => shiftUnread(fs, shift, -1));
  }, []);

  // Answers that come later (a send) read the conversation selected by then, not the one
  // selected when they were asked; a click reads the conversation and rows on screen.
  const selectedNow = useRef(selectedId);
  selectedNow.current = selectedId;
  const shownDetail = useRef(detail);
  shownDetail.current = detail;
  const rowsNow = useRef(rows);
  rowsNow.current = rows;

  // The conversation the user chose (a click, j or k). Only that one is marked read when it
  // opens: the row the frame selects by itself (at start, or when the selected row leaves the
  // list) is shown, but nobody has read it yet.
  const chosenByUser = useRef<string | null>(null);

  const markOpenedRead = useCallback(
    async (id: string, loaded: ThreadDetail) => {
      if (!loaded.messages.some((m) => !m.is_read)) return;
      const markRow = (unread: boolean) => setRows((rs) => rs.map((r) => (r.id === id ? { ...r, unread } : r)));
      markRow(false);
      setReadByOpening(id);
      const restoreCounts = shiftFolders(readShift(loaded.messages, true));
      try {
        await runAction(id, { is_read: true });
        void reloadAccounts();
      } catch (failure) {
        markRow(true);
        restoreCounts();
        toast.error("Couldn't mark it read on the server", { description: errorText(failure) });
      }
    },
    [reloadAccounts, runAction, shiftFolders],
  );

  const openConversation = useCallback(
    async (id: string) => {
      const seq = ++threadSeq.current;
      setThreadError(null);
      let loaded: ThreadDetail;
      try {
        loaded = await bridge.thread(id);
      } catch (failure) {
        if (seq === threadSeq.current) setThreadError(errorText(failure));
        return;
      }
      if (seq !== threadSeq.current) return;
      setDetail(loaded);
      shownDetail.current = loaded;
      if (chosenByUser.current === id) await markOpenedRead(id, loaded);
    },
    [markOpenedRead],
  );

  /** A selection the user makes: it opens the conversation and marks it read. */
  const selectConversation = useCallback(
    (id: string) => {
      chosenByUser.current = id;
      if (selectedNow.current !== id) {
        setSelectedId(id);
        return;
      }
      // The row the frame selected by itself is open already: choosing it is reading it.
      const loaded = shownDetail.current;
      const unread = rowsNow.current.some((r) => r.id === id && r.unread);
      if (unread && loaded !== null && loaded.thread.id === id) void markOpenedRead(id, loaded);
    },
    [markOpenedRead],
  );
  const reopenSelection = useCallback(() => {
    const id = selectedNow.current;
    if (id !== null) void openConversation(id);
  }, [openConversation]);

  const visibleRows = useMemo(
    () => visibleRowsOf(rows, unreadOnly, query, readByOpening),
    [rows, unreadOnly, query, readByOpening],
  );

  // Another filter, view or query shows its own rows only.
  useEffect(() => setReadByOpening(null), [unreadOnly, view, query]);

  // Start-up: the accounts (unless the frame started from them), the rest of a first list cut
  // short, then the mail events for the life of the page.
  useEffect(() => {
    if (!accountsLoaded.current) void reloadAccounts();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const mailChanged = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        void reloadAccounts();
        void loadList('quiet');
      }, MAIL_EVENT_DELAY_MS);
    };
    const unsubscribe = onMailEvent(mailChanged);
    const stopFirstMail = handOverFirstMail(mailChanged);
    const stopRest = firstListCutShort.current
      ? afterFirstRows(() => {
          firstListCutShort.current = false;
          readRestOfFirstList.current();
        })
      : undefined;
    return () => {
      stopRest?.();
      clearTimeout(timer);
      stopFirstMail();
      unsubscribe();
    };
  }, [reloadAccounts, loadList]);

  // The list follows the view and the query; typing waits for a pause.
  useEffect(() => {
    if (firstListShown.current) {
      firstListShown.current = false;
      return;
    }
    const timer = setTimeout(() => void loadList('shown'), query !== '' ? TYPING_DELAY_MS : 0);
    return () => clearTimeout(timer);
  }, [query, view, loadList]);

  // Whenever the list has rows, one of them is selected.
  useEffect(() => {
    setSelectedId((selected) => reconcileSelection(visibleRows, selected));
  }, [visibleRows]);

  // A new selection empties the pane at once, the failure of the conversation left behind
  // included, and opens after a short pause, so holding j does not load every conversation
  // it passes.
  useEffect(() => {
    if (chosenByUser.current !== selectedId) chosenByUser.current = null;
    setDetail(null);
    setThreadError(null);
    setReadByOpening((kept) => (kept === selectedId ? kept : null));
    threadSeq.current++;
    if (selectedId === null) return;
    const timer = setTimeout(() => void openConversation(selectedId), SELECTION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [selectedId, openConversation]);

  const moveSelection = useCallback(
    (step: 1 | -1) => {
      const next = steppedSelection(visibleRows, selectedNow.current, step);
      if (next !== null && next !== selectedNow.current) selectConversation(next);
    },
    [visibleRows, selectConversation],
  );

  const chooseView = useCallback((next: MailboxView) => {
    setView(next);
    setQuery('');
    setRailOpen(false);
  }, []);

  const cycleTheme = useCallback(() => setTheme(nextTheme(theme)), [setTheme, theme]);

  const syncingRef = useRef(false);
  const syncNow = useCallback(async () => {
    if (syncingRef.current) return;
    syncingRef.current = true;
    setSyncing(true);
    try {
      const { new_count: n, failed } = await bridge.sync();
      const count = n === 1 ? '1 new message' : `${n} new messages`;
      if (failed.length === 0) {
        toast.success(n === 0 ? "You're up to date" : count);
      } else {
        // The accounts that did sync still bring their mail; the others are named with their errors.
        if (n > 0) toast.success(count);
        toast.error(`Sync didn't finish for ${failed.map((f) => f.email).join(', ')}`, {
          description: failed.map((f) => `${f.email}: ${f.error}`).join('\n'),
          duration: Infinity,
        });
      }
      await Promise.all([reloadAccounts(), loadList('quiet')]);
    } catch (failure) {
      toast.error("Sync didn't finish", { description: errorText(failure), duration: Infinity });
    } finally {
      syncingRef.current = false;
      setSyncing(false);
    }
  }, [reloadAccounts, loadList]);

  const latestSync = accounts ? latestSyncOf(accounts) : null;
  const viewTitle = viewTitleOf(view, accounts ?? []);
  const accountName = useCallback(
    (accountId: string) => (accounts && accounts.length > 1 ? accounts.find((a) => a.id === accountId)?.name : undefined),
    [accounts],
  );
  /** Which folder or search the rows on screen are the list of, as loads answer. */
  const listShown = useCallback(() => rowsOf.current, []);
  const selectedRow = visibleRows.find((r) => r.id === selectedId);
  const inTrash = selectedRow !== undefined && folders.some((f) => f.id === selectedRow.folderId && f.folder_type === 'trash');

  return {
    theme, setTheme, cycleTheme,
    accounts, setAccounts, accountsError, folders, setFolders,
    view, chooseView,
    rows, setRows, visibleRows, listLoading, listError,
    query, setQuery, unreadOnly, setUnreadOnly,
    selectedId, setSelectedId, selectConversation, selectedRow, moveSelection,
    detail, setDetail, threadError,
    draft, setDraft,
    paletteOpen, setPaletteOpen,
    addAccountOpen, setAddAccountOpen, addAccountStep, setAddAccountStep,
    shortcutsOpen, setShortcutsOpen,
    confirmDeleteOpen, setConfirmDeleteOpen,
    railOpen, setRailOpen,
    syncing, syncNow,
    searchRef,
    latestSync, viewTitle, accountName, inTrash,
    reloadAccounts, loadList, listShown, openConversation, reopenSelection, runAction, shiftFolders,
  };
}

export type Frame = ReturnType<typeof useFrame>;
