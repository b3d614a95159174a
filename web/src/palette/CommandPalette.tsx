// Ctrl+K: one field over every action and mailbox of the window. The entries come filtered and
// ranked (entries.ts; the command menu's own sorting never moves its groups); the command menu
// does the highlighting and the keys, and choosing hands the choice to the frame.
import { Command, defaultFilter } from 'cmdk';
import {
  Archive,
  File,
  Inbox,
  Keyboard,
  Mails,
  Plus,
  RefreshCw,
  Search,
  Send,
  ShieldAlert,
  SquarePen,
  SunMoon,
  Trash2,
  type LucideIcon,
} from 'lucide-react';
import { useState } from 'react';
import type { MailboxView } from '../app/derive';
import type { AccountSummary, Folder } from '../types';
import { rankedPaletteGroups, type PaletteChoice, type PaletteIcon } from './entries';

const ICONS: Record<PaletteIcon, LucideIcon> = {
  search: Search,
  compose: SquarePen,
  sync: RefreshCw,
  add: Plus,
  theme: SunMoon,
  keyboard: Keyboard,
  all: Mails,
  inbox: Inbox,
  drafts: File,
  sent: Send,
  archive: Archive,
  spam: ShieldAlert,
  trash: Trash2,
};

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  accounts: AccountSummary[];
  folders: Folder[];
  onView: (view: MailboxView) => void;
  onSearch: (text: string) => void;
  compose: () => void;
  sync: () => void;
  addAccount: () => void;
  theme: () => void;
  shortcuts: () => void;
}

export function CommandPalette(props: CommandPaletteProps) {
  // Kept when the palette is closed without a choice, so reopening shows the earlier text.
  const [typed, setTyped] = useState('');

  const run = (choice: PaletteChoice<Folder>) => {
    switch (choice.kind) {
      case 'search':
        return props.onSearch(choice.text);
      case 'compose':
        return props.compose();
      case 'sync':
        return props.sync();
      case 'addAccount':
        return props.addAccount();
      case 'theme':
        return props.theme();
      case 'shortcuts':
        return props.shortcuts();
      case 'allInboxes':
        return props.onView({ kind: 'all' });
      case 'folder':
        return props.onView({ kind: 'folder', folder: choice.folder });
    }
  };

  const choose = (choice: PaletteChoice<Folder>) => {
    props.onOpenChange(false);
    setTyped('');
    run(choice);
  };

  return (
    <Command.Dialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      label="Command palette"
      shouldFilter={false}
      overlayClassName="fixed inset-0 z-40 bg-black/30 backdrop-blur-[2px]"
      contentClassName="fixed top-[14vh] left-1/2 z-50 w-[min(600px,calc(100vw-32px))] -translate-x-1/2 overflow-hidden rounded-[12px] border border-border bg-surface text-text shadow-float"
    >
      <div className="flex items-center gap-2.5 border-b border-border px-4">
        <Search size={16} className="shrink-0 text-muted" aria-hidden="true" />
        <Command.Input
          value={typed}
          onValueChange={setTyped}
          placeholder="Type a command or search mail…"
          className="h-12 min-w-0 flex-1 bg-transparent text-[15px] text-text placeholder:text-faint outline-none"
        />
      </div>
      <Command.List className="max-h-[min(420px,60vh)] overflow-y-auto py-2">
        {/* Never empty: blank text shows every entry, and any other text its search. */}
        {rankedPaletteGroups(typed, props.accounts, props.folders, defaultFilter).map((group) => (
          <Command.Group
            key={group.heading ?? 'search'}
            heading={group.heading}
            className="px-2 pb-1 [&_[cmdk-group-heading]]:px-3 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-[12px] [&_[cmdk-group-heading]]:text-muted"
          >
            {group.entries.map((entry) => {
              const Icon = ICONS[entry.icon];
              return (
                <Command.Item
                  key={entry.key}
                  value={entry.value}
                  onSelect={() => choose(entry.choice)}
                  className="flex h-10 cursor-default items-center gap-3 rounded-[6px] px-3 text-[13.5px] data-[selected=true]:bg-selected"
                >
                  <Icon size={16} className="shrink-0 text-muted" aria-hidden="true" />
                  <span className="min-w-0 flex-1 truncate">{entry.text}</span>
                  {entry.hint && <span className="text-[12px] text-muted">{entry.hint}</span>}
                  {entry.detail && <span className="max-w-[45%] truncate text-[12px] text-muted">{entry.detail}</span>}
                </Command.Item>
              );
            })}
          </Command.Group>
        ))}
      </Command.List>
    </Command.Dialog>
  );
}
