// The page's one path to the native side. The desktop program (and the loopback test host)
// injects `__TIDEWELL__` before any script of the page runs; in an ordinary browser it is
// missing and every call fails with one fixed text.
import type {
  AccountSummary,
  Folder,
  ImapInput,
  MailEventPayload,
  MessageAction,
  MovedMessages,
  SearchHit,
  SendRequest,
  SignInReadiness,
  SyncOutcome,
  ThreadDetail,
  ThreadSummary,
} from './types';

interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(handle: number): Promise<unknown>;
}

declare global {
  interface Window {
    __TIDEWELL__?: NativeBridge;
  }
}

const native: NativeBridge | undefined = typeof window === 'undefined' ? undefined : window.__TIDEWELL__;

/** Whether the page runs inside the desktop program; decided once, when this module loads. */
export const insideDesktop = native !== undefined;

export const OUTSIDE_DESKTOP = 'Tidewell must run inside the desktop app';

/**
 * Calls a native command. Keys whose value is undefined are left out (the native side reads a
 * missing optional key as "not given"); null is sent as null. Rejects with what the native side
 * answered, normally the error text.
 */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!native) return Promise.reject(new Error(OUTSIDE_DESKTOP));
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return native.invoke(name, sent) as Promise<T>;
}

/** The display text of any failure: a text as is, an error's message, else a fixed text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'Something went wrong';
}

export const bridge = {
  accounts: () => callCommand<AccountSummary[]>('accounts'),
  folders: (accountId?: string) => callCommand<Folder[]>('folders', { accountId }),
  threads: (folderId?: string, accountId?: string, limit?: number) =>
    callCommand<ThreadSummary[]>('threads', { folderId, accountId, limit }),
  thread: (id: string) => callCommand<ThreadDetail>('thread', { id }),
  search: (q: string) => callCommand<SearchHit[]>('search', { q }),
  threadAction: (id: string, action: MessageAction) =>
    callCommand<MovedMessages | null>('thread_action', { id, action }),
  send: (req: SendRequest) => callCommand<string>('send', { req }),
  sync: () => callCommand<SyncOutcome>('sync'),
  addImapAccount: (input: ImapInput) => callCommand<AccountSummary>('add_imap_account', { input }),
  removeAccount: (id: string) => callCommand<null>('remove_account', { id }),
  signIn: (provider: 'google' | 'microsoft', clientId?: string, clientSecret?: string) =>
    callCommand<AccountSummary>('sign_in', { provider, clientId, clientSecret }),
  signInReady: () => callCommand<SignInReadiness>('sign_in_ready'),
  cancelSignIn: () => callCommand<null>('cancel_sign_in'),
  saveAttachment: (id: string) => callCommand<string>('save_attachment', { id }),
  openAttachment: (id: string) => callCommand<string | null>('open_attachment', { id }),
  showInFolder: (path: string) => callCommand<null>('show_in_folder', { path }),
  openLink: (url: string) => callCommand<null>('open_link', { url }),
};

export type Unsubscribe = () => void;

// Registration with the shell is asynchronous. Unsubscribing before it finished still removes
// the listener once it exists, and the handler is muted at once so nothing arrives afterwards.
function subscribe<T>(event: string, handler: (payload: T) => void): Unsubscribe {
  if (!native) return () => {};
  let stopped = false;
  const registration = native.listen(event, (payload) => {
    if (!stopped) handler(payload as T);
  });
  return () => {
    if (stopped) return;
    stopped = true;
    registration.then((handle) => native.unlisten(handle)).catch(() => {});
  };
}

export const onMailEvent = (handler: (payload: MailEventPayload) => void) => subscribe('mail', handler);
export const onSignInUrl = (handler: (url: string) => void) => subscribe('sign_in_url', handler);
export const onSignInOpenFailed = (handler: (message: string) => void) => subscribe('sign_in_open_failed', handler);
