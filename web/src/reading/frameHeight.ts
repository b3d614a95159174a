// Keeps a message frame as tall as its letter. The frame has an origin of its own, so the letter
// is measured inside it (frame-relay.js) and its sizes come over a channel, late: the frame takes a
// new height only once the page has laid it out, and the letter's answer crosses a task or a
// process after that. Every size therefore comes with the viewport it was laid out in, and one
// laid out in any other viewport than the frame's present one is stale and is passed over.
//
// A letter's natural height is its scroll height in a frame of no height at all: a letter sized by
// its viewport (a block of 100vh, a min-height of 100vh, html and body at height:100%) has nothing
// to grow into there, where in a frame of its own height it would feed on the frame and grow with
// every measure. So a change that may have made the letter taller is measured with the frame at
// zero height (the slot below keeps its height meanwhile, so nothing around the frame moves), the
// frame is given that height, and the letter's size in it becomes the baseline: only a size other
// than the baseline is a change of the letter's own.

/** One size of a letter, as its frame's relay reports it. */
export interface LetterSize {
  /** The number of the page's question it answers; 0 when the letter changed by itself. */
  ask: number;
  /** The document's scroll height: never less than the viewport's height. */
  scroll: number;
  /** The height of the document element's own box: can be less than the viewport's. */
  root: number;
  width: number;
  viewport: number;
}

export interface FrameHeightHost {
  /** Gives the frame this height; `settled` once it is the letter's (the slot may follow it). */
  place(height: number, settled: boolean): void;
  /** Asks the relay for the letter's size; its answer carries `ask`. */
  ask(ask: number): void;
  /** Runs `then` a little later (the next frame of the page). */
  later(then: () => void): void;
}

/** The tallest a frame gets; a taller letter scrolls inside it. */
export const MAX_FRAME_HEIGHT = 100_000;
// How many times a question is asked again while the frame has not yet taken its new height.
const MAX_RETRIES = 120;

type Phase = 'idle' | 'probe' | 'confirm';

const signature = (s: LetterSize) => `${s.scroll} ${s.root} ${s.width}`;
const cap = (h: number) => Math.min(Math.max(Math.ceil(h), 0), MAX_FRAME_HEIGHT);

export class FrameHeight {
  private height: number;
  private phase: Phase = 'idle';
  private asked = 0;
  private retries = 0;
  private baseline: string | null = null;
  // A letter that does not fit the height measured for it is measured once more: it may have
  // changed in between. The same misfit after the same measure is the letter feeding on its frame.
  private overflow: string | null = null;
  private measuredRoot = 0;
  private stopped = false;

  constructor(initial: number, private readonly host: FrameHeightHost) {
    this.height = initial;
  }

  /** The frame's element is gone: no question is asked again. */
  stop() {
    this.stopped = true;
  }

  report(size: LetterSize) {
    if (this.stopped) return;
    if (size.ask !== 0) {
      if (size.ask === this.asked && this.phase !== 'idle') this.answer(size);
      return;
    }
    if (this.phase !== 'idle') return;
    // Until the letter has been measured once, any report of it starts the measure.
    const current = same(size.viewport, this.height);
    if (this.baseline !== null && (!current || signature(size) === this.baseline)) return;
    // A letter that got shorter (and nothing of it reaches below its box) is measured at its new
    // height straight away: being shorter than the frame it cannot be feeding on it.
    if (current && size.root < this.height && size.scroll <= this.height) {
      this.measuredRoot = size.root;
      this.move(size.root, 'confirm');
    } else {
      this.move(0, 'probe');
    }
  }

  private move(height: number, phase: Phase) {
    this.phase = phase;
    this.height = height;
    this.retries = 0;
    this.host.place(height, phase === 'confirm');
    this.host.ask(++this.asked);
  }

  private answer(size: LetterSize) {
    if (!same(size.viewport, this.height) && this.retries < MAX_RETRIES) {
      // Asked before the frame took its new height: asked again once it may have.
      this.retries++;
      const asked = this.asked;
      this.host.later(() => {
        if (!this.stopped && this.asked === asked) this.host.ask(asked);
      });
      return;
    }
    if (this.phase === 'probe') {
      this.measuredRoot = size.root;
      this.move(cap(size.scroll), 'confirm');
      return;
    }
    const sig = signature(size);
    const natural = this.height;
    // Overflowing the height measured for it, or its box shorter than when it was measured (a
    // change in between, which its reports while measured do not tell).
    const changed = size.scroll > natural || size.root < this.measuredRoot;
    if (changed && this.overflow !== `${natural} ${sig}`) {
      this.overflow = `${natural} ${sig}`;
      this.move(0, 'probe');
      return;
    }
    this.phase = 'idle';
    this.baseline = sig;
  }
}

const same = (viewport: number, height: number) => Math.abs(viewport - height) <= 1;
