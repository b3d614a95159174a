import type { ReactNode } from 'react';

export function PaneNotice({ icon, title, body, children }: { icon: ReactNode; title: string; body: string; children?: ReactNode }) {
  return (
    <div className="flex h-full min-w-0 flex-1 flex-col items-center justify-center bg-bg px-10 text-center">
      <span className="mb-3 text-faint" aria-hidden="true">
        {icon}
      </span>
      <p className="m-0 max-w-full text-[15px] font-semibold wrap-anywhere">{title}</p>
      <p className="mt-1 mb-0 max-w-[42ch] text-[13px] wrap-anywhere text-muted">{body}</p>
      {children && <div className="mt-4">{children}</div>}
    </div>
  );
}
