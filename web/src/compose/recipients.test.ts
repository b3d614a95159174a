import { describe, expect, it } from 'vitest';
import { checkToField, isSendableAddress, parseRecipients } from './recipients';

// The native side's check of every address it sends to (src/compose/mailbox.cpp, whose test has
// these cases): the page takes exactly these, so it neither refuses what would go out nor lets
// through what the send would refuse.
describe('isSendableAddress', () => {
  it.each([
    ['user@example.org', true],
    ['first.last+tag@mail.example.co', true],
    ['"john doe"@example.org', true],
    ['"a@b"@example.org', true],
    ['"a,b;c"@example.org', true],
    ['"a\\"b"@example.org', true],
    ['user@[192.0.2.1]', true],
    ['user@[IPv6:2001:db8::1]', true],
    ['user@localhost', true],
    ['bob@localhost', true],
    ['\u00fcser@ex\u00e4mple.org', true],
    ['bob@b\u00fccher.de', true],
    ['\u{1f600}@example.org', true],
    ['bob@\u{1f600}.example', true],
    ["o'brien!#$%&*+/=?^_`{|}~-@example.org", true],
    ['user@' + 'a'.repeat(63) + '.org', true],
    ['', false],
    ['userexample.org', false],
    ['@example.org', false],
    ['user@', false],
    ['<user@example.org', false],
    ['user@example.org>', false],
    ['John <user@example.org>', false],
    ['user@exa\nmple.org', false],
    ['user\u0000@example.org', false],
    ['us er@example.org', false],
    ['.user@example.org', false],
    ['a..b@example.org', false],
    ['user.@example.org', false],
    ['"unclosed@example.org', false],
    ['"a"b"@example.org', false],
    ['"a\\"@example.org', false],
    ['a(b)@example.org', false],
    ['user@-example.org', false],
    ['user@example-.org', false],
    ['user@exa_mple.org', false],
    ['user@example..org', false],
    ['user@example.org.', false],
    ['user@[300.1.1.1]', false],
    ['user@[1.2.3]', false],
    ['user@[IPv6:2001:db8::g]', false],
    ['user@' + 'a'.repeat(64) + '.org', false],
    ['user@' + '\u00e4'.repeat(32) + '.org', false],
    ['user@' + 'a.'.repeat(126) + 'ab', false],
    ['\ud800@example.org', false],
  ])('%j: %s', (text, sendable) => {
    expect(isSendableAddress(text)).toBe(sendable);
  });
});

describe('parseRecipients', () => {
  it.each([
    ['a@x.com', [{ name: null, email: 'a@x.com' }], []],
    ['  a@x.com ;b@y.org,, ', [{ name: null, email: 'a@x.com' }, { name: null, email: 'b@y.org' }], []],
    ['"Ann Lee" <ann@x.com>', [{ name: 'Ann Lee', email: 'ann@x.com' }], []],
    ['Ann<ann@x.com>', [{ name: 'Ann', email: 'ann@x.com' }], []],
    ['<ann@x.com>', [{ name: null, email: 'ann@x.com' }], []],
    ['"" < ann@x.com >', [{ name: null, email: 'ann@x.com' }], []],
    ['Bob <bob>', [], ['Bob <bob>']],
    ['Bob Builder <bob@localhost>', [{ name: 'Bob Builder', email: 'bob@localhost' }], []],
    ['"doe, john"@example.org; Ann <"a b"@x.org>', [{ name: null, email: '"doe, john"@example.org' }, { name: 'Ann', email: '"a b"@x.org' }], []],
    ['J\u00fcrgen <j@m\u00fcller.de>', [{ name: 'J\u00fcrgen', email: 'j@m\u00fcller.de' }], []],
    ['Doe, John <j@x.com>', [{ name: 'John', email: 'j@x.com' }], ['Doe']],
    ['a@x.com, not an address, b@x', [{ name: null, email: 'a@x.com' }, { name: null, email: 'b@x' }], ['not an address']],
    ['a b@x.com', [], ['a b@x.com']],
    [',;, ;', [], []],
    ['a@b..c, a@.c; a@b., a@@b.c, a@b@c.d', [], ['a@b..c', 'a@.c', 'a@b.', 'a@@b.c', 'a@b@c.d']],
    ['x>y <a@b.c>', [{ name: 'x>y', email: 'a@b.c' }], []],
    ['<a@b.c><d@e.f>', [{ name: '<a@b.c>', email: 'd@e.f' }], []],
    ['A<b <c@d.e>', [], ['A<b <c@d.e>']],
    ['Ann <>', [], ['Ann <>']],
    ['Ann\u00a0<a@b.c>', [{ name: 'Ann', email: 'a@b.c' }], []],
    ['a@b.c\u2003', [{ name: null, email: 'a@b.c' }], []],
  ])('%j', (text, list, bad) => {
    expect(parseRecipients(text)).toEqual({ list, bad });
  });

  // A reply puts the sender's address as the message gives it into To (and reply-all the
  // others into Cc); a hostile one can be a megabyte long. Each is read in one pass over it
  // (a backtracking match took hours on these).
  it.each([
    ['dots and a second @', `x@${'.a'.repeat(1_000_000)}@`],
    ['opening brackets', `Ann ${'<'.repeat(2_000_000)}`],
  ])('reads a hostile address of %s', (_, piece) => {
    expect(parseRecipients(`ok@x.org, ${piece}`)).toEqual({ list: [{ name: null, email: 'ok@x.org' }], bad: [piece] });
  });
});

describe('checkToField', () => {
  it.each([
    ['', 'Add at least one recipient'],
    [' ;, ', 'Add at least one recipient'],
    ['Bob <bob>', 'Not an email address: Bob <bob>'],
    ['x, a@x.com, y z', 'Not an email address: x, y z'],
  ])('%j is refused with %j', (text, error) => {
    expect(checkToField(text).error).toBe(error);
  });

  it('hands back the recipients of a valid field', () => {
    expect(checkToField('Ann <a@x.com>; b@x.com')).toEqual({
      error: null,
      list: [
        { name: 'Ann', email: 'a@x.com' },
        { name: null, email: 'b@x.com' },
      ],
    });
  });
});
