import { Server } from 'lucide-react';
import type { ReactNode } from 'react';

export type ProviderKind = 'google' | 'microsoft' | 'imap';

export function ProviderBadge({ letter, color }: { letter: string; color: string }) {
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-6 shrink-0 items-center justify-center rounded-[6px] text-[12px] font-bold text-white"
      style={{ background: color }}
    >
      {letter}
    </span>
  );
}

const choices: Array<{ kind: ProviderKind; mark: ReactNode; name: string; hint: string }> = [
  { kind: 'google', mark: <ProviderBadge letter="G" color="#3b6fd8" />, name: 'Google', hint: 'Gmail, Workspace' },
  { kind: 'microsoft', mark: <ProviderBadge letter="M" color="#2f7d6b" />, name: 'Microsoft', hint: 'Outlook.com, Microsoft 365' },
  { kind: 'imap', mark: <Server size={20} className="text-muted" aria-hidden="true" />, name: 'Other mail account', hint: 'IMAP and SMTP' },
];

/** The three kinds of account, as buttons. */
export function ProviderPicker({ onPick }: { onPick: (kind: ProviderKind) => void }) {
  return (
    <div className="flex flex-col gap-2">
      {choices.map((c) => (
        <button
          key={c.kind}
          type="button"
          onClick={() => onPick(c.kind)}
          className="colors flex h-12 w-full items-center gap-3 rounded-[8px] border border-border bg-surface px-3 text-left text-[14px] font-medium text-text hover:border-ring/60 hover:bg-raised"
        >
          {c.mark}
          <span className="flex-1">{c.name}</span>
          <span className="text-[12px] font-normal text-muted">{c.hint}</span>
        </button>
      ))}
    </div>
  );
}
