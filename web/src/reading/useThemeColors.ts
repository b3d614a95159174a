import { useEffect, useState } from 'react';
import type { FrameTheme } from './frameDocument';

function readTheme(): FrameTheme {
  const style = getComputedStyle(document.documentElement);
  const scheme = style.getPropertyValue('color-scheme').includes('dark') ? 'dark' : 'light';
  const v = (name: string) => style.getPropertyValue(name).trim();
  return { scheme, text: v('--text'), primary: v('--primary'), border: v('--border'), muted: v('--muted') };
}

const sameTheme = (a: FrameTheme, b: FrameTheme) =>
  a.scheme === b.scheme && a.text === b.text && a.primary === b.primary && a.border === b.border && a.muted === b.muted;

/**
 * The page's current colours for message frames. Read when first drawn and again whenever
 * the theme attribute or the system preference changes, so open messages follow the theme.
 */
export function useThemeColors(): FrameTheme {
  const [theme, setTheme] = useState(readTheme);
  useEffect(() => {
    const refresh = () => setTheme((previous) => {
      const next = readTheme();
      return sameTheme(previous, next) ? previous : next;
    });
    const observer = new MutationObserver(refresh);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    media?.addEventListener?.('change', refresh);
    return () => {
      observer.disconnect();
      media?.removeEventListener?.('change', refresh);
    };
  }, []);
  return theme;
}
