import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '@fontsource-variable/source-serif-4';
import { App } from './app/App';
import { warmFormatters } from './lib/format';
import './index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// While the first answers are on their way.
setTimeout(warmFormatters, 0);
