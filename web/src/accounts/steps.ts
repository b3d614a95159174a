export type AddAccountStep = 'pick' | 'google' | 'microsoft' | 'imap';
export type OAuthProvider = 'google' | 'microsoft';

export const STEP_TEXT: Record<AddAccountStep, { title: string; description: string }> = {
  pick: { title: 'Add an account', description: 'Pick where your mail lives. You can add more later.' },
  google: {
    title: 'Sign in with Google',
    description: "Google's sign-in page opens in your browser. Come back here when it says you're done.",
  },
  microsoft: {
    title: 'Sign in with Microsoft',
    description: "Microsoft's sign-in page opens in your browser. Come back here when it says you're done.",
  },
  imap: {
    title: 'Other mail account',
    description: 'Use the IMAP and SMTP settings from your mail provider. Many providers need an app password.',
  },
};

export const PROVIDER: Record<OAuthProvider, { label: string; envName: string }> = {
  google: { label: 'Google', envName: 'GOOGLE_CLIENT_ID' },
  microsoft: { label: 'Microsoft', envName: 'MICROSOFT_CLIENT_ID' },
};

// Where the password goes on this platform: the Secret Service keyring, never the database.
export const PASSWORD_NOTE = 'Your password is stored in the system keyring, never in the mail database.';

export function addedToast(email: string): { title: string; description: string } {
  return { title: `Added ${email}`, description: 'Your mail is syncing now.' };
}
