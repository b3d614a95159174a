import type { Recipient } from '../types';

// A full address with a dot in its domain, something@something.something with no spaces, that
// is /^[^\s@]+@[^\s@]+\.[^\s@]+$/: what the account form asks for, whose server names are guessed
// from the domain. Checked in one pass: that pattern backtracks for a time that grows with the
// square of the length (minutes for a long run of dots).
const SPACE = /\s/;

export function isEmailAddress(text: string): boolean {
  if (SPACE.test(text)) return false;
  const at = text.indexOf('@');
  if (at <= 0 || text.indexOf('@', at + 1) >= 0) return false;
  // The domain needs a dot with something before and after it.
  const dot = text.indexOf('.', at + 2);
  return dot > 0 && dot < text.length - 1;
}

// Whether the native side sends to this address: the same check as its own (the outgoing
// message's mailboxes). A dot-atom or a quoted local part, "@", and a domain of host labels
// (letters, digits, hyphens and any non-ASCII character, 1 to 63 bytes, no hyphen at either
// end, 253 bytes in all) or an address literal. So "bob@localhost", "\"john doe\"@example.org"
// and "j@m\u00fcller.de" go out, as they would from the mail program that wrote them.
const CONTROL = /[\u0000-\u001f\u007f]/;
// A lone half of a surrogate pair: no character at all, and not UTF-8 once sent.
const LONE_SURROGATE = /\p{Cs}/u;
const ATEXT = /^[A-Za-z0-9!#$%&'*+\-/=?^_`{|}~\u{80}-\u{10ffff}]$/u;
const LABEL = /^[A-Za-z0-9\u0080-\uffff-]+$/;
const utf8 = new TextEncoder();

function isDotAtom(text: string): boolean {
  if (text === '' || text.startsWith('.') || text.endsWith('.') || text.includes('..')) return false;
  for (const ch of text) if (ch !== '.' && !ATEXT.test(ch)) return false;
  return true;
}

function isQuotedLocalPart(text: string): boolean {
  if (text.length < 2 || !text.startsWith('"') || !text.endsWith('"')) return false;
  for (let i = 1; i < text.length - 1; i++) {
    if (text[i] === '\\') {
      // A backslash quotes what follows it; it cannot quote the closing quote.
      if (++i === text.length - 1) return false;
    } else if (text[i] === '"') {
      return false;
    }
  }
  return true;
}

function isIPv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255);
}

function isIPv6(text: string): boolean {
  const halves = text.split('::');
  if (halves.length > 2) return false;
  const groups = halves.flatMap((half) => (half === '' ? [] : half.split(':')));
  let count = groups.length;
  // A closing dotted quad stands for the last two groups.
  const last = groups.at(-1);
  if (last !== undefined && last.includes('.')) {
    if (!isIPv4(last)) return false;
    groups.pop();
    count += 1;
  }
  if (!groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g))) return false;
  // "::" stands for one group or more.
  return halves.length === 2 ? count <= 7 : count === 8;
}

function isDomain(domain: string): boolean {
  if (domain.length >= 2 && domain.startsWith('[') && domain.endsWith(']')) {
    const literal = domain.slice(1, -1);
    return literal.startsWith('IPv6:') ? isIPv6(literal.slice(5)) : isIPv4(literal);
  }
  if (utf8.encode(domain).length > 253) return false;
  return domain.split('.').every(
    (label) => LABEL.test(label) && !label.startsWith('-') && !label.endsWith('-') && utf8.encode(label).length <= 63,
  );
}

export function isSendableAddress(text: string): boolean {
  if (CONTROL.test(text) || LONE_SURROGATE.test(text)) return false;
  // Angle brackets are the field's business; the address itself has none.
  if (text.includes('<') || text.includes('>')) return false;
  const at = text.lastIndexOf('@');
  if (at <= 0 || at === text.length - 1) return false;
  const user = text.slice(0, at);
  return (isDotAtom(user) || isQuotedLocalPart(user)) && isDomain(text.slice(at + 1));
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

// The field's pieces: cut at commas and semicolons outside double quotes, where an address's
// quoted local part ("doe, john"@example.org) or a quoted name may hold them.
function pieces(text: string): string[] {
  const out: string[] = [];
  let start = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted && c === '\\') i++;
    else if (c === '"') quoted = !quoted;
    else if (!quoted && (c === ',' || c === ';')) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

// Reads a To or Cc field: pieces separated by commas or semicolons, each either a bare address
// or `Name <address>`. Pieces that are not addresses are handed back whole so the user sees
// exactly what was refused.
export function parseRecipients(text: string): ParsedRecipients {
  const list: Recipient[] = [];
  const bad: string[] = [];
  for (const raw of pieces(text)) {
    const piece = raw.trim();
    if (piece === '') continue;
    const named = namedParts(piece);
    const email = (named ? named.email : piece).trim();
    if (!isSendableAddress(email)) {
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
