import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  maxWidth?: number;
}

/** A centred dialog over a blurred backdrop; Escape, the backdrop and the close button close it. */
export function Modal({ open, onOpenChange, title, description, children, maxWidth = 448 }: ModalProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30 backdrop-blur-[2px]" />
        <Dialog.Content
          className="fixed top-1/2 left-1/2 z-50 -translate-x-1/2 -translate-y-1/2 rounded-[12px] border border-border bg-surface p-6 text-text shadow-float"
          style={{ width: `min(calc(100vw - 32px), ${maxWidth}px)` }}
        >
          <Dialog.Title className="m-0 font-display text-[18px] font-semibold">{title}</Dialog.Title>
          {description ? (
            <Dialog.Description className="mt-1 mb-0 text-[14px] text-muted">{description}</Dialog.Description>
          ) : (
            <Dialog.Description className="sr-only">{title}</Dialog.Description>
          )}
          <div className="mt-5">{children}</div>
          <Dialog.Close
            aria-label="Close"
            className="colors absolute top-3 right-3 inline-flex size-8 items-center justify-center rounded-[6px] text-muted hover:bg-hover hover:text-text"
          >
            <X size={16} />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
