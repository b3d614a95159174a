import { useLayoutEffect, useState } from 'react';

const KEY = 'theme';

function storedTheme(): string {
  try {
    const value = window.localStorage.getItem(KEY);
    return value ? value : 'system';
  } catch {
    return 'system';
  }
}

/** Puts the theme on the root element: none for the system choice, else its name. */
export function applyTheme(theme: string): void {
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

/** The theme setting, kept in local storage; the only setting that survives a restart. */
export function useTheme(): [string, (theme: string) => void] {
  const [theme, setTheme] = useState(storedTheme);
  useLayoutEffect(() => {
    applyTheme(theme);
    try {
      window.localStorage.setItem(KEY, theme);
    } catch {
      // A storage that refuses writes only costs the setting's persistence.
    }
  }, [theme]);
  return [theme, setTheme];
}
