// What the window shows first: the accounts, their folders and the All inboxes list. They are
// asked as soon as the script runs, so they travel while the page sets itself up, and the
// page's first render waits a moment for them (main.tsx): when all three are in, the frame
// starts from them and the window is drawn once, complete, instead of a loading bar, then the
// rail, then the rows. Questions still open by then are taken over by the frame's start-up
// loads, which would otherwise ask them again.
// The first list asks for the rows that fill the window and no more: a few dozen conversations
// travel and become rows far sooner than the whole list. When it comes back full, the frame
// reads the whole list once the window has drawn those rows (restOfFirstList).
import { bridge, insideDesktop, onMailEvent } from '../bridge';
import type { AccountSummary, Folder, ThreadSummary } from '../types';

/** The answers the frame starts from. */
export interface FirstState {
  accounts: AccountSummary[];
  folders: Folder[];
  threads: ThreadSummary[];
}

interface Asked<T> {
  promise: Promise<T>;
  /** Set when the answer arrived (a failure leaves it unset). */
  answer?: T;
}

interface FirstAnswers {
  accounts: Asked<AccountSummary[]>;
  folders: Asked<Folder[]>;
  threads: Asked<ThreadSummary[]>;
  /** The frame started from the answers; nothing is left to take. */
  state?: FirstState;
  accountsTaken: boolean;
  threadsTaken: boolean;
  /** A `mail` event arrived after the questions were asked. */
  mailSinceAsked: boolean;
  /** Who hears the `mail` events from now on, once the frame has taken them over. */
  mailHandler: (() => void) | null;
}

let first: FirstAnswers | null = null;

/** How many conversations the first list asks for: more than the tallest window shows. */
export const FIRST_ROWS = 50;

/** Whether a first list may have been cut short at FIRST_ROWS, so the rest is still to read. */
export function firstListCut(threads: readonly unknown[]): boolean {
  return threads.length >= FIRST_ROWS;
}

/**
 * How long after the frame with the first rows the rest of the list is asked for. The native
 * side answers the whole list on the thread that also puts the web view's frames on screen,
 * and holds it for tens of milliseconds: asked at once, it would hold back the very frame
 * that shows the first rows.
 */
export const REST_AFTER_MS = 300;

/**
 * Runs `read` REST_AFTER_MS after the frame that shows the first rows has been drawn. The
 * returned operation calls it off.
 */
export function afterFirstRows(read: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = undefined;
      timer = setTimeout(read, REST_AFTER_MS);
    });
  } else {
    timer = setTimeout(read, REST_AFTER_MS);
  }
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

function asked<T>(promise: Promise<T>): Asked<T> {
  const entry: Asked<T> = { promise };
  // A failure is reported by whoever takes the question over; until then it is expected.
  promise.then(
    (answer) => (entry.answer = answer),
    () => {},
  );
  return entry;
}

/**
 * Asks the three first questions (in the desktop program; elsewhere there is nobody to ask).
 * Resolves once all are answered or one has failed; never rejects.
 */
export function askFirstAnswers(): Promise<void> {
  if (!insideDesktop) return Promise.resolve();
  const questions: FirstAnswers = {
    accounts: asked(bridge.accounts()),
    folders: asked(bridge.folders()),
    threads: asked(bridge.threads(undefined, undefined, FIRST_ROWS)),
    accountsTaken: false,
    threadsTaken: false,
    mailSinceAsked: false,
    mailHandler: null,
  };
  // The frame listens for changes of mail only once it is mounted; one that comes while the
  // answers travel would leave it showing mail from before the change.
  onMailEvent(() => {
    questions.mailSinceAsked = true;
    questions.mailHandler?.();
  });
  first = questions;
  return Promise.all([questions.accounts.promise, questions.folders.promise, questions.threads.promise]).then(
    () => undefined,
    () => undefined,
  );
}

/**
 * The three answers when every one of them has arrived: the frame's first state. The same
 * state on every call, and once given the questions are no longer there to take.
 */
export function firstState(): FirstState | null {
  if (!first) return null;
  if (first.state) return first.state;
  const { accounts, folders, threads } = first;
  if (first.accountsTaken || first.threadsTaken) return null;
  if (accounts.answer === undefined || folders.answer === undefined || threads.answer === undefined) return null;
  first.state = { accounts: accounts.answer, folders: folders.answer, threads: threads.answer };
  first.accountsTaken = first.threadsTaken = true;
  return first.state;
}

/** The accounts and folders asked at start, once, for the frame's first account load. */
export function takeFirstAccounts(): Promise<[AccountSummary[], Folder[]]> | null {
  if (!first || first.accountsTaken) return null;
  first.accountsTaken = true;
  return Promise.all([first.accounts.promise, first.folders.promise]);
}

/**
 * The All inboxes list asked at start (its first FIRST_ROWS conversations), once, for the
 * frame's first list load of that view.
 */
export function takeFirstThreads(): Promise<ThreadSummary[]> | null {
  if (!first || first.threadsTaken) return null;
  first.threadsTaken = true;
  return first.threads.promise;
}

/**
 * Hands the `mail` events heard since the questions were asked over to the frame: `handler`
 * runs at once when one came, and for each one that comes until the returned operation stops
 * it. The frame's own listener is registered with the native side asynchronously; until that is
 * done, only this one hears the events, so it goes on until the frame unmounts (an event heard
 * by both only restarts the frame's timer).
 */
export function handOverFirstMail(handler: () => void): () => void {
  const questions = first;
  if (!questions) return () => {};
  questions.mailHandler = handler;
  if (questions.mailSinceAsked) handler();
  return () => {
    if (questions.mailHandler === handler) questions.mailHandler = null;
  };
}
