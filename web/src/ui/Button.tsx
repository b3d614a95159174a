import { LoaderCircle } from 'lucide-react';
import type { ButtonHTMLAttributes } from 'react';
import { cx } from './cx';

export type ButtonVariant = 'primary' | 'ghost' | 'outline' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
  busy?: boolean;
}

const variants: Record<ButtonVariant, string> = {
  primary: 'bg-primary text-primary-fg shadow-button hover:bg-primary-hover',
  ghost: 'text-text hover:bg-hover',
  outline: 'border border-border bg-surface text-text hover:bg-hover',
  danger: 'bg-danger text-white hover:opacity-90',
};

/** A text button; a busy one is disabled and shows a spinner before its content. */
export function Button({ variant = 'outline', size = 'md', busy = false, disabled, className, children, type, ...rest }: ButtonProps) {
  return (
    <button
      type={type ?? 'button'}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cx(
        'colors inline-flex items-center justify-center gap-2 rounded-[6px] font-medium whitespace-nowrap select-none',
        'active:translate-y-px disabled:pointer-events-none disabled:opacity-50',
        size === 'sm' ? 'h-8 px-2.5 text-[13px]' : 'h-9 px-3.5 text-[14px]',
        variants[variant],
        className,
      )}
      {...rest}
    >
      {busy && <LoaderCircle size={16} className="spin" aria-hidden="true" data-testid="button-spinner" />}
      {children}
    </button>
  );
}
