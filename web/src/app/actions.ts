// The frame's operations on the selected conversation, replies and new messages. They are
// built on top of the frame (useFrame) by the actions work; until then the regions' buttons
// for them are drawn but do nothing.
import type { Message } from '../types';
import type { Frame } from './useFrame';

export type ReplyKind = 'reply' | 'replyAll' | 'forward';

export interface FrameActions {
  archive(): void;
  trash(): void;
  toggleFlag(): void;
  toggleRead(): void;
  startReply(kind: ReplyKind, message?: Message): void;
  composeNew(): void;
}

export function useFrameActions(_frame: Frame): FrameActions {
  return {
    archive() {},
    trash() {},
    toggleFlag() {},
    toggleRead() {},
    startReply() {},
    composeNew() {},
  };
}
