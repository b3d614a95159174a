import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '@fontsource-variable/source-serif-4';
import { preloadOverlays } from './actions/FrameOverlays';
import { holdKeysAtStart } from './actions/keyHold';
import { App } from './app/App';
import { askFirstAnswers } from './app/firstAnswers';
import { warmFormatters } from './lib/format';
import './index.css';

// How long the first render waits for what it needs before it draws without it.
const FIRST_RENDER_WAIT_MS = 250;
// The overlays' scripts are fetched this long after the first render, once the first screen
// is drawn and the page's first answers are in, so that neither waits behind them.
const OVERLAYS_AFTER_MS = 1000;

// Until the page has drawn what keys act on, a key the user types acts on nothing they have seen.
holdKeysAtStart();

// The first answers travel while the formatters warm up and the bundled text face is fetched:
// with the face at hand, the first layout does not look up every face of the text list that
// this system lacks, for every size and weight (most of that layout's time in WebKitGTK).
const ready = Promise.all([askFirstAnswers(), document.fonts.load('14px "Inter Variable"').catch(() => undefined)]);
// Everything is at hand by then: render at once rather than in a later task, which would wait
// behind whatever the page has queued meanwhile.
void Promise.race([ready, new Promise((wait) => setTimeout(wait, FIRST_RENDER_WAIT_MS))]).then(() => {
  // Which face list applies (index.css): Linux lacks the Windows faces that the lists name first.
  // Marked in the task that renders: a change of the root element before then makes the web view
  // paint the still empty page once more, in the time the first answers are on their way.
  if (navigator.platform.startsWith('Linux')) document.documentElement.dataset.platform = 'linux';
  const root = createRoot(document.getElementById('root')!);
  flushSync(() =>
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
  setTimeout(preloadOverlays, OVERLAYS_AFTER_MS);
});
setTimeout(warmFormatters, 0);
