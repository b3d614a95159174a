import { isSendableAddress } from '../compose/recipients';
import type { ImapInput } from '../types';

export interface ImapValues {
  name: string;
  email: string;
  username: string;
  password: string;
  imap_host: string;
  imap_port: string;
  smtp_host: string;
  smtp_port: string;
}

export type ImapErrors = Partial<Record<'email' | 'password' | 'imap_host' | 'smtp_host', string>>;

export const EMPTY_IMAP_VALUES: ImapValues = {
  name: '',
  email: '',
  username: '',
  password: '',
  imap_host: '',
  imap_port: '993',
  smtp_host: '',
  smtp_port: '587',
};

export const FULL_ADDRESS_ERROR = 'Enter a full email address';

// The domain of a typed address: the text after the first "@" up to the next one.
export function emailDomain(email: string): string {
  const at = email.indexOf('@');
  if (at < 0) return '';
  const rest = email.slice(at + 1);
  const next = rest.indexOf('@');
  return next < 0 ? rest : rest.slice(0, next);
}

// Leaving the e-mail field guesses the servers from the domain, filling only fields the user has
// left empty, and says at once when the address has no domain. A domain without a dot (a server
// of this machine or network, such as localhost) gives no guess: its servers are typed by hand.
export function afterEmailEntered(
  values: ImapValues,
  errors: ImapErrors,
): { values: ImapValues; errors: ImapErrors } {
  const domain = emailDomain(values.email);
  if (domain === '') {
    const email = values.email === '' ? undefined : FULL_ADDRESS_ERROR;
    return { values, errors: { ...errors, email } };
  }
  if (!domain.includes('.')) return { values, errors: { ...errors, email: undefined } };
  return {
    values: {
      ...values,
      imap_host: values.imap_host === '' ? `imap.${domain}` : values.imap_host,
      smtp_host: values.smtp_host === '' ? `smtp.${domain}` : values.smtp_host,
    },
    errors: { ...errors, email: undefined },
  };
}

// Every problem of the form at once; an empty object means it can be sent. The address is
// checked as the compose window checks a recipient, so that an account such as user@localhost
// can be added once its servers are given.
export function checkImapForm(values: ImapValues): ImapErrors {
  const errors: ImapErrors = {};
  if (!isSendableAddress(values.email)) errors.email = FULL_ADDRESS_ERROR;
  if (values.password === '') errors.password = 'Enter the password or app password';
  if (values.imap_host.trim() === '') errors.imap_host = 'Enter the IMAP server';
  if (values.smtp_host.trim() === '') errors.smtp_host = 'Enter the SMTP server';
  return errors;
}

// A typed port read as a number. Text that is no number, or 0, gives the usual port; anything
// else numeric (negative, too large) goes as typed and the command says what is wrong with it.
export function portNumber(typed: string, fallback: number): number {
  const trimmed = typed.trim();
  const n = trimmed === '' ? NaN : Number(trimmed);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export function imapInput(v: ImapValues): ImapInput {
  return {
    name: v.name,
    email: v.email,
    username: v.username,
    password: v.password,
    imap_host: v.imap_host,
    imap_port: portNumber(v.imap_port, 993),
    smtp_host: v.smtp_host,
    smtp_port: portNumber(v.smtp_port, 587),
  };
}
