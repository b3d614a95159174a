import type { ReactNode } from 'react';
import { cx } from '../ui';

/** The centred notice of an empty or failed list. */
export function EmptyState({ icon, title, body, tone, children }: { icon: ReactNode; title: string; body: string; tone?: 'danger'; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center px-8 pt-16 text-center" role={tone ? 'alert' : undefined}>
      <span
        className={cx(
          'mb-3 inline-flex size-11 items-center justify-center rounded-full',
          tone === 'danger' ? 'bg-danger/10 text-danger' : 'bg-selected text-primary',
        )}
        aria-hidden="true"
      >
        {icon}
      </span>
      <p className="m-0 max-w-full text-[15px] font-semibold wrap-anywhere">{title}</p>
      <p className="mt-1 mb-0 max-w-[30ch] text-[13px] wrap-anywhere text-muted">{body}</p>
      {children && <div className="mt-4">{children}</div>}
    </div>
  );
}
