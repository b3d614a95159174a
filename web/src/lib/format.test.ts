import { describe, expect, it } from 'vitest';
import { avatarHue, avatarInitials, fileNameText, formatListDate, formatLongDate, formatSize, formatSyncStatus, isEditableTarget, senderName } from './format';

// The suite runs with TZ=America/New_York (vite.config.ts), so local midnight is 05:00 UTC.
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);
const iso = (date: Date) => date.toISOString();

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1073741824, '5120.0 MB'],
  ])('%d bytes → %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('fileNameText', () => {
  // Every control that changes the order letters are shown in, one at a time.
  const controls = ['\u200E', '\u200F', '\u202A', '\u202B', '\u202C', '\u202D', '\u202E', '\u2066', '\u2067', '\u2068', '\u2069', '\u061C'];
  it.each(controls.map((c) => [c.codePointAt(0)!.toString(16).toUpperCase(), c]))('drops U+%s', (_code, c) => {
    expect(fileNameText(`invoice${c}fdp.exe`)).toBe('invoicefdp.exe');
  });
  it.each([
    ['a right-to-left override that hides the real extension', 'invoice\u202Efdp.exe', 'invoicefdp.exe'],
    ['isolates and marks around and inside the name', '\u2067report\u2069\u200F.pdf\u200E', 'report.pdf'],
    ['a name made of controls only', '\u202E\u202C', ''],
  ])('%s', (_name, raw, shown) => expect(fileNameText(raw)).toBe(shown));
  it.each([
    'report.pdf',
    'naïve résumé (2).pdf',
    '\u062A\u0642\u0631\u064A\u0631.pdf',
    'notes \u{1F469}\u200D\u{1F4BB}.txt',
  ])('leaves %s as it is', (name) => expect(fileNameText(name)).toBe(name));
});

describe('formatSyncStatus', () => {
  const now = local(2024, 3, 5, 15, 7, 0);
  const ago = (ms: number) => iso(new Date(now.getTime() - ms));
  it.each([
    [null, 'Not synced yet'],
    [ago(29_000), 'Synced just now'],
    [ago(-120_000), 'Synced just now'],
    [ago(30_000), 'Synced 1 min ago'],
    [ago((59 * 60 + 29) * 1000), 'Synced 59 min ago'],
    [ago((59 * 60 + 30) * 1000), 'Synced at 2:07 PM'],
    [iso(local(2024, 3, 5, 0, 0)), 'Synced at 12:00 AM'],
    // Not today: the day, as the list rows name it, and the time.
    [iso(local(2024, 3, 4, 23, 59)), 'Synced Mon at 11:59 PM'],
    [iso(local(2024, 3, 1, 9, 5)), 'Synced Fri at 9:05 AM'],
    [iso(local(2024, 1, 2, 0, 0)), 'Synced Jan 2 at 12:00 AM'],
    [iso(local(2023, 11, 20, 0, 0)), 'Synced Nov 20, 2023 at 12:00 AM'],
  ])('%s → %s', (time, text) => expect(formatSyncStatus(time, now, 'en-US')).toBe(text));
});

describe('formatListDate', () => {
  it.each([
    ['same day', local(2024, 3, 5, 15, 7), local(2024, 3, 5, 23, 0), '3:07 PM'],
    ['23:59 yesterday read at 00:01', local(2024, 3, 4, 23, 59), local(2024, 3, 5, 0, 1), 'Mon'],
    // Days are calendar days: every time of one day has the same form.
    ['just under six days', local(2024, 3, 1, 12, 0, 1), local(2024, 3, 7, 12, 0), 'Fri'],
    ['exactly six days', local(2024, 3, 1, 12, 0), local(2024, 3, 7, 12, 0), 'Fri'],
    ['early on the sixth day back', local(2024, 3, 1, 0, 5), local(2024, 3, 7, 23, 0), 'Fri'],
    ['late on the seventh day back', local(2024, 2, 29, 23, 59), local(2024, 3, 7, 0, 1), 'Feb 29'],
    ['six days back over the change to summer time', local(2024, 3, 4, 0, 30), local(2024, 3, 10, 23, 0), 'Mon'],
    ['six days back into last year', local(2023, 12, 28, 8, 0), local(2024, 1, 3, 12, 0), 'Thu'],
    ['seven days back into last year', local(2023, 12, 27, 23, 0), local(2024, 1, 3, 12, 0), 'Dec 27, 2023'],
    ['tomorrow counts as near', local(2024, 3, 6, 9, 0), local(2024, 3, 5, 12, 0), 'Wed'],
    ['far in the current year', local(2024, 1, 2, 8, 0), local(2024, 6, 1, 8, 0), 'Jan 2'],
    ['an earlier year', local(2023, 3, 5, 8, 0), local(2024, 6, 1, 8, 0), 'Mar 5, 2023'],
  ])('%s', (_name, time, now, text) => expect(formatListDate(iso(time), now, 'en-US')).toBe(text));
});

describe('formatLongDate', () => {
  it('shows weekday, date, year and time in local time', () => {
    expect(formatLongDate('2024-03-05T20:07:00Z', 'en-US')).toBe('Tue, Mar 5, 2024, 3:07 PM');
  });
});

describe('senderName', () => {
  it.each([
    [{ name: '  Ada  ', email: 'a@x.org' }, 'Ada'],
    [{ name: '   ', email: 'a@x.org' }, 'a@x.org'],
    [{ name: null, email: 'a@x.org' }, 'a@x.org'],
  ])('%j → %s', (r, text) => expect(senderName(r)).toBe(text));
});

describe('avatar', () => {
  it.each([
    ['Team Inbox', 'TI'],
    ['ada.lovelace@example.org', 'AL'],
    ['ada', 'A'],
    ['', '?'],
    [' .@. ', '?'],
  ])('initials of %j are %s', (name, initials) => expect(avatarInitials(name)).toBe(initials));
  it('picks the hue from the code sum of the name', () => {
    expect(avatarHue('Team Inbox')).toBe(120); // 935 % 8 = 7
    expect(avatarHue('')).toBe(262);
  });
});

describe('isEditableTarget', () => {
  it('knows typing targets', () => {
    const div = document.createElement('div');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    expect([
      isEditableTarget(document.createElement('input')),
      isEditableTarget(document.createElement('textarea')),
      isEditableTarget(document.createElement('select')),
      isEditableTarget(editable),
      isEditableTarget(div),
      isEditableTarget(null),
    ]).toEqual([true, true, true, true, false, false]);
  });
});
