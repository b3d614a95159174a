import { Download, LoaderCircle, Paperclip } from 'lucide-react';
import { useState } from 'react';
import { toast } from 'sonner';
import { bridge, errorText } from '../bridge';
import { fileNameText, formatSize } from '../lib/format';
import type { Attachment } from '../types';
import { Tooltip } from '../ui';

const showInFolder = (path: string) => ({
  label: 'Show in folder',
  onClick: () => {
    bridge.showInFolder(path).catch(() => {});
  },
});

/** One attachment: open it with its program, or save it to Downloads. */
export function AttachmentChip({ attachment }: { attachment: Attachment }) {
  const [busy, setBusy] = useState(false);
  const name = fileNameText(attachment.filename);

  const run = async (kind: 'open' | 'save') => {
    setBusy(true);
    try {
      if (kind === 'save') {
        const path = await bridge.saveAttachment(attachment.id);
        toast.success('Saved to Downloads', { description: path, action: showInFolder(path) });
      } else {
        const path = await bridge.openAttachment(attachment.id);
        // A path means the native side would not run a file of this type and saved it instead.
        if (path) toast.warning('This file type can run code; saved to Downloads instead', { description: path, action: showInFolder(path) });
      }
    } catch (failure) {
      toast.error(kind === 'save' ? "Couldn't save the attachment" : `Couldn't open ${name}`, {
        description: errorText(failure),
      });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      role="group"
      aria-label={name}
      aria-busy={busy || undefined}
      className="colors group flex items-center rounded-[8px] border border-border bg-raised hover:border-ring/50"
    >
      <Tooltip content={`Open ${name}`}>
        <button
          type="button"
          disabled={busy}
          onClick={() => void run('open')}
          className="flex items-center gap-2.5 py-2 pr-1.5 pl-3 text-left disabled:cursor-wait"
        >
          {busy ? (
            <LoaderCircle size={16} className="spin shrink-0 text-muted" aria-hidden="true" />
          ) : (
            <Paperclip size={16} className="shrink-0 text-muted group-hover:text-primary" aria-hidden="true" />
          )}
          <span className="max-w-[220px] truncate text-[13px] font-medium">{name}</span>
          <span className="text-[12px] text-muted">{busy ? 'Downloading…' : formatSize(attachment.size_bytes)}</span>
        </button>
      </Tooltip>
      <Tooltip content="Save to Downloads">
        <button
          type="button"
          disabled={busy}
          aria-label={`Save ${name} to Downloads`}
          onClick={() => void run('save')}
          className="colors mr-1 rounded-[6px] p-1.5 text-muted hover:bg-hover hover:text-text disabled:cursor-wait"
        >
          <Download size={16} />
        </button>
      </Tooltip>
    </div>
  );
}
