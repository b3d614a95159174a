import type { Recipient } from '../types';

// The address rule the whole page uses: something@something.something with no spaces.
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const NAMED = /^(.*?)\s*<([^>]+)>$/;

export function isEmailAddress(text: string): boolean {
  return ADDRESS.test(text);
}

export interface ParsedRecipients {
  list: Recipient[];
  bad: string[];
}

// Reads a To or Cc field: pieces separated by commas or semicolons, each either a bare address
// or `Name <address>`. Pieces that are not addresses are handed back whole so the user sees
// exactly what was refused.
export function parseRecipients(text: string): ParsedRecipients {
  const list: Recipient[] = [];
  const bad: string[] = [];
  for (const raw of text.split(/[,;]/)) {
    const piece = raw.trim();
    if (piece === '') continue;
    const named = NAMED.exec(piece);
    const email = (named ? named[2] : piece).trim();
    if (!isEmailAddress(email)) {
      bad.push(piece);
      continue;
    }
    const name = named ? named[1].replaceAll('"', '').trim() : '';
    list.push({ name: name === '' ? null : name, email });
  }
  return { list, bad };
}

export function notAddressesText(bad: string[]): string {
  return `Not an email address: ${bad.join(', ')}`;
}

// The check of the To field, run when the field is left and at every send. Returns the error to
// show under the field, or null together with the recipients.
export function checkToField(text: string): { error: string; list?: undefined } | { error: null; list: Recipient[] } {
  const { list, bad } = parseRecipients(text);
  if (bad.length > 0) return { error: notAddressesText(bad) };
  if (list.length === 0) return { error: 'Add at least one recipient' };
  return { error: null, list };
}
