import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { Tooltip } from './Tooltip';
import { cx } from './cx';

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  shortcut?: string;
  icon: ReactNode;
}

/** A 32 px square button named by its label, with a tooltip of the label and shortcut. */
export function IconButton({ label, shortcut, icon, className, type, ...rest }: IconButtonProps) {
  return (
    <Tooltip
      content={
        <>
          <span>{label}</span>
          {shortcut && <span className="opacity-60">{shortcut}</span>}
        </>
      }
    >
      <button
        type={type ?? 'button'}
        aria-label={label}
        className={cx(
          'colors inline-flex size-8 shrink-0 items-center justify-center rounded-[6px] text-muted',
          'hover:bg-hover hover:text-text disabled:opacity-40 disabled:pointer-events-none',
          className,
        )}
        {...rest}
      >
        {icon}
      </button>
    </Tooltip>
  );
}
