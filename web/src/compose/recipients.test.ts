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
  ])('%j', (text, list, bad) => {
    expect(parseRecipients(text)).toEqual({ list, bad });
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
