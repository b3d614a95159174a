// The dot before the rail's sync line: how the accounts' connections stand.
import type { AccountSummary } from '../types';

export type SyncTone = 'syncing' | 'ok' | 'idle' | 'warning' | 'error';

export interface SyncDot {
  tone: SyncTone;
  /** What the dot says, for its tooltip and screen readers. */
  label: string;
}

/**
 * Syncing while the page's sync runs or an account syncs; otherwise an error when no account
 * can connect, a warning when some cannot, fine when the others are connected, and idle while
 * none has synced yet.
 */
export function syncDot(accounts: readonly AccountSummary[], syncing: boolean): SyncDot {
  if (syncing || accounts.some((a) => a.connection_status === 'syncing')) return { tone: 'syncing', label: 'Syncing' };
  const failing = accounts.filter((a) => a.connection_status === 'error').length;
  if (failing > 0 && failing === accounts.length) return { tone: 'error', label: "Can't connect to any account" };
  if (failing > 0) return { tone: 'warning', label: `Can't connect to ${failing} of ${accounts.length} accounts` };
  if (accounts.some((a) => a.connection_status === 'connected')) return { tone: 'ok', label: 'Connected' };
  return { tone: 'idle', label: 'Not synced yet' };
}
