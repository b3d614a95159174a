// The frame's operations on the selected conversation, replies and new messages, with the
// keyboard shortcuts; they live with the rest of the actions work.
export { useFrameActions, type FrameActions, type ReplyKind } from '../actions/useFrameActions';
