import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkToField, parseRecipients } from '../compose/recipients';
import { addressText, newDraft, replyDraft, subjectBase, type SourceMessage } from './replies';

const message: SourceMessage = {
  account_id: 'acc',
  message_id_header: '<m2@x>',
  references: ['<m0@x>', '<m1@x>'],
  from: { name: ' Dana Ruiz ', email: 'dana@x.com' },
  to: [
    { name: 'Me', email: 'me@home.org' },
    { name: null, email: 'eli@x.com' },
  ],
  cc: [
    { name: 'Dana again', email: 'dana@x.com' },
    { name: 'Me Shouting', email: 'ME@home.org' },
    { name: 'Doe, John', email: 'john@x.com' },
  ],
  subject: 'RE: Fwd: re: Hello',
  body_text: 'line one\n\nline three',
  received_at: '2024-03-05T15:07:00Z',
};

describe('subjects', () => {
  it.each([
    ['RE: Fwd: re: Hello', 'Hello'],
    ['Re:Re:  FW: sv:AW: Plan', 'Plan'],
    ['Hello re: you', 'Hello re: you'],
    ['Rex: nope', 'Rex: nope'],
    ['', ''],
  ])('%j has the base %j', (subject, base) => {
    expect(subjectBase(subject)).toBe(base);
  });
});

describe('addressText', () => {
  it.each([
    [{ name: 'Ann Lee', email: 'a@x.com' }, 'Ann Lee <a@x.com>'],
    [{ name: '  ', email: 'a@x.com' }, 'a@x.com'],
    [{ name: null, email: 'a@x.com' }, 'a@x.com'],
    [{ name: 'Doe, John', email: 'j@x.com' }, 'j@x.com'],
    [{ name: 'boss@corp.com;', email: 'eve@x.com' }, 'eve@x.com'],
    [{ name: 'A <b>', email: 'a@x.com' }, 'a@x.com'],
    [{ name: 'The "Boss"', email: 'a@x.com' }, 'a@x.com'],
  ])('%j is written %j', (r, text) => {
    expect(addressText(r)).toBe(text);
  });

  it('reads back every recipient of a reply-all as the same addresses', () => {
    const tricky = [
      { name: 'Doe, John', email: 'john@x.com' },
      { name: 'boss@corp.com;', email: 'eve@x.com' },
      { name: 'Plain Name', email: 'p@x.com' },
      { name: '<x@y.z>', email: 'q@x.com' },
    ];
    const draft = replyDraft('replyAll', { ...message, to: tricky, cc: [] }, 'me@home.org');
    const parsed = parseRecipients(draft.cc);
    expect(parsed.bad).toEqual([]);
    expect(parsed.list.map((r) => r.email)).toEqual(tricky.map((r) => r.email));
  });
});

