import { describe, expect, it } from 'vitest';
import { checkToField, parseRecipients } from './recipients';

describe('parseRecipients', () => {
  it.each([
    ['a@x.com', [{ name: null, email: 'a@x.com' }], []],
    ['  a@x.com ;b@y.org,, ', [{ name: null, email: 'a@x.com' }, { name: null, email: 'b@y.org' }], []],
    ['"Ann Lee" <ann@x.com>', [{ name: 'Ann Lee', email: 'ann@x.com' }], []],
    ['Ann<ann@x.com>', [{ name: 'Ann', email: 'ann@x.com' }], []],
    ['<ann@x.com>', [{ name: null, email: 'ann@x.com' }], []],
    ['"" < ann@x.com >', [{ name: null, email: 'ann@x.com' }], []],
    ['Bob <bob>', [], ['Bob <bob>']],
    ['Doe, John <j@x.com>', [{ name: 'John', email: 'j@x.com' }], ['Doe']],
    ['a@x.com, not an address, b@x', [{ name: null, email: 'a@x.com' }], ['not an address', 'b@x']],
    ['a b@x.com', [], ['a b@x.com']],
    [',;, ;', [], []],
    ['a@b..c, a@.c; a@b., a@@b.c, a@b@c.d', [{ name: null, email: 'a@b..c' }], ['a@.c', 'a@b.', 'a@@b.c', 'a@b@c.d']],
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
