/** The product mark: an envelope outline on a rounded square of the primary colour. */
export function Logo({ size = 48 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect width="64" height="64" rx="14" fill="var(--primary)" />
      <g fill="none" stroke="var(--primary-fg)" strokeWidth="4" strokeLinejoin="round" strokeLinecap="round">
        <rect x="14" y="20" width="36" height="25" rx="3" />
        <path d="M15 22 L32 35 L49 22" />
      </g>
    </svg>
  );
}
