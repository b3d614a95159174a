import { useEffect, useState } from 'react';
import { callCommand, errorText, insideDesktop } from './bridge';

// The first screen: until accounts exist the window shows the welcome that leads to adding one.
export function App() {
  const [status, setStatus] = useState('');
  useEffect(() => {
    callCommand('accounts').catch((failure) => setStatus(errorText(failure)));
  }, []);
  return (
    <main className="onboarding">
      <div className="card">
        <div className="logo" aria-hidden="true">~</div>
        <h1>Welcome to Tidewell</h1>
        <p>Bring your Gmail, Outlook and IMAP mail together in one calm inbox.</p>
        <button type="button" disabled>
          Add an account
        </button>
        <p className="status" data-inside-desktop={insideDesktop ? 'yes' : 'no'}>
          {status}
        </p>
      </div>
    </main>
  );
}
