import { describe, expect, it } from 'vitest';
import { draftTitle, draftWorthKeeping, type ComposeDraft } from './draft';
import { accountLabel, buildSendRequest } from './request';

const fresh: ComposeDraft = { accountId: 'a1', to: '', cc: '', subject: '', body: '' };
const ann = [{ name: 'Ann', email: 'ann@x.com' }];

describe('the send request', () => {
  it('leaves the reply keys out of a new message', () => {
    const req = buildSendRequest({ ...fresh, subject: '  Hi ', body: 'x\n' }, ann, []);
    expect(JSON.stringify(req)).toBe(
      '{"account_id":"a1","to":[{"name":"Ann","email":"ann@x.com"}],"cc":[],"subject":"  Hi ","body_text":"x\\n","attachments":[]}',
    );
  });

  it('sends a reply to a message without Message-ID with a null in_reply_to', () => {
    const req = buildSendRequest({ ...fresh, inReplyTo: null, references: ['<r1>'] }, ann, ann);
    expect(Object.keys(req)).toEqual(['account_id', 'to', 'cc', 'subject', 'body_text', 'in_reply_to', 'references', 'attachments']);
    expect(req.in_reply_to).toBeNull();
    expect(JSON.stringify(req)).toContain('"in_reply_to":null,"references":["<r1>"]');
  });
});

describe('drafts', () => {
  it.each([
    [{ ...fresh }, 'New message'],
    [{ ...fresh, subject: '  ' }, 'New message'],
    [{ ...fresh, inReplyTo: null }, 'Reply'],
    [{ ...fresh, inReplyTo: '<m>', subject: ' Re: Lunch ' }, 'Re: Lunch'],
  ])('%j is titled %j', (draft, title) => {
    expect(draftTitle(draft)).toBe(title);
  });

  it.each([
    [{ ...fresh }, false],
    [{ ...fresh, cc: 'a@x.com', body: ' \n ' }, false],
    [{ ...fresh, to: 'a' }, true],
    [{ ...fresh, subject: 's' }, true],
    [{ ...fresh, body: 'b' }, true],
    [{ ...fresh, attachments: [{ id: 'i', message_id: '', filename: 'f', content_type: 't', size_bytes: 0 }] }, true],
  ])('%j is worth an Undo: %s', (draft, keep) => {
    expect(draftWorthKeeping(draft)).toBe(keep);
  });
});

describe('accountLabel', () => {
  it.each([
    [{ name: '', email: 'a@x.com' }, 'a@x.com'],
    [{ name: 'Ann a@x.com', email: 'a@x.com' }, 'a@x.com'],
    [{ name: 'Ann', email: 'a@x.com' }, 'Ann <a@x.com>'],
  ])('%j reads %j', (account, label) => {
    expect(accountLabel({ id: '1', ...account })).toBe(label);
  });
});
