// Display texts shared by every region: names, dates, sync status and sizes. Times arrive as
// RFC 3339 texts in UTC and are shown in local time in the web view's locale.
import type { Recipient } from '../types';

const DAY_MS = 24 * 60 * 60 * 1000;

// Building a date formatter costs far more than using one; a list draws dozens per frame.
const SHAPES = {
  time: { hour: 'numeric', minute: '2-digit' },
  weekday: { weekday: 'short' },
  monthDay: { month: 'short', day: 'numeric' },
  monthDayYear: { month: 'short', day: 'numeric', year: 'numeric' },
  long: { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' },
} satisfies Record<string, Intl.DateTimeFormatOptions>;
type Shape = keyof typeof SHAPES;

const formatters = new Map<string, Intl.DateTimeFormat>();
function format(date: Date, shape: Shape, locale: string | undefined): string {
  const key = locale === undefined ? shape : `${shape}|${locale}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, SHAPES[shape]);
    formatters.set(key, f);
  }
  return f.format(date);
}

/**
 * Builds the date formatters ahead of need: the first one pays for loading the locale's date
 * data, which would otherwise fall on the first paint of the list.
 */
export function warmFormatters(): void {
  const now = new Date();
  for (const shape of Object.keys(SHAPES) as Shape[]) format(now, shape, undefined);
}

// Controls that change the order letters are shown in: a sender can write "invoice\u202Efdp.exe"
// so that it reads "invoiceexe.pdf". Shown names go without them (the saved file's name is
// cleaned by the native side).
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** A file name as the page shows it: without bidirectional controls. */
export const fileNameText = (name: string): string => name.replace(BIDI_CONTROLS, '');

/** A recipient's trimmed name when it has one, else its address. */
export function senderName(r: Recipient): string {
  const name = (r.name ?? '').trim();
  return name !== '' ? name : r.email;
}

// Calendar days between two local dates, whatever the hours (and a change of summer time) between.
function daysApart(a: Date, b: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round(Math.abs(day(a) - day(b)) / DAY_MS);
}

// The name of a day other than today: its weekday within six calendar days, else month and day
// (and year). Every time of one day gets the same name.
function dayName(t: Date, now: Date, locale: string | undefined): string {
  if (daysApart(t, now) <= 6) return format(t, 'weekday', locale);
  if (t.getFullYear() === now.getFullYear()) return format(t, 'monthDay', locale);
  return format(t, 'monthDayYear', locale);
}

/** The short date of a list row: time of day today, weekday within six days, else month and day (and year). */
export function formatListDate(iso: string, now: Date = new Date(), locale?: string): string {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return '';
  if (daysApart(t, now) === 0) return format(t, 'time', locale);
  return dayName(t, now, locale);
}

/** The full date and time of a message header. */
export function formatLongDate(iso: string, locale?: string): string {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return '';
  return format(t, 'long', locale);
}

/** The rail's sync line from the latest sync time, or from none. */
export function formatSyncStatus(iso: string | null | undefined, now: Date = new Date(), locale?: string): string {
  if (!iso) return 'Not synced yet';
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return 'Not synced yet';
  const minutes = Math.round((now.getTime() - t.getTime()) / 60000);
  if (minutes < 1) return 'Synced just now';
  if (minutes < 60) return `Synced ${minutes} min ago`;
  const time = format(t, 'time', locale);
  if (daysApart(t, now) === 0) return `Synced at ${time}`;
  // An older sync names its day, as the list rows do, so a stale one never reads as today's.
  return `Synced ${dayName(t, now, locale)} at ${time}`;
}

/** Bytes as B, KB (1,024) or MB (1,048,576, one decimal); nothing larger. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** Whether keystrokes aimed at this element are typing. */
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const editable = target.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT';
}

export const AVATAR_HUES = [262, 200, 330, 160, 24, 290, 210, 120] as const;

/** Up to two initials: the first letters of the first two pieces between white space, "@" and ".". */
export function avatarInitials(name: string): string {
  const pieces = name.split(/[\s@.]+/u).filter((p) => p !== '');
  const letters = pieces.slice(0, 2).map((p) => Array.from(p)[0].toUpperCase());
  return letters.length > 0 ? letters.join('') : '?';
}

/** The avatar's hue, chosen from the name so one sender keeps one colour. */
export function avatarHue(name: string): number {
  let sum = 0;
  for (const ch of name) sum += ch.charCodeAt(0);
  return AVATAR_HUES[sum % AVATAR_HUES.length];
}
