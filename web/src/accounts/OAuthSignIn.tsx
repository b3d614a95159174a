// Browser sign-in for Google or Microsoft. The native side runs the whole OAuth exchange; the page
// starts it, shows where it stands (the authorisation address arrives as an event) and can
// cancel it.
import { ExternalLink, LoaderCircle } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { bridge, errorText, onSignInOpenFailed, onSignInUrl } from '../bridge';
import type { AccountSummary } from '../types';
import { Button, Field, inputClass } from '../ui';
import { Alert } from './Alert';
import { canStartSignIn, SignInAttempts, signInArgs, type Readiness } from './signin';
import { PROVIDER, type OAuthProvider } from './steps';

export function OAuthSignIn({ provider, onDone }: { provider: OAuthProvider; onDone: (account: AccountSummary) => void }) {
  const { label, envName } = PROVIDER[provider];
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [ready, setReady] = useState<Readiness>('unknown');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [signInUrl, setSignInUrl] = useState<string | null>(null);
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const attempts = useRef(new SignInAttempts());
  const current = useRef(0);

  useEffect(() => {
    let live = true;
    setReady('unknown');
    // A failed question counts as "not configured": a pasted client id still works.
    bridge
      .signInReady()
      .then((r) => r?.[provider] === true)
      .catch(() => false)
      .then((yes) => live && setReady(yes ? 'yes' : 'no'));
    return () => {
      live = false;
    };
  }, [provider]);

  useEffect(() => {
    const stopUrl = onSignInUrl((url) => setSignInUrl(url));
    const stopFailure = onSignInOpenFailed((message) => setOpenFailure(message));
    return () => {
      stopUrl();
      stopFailure();
    };
  }, []);

  const start = async () => {
    const attempt = attempts.current.begin();
    current.current = attempt;
    setError(null);
    setSignInUrl(null);
    setOpenFailure(null);
    setBusy(true);
    const args = signInArgs(provider, clientId, clientSecret);
    try {
      const account = await bridge.signIn(provider, args.clientId, args.clientSecret);
      if (!attempts.current.wasCancelled(attempt)) onDone(account);
    } catch (failure) {
      if (!attempts.current.wasCancelled(attempt)) setError(errorText(failure));
    } finally {
      if (current.current === attempt) setBusy(false);
    }
  };

  const cancel = () => {
    attempts.current.cancel(current.current);
    setBusy(false);
    bridge.cancelSignIn().catch(() => {});
  };

  const openAgain = () => {
    if (!signInUrl) return;
    bridge.openLink(signInUrl).catch((failure) => toast.error("Couldn't open the browser", { description: errorText(failure) }));
  };

  const copyLink = () => {
    if (!signInUrl) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(signInUrl))
      .then(
        () => toast('Link copied'),
        () => toast.error("Couldn't copy the link"),
      );
  };

  if (busy) {
    return (
      <div aria-live="polite" className="flex flex-col items-center py-4 text-center">
        <LoaderCircle size={24} className="spin text-primary" aria-hidden="true" />
        <p className="mt-3 mb-0 text-[14px] font-medium">{signInUrl ? 'Continue in your browser' : `Opening ${label} sign-in…`}</p>
        {signInUrl && (
          <>
            <p className="mt-1 mb-0 max-w-[36ch] text-[13px] text-muted">Pick your {label} account there. This window updates by itself.</p>
            <div className="mt-4 flex gap-2">
              <Button size="sm" onClick={openAgain}>
                <ExternalLink size={14} aria-hidden="true" />
                Open again
              </Button>
              <Button size="sm" onClick={copyLink}>
                Copy link
              </Button>
            </div>
          </>
        )}
        {openFailure && <Alert className="mt-3 max-w-[40ch] text-left">{openFailure}</Alert>}
        <button type="button" onClick={cancel} className="colors mt-4 rounded-[6px] px-2 py-1 text-[13px] text-muted hover:text-text">
          Cancel
        </button>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4">
      {ready === 'yes' && (
        <p className="m-0 text-[13px] text-muted">
          Your browser opens. Pick your {label} account and allow access; your mail starts syncing here.
        </p>
      )}
      {ready === 'no' && (
        <p role="status" className="m-0 rounded-[6px] bg-raised px-3 py-2 text-[13px] text-text">
          {label} sign-in isn't configured in this build. Paste your own OAuth client ID under Advanced, or add the account as IMAP with an
          app password.
        </p>
      )}
      {error && <Alert>{error}</Alert>}
      <Button variant="primary" className="w-full" disabled={!canStartSignIn(ready, clientId)} onClick={() => void start()}>
        Sign in with {label}
        <ExternalLink size={15} aria-hidden="true" />
      </Button>
      {ready !== 'unknown' && (
        <details open={ready === 'no'} className="text-[13px]">
          <summary className="cursor-default text-muted select-none">Advanced: use your own OAuth client</summary>
          <div className="mt-3">
            <Field label="OAuth client ID">
              <input
                className={inputClass}
                spellCheck={false}
                autoComplete="off"
                placeholder={`Or set ${envName}`}
                value={clientId}
                onChange={(e) => setClientId(e.target.value)}
              />
            </Field>
            {provider === 'google' && (
              <div className="mt-3">
                <Field label="OAuth client secret">
                  <input
                    className={inputClass}
                    type="password"
                    spellCheck={false}
                    autoComplete="off"
                    placeholder="Or set GOOGLE_CLIENT_SECRET"
                    value={clientSecret}
                    onChange={(e) => setClientSecret(e.target.value)}
                  />
                </Field>
                <p className="mt-1.5 mb-0 text-[12px] text-muted">
                  Google asks for the secret of a Desktop app client too. It's kept in the system keyring, never in the mail database.
                </p>
              </div>
            )}
          </div>
        </details>
      )}
    </div>
  );
}
