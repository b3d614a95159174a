import { useVirtualizer } from '@tanstack/react-virtual';
import { CircleAlert, Flag, Inbox, Menu, Paperclip, RefreshCw, Search, SearchX, X } from 'lucide-react';
import { memo, useCallback, useEffect, useRef, type RefObject } from 'react';
import { formatListDate } from '../lib/format';
import { Button, IconButton, KeyCap, cx } from '../ui';
import { EmptyState } from './EmptyState';
import { ListSkeleton } from './ListSkeleton';
import type { ConversationRow } from './rows';

export const ROW_HEIGHT = 78;
const OVERSCAN = 8;
const rowHeight = () => ROW_HEIGHT;
// Until the list is measured, it is taken to be as tall as the window below the list's header
// (title, search field and tabs: about 150 px), so that its first render already holds the rows
// in view instead of waiting for a layout pass, and usually the very rows the measured height
// then asks for.
const HEADER_HEIGHT = 150;
const windowRect = () => ({ width: 0, height: typeof window === 'undefined' ? 0 : Math.max(0, window.innerHeight - HEADER_HEIGHT) });

export interface ConversationListProps {
  title: string;
  sub?: string;
  rows: ConversationRow[];
  loading: boolean;
  error: string | null;
  selectedId: string | null;
  query: string;
  unreadOnly: boolean;
  syncing: boolean;
  accountName: (accountId: string) => string | undefined;
  searchRef: RefObject<HTMLInputElement | null>;
  onSelect: (id: string) => void;
  onQuery: (text: string) => void;
  onUnreadOnly: (unreadOnly: boolean) => void;
  onRetry: () => void;
  onSync: () => void;
  onCompose: () => void;
  onMenu: () => void;
}

/** The middle column: header with title, sync, search and tabs, then the conversations. */
export function ConversationList(props: ConversationListProps) {
  const { rows, query, unreadOnly } = props;
  const trimmed = query.trim();
  const searching = trimmed !== '';

  return (
    <section aria-label="Messages" className="flex h-full w-[360px] shrink-0 flex-col border-r border-border bg-surface max-[1180px]:w-[320px]">
      <div className="px-4 pt-3 pb-2">
        <div className="flex items-center gap-2">
          <IconButton label="Show mailboxes" icon={<Menu size={16} />} onClick={props.onMenu} className="min-[1023px]:hidden" />
          <div className="min-w-0 flex-1">
            <h2 className="m-0 truncate font-display text-[19px] font-semibold">{searching ? 'Search results' : props.title}</h2>
            {!searching && props.sub && <p className="m-0 truncate text-[12px] text-muted">{props.sub}</p>}
          </div>
          <IconButton
            label="Sync now"
            icon={<RefreshCw size={16} className={cx(props.syncing && 'spin')} />}
            disabled={props.syncing}
            onClick={props.onSync}
          />
        </div>
        <div className="relative mt-3">
          <Search size={16} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-faint" aria-hidden="true" />
          <input
            ref={props.searchRef}
            type="text"
            value={query}
            placeholder="Search mail"
            aria-label="Search mail (from:, subject:, has:attachment, is:unread)"
            onChange={(e) => props.onQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                props.onQuery('');
                e.currentTarget.blur();
              } else if (e.key === 'ArrowDown') {
                // Down goes on to the list, whose keys then move the selection.
                e.preventDefault();
                e.currentTarget.blur();
              } else if (e.key === 'Enter') {
                // The search runs as the user types; Enter keeps the keyboard here, since the
                // next keys are as likely to refine the search as to be shortcuts.
                e.preventDefault();
              }
            }}
            className="colors h-9 w-full rounded-[6px] border border-transparent bg-hover pr-9 pl-9 text-[14px] text-text outline-none placeholder:text-faint focus:border-ring focus:bg-surface focus:ring-2 focus:ring-ring/25"
          />
          <span className="absolute top-1/2 right-2 -translate-y-1/2">
            {searching ? (
              <button
                type="button"
                aria-label="Clear search"
                onClick={() => props.onQuery('')}
                className="colors inline-flex size-6 items-center justify-center rounded-[4px] text-muted hover:bg-hover hover:text-text"
              >
                <X size={14} />
              </button>
            ) : (
              <KeyCap>/</KeyCap>
            )}
          </span>
        </div>
        {!searching && (
          <div role="tablist" aria-label="Filter" className="mt-2.5 flex gap-1 text-[13px]">
            {([false, true] as const).map((value) => (
              <button
                key={String(value)}
                type="button"
                role="tab"
                aria-selected={unreadOnly === value}
                onClick={() => props.onUnreadOnly(value)}
                className={cx(
                  'colors h-7 rounded-[6px] px-2.5',
                  unreadOnly === value ? 'bg-selected font-medium text-text' : 'text-muted hover:bg-hover',
                )}
              >
                {value ? 'Unread' : 'All'}
              </button>
            ))}
          </div>
        )}
      </div>
      <ListBody {...props} searching={searching} trimmed={trimmed} />
    </section>
  );
}

