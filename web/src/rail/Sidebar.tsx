import {
  Archive,
  ChevronDown,
  File,
  Folder as FolderIcon,
  Inbox,
  Keyboard,
  Mails,
  Moon,
  Plus,
  Send,
  ShieldAlert,
  SquarePen,
  Sun,
  SunMoon,
  Trash2,
  type LucideIcon,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { MailboxView } from '../app/derive';
import { nextTheme } from '../app/derive';
import type { AccountSummary, Folder, FolderType } from '../types';
import { Tooltip, cx } from '../ui';
import { PROVIDER_LABELS, allInboxesUnread, folderCount, folderLabel, railFolders } from './folders';
import { syncDot, type SyncTone } from './status';

const DOT_COLOURS: Record<SyncTone, string> = {
  syncing: 'pulse bg-primary',
  ok: 'bg-success',
  idle: 'bg-faint',
  warning: 'bg-flag',
  error: 'bg-danger',
};

const KIND_ICONS: Record<FolderType, LucideIcon> = {
  inbox: Inbox,
  starred: FolderIcon,
  sent: Send,
  drafts: File,
  archive: Archive,
  spam: ShieldAlert,
  trash: Trash2,
  custom: FolderIcon,
};

export interface SidebarProps {
  accounts: AccountSummary[];
  folders: Folder[];
  view: MailboxView;
  theme: string;
  status: string;
  syncing: boolean;
  className?: string;
  onView: (view: MailboxView) => void;
  onCompose: () => void;
  onAddAccount: () => void;
  onShortcuts: () => void;
  onTheme: (theme: string) => void;
}

export function SidebarItem({
  active,
  icon,
  label,
  count,
  strong,
  onClick,
}: {
  active: boolean;
  icon: ReactNode;
  label: string;
  count?: number;
  strong?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      className={cx(
        'colors group flex h-8 w-full items-center gap-2.5 rounded-[6px] px-2.5 text-left text-[13.5px]',
        active ? 'bg-selected font-medium text-text' : 'text-text/85 hover:bg-hover',
      )}
    >
      <span className={cx('flex shrink-0', active ? 'text-primary' : 'text-muted')}>{icon}</span>
      <span className={cx('min-w-0 flex-1 truncate', strong && 'font-semibold')}>{label}</span>
      {typeof count === 'number' && count !== 0 && (
        <span className={cx('text-[12px] tabular-nums', active ? 'font-semibold text-primary' : 'text-muted')} data-testid="count">
          {count}
        </span>
      )}
    </button>
  );
}

const squareButton = 'colors inline-flex size-8 shrink-0 items-center justify-center rounded-[6px] text-muted hover:bg-hover hover:text-text';

/** The left column: new message, All inboxes, every account with its folders, and the footer. */
export function Sidebar(props: SidebarProps) {
  const { accounts, folders, view, theme, status, syncing } = props;
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const allUnread = allInboxesUnread(folders);
  const next = nextTheme(theme);
  const ThemeIcon = theme === 'system' ? SunMoon : theme === 'light' ? Sun : Moon;
  const dot = syncDot(accounts, syncing);

  return (
    <nav aria-label="Mailboxes" className={cx('flex h-full w-[232px] shrink-0 flex-col bg-rail', props.className)}>
      <div className="px-3 pt-3 pb-2">
        <button
          type="button"
          onClick={props.onCompose}
          className="colors flex h-10 w-full items-center gap-2.5 rounded-[8px] bg-primary px-3.5 text-[14px] font-semibold text-primary-fg shadow-button hover:bg-primary-hover active:translate-y-px"
        >
          <SquarePen size={16} aria-hidden="true" />
          <span className="flex-1 text-left">New message</span>
          <span className="text-[12px] font-normal opacity-70">C</span>
        </button>
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2 pb-3">
        <div className="pt-1">
          <SidebarItem
            active={view.kind === 'all'}
            icon={<Mails size={16} />}
            label="All inboxes"
            count={allUnread}
            strong={allUnread > 0}
            onClick={() => props.onView({ kind: 'all' })}
          />
        </div>
        {accounts.map((account) => {
          const open = !collapsed[account.id];
          const own = railFolders(folders, account.id);
          return (
            <section key={account.id} aria-label={account.email}>
              <button
                type="button"
                aria-expanded={open}
                onClick={() => setCollapsed((c) => ({ ...c, [account.id]: open }))}
                className="colors flex w-full items-center gap-1.5 rounded-[6px] px-2 py-1 text-left hover:bg-hover"
              >
                <ChevronDown
                  size={14}
                  aria-hidden="true"
                  className={cx('shrink-0 text-muted transition-transform duration-150', !open && '-rotate-90')}
                />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-[13px] font-semibold">{account.name}</span>
                  <span className="block truncate text-[11.5px] text-muted">
                    {account.email} · {PROVIDER_LABELS[account.provider_type] ?? account.provider_type}
                  </span>
                </span>
                {account.connection_status === 'error' && (
                  <Tooltip content="Can't connect">
                    <span className="size-2 shrink-0 rounded-full bg-danger" aria-label="Can't connect" role="img" />
                  </Tooltip>
                )}
              </button>
              {open && (
                <div className="mt-0.5 flex flex-col gap-px">
                  {own.length === 0 ? (
                    <p className="m-0 px-3 py-1 text-[12px] text-muted">Folders appear after the first sync.</p>
                  ) : (
                    own.map((f) => {
                      const Icon = KIND_ICONS[f.folder_type] ?? FolderIcon;
                      const { count, strong } = folderCount(f);
                      return (
                        <SidebarItem
                          key={f.id}
                          active={view.kind === 'folder' && view.folder.id === f.id}
                          icon={<Icon size={16} />}
                          label={folderLabel(f)}
                          count={count}
                          strong={strong}
                          onClick={() => props.onView({ kind: 'folder', folder: f })}
                        />
                      );
                    })
                  )}
                </div>
              )}
            </section>
          );
        })}
      </div>

      <div className="border-t border-border p-2">
        <div className="flex items-center gap-2 px-2 pb-1.5 text-[12px] text-muted" aria-live="polite">
          <Tooltip content={dot.label}>
            <span
              className={cx('size-1.5 shrink-0 rounded-full', DOT_COLOURS[dot.tone])}
              role="img"
              aria-label={dot.label}
              data-tone={dot.tone}
              data-testid="sync-dot"
            />
          </Tooltip>
          <span className="truncate">{syncing ? 'Syncing…' : status}</span>
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            onClick={props.onAddAccount}
            className="colors flex h-8 min-w-0 flex-1 items-center gap-2 rounded-[6px] px-2 text-[13px] text-text/85 hover:bg-hover"
          >
            <Plus size={16} className="text-muted" aria-hidden="true" />
            Add account
          </button>
          <Tooltip content="Keyboard shortcuts (?)">
            <button type="button" aria-label="Keyboard shortcuts" onClick={props.onShortcuts} className={squareButton}>
              <Keyboard size={16} />
            </button>
          </Tooltip>
          <Tooltip content={`Theme: ${theme}`}>
            <button type="button" aria-label={`Theme: ${theme}. Switch to ${next}`} onClick={() => props.onTheme(next)} className={squareButton}>
              <ThemeIcon size={16} />
            </button>
          </Tooltip>
        </div>
      </div>
    </nav>
  );
}
