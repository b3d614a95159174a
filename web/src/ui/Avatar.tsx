import { avatarHue, avatarInitials } from '../lib/format';

/** A round badge of a name's initials in a colour chosen from the name; hidden from screen readers. */
export function Avatar({ name, size = 36 }: { name: string; size?: number }) {
  const hue = avatarHue(name);
  return (
    <span
      aria-hidden="true"
      className="inline-flex shrink-0 items-center justify-center rounded-full font-semibold select-none"
      style={{
        width: size,
        height: size,
        fontSize: size * 0.38,
        background: `oklch(0.9 0.05 ${hue})`,
        color: `oklch(0.38 0.12 ${hue})`,
      }}
    >
      {avatarInitials(name)}
    </span>
  );
}
