import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';

/** The standard text input's look, for controls placed inside a Field. */
export const inputClass =
  'h-9 w-full rounded-[6px] border border-border bg-surface px-3 text-[14px] text-text placeholder:text-faint outline-none focus:border-ring focus:ring-2 focus:ring-ring/30';

/**
 * A captioned control with an optional error under it. The error sits just outside the label so
 * that the control's name stays the caption; the control is described by the error instead.
 */
export function Field({ label, error, children }: { label: ReactNode; error?: string | null; children: ReactNode }) {
  const errorId = useId();
  const control =
    error && isValidElement(children)
      ? cloneElement(children as ReactElement<Record<string, unknown>>, { 'aria-describedby': errorId, 'aria-invalid': true })
      : children;
  return (
    <div>
      <label className="block">
        <span className="mb-1.5 block text-[13px] font-medium">{label}</span>
        {control}
      </label>
      {error && (
        <span id={errorId} className="mt-1 block text-[12px] text-danger">
          {error}
        </span>
      )}
    </div>
  );
}