describe('reply drafts', () => {
  beforeEach(() => {
    vi.spyOn(Date.prototype, 'toLocaleString').mockReturnValue('5 March at 3:07');
  });
  afterEach(() => vi.restoreAllMocks());

  it('quotes the message under a reply', () => {
    expect(replyDraft('reply', message, 'me@home.org')).toEqual({
      accountId: 'acc',
      to: 'Dana Ruiz <dana@x.com>',
      cc: '',
      subject: 'Re: Hello',
      body: '\n\nOn 5 March at 3:07, Dana Ruiz wrote:\n> line one\n> \n> line three',
      inReplyTo: '<m2@x>',
      references: ['<m0@x>', '<m1@x>', '<m2@x>'],
    });
  });

  it.each([
    ['a closing line break', 'line one\n\nline three\n'],
    ['closing CRLF breaks', 'line one\r\n\r\nline three\r\n\r\n'],
  ])('quotes no empty line for %s', (_, body) => {
    expect(replyDraft('reply', { ...message, body_text: body }, 'me@home.org').body).toBe(
      '\n\nOn 5 March at 3:07, Dana Ruiz wrote:\n> line one\n> \n> line three',
    );
  });

  it.each([
    ['a lone CR before the closing break', 'line one\r\r\n', '> line one\r'],
    ['only line breaks', '\n\r\n\n', ''],
  ])('keeps what is not a closing line break: %s', (_, body, quoted) => {
    expect(replyDraft('reply', { ...message, body_text: body }, 'me@home.org').body).toBe(
      `\n\nOn 5 March at 3:07, Dana Ruiz wrote:\n${quoted === '' ? '> ' : quoted}`,
    );
  });

  // A sender can put a long run of line breaks in the middle of a body; the quote is made
  // with one pass over it (a backtracking search for the closing breaks took minutes here).
  it('quotes a body with a long run of empty lines inside it', () => {
    const n = 200_000;
    const body = `Hi${'\r\n'.repeat(n)}Bye\r\n`;
    const quote = replyDraft('reply', { ...message, body_text: body }, 'me@home.org').body;
    expect(quote).toBe(`\n\nOn 5 March at 3:07, Dana Ruiz wrote:\n> Hi\n${'> \n'.repeat(n - 1)}> Bye`);
  });

  // Letter case does not make another address: the account's own address in capitals is the
  // account's, and the sender named again in other capitals is the sender.
  it.each([
    ['the account in capitals', 'me@home.org', 'eli@x.com, john@x.com'],
    ['an account address given in capitals', 'ME@HOME.ORG', 'eli@x.com, john@x.com'],
  ])('copies everyone but the account and the sender on reply-all: %s', (_, own, cc) => {
    const draft = replyDraft('replyAll', { ...message, cc: [...message.cc, { name: null, email: 'Dana@X.com' }] }, own);
    expect(draft.to).toBe('Dana Ruiz <dana@x.com>');
    expect(draft.cc).toBe(cc);
  });

  // A thread often names one person in both To and Cc, or twice in one of them; the reply-all
  // lists each address once, where it first appears, whatever name came with it.
  it.each([
    [
      'in To and in Cc',
      [{ name: 'Eli', email: 'eli@x.com' }],
      [{ name: 'Eli Moss', email: 'eli@x.com' }],
      'Eli <eli@x.com>',
    ],
    [
      'twice in To',
      [
        { name: null, email: 'eli@x.com' },
        { name: 'Fay', email: 'fay@x.com' },
        { name: 'Eli', email: 'eli@x.com' },
      ],
      [],
      'eli@x.com, Fay <fay@x.com>',
    ],
    [
      'in To and in Cc in other capitals',
      [{ name: 'Eli', email: 'Eli@X.com' }],
      [{ name: null, email: 'eli@x.com' }],
      'Eli <Eli@X.com>',
    ],
    [
      'twice in Cc beside the account',
      [{ name: 'Me', email: 'me@home.org' }],
      [
        { name: 'Fay', email: 'fay@x.com' },
        { name: 'Fay', email: 'fay@x.com' },
      ],
      'Fay <fay@x.com>',
    ],
  ])('copies an address named %s once on reply-all', (_, to, cc, expected) => {
    const draft = replyDraft('replyAll', { ...message, to, cc }, 'me@home.org');
    expect(draft.cc).toBe(expected);
  });

  // The newest message of a conversation is often the user's own reply (its sent copy joins the
  // conversation). Answering it writes again to the people it went to, not to the account itself.
  it('answers the account own message to the people it was sent to', () => {
    const own: SourceMessage = {
      ...message,
      from: { name: null, email: 'me@home.org' },
      to: [
        { name: 'Dana Ruiz', email: 'dana@x.com' },
        { name: null, email: 'eli@x.com' },
      ],
      cc: [
        { name: 'Fay', email: 'fay@x.com' },
        { name: 'Me', email: 'me@home.org' },
        { name: null, email: 'eli@x.com' },
      ],
    };
    const reply = replyDraft('reply', own, 'me@home.org');
    expect(reply.to).toBe('Dana Ruiz <dana@x.com>, eli@x.com');
    expect(reply.cc).toBe('');
    const all = replyDraft('replyAll', own, 'me@home.org');
    expect(all.to).toBe('Dana Ruiz <dana@x.com>, eli@x.com');
    expect(all.cc).toBe('Fay <fay@x.com>');
    expect(all.inReplyTo).toBe('<m2@x>');

    // The account's address as the server wrote it, in capitals: still the account's own message.
    const shouted = replyDraft('replyAll', { ...own, from: { name: null, email: 'FRESH-1@HARBOUR.EXAMPLE' } }, 'fresh-1@harbour.example');
    expect(shouted.to).toBe('Dana Ruiz <dana@x.com>, eli@x.com');
    expect(shouted.cc).toBe('Fay <fay@x.com>, Me <me@home.org>');

    // Sent to nobody but the account (a note to self): the reply goes there too.
    const note = replyDraft('reply', { ...own, to: [{ name: null, email: 'me@home.org' }], cc: [] }, 'me@home.org');
    expect(note.to).toBe('me@home.org');
  });

  // What the reply fills in is what the native side would send to: the compose window's checks
  // never refuse it, and an address the send would refuse (no domain, a header fragment) is left
  // out rather than filled in.
  it.each([
    ['an address without a dot in its domain', { name: 'Bob Builder', email: 'bob@localhost' }],
    ['a quoted local part with a comma and a blank', { name: 'Doe', email: '"doe, john"@example.org' }],
    ['an international domain', { name: 'J\u00fcrgen', email: 'j@m\u00fcller.de' }],
    ['an address literal', { name: null, email: 'root@[192.0.2.1]' }],
  ])('fills in %s so that it is sent as it is', (_, sender) => {
    const others = [sender, { name: 'Eli', email: 'eli@localhost' }];
    const reply = replyDraft('reply', { ...message, from: sender }, 'me@home.org');
    expect(checkToField(reply.to)).toEqual({ error: null, list: [{ name: sender.name, email: sender.email }] });
    const all = replyDraft('replyAll', { ...message, to: others, cc: [] }, 'me@home.org');
    expect(parseRecipients(all.cc)).toEqual({ list: others.map((r) => ({ name: r.name, email: r.email })), bad: [] });
  });

  it('leaves out the addresses that cannot be sent to', () => {
    const to = [
      { name: 'Mailer', email: 'MAILER-DAEMON' },
      { name: null, email: '' },
      { name: 'Ok', email: 'ok@x.com' },
      { name: null, email: 'a@b@c.d' },
    ];
    const all = replyDraft('replyAll', { ...message, to, cc: [] }, 'me@home.org');
    expect(all.cc).toBe('Ok <ok@x.com>');
    const reply = replyDraft('reply', { ...message, from: { name: 'Mailer', email: 'MAILER-DAEMON' } }, 'me@home.org');
    expect(reply.to).toBe('');
    expect(checkToField(reply.to).error).toBe('Add at least one recipient');
  });

  it('keeps the references as they are when the message has no Message-ID', () => {
    const draft = replyDraft('reply', { ...message, message_id_header: null }, undefined);
    expect(draft.inReplyTo).toBeNull();
    expect(draft.references).toEqual(['<m0@x>', '<m1@x>']);
  });

  it('forwards with a header block and no reply keys', () => {
    const draft = replyDraft('forward', message, 'me@home.org');
    expect(draft).toEqual({
      accountId: 'acc',
      to: '',
      cc: '',
      subject: 'Fwd: Hello',
      body:
        '\n\n---------- Forwarded message ----------\nFrom: Dana Ruiz <dana@x.com>\nDate: 5 March at 3:07\n' +
        'Subject: RE: Fwd: re: Hello\nTo: Me <me@home.org>, eli@x.com\n\nline one\n\nline three',
    });
    expect('inReplyTo' in draft).toBe(false);
  });

  it('starts a new message from the shown folder account, else the first account', () => {
    const accounts = [{ id: 'a' }, { id: 'b' }];
    expect(newDraft(accounts, 'b').accountId).toBe('b');
    expect(newDraft(accounts, undefined)).toEqual({ accountId: 'a', to: '', cc: '', subject: '', body: '' });
    expect(newDraft([], undefined).accountId).toBe('');
  });
});
