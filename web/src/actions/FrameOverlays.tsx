// What floats over the main layout: the compose window, the command palette, the add-account
// dialog, the permanent-delete confirmation and the shortcuts list, all driven by frame state.
// None of them is on the first screen, so each comes in a script of its own (app/lazyPart).
import type { Frame } from '../app/useFrame';
import { lazyPart, usePart } from '../app/lazyPart';
import type { FrameActions } from './useFrameActions';

const parts = {
  compose: lazyPart(() => import('../compose/ComposeWindow')),
  palette: lazyPart(() => import('../palette/CommandPalette')),
  addAccount: lazyPart(() => import('../accounts/AddAccountDialog')),
  confirmDelete: lazyPart(() => import('./ConfirmDeleteDialog')),
  shortcuts: lazyPart(() => import('./ShortcutsDialog')),
};

/** Fetches every overlay's script, so that none waits for it when first opened. */
export function preloadOverlays(): void {
  for (const part of Object.values(parts)) void part.load().catch(() => {});
}

export function FrameOverlays({ frame, actions, onboarding }: { frame: Frame; actions: FrameActions; onboarding?: boolean }) {
  const addAccountPart = usePart(parts.addAccount, frame.addAccountOpen);
  const composePart = usePart(parts.compose, !onboarding && frame.draft !== null);
  const palettePart = usePart(parts.palette, !onboarding && frame.paletteOpen);
  const confirmDeletePart = usePart(parts.confirmDelete, !onboarding && frame.confirmDeleteOpen);
  const shortcutsPart = usePart(parts.shortcuts, !onboarding && frame.shortcutsOpen);

  const addAccount = addAccountPart && (
    <addAccountPart.AddAccountDialog
      open={frame.addAccountOpen}
      onOpenChange={frame.setAddAccountOpen}
      step={frame.addAccountStep}
      onAdded={() => {
        void frame.reloadAccounts();
        void frame.loadList('shown');
      }}
    />
  );
  if (onboarding) return addAccount;

  const accounts = frame.accounts ?? [];
  return (
    <>
      {composePart && (
        <composePart.ComposeWindow
          draft={frame.draft}
          accounts={accounts}
          onChange={frame.setDraft}
          onClose={() => frame.setDraft(null)}
          onSent={(closeDraft) => {
            if (closeDraft) frame.setDraft(null);
            void frame.reloadAccounts();
            void frame.loadList('quiet');
            // A reply joins the open conversation: read it again so the reply shows there.
            frame.reopenSelection();
          }}
        />
      )}
      {palettePart && (
        <palettePart.CommandPalette
          open={frame.paletteOpen}
          onOpenChange={frame.setPaletteOpen}
          accounts={accounts}
          folders={frame.folders}
          onView={frame.chooseView}
          onSearch={frame.setQuery}
          compose={actions.composeNew}
          sync={() => void frame.syncNow()}
          addAccount={() => actions.addAccount('pick')}
          theme={frame.cycleTheme}
          shortcuts={actions.showShortcuts}
        />
      )}
      {addAccount}
      {confirmDeletePart && (
        <confirmDeletePart.ConfirmDeleteDialog
          open={frame.confirmDeleteOpen}
          onOpenChange={frame.setConfirmDeleteOpen}
          onConfirm={actions.deletePermanently}
        />
      )}
      {shortcutsPart && <shortcutsPart.ShortcutsDialog open={frame.shortcutsOpen} onOpenChange={frame.setShortcutsOpen} />}
    </>
  );
}
