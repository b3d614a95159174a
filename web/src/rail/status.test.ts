import { describe, expect, it } from 'vitest';
import type { AccountSummary, ConnectionStatus } from '../types';
import { syncDot } from './status';

const accounts = (...states: ConnectionStatus[]): AccountSummary[] =>
  states.map((connection_status, i) => ({
    id: `acc_${i + 1}`,
    name: `A${i + 1}`,
    email: `a${i + 1}@x.org`,
    provider_type: 'imapsmtp',
    connection_status,
    last_sync_at: null,
  }));

// The rail's status dot says how the accounts' connections stand, not only that the page lives.
describe('syncDot', () => {
  it.each([
    ['every account connected', accounts('connected', 'connected'), false, { tone: 'ok', label: 'Connected' }],
    ['connected and not yet synced', accounts('connected', 'idle'), false, { tone: 'ok', label: 'Connected' }],
    ['none synced yet', accounts('idle'), false, { tone: 'idle', label: 'Not synced yet' }],
    ['every account in error', accounts('error', 'error'), false, { tone: 'error', label: "Can't connect to any account" }],
    ['the only account in error', accounts('error'), false, { tone: 'error', label: "Can't connect to any account" }],
    ['one of two in error', accounts('connected', 'error'), false, { tone: 'warning', label: "Can't connect to 1 of 2 accounts" }],
    ['an account syncing', accounts('syncing', 'error'), false, { tone: 'syncing', label: 'Syncing' }],
    ['a sync from the page', accounts('error', 'error'), true, { tone: 'syncing', label: 'Syncing' }],
    ['no account', accounts(), false, { tone: 'idle', label: 'Not synced yet' }],
  ])('%s', (_, list, syncing, dot) => {
    expect(syncDot(list, syncing)).toEqual(dot);
  });
});
