import { useEffect, type CSSProperties, type ReactNode } from 'react';
import { Toaster } from 'sonner';
import { ConversationList } from '../list/ConversationList';
import { formatSyncStatus } from '../lib/format';
import { Sidebar } from '../rail/Sidebar';
import { ReadingPane } from '../reading/ReadingPane';
import { COMPOSE_WINDOW } from '../actions/keyHold';
import { ProviderPicker } from '../accounts/ProviderPicker';
import { Button, TooltipProvider } from '../ui';
import { useFrameActions } from './actions';
import { toastPlacement, useFixedBox } from './toastPlacement';
import { useClock } from './useClock';
import { installFocusReturn } from './focusReturn';
import { Logo } from './Logo';
import { Overlays } from './Overlays';
import { TabEdge } from './TabEdge';
import { useFrame } from './useFrame';

/** The root of the page: loading bar, first-run screen or the three-column window. */
export function App() {
  return (
    <>
      <TabEdge side="start" />
      <Screens />
      <TabEdge side="end" />
    </>
  );
}

function Screens() {
  const frame = useFrame();
  const actions = useFrameActions(frame);
  useEffect(() => installFocusReturn(document), []);
  const now = useClock(30_000);
  const compose = useFixedBox(COMPOSE_WINDOW, frame.draft !== null);
  const placement = toastPlacement({ width: window.innerWidth, height: window.innerHeight }, compose);
  const toaster = (
    <Toaster
      position={placement.position}
      offset={placement.offset}
      style={{ '--width': `${placement.width}px` } as CSSProperties}
      closeButton
      visibleToasts={3}
      duration={4000}
      theme={frame.theme === 'light' || frame.theme === 'dark' ? frame.theme : 'system'}
      toastOptions={{ style: { fontFamily: 'var(--font-sans)', whiteSpace: 'pre-line' } }}
    />
  );

  if (frame.accounts === null && frame.accountsError !== null) {
    // Not a first run: the accounts are there but could not be read.
    return (
      <StartScreen title="Couldn't read your accounts" alert after={toaster}>
        <p className="mt-2 mb-0 text-[15px] whitespace-pre-line wrap-anywhere text-muted">{frame.accountsError}</p>
        <Button
          variant="primary"
          className="mt-7"
          autoFocus
          onClick={() => {
            void frame.reloadAccounts();
            void frame.loadList('shown');
          }}
        >
          Try again
        </Button>
      </StartScreen>
    );
  }

  if (frame.accounts === null) {
    return (
      <div className="flex h-full items-center justify-center bg-bg">
        <div className="skeleton h-1 w-40" role="progressbar" aria-busy="true" aria-label="Loading" />
        {toaster}
      </div>
    );
  }

  if (frame.accounts.length === 0) {
    return (
      <TooltipProvider delayDuration={400}>
        <StartScreen title="Add your first mail account">
          <p className="mt-2 mb-0 text-[15px] text-muted">
            Tidewell keeps every account in one window, syncs in the background and works from a local copy when you're offline.
          </p>
          <div className="mt-7">
            <ProviderPicker
              onPick={actions.addAccount}
            />
          </div>
        </StartScreen>
        <Overlays frame={frame} actions={actions} onboarding />
        {toaster}
      </TooltipProvider>
    );
  }

  return (
    <TooltipProvider delayDuration={400}>
      <div className="flex h-full bg-bg" data-shortcut-area>
        {frame.railOpen && (
          <div
            className="fixed inset-0 z-20 hidden bg-black/20 max-[1024px]:block"
            data-testid="rail-backdrop"
            onClick={() => frame.setRailOpen(false)}
          />
        )}
        <Sidebar
          accounts={frame.accounts}
          folders={frame.folders}
          view={frame.view}
          theme={frame.theme}
          status={formatSyncStatus(frame.latestSync, now)}
          syncing={frame.syncing}
          className={
            frame.railOpen ? 'max-[1023px]:fixed max-[1023px]:inset-y-0 max-[1023px]:left-0 max-[1023px]:z-30 max-[1023px]:shadow-float' : 'max-[1023px]:hidden'
          }
          onView={frame.chooseView}
          onCompose={actions.composeNew}
          onAddAccount={() => actions.addAccount('pick')}
          onShortcuts={actions.showShortcuts}
          onTheme={frame.setTheme}
        />
        <ConversationList
          title={frame.viewTitle.title}
          sub={frame.viewTitle.sub}
          rows={frame.visibleRows}
          loading={frame.listLoading}
          error={frame.listError}
          selectedId={frame.selectedId}
          query={frame.query}
          unreadOnly={frame.unreadOnly}
          syncing={frame.syncing}
          accountName={frame.accountName}
          searchRef={frame.searchRef}
          onSelect={frame.selectConversation}
          onQuery={frame.setQuery}
          onUnreadOnly={frame.setUnreadOnly}
          onRetry={() => void frame.loadList('shown')}
          onSync={() => void frame.syncNow()}
          onCompose={actions.composeNew}
          onMenu={() => frame.setRailOpen(true)}
        />
        <ReadingPane
          detail={frame.detail}
          loading={frame.selectedId !== null && frame.detail === null}
          error={frame.threadError}
          hasSelection={frame.selectedId !== null}
          unread={frame.selectedRow?.unread}
          onRetry={() => frame.selectedId !== null && void frame.openConversation(frame.selectedId)}
          onArchive={actions.archive}
          onTrash={actions.trash}
          onToggleFlag={actions.toggleFlag}
          onToggleRead={actions.toggleRead}
          onReply={actions.startReply}
        />
      </div>
      <Overlays frame={frame} actions={actions} />
      {toaster}
    </TooltipProvider>
  );
}

// A screen of its own before the window's columns: the logo, a heading and what goes under it.
// `after` goes into the screen beside the column (the toaster); `alert` announces the column.
interface StartScreenProps {
  title: string;
  alert?: boolean;
  after?: ReactNode;
  children: ReactNode;
}

function StartScreen({ title, alert = false, after, children }: StartScreenProps) {
  return (
    <main className="flex h-full items-center justify-center overflow-auto bg-bg px-6">
      <div className="w-full max-w-[420px]" role={alert ? 'alert' : undefined}>
        <Logo size={48} />
        <h1 className="mt-6 mb-0 font-display text-[28px] leading-tight font-semibold">{title}</h1>
        {children}
      </div>
      {after}
    </main>
  );
}
