import type { OAuthProvider } from './steps';

export type Readiness = 'yes' | 'no' | 'unknown';

export function canStartSignIn(ready: Readiness, clientId: string): boolean {
  return ready === 'yes' || clientId.trim() !== '';
}

export type SignInArgs = { provider: OAuthProvider; clientId?: string; clientSecret?: string };

// The sign_in arguments: the client id trimmed, and left out entirely when none was typed so the
// native side falls back to its built-in or environment client. A Google client of one's own also
// needs its secret at Google's token endpoint: sent beside the id when typed (Microsoft clients
// have none).
export function signInArgs(provider: OAuthProvider, clientId: string, clientSecret = ''): SignInArgs {
  const id = clientId.trim();
  if (id === '') return { provider };
  const secret = clientSecret.trim();
  return provider === 'google' && secret !== '' ? { provider, clientId: id, clientSecret: secret } : { provider, clientId: id };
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
