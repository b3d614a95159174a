import { describe, expect, it } from 'vitest';
import { afterEmailEntered, checkImapForm, EMPTY_IMAP_VALUES, imapInput, portNumber, type ImapValues } from './imap';
import { canStartSignIn, SignInAttempts, signInArgs } from './signin';

const v = (extra: Partial<ImapValues>): ImapValues => ({ ...EMPTY_IMAP_VALUES, ...extra });

describe('leaving the e-mail field', () => {
  it.each([
    // [email, imap before, smtp before, imap after, smtp after, error]
    ['me@example.org', '', '', 'imap.example.org', 'smtp.example.org', undefined],
    ['me@example.org', 'mail.example.org', '', 'mail.example.org', 'smtp.example.org', undefined],
    ['me@a.org@b.org', '', '', 'imap.a.org', 'smtp.a.org', undefined],
    ['me', '', '', '', '', 'Enter a full email address'],
    ['me@', '', '', '', '', 'Enter a full email address'],
    // A host of this machine or network: nothing to guess, the servers are typed by hand.
    ['user@localhost', '', '', '', '', undefined],
    ['user@localhost', '127.0.0.1', '', '127.0.0.1', '', undefined],
    ['', '', '', '', '', undefined],
  ])('%j fills %j/%j to %j/%j', (email, imapBefore, smtpBefore, imapAfter, smtpAfter, error) => {
    const out = afterEmailEntered(v({ email, imap_host: imapBefore, smtp_host: smtpBefore }), { email: 'old', password: 'p' });
    expect(out.values.imap_host).toBe(imapAfter);
    expect(out.values.smtp_host).toBe(smtpAfter);
    expect(out.errors.email).toBe(error);
    expect(out.errors.password).toBe('p');
  });
});

describe('checking the form', () => {
  it('shows all four errors of an empty form at once', () => {
    expect(checkImapForm(EMPTY_IMAP_VALUES)).toEqual({
      email: 'Enter a full email address',
      password: 'Enter the password or app password',
      imap_host: 'Enter the IMAP server',
      smtp_host: 'Enter the SMTP server',
    });
  });

  it('passes a complete form', () => {
    expect(checkImapForm(v({ email: 'a@b.co', password: ' ', imap_host: 'i', smtp_host: 's' }))).toEqual({});
    expect(checkImapForm(v({ email: 'a@b', password: 'x', imap_host: ' ', smtp_host: 's' }))).toEqual({
      imap_host: 'Enter the IMAP server',
    });
    // The address is checked as a recipient is in the compose window.
    expect(checkImapForm(v({ email: 'user@localhost', password: 'x', imap_host: '127.0.0.1', smtp_host: '127.0.0.1' }))).toEqual({});
    for (const email of ['user', 'user@', '@localhost', 'a b@localhost', 'user@-localhost']) {
      expect(checkImapForm(v({ email, password: 'x', imap_host: 'i', smtp_host: 's' }))).toEqual({ email: 'Enter a full email address' });
    }
  });
});

describe('ports', () => {
  it.each([
    ['993', 993],
    [' 143 ', 143],
    ['', 993],
    ['0', 993],
    ['abc', 993],
    ['-1', -1],
    ['70000', 70000],
  ])('%j is sent as %i', (typed, port) => {
    expect(portNumber(typed, 993)).toBe(port);
  });

  it('sends the form as typed with numeric ports, keys in order', () => {
    const input = imapInput(v({ name: ' Work ', email: 'a@b.co ', password: 'pw', imap_host: ' i', smtp_host: 's', smtp_port: 'x' }));
    expect(JSON.stringify(input)).toBe(
      '{"name":" Work ","email":"a@b.co ","username":"","password":"pw","imap_host":" i","imap_port":993,"smtp_host":"s","smtp_port":587}',
    );
  });
});

describe('browser sign-in', () => {
  it.each([
    ['yes', '', true],
    ['no', '', false],
    ['no', '  ', false],
    ['no', ' id ', true],
    ['unknown', '', false],
  ] as const)('ready %s with client id %j may start: %s', (ready, clientId, may) => {
    expect(canStartSignIn(ready, clientId)).toBe(may);
  });

  it('leaves the client id out when none was typed', () => {
    expect(signInArgs('google', '   ')).toEqual({ provider: 'google' });
    expect('clientId' in signInArgs('google', '')).toBe(false);
    expect(signInArgs('microsoft', ' abc ')).toEqual({ provider: 'microsoft', clientId: 'abc' });
  });

  it("sends a Google client's secret beside its id, and no secret otherwise", () => {
    expect(signInArgs('google', ' id ', ' GOCSPX-s ')).toEqual({ provider: 'google', clientId: 'id', clientSecret: 'GOCSPX-s' });
    expect(signInArgs('google', 'id', '  ')).toEqual({ provider: 'google', clientId: 'id' });
    // Without a client id the built-in or environment client is used, whose secret is its own.
    expect(signInArgs('google', '', 'GOCSPX-s')).toEqual({ provider: 'google' });
    // Microsoft's clients are public: no secret.
    expect(signInArgs('microsoft', 'id', 'secret')).toEqual({ provider: 'microsoft', clientId: 'id' });
  });

  it('remembers cancelled attempts after a newer one started', () => {
    const attempts = new SignInAttempts();
    const first = attempts.begin();
    attempts.cancel(first);
    const second = attempts.begin();
    expect(attempts.wasCancelled(first)).toBe(true);
    expect(attempts.wasCancelled(second)).toBe(false);
  });
});
