// The windows and dialogs that float over the main layout (compose window, command palette,
// add-account dialog, permanent-delete confirmation, shortcuts), drawn from the frame's flags.
export { FrameOverlays as Overlays } from '../actions/FrameOverlays';
