import type { ReactNode } from 'react';
import { cx } from '../ui';

/** A problem shown in place: danger text on a faint danger background. */
export function Alert({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div role="alert" className={cx('rounded-[6px] bg-danger/10 px-3 py-2 text-[13px] wrap-anywhere text-danger', className)}>
      {children}
    </div>
  );
}
