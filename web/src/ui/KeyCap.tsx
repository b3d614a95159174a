import type { ReactNode } from 'react';

/** An inline key label. */
export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-5 min-w-5 items-center justify-center rounded-[4px] border border-border bg-raised px-1 font-sans text-[11px] text-muted">
      {children}
    </kbd>
  );
}