function ListBody(props: ConversationListProps & { searching: boolean; trimmed: string }) {
  const { rows } = props;
  let content;
  if (props.error !== null) {
    content = (
      <EmptyState icon={<CircleAlert size={20} />} tone="danger" title="Couldn't load this folder" body={props.error}>
        <Button size="sm" onClick={props.onRetry}>
          Try again
        </Button>
      </EmptyState>
    );
  } else if (props.loading && rows.length === 0) {
    content = <ListSkeleton />;
  } else if (rows.length === 0 && props.searching) {
    content = (
      <EmptyState
        icon={<SearchX size={20} />}
        title="No matches"
        body={`Nothing matches “${props.trimmed}”. Try from:name, subject:word, has:attachment or is:unread.`}
      />
    );
  } else if (rows.length === 0) {
    content = (
      <EmptyState
        icon={<Inbox size={20} />}
        title={props.unreadOnly ? "You're all caught up" : `Nothing in ${props.title}`}
        body={props.unreadOnly ? 'Every message here has been read.' : 'New mail shows up here as soon as it syncs.'}
      >
        <Button size="sm" onClick={props.onCompose}>
          New message
        </Button>
      </EmptyState>
    );
  }
  if (content) {
    return (
      <div role="listbox" aria-label="Conversations" tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto border-t border-border">
        {content}
      </div>
    );
  }
  return <VirtualRows {...props} />;
}

function VirtualRows(props: ConversationListProps & { searching: boolean }) {
  const { rows, selectedId, searching } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  // Stable callbacks: a new getItemKey makes the virtualizer re-measure every row.
  const getItemKey = useCallback((index: number) => rows[index].id, [rows]);
  const getScrollElement = useCallback(() => scrollRef.current, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement,
    estimateSize: rowHeight,
    overscan: OVERSCAN,
    getItemKey,
    initialRect: windowRect(),
  });
  const selectedIndex = selectedId === null ? -1 : rows.findIndex((r) => r.id === selectedId);
  useEffect(() => {
    // "auto" moves least: aligns to the bottom when below the view, to the top when above.
    if (selectedIndex >= 0) virtualizer.scrollToIndex(selectedIndex, { align: 'auto' });
  }, [selectedIndex, virtualizer]);
  const items = virtualizer.getVirtualItems();
  // The list keeps the keyboard while j and k move the selection, so it names the selected row
  // as its active one for screen readers, once that row is drawn; each row says where it
  // stands in the whole list, of which only a few rows exist in the document.
  const activeShown = selectedIndex >= 0 && items.some((item) => item.index === selectedIndex);

  return (
    <div
      ref={scrollRef}
      role="listbox"
      aria-label="Conversations"
      aria-activedescendant={activeShown ? rowElementId(rows[selectedIndex].id) : undefined}
      tabIndex={-1}
      className="min-h-0 flex-1 overflow-y-auto border-t border-border"
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => {
          const row = rows[item.index];
          return (
            <Row
              key={item.key}
              row={row}
              top={item.start}
              position={item.index + 1}
              total={rows.length}
              selected={row.id === selectedId}
              account={searching ? props.accountName(row.accountId) : undefined}
              onSelect={props.onSelect}
            />
          );
        })}
      </div>
    </div>
  );
}

// Date texts change with the clock only minute by minute, and a fast scroll draws the same
// dates again and again; keep the texts of the current minute.
let dateMinute = -1;
const dateTexts = new Map<string, string>();
function listDate(iso: string): string {
  const now = new Date();
  const minute = Math.floor(now.getTime() / 60000);
  if (minute !== dateMinute) {
    dateMinute = minute;
    dateTexts.clear();
  }
  let text = dateTexts.get(iso);
  if (text === undefined) {
    text = formatListDate(iso, now);
    dateTexts.set(iso, text);
  }
  return text;
}

/** The document id of a row's element; conversation ids may hold any character. */
const rowElementId = (id: string) => `conversation-${encodeURIComponent(id)}`;

// Rows that stay in view keep their props while the list scrolls, so they are not drawn again.
const Row = memo(function Row({
  row,
  top,
  position,
  total,
  selected,
  account,
  onSelect,
}: {
  row: ConversationRow;
  top: number;
  position: number;
  total: number;
  selected: boolean;
  account?: string;
  onSelect: (id: string) => void;
}) {
  return (
    <div
      role="option"
      id={rowElementId(row.id)}
      aria-selected={selected}
      aria-posinset={position}
      aria-setsize={total}
      data-id={row.id}
      onClick={() => onSelect(row.id)}
      className={cx(
        'colors absolute left-0 w-full cursor-default border-b border-border/70 pt-2.5 pr-4 pb-2.5 pl-5',
        selected ? 'bg-selected' : 'hover:bg-hover',
      )}
      style={{ height: ROW_HEIGHT, transform: `translateY(${top}px)` }}
    >
      {/* The bar and the bold type are all the eye needs; a screen reader hears the word. */}
      {row.unread && <span className="absolute inset-y-0 left-0 w-[3px] bg-unread" role="img" aria-label="Unread" />}
      <div className="flex items-baseline gap-2">
        <span className={cx('min-w-0 flex-1 truncate text-[13.5px]', row.unread ? 'font-semibold text-text' : 'text-text/90')}>{row.from}</span>
        {row.count > 1 && <span className="text-[11px] text-muted tabular-nums">{row.count}</span>}
        <span className={cx('shrink-0 text-[12px] tabular-nums', row.unread ? 'font-semibold text-unread' : 'text-muted')}>
          {listDate(row.date)}
        </span>
      </div>
      <div className="mt-0.5 flex items-center gap-1.5">
        <span className={cx('min-w-0 flex-1 truncate text-[13px]', row.unread ? 'font-semibold text-text' : 'text-text/85')}>{row.subject}</span>
        {row.attachments && <Paperclip size={14} className="shrink-0 text-muted" aria-label="Has attachments" role="img" />}
        {row.flagged && <Flag size={14} className="shrink-0 fill-flag text-flag" aria-label="Flagged" role="img" />}
      </div>
      <div className="mt-0.5 flex min-w-0 gap-1.5 text-[12.5px] text-muted">
        {account && (
          <span className="shrink-0">
            {account}
            <span className="text-faint"> ·</span>
          </span>
        )}
        <span className="min-w-0 truncate">{row.snippet}</span>
      </div>
    </div>
  );
});
