import type { OAuthProvider } from './steps';

export type Readiness = 'yes' | 'no' | 'unknown';

export function canStartSignIn(ready: Readiness, clientId: string): boolean {
  return ready === 'yes' || clientId.trim() !== '';
}

// The sign_in arguments: the client id trimmed, and left out entirely when none was typed so the
// native side falls back to its built-in or environment client.
export function signInArgs(provider: OAuthProvider, clientId: string): { provider: OAuthProvider; clientId?: string } {
  const trimmed = clientId.trim();
  return trimmed === '' ? { provider } : { provider, clientId: trimmed };
}

// Numbers sign-in attempts so the late answer of a cancelled one is dropped, even when a newer
// attempt has started since.
export class SignInAttempts {
  private next = 0;
  private readonly cancelled = new Set<number>();

  begin(): number {
    this.next += 1;
    return this.next;
  }

  cancel(attempt: number): void {
    this.cancelled.add(attempt);
  }

  wasCancelled(attempt: number): boolean {
    return this.cancelled.has(attempt);
  }
}
