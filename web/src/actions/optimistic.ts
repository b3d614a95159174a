// Conversation actions change the screen at once and are put back when the native side refuses
// them. These are the state changes, kept free of React so they can be checked case by case.
import type { MessageAction, MovedMessages } from '../types';

export type { MessageAction, MovedMessages };

export interface ActionRow {
  id: string;
  folderId: string;
  unread: boolean;
  flagged: boolean;
}

export interface ActionDetail {
  thread: { id: string };
  messages: { is_read: boolean; is_flagged: boolean }[];
}

export interface ActionState<R extends ActionRow, D extends ActionDetail> {
  rows: R[];
  detail: D | null;
  selectedId: string | null;
  /** Which folder or search the rows are the list of; read only, an action never changes it. */
  list?: string | null;
}

// What an applied action took away, enough to put back just that conversation later.
export interface Taken<R extends ActionRow, D extends ActionDetail> {
  row: R;
  index: number;
  detail: D | null;
  removed: boolean;
  // Whether the conversation was the selected one; only then does putting it back select it.
  selected: boolean;
  // The list it was taken from; a removed conversation goes back only into that list.
  list?: string | null;
  // The action; a refused mark puts back that mark only.
  action: MessageAction;
}

export function removesRow(action: MessageAction): boolean {
  return 'action' in action;
}

// The action goes to the selected conversation, or to `targetId` when given (a question asked
// about one conversation is answered for that one, wherever the selection went meanwhile); a
// conversation no longer listed is left alone.
export function applyAction<R extends ActionRow, D extends ActionDetail>(
  state: ActionState<R, D>,
  visibleRows: readonly R[],
  action: MessageAction,
  targetId: string | null = state.selectedId,
): { next: ActionState<R, D>; taken: Taken<R, D> } | null {
  const visibleIndex = targetId === null ? -1 : visibleRows.findIndex((r) => r.id === targetId);
  if (visibleIndex < 0) return null;
  const row = visibleRows[visibleIndex];
  const index = state.rows.findIndex((r) => r.id === row.id);
  const selected = row.id === state.selectedId;
  const taken: Taken<R, D> = { row, index, detail: state.detail, removed: removesRow(action), selected, list: state.list, action };

  let { rows, selectedId } = state;
  if (removesRow(action)) {
    if (selected) {
      const neighbour = visibleRows[visibleIndex + 1] ?? visibleRows[visibleIndex - 1];
      selectedId = neighbour ? neighbour.id : null;
    }
    rows = rows.filter((r) => r.id !== row.id);
  } else {
    rows = rows.map((r) => (r.id === row.id ? { ...r, ...rowMarks(r, action) } : r));
  }

  let detail = state.detail;
  if (detail && detail.thread.id === row.id && ('is_read' in action || 'is_flagged' in action)) {
    detail = {
      ...detail,
      messages: detail.messages.map((m) => ({
        ...m,
        ...('is_read' in action ? { is_read: action.is_read } : {}),
        ...('is_flagged' in action ? { is_flagged: action.is_flagged } : {}),
      })),
    };
  }
  return { next: { rows, detail, selectedId, list: state.list }, taken };
}

function rowMarks(row: ActionRow, action: MessageAction): Partial<ActionRow> {
  if ('is_read' in action) return { unread: !action.is_read };
  if ('is_flagged' in action) return { flagged: action.is_flagged };
  return {};
}

