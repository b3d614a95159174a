import { Fragment } from 'react';
import { KeyCap, Modal } from '../ui';
import { keyCaps, SHORTCUT_LIST } from './shortcuts';

export function ShortcutsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Modal open={open} onOpenChange={onOpenChange} title="Keyboard shortcuts">
      <dl className="m-0 grid grid-cols-[auto_1fr] items-center gap-x-6 gap-y-2.5 text-[13.5px]">
        {SHORTCUT_LIST.map((line) => (
          <Fragment key={line.keys}>
            <dt className="flex gap-1">
              {keyCaps(line.keys).map((cap) => (
                <KeyCap key={cap}>{cap}</KeyCap>
              ))}
            </dt>
            <dd className="m-0 text-muted">{line.description}</dd>
          </Fragment>
        ))}
      </dl>
    </Modal>
  );
}
