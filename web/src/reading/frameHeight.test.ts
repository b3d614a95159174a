import { describe, expect, it } from 'vitest';
import { FrameHeight, MAX_FRAME_HEIGHT, type LetterSize } from './frameHeight';

// A letter's scroll height and box height, laid out in a viewport of the given height.
type Layout = (viewport: number) => { scroll: number; root: number };

const PADDING = 24;
// What a letter of `content` px looks like in a viewport: the scroll height is never below it.
const fixed = (content: number): Layout => (v) => ({ scroll: Math.max(content + PADDING, v), root: content + PADDING });
const LETTERS: [string, Layout, (height: number) => boolean][] = [
  ['one short line', fixed(26), (h) => h === 50],
  ['a fixed tall block', fixed(700), (h) => h === 724],
  ['a block of 100vh', (v) => ({ scroll: v + PADDING, root: v + PADDING }), (h) => h < 120],
  ['a min-height of 100vh', (v) => ({ scroll: Math.max(26, v) + PADDING, root: Math.max(26, v) + PADDING }), (h) => h < 120],
  ['html and body at height:100%', (v) => ({ scroll: Math.max(v, 40), root: v }), (h) => h === 40],
  ['a block of 50vh', (v) => ({ scroll: Math.max(v, v / 2 + PADDING), root: Math.ceil(v / 2) + PADDING }), (h) => h < 120],
  ['a float reaching below the body', (v) => ({ scroll: Math.max(300, v), root: 100 }), (h) => h === 300],
  ['taller than any frame', fixed(5_000_000), (h) => h === MAX_FRAME_HEIGHT],
];

// A frame of another origin, as a browser runs it: the frame takes the height the page gives it
// only at the page's next frame (`lag` frames later), the relay answers a question at once with
// the viewport it has then, and a change of the letter's size is reported at the next frame.
function frame(letter: Layout, { lag = 1, initial = 120 } = {}) {
  const state = { letter, viewport: initial, width: 800, pending: [] as { at: number; height: number }[] };
  const later: (() => void)[] = [];
  const placed: number[] = [];
  let slot = initial;
  let now = 0;
  let lastSeen = '';
  const size = (ask: number): LetterSize => ({ ask, ...state.letter(state.viewport), width: state.width, viewport: state.viewport });
  const keeper: FrameHeight = new FrameHeight(initial, {
    place: (height, settled) => {
      placed.push(height);
      if (settled) slot = height;
      state.pending.push({ at: now + lag, height });
    },
    ask: (ask) => queueAnswer(ask),
    later: (then) => later.push(then),
  });
  const answers: number[] = [];
  const queueAnswer = (ask: number) => answers.push(ask);
  // One frame of the page: questions answered, the frame resized, the letter's change reported.
  const tick = () => {
    now++;
    for (const ask of answers.splice(0)) keeper.report(size(ask));
    const due = state.pending.filter((p) => p.at <= now);
    state.pending = state.pending.filter((p) => p.at > now);
    if (due.length) state.viewport = due[due.length - 1].height;
    const seen = JSON.stringify(size(0));
    if (seen !== lastSeen) {
      lastSeen = seen;
      keeper.report(size(0));
    }
    for (const then of later.splice(0)) then();
  };
  // Frames until nothing more happens; the number of frames it took.
  const settle = () => {
    for (let frames = 1; frames <= 2000; frames++) {
      tick();
      if (!answers.length && !later.length && !state.pending.length && JSON.stringify(size(0)) === lastSeen) return frames;
    }
    return Infinity;
  };
  return { state, keeper, placed, settle, tick, height: () => ({ frame: state.viewport, slot }) };
}

describe('a message frame keeps the height of its letter', () => {
  for (const lag of [0, 1, 3]) {
    it.each(LETTERS)(`%s settles (the frame takes its height ${lag} frames late)`, (_, letter, fits) => {
      const f = frame(letter, { lag });
      expect(f.settle()).toBeLessThan(2000);
      const { frame: height, slot } = f.height();
      expect(fits(height), `${height} px`).toBe(true);
      expect(slot).toBe(height);
    });
  }

  it('follows a letter that grows and shrinks, and leaves alone one that does not change', () => {
    const f = frame(fixed(400));
    f.settle();
    expect(f.height().frame).toBe(424);
    f.placed.length = 0;
    f.state.letter = fixed(900);  // a picture has loaded
    f.settle();
    expect(f.height()).toEqual({ frame: 924, slot: 924 });
    // A taller letter is measured with the frame at zero height; a shorter one at once.
    expect(f.placed).toEqual([0, 924]);
    f.placed.length = 0;
    f.state.letter = fixed(300);  // the pane got wider
    f.settle();
    expect(f.height()).toEqual({ frame: 324, slot: 324 });
    expect(f.placed).toEqual([324]);
    f.placed.length = 0;
    f.state.width = 700;  // narrower, but the same height
    f.settle();
    expect(f.height().frame).toBe(324);
  });

  it('follows a letter that changes while it is being measured', () => {
    for (const after of [900, 100, 500]) {
      const f = frame(fixed(400), { lag: 2 });
      f.settle();
      f.state.letter = fixed(600);
      // Measured at zero height, and given that height, when the letter changes again.
      let given = false;
      const place = f.placed.length;
      for (let i = 0; i < 50 && !given; i++) {
        f.tick();
        given = f.placed.length > place + 1 && f.placed.at(-2) === 0 && f.placed.at(-1) === 624;
      }
      expect(given).toBe(true);
      f.state.letter = fixed(after);
      f.settle();
      expect(f.height().frame).toBe(after + 24);
    }
  });

  it('measures again a letter sized by its viewport once its width changes', () => {
    const f = frame((v) => ({ scroll: Math.max(v, 200), root: v }));
    f.settle();
    expect(f.height().frame).toBe(200);
    f.state.letter = (v) => ({ scroll: Math.max(v, 120), root: v });
    f.state.width = 1200;
    f.settle();
    expect(f.height().frame).toBe(120);
  });

  it('asks no more once stopped', () => {
    const f = frame(fixed(400), { lag: 3 });
    f.keeper.stop();
    f.settle();
    expect(f.placed).toEqual([]);
  });
});