// Puts one refused action back. Only the conversation it touched is restored, so a refusal does
// not undo other actions or list reloads that landed while it was on its way.
export function putBack<R extends ActionRow, D extends ActionDetail>(
  state: ActionState<R, D>,
  taken: Taken<R, D>,
): ActionState<R, D> {
  const { row } = taken;
  const sameDetail = (d: D | null) => d !== null && d.thread.id === row.id;
  if (taken.removed) {
    // The user went on to another folder or search meanwhile: the conversation is not part of
    // what is shown now (the list is read again after the refusal) and the selection is theirs.
    if (state.list !== taken.list) return state;
    let rows = state.rows;
    if (!rows.some((r) => r.id === row.id)) {
      const at = taken.index < 0 ? rows.length : Math.min(taken.index, rows.length);
      rows = [...rows.slice(0, at), row, ...rows.slice(at)];
    }
    const detail = sameDetail(taken.detail) ? taken.detail : state.detail;
    return { rows, detail, selectedId: taken.selected ? row.id : state.selectedId, list: state.list };
  }
  // Only the mark this action set: another change of the same conversation made meanwhile
  // keeps its own.
  const read = 'is_read' in taken.action;
  const flag = 'is_flagged' in taken.action;
  const rows = state.rows.map((r) =>
    r.id === row.id ? { ...r, ...(read ? { unread: row.unread } : {}), ...(flag ? { flagged: row.flagged } : {}) } : r,
  );
  let detail = state.detail;
  const before = taken.detail;
  // A conversation read again meanwhile (other messages) came from the store, which the refused
  // change never reached: it stays as it is.
  if (detail && before && sameDetail(detail) && sameDetail(before) && detail.messages.length === before.messages.length) {
    const other = (m: ActionDetail['messages'][number], b: ActionDetail['messages'][number]) =>
      (read || m.is_read === b.is_read) && (flag || m.is_flagged === b.is_flagged);
    // Nothing else changed: the conversation as it was before the action.
    if (detail.messages.every((m, i) => other(m, before.messages[i]))) detail = before;
    else {
      detail = {
        ...detail,
        messages: detail.messages.map((m, i) => ({
          ...m,
          ...(read ? { is_read: before.messages[i].is_read } : {}),
          ...(flag ? { is_flagged: before.messages[i].is_flagged } : {}),
        })),
      };
    }
  }
  return { rows, detail, selectedId: state.selectedId, list: state.list };
}

// `trash` is the name of the trash folder as the rail shows it.
export function actionToast(action: MessageAction, trash: string): { text: string; undo: boolean } | null {
  if (!('action' in action)) return null;
  switch (action.action) {
    case 'archive':
      return { text: 'Archived', undo: true };
    case 'trash':
      return { text: `Moved to ${trash}`, undo: true };
    case 'permanent_delete':
      return { text: 'Deleted permanently', undo: false };
  }
}

export interface ActionEffects<R extends ActionRow, D extends ActionDetail> {
  read(): { state: ActionState<R, D>; visibleRows: readonly R[] };
  update(change: (state: ActionState<R, D>) => ActionState<R, D>): void;
  threadAction(id: string, action: MessageAction): Promise<unknown>;
  toast(text: string, undo?: () => void): void;
  errorToast(title: string, failure: unknown): void;
  reloadAccounts(): void;
  loadListQuiet(): void;
  /** What the rail calls the trash folder of the conversation's account (its row, or its id). */
  trashName(conversation: R | string): string;
  /** Moves the rail's counts as the action will; the answer takes the move back. */
  shiftCounts(taken: Taken<R, D>, action: MessageAction): () => void;
}

// Runs one action on the selected conversation: change the screen, ask the native side, then
// announce it (with Undo) or put it back.
export async function performAction<R extends ActionRow, D extends ActionDetail>(
  fx: ActionEffects<R, D>,
  action: MessageAction,
  targetId?: string | null,
): Promise<void> {
  const { state, visibleRows } = fx.read();
  const id = targetId === undefined ? state.selectedId : targetId;
  const applied = applyAction(state, visibleRows, action, id);
  if (!applied) {
    if (id !== null) await actOnUnlisted(fx, id, action);
    return;
  }
  const { taken } = applied;
  fx.update(() => applied.next);
  const restoreCounts = fx.shiftCounts(taken, action);
  let answer: unknown;
  try {
    answer = await fx.threadAction(taken.row.id, onRow(action, taken.row));
  } catch (failure) {
    fx.update((current) => putBack(current, taken));
    restoreCounts();
    fx.errorToast("That didn't work", failure);
    readStoredAgain(fx);
    return;
  }
  const moved = movedMessages(answer);
  const outcome = moveOutcome(moved);
  if (outcome !== 'all') {
    // Nothing moved, or only part: the row and the counts show what is stored, and the words say
    // what happened. Undo is offered only for what did move.
    restoreCounts();
    if (outcome === 'nothing') {
      fx.update((current) => putBack(current, taken));
      fx.toast(nothingMovedText(action, fx.trashName(taken.row)));
    } else {
      fx.toast(moved!.failure || 'Only part of the conversation was moved', () => void undo(fx, taken.row, moved));
    }
    readStoredAgain(fx);
    return;
  }
  const toast = actionToast(action, fx.trashName(taken.row));
  if (toast) fx.toast(toast.text, toast.undo ? () => void undo(fx, taken.row, moved) : undefined);
  fx.reloadAccounts();
}

