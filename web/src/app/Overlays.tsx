// The windows and dialogs that float over the main layout (compose window, command palette,
// add-account dialog, permanent-delete confirmation, shortcuts). Each is drawn here from the
// frame's flags; the dialogs themselves come with the actions and compose work.
import type { FrameActions } from './actions';
import type { Frame } from './useFrame';

export function Overlays(_props: { frame: Frame; actions: FrameActions; onboarding?: boolean }) {
  return null;
}
