// What floats over the main layout: the compose window, the command palette, the add-account
// dialog, the permanent-delete confirmation and the shortcuts list, all driven by frame state.
import { AddAccountDialog } from '../accounts/AddAccountDialog';
import type { Frame } from '../app/useFrame';
import { ComposeWindow } from '../compose/ComposeWindow';
import { CommandPalette } from '../palette/CommandPalette';
import { ConfirmDeleteDialog } from './ConfirmDeleteDialog';
import { ShortcutsDialog } from './ShortcutsDialog';
import type { FrameActions } from './useFrameActions';

export function FrameOverlays({ frame, actions, onboarding }: { frame: Frame; actions: FrameActions; onboarding?: boolean }) {
  const addAccount = (
    <AddAccountDialog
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
      <ComposeWindow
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
      <CommandPalette
        open={frame.paletteOpen}
        onOpenChange={frame.setPaletteOpen}
        accounts={accounts}
        folders={frame.folders}
        onView={frame.chooseView}
        onSearch={frame.setQuery}
        compose={actions.composeNew}
        sync={() => void frame.syncNow()}
        addAccount={() => {
          frame.setAddAccountStep('pick');
          frame.setAddAccountOpen(true);
        }}
        theme={frame.cycleTheme}
        shortcuts={() => frame.setShortcutsOpen(true)}
      />
      {addAccount}
      <ConfirmDeleteDialog open={frame.confirmDeleteOpen} onOpenChange={frame.setConfirmDeleteOpen} onConfirm={actions.deletePermanently} />
      <ShortcutsDialog open={frame.shortcutsOpen} onOpenChange={frame.setShortcutsOpen} />
    </>
  );
}