// What a move's answer says happened: all of it (also an answer that does not say what moved),
// nothing, or only part.
export function moveOutcome(moved: MovedMessages | null): 'all' | 'nothing' | 'part' {
  if (!moved) return 'all';
  if ((moved.not_moved ?? 0) > 0) return 'part';
  return moved.messages.length === 0 ? 'nothing' : 'all';
}

// The words of a move that found nothing to move in the row's folder (its messages there had
// gone already, or it asked for the folder they are in).
export function nothingMovedText(action: MessageAction, trash: string): string {
  if ('action' in action && action.action === 'archive') return 'Nothing to archive: no message was moved';
  if ('action' in action && action.action === 'trash') return `Nothing to move to ${trash}: no message was moved`;
  return 'No message was moved';
}

// After an action, failed or not, the list and the counts are read again to show what is stored:
// a refusal may come after the native side did a part (the server took one folder's messages
// and refused another's), so the screen's guess is never left standing.
function readStoredAgain<R extends ActionRow, D extends ActionDetail>(fx: ActionEffects<R, D>): void {
  fx.loadListQuiet();
  fx.reloadAccounts();
}

// A move or deletion takes the conversation's messages in the folder the row shows it in: for a
// search row the folder of its hit, which need not be the conversation's own.
function onRow(action: MessageAction, row: ActionRow): MessageAction {
  return 'action' in action ? { ...action, from_folder_id: row.folderId } : action;
}

// The native side's answer to a move: which messages it moved, and from where to where.
function movedMessages(answer: unknown): MovedMessages | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as Partial<MovedMessages>;
  const isText = (v: unknown) => typeof v === 'string';
  if (!isText(a.from_folder_id) || !isText(a.to_folder_id) || !Array.isArray(a.messages)) return null;
  return a as MovedMessages;
}

// What Undo asks: exactly the messages the action moved go back where they came from. Without an
// answer that says what moved, the conversation goes back to the folder it was listed under.
export function undoAction(row: ActionRow, moved: MovedMessages | null): MessageAction {
  if (!moved) return { target_folder_id: row.folderId };
  return { target_folder_id: moved.from_folder_id, from_folder_id: moved.to_folder_id, messages: moved.messages };
}

// The list was read again since the user chose (a sync came in while a question was open) and
// no longer shows the conversation: the user's choice still goes to it by its id, with nothing to
// change on the screen first, and the list read again shows the outcome either way.
async function actOnUnlisted<R extends ActionRow, D extends ActionDetail>(
  fx: ActionEffects<R, D>,
  id: string,
  action: MessageAction,
): Promise<void> {
  let answer: unknown;
  try {
    answer = await fx.threadAction(id, action);
  } catch (failure) {
    fx.errorToast('The conversation changed and nothing was done', failure);
    readStoredAgain(fx);
    return;
  }
  const moved = movedMessages(answer);
  const outcome = moveOutcome(moved);
  const toast = actionToast(action, fx.trashName(id));
  if (outcome === 'nothing') fx.toast(nothingMovedText(action, fx.trashName(id)));
  else if (outcome === 'part') fx.toast(moved!.failure || 'Only part of the conversation was moved');
  else if (toast) fx.toast(toast.text);
  readStoredAgain(fx);
}

async function undo<R extends ActionRow, D extends ActionDetail>(
  fx: ActionEffects<R, D>,
  row: R,
  moved: MovedMessages | null,
): Promise<void> {
  let answer: unknown;
  try {
    answer = await fx.threadAction(row.id, undoAction(row, moved));
  } catch (failure) {
    fx.errorToast("Couldn't undo", failure);
    readStoredAgain(fx);
    return;
  }
  const undone = movedMessages(answer);
  if (moveOutcome(undone) === 'part') fx.toast(undone!.failure || 'Only part of it was put back');
  readStoredAgain(fx);
}
