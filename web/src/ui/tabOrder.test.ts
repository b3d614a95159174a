import { expect, it } from 'vitest';
import { focusForKey, KEY_FOCUS, tabStops, tabWithin, wrapTab } from './tabOrder';

const tab = (shiftKey = false, mods: { ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean } = {}) => ({
  key: 'Tab',
  shiftKey,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

it('stops only where Tab does: not on what is disabled, hidden, inert or taken out of the order', () => {
  document.body.innerHTML = `
    <div id="box">
      <button id="a">a</button>
      <button disabled>off</button>
      <input type="hidden"><input hidden><div hidden><button>in hidden</button></div>
      <div inert><button>inert</button></div>
      <button tabindex="-1">out of order</button>
      <a>no href</a><a id="link" href="#x">link</a>
      <div id="edit" contenteditable="true"></div><div contenteditable="false"></div>
      <span id="span" tabindex="0"></span>
      <textarea id="text"></textarea>
    </div>`;
  expect(tabStops(document.getElementById('box')!).map((el) => el.id)).toEqual(['a', 'link', 'edit', 'span', 'text']);
});

it('goes round at either end of the container and leaves moves inside to the browser', () => {
  document.body.innerHTML = `<button id="before">before</button>
    <div id="box"><button id="first">1</button><div><input id="middle"></div><button id="last">3</button></div>
    <button id="after">after</button>`;
  const box = document.getElementById('box')!;
  const at = (id: string) => document.getElementById(id)!;
  const cases: [string, boolean, string | null][] = [
    // [focus on, Shift held, where the focus goes (null: left to the browser)]
    ['last', false, 'first'],
    ['first', true, 'last'],
    ['first', false, null],
    ['middle', false, null],
    ['middle', true, null],
    ['last', true, null],
    // The focus outside the container is brought in at the end the key moves towards.
    ['before', false, 'first'],
    ['after', true, 'last'],
  ];
  for (const [from, shift, to] of cases) {
    at(from).focus();
    expect(wrapTab(tab(shift), box), `${shift ? 'Shift+' : ''}Tab from ${from}`).toBe(to !== null);
    expect(document.activeElement!.id).toBe(to ?? from);
  }
  at('last').focus();
  for (const mods of [{ ctrlKey: true }, { altKey: true }, { metaKey: true }]) expect(wrapTab(tab(false, mods), box)).toBe(false);
  expect(wrapTab({ ...tab(), key: 'Enter' }, box)).toBe(false);
  expect(document.activeElement).toBe(at('last'));
  document.body.innerHTML = '';
});

it('carries out a Tab itself: one stop on from where the focus is, round at the ends, past frames and the end stops', () => {
  document.body.innerHTML = `<button id="before">before</button>
    <div id="box"><span data-tab-edge="start" tabindex="0"></span><button id="first">1</button>
      <div id="row" tabindex="-1"><iframe tabindex="0"></iframe></div><input id="middle"><button id="last">3</button>
      <span data-tab-edge="end" tabindex="0"></span></div>`;
  const box = document.getElementById('box')!;
  const cases: [string | null, boolean, string][] = [
    // [focus on (null: nothing), Shift held, where the focus goes]
    ['first', false, 'middle'],
    ['middle', true, 'first'],
    ['last', false, 'first'],
    ['first', true, 'last'],
    // From an element inside that is no stop, on from where it lies.
    ['row', false, 'middle'],
    ['row', true, 'first'],
    // From outside the box, or from nothing, in at the end the key moves towards.
    ['before', false, 'first'],
    ['before', true, 'last'],
    [null, false, 'first'],
    [null, true, 'last'],
  ];
  for (const [from, shift, to] of cases) {
    if (from === null) (document.activeElement as HTMLElement | null)?.blur();
    else document.getElementById(from)!.focus();
    tabWithin(box, shift);
    expect(document.activeElement!.id, `${shift ? 'Shift+' : ''}Tab from ${from ?? 'nothing'}`).toBe(to);
  }
  document.body.innerHTML = '';
});

it('marks the focus it moves for a key as long as the focus stays there, never an element that could not take it', () => {
  document.body.innerHTML = `<div id="box"><button id="a">a</button><button id="b">b</button></div>
    <button id="out">out</button><div id="plain">no stop</div>`;
  const at = (id: string) => document.getElementById(id)!;
  const marked = () => Array.from(document.querySelectorAll(`[${KEY_FOCUS}]`), (el) => el.id);
  tabWithin(at('box'), false);
  expect(marked()).toEqual(['a']);
  tabWithin(at('box'), false);
  expect(marked()).toEqual(['b']);
  // Moved for a key again while it is there, it still loses its mark with the focus.
  focusForKey(at('b'));
  at('out').focus();
  expect(marked()).toEqual([]);
  focusForKey(at('plain'));
  expect(document.activeElement!.id).toBe('out');
  expect(marked()).toEqual([]);
  document.body.innerHTML = '';
});
