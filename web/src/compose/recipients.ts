import type { Recipient } from '../types';

// The address rule the whole page uses: something@something.something with no spaces, that
// is /^[^\s@]+@[^\s@]+\.[^\s@]+$/. The fields hold what a message's senders wrote, so it is
// checked in one pass: that pattern backtracks for a time that grows with the square of the
// length (minutes for a long run of dots).
const SPACE = /\s/;

export function isEmailAddress(text: string): boolean {
  if (SPACE.test(text)) return false;
  const at = text.indexOf('@');
  if (at <= 0 || text.indexOf('@', at + 1) >= 0) return false;
  // The domain needs a dot with something before and after it.
  const dot = text.indexOf('.', at + 2);
  return dot > 0 && dot < text.length - 1;
}

// `Name <address>` read as /^(.*?)\s*<([^>]+)>$/ would, in one pass: the text ends with ">",
// and the address runs from the first "<" after the last other ">" to that end.
function namedParts(piece: string): { name: string; email: string } | null {
  if (!piece.endsWith('>')) return null;
  const inner = piece.slice(0, -1);
  const open = inner.indexOf('<', inner.lastIndexOf('>') + 1);
  if (open < 0 || open === inner.length - 1) return null;
  return { name: inner.slice(0, open).trimEnd(), email: inner.slice(open + 1) };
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
    const named = namedParts(piece);
    const email = (named ? named.email : piece).trim();
    if (!isEmailAddress(email)) {
      bad.push(piece);
      continue;
    }
    const name = named ? named.name.replaceAll('"', '').trim() : '';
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
