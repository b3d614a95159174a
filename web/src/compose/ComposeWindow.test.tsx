import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, expect, it, vi } from 'vitest';
import type { AccountSummary, SendRequest } from '../types';
import { TooltipProvider } from '../ui';
import { ComposeWindow } from './ComposeWindow';
import type { ComposeDraft } from './draft';

const send = vi.fn<(req: SendRequest) => Promise<string>>();
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  bridge: { send: (req: SendRequest) => send(req) },
}));
const toasts = vi.hoisted(() => [] as string[]);
vi.mock('sonner', () => {
  const record = (title: string) => void toasts.push(title);
  return { toast: Object.assign(record, { success: record, error: record, warning: record }) };
});

// A file reader whose reads end only when the test says so, in the order it chooses.
interface Read {
  file: File;
  finish: () => void;
  fail: () => void;
}
const reads: Read[] = [];
class HeldReader {
  result: string | null = null;
  error: Error | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  readAsDataURL(file: File) {
    reads.push({
      file,
      finish: () => {
        // Base64 of the file's length, as a real read would give.
        this.result = `data:${file.type};base64,${'A'.repeat(Math.ceil(file.size / 3) * 4)}`;
        this.onload?.();
      },
      fail: () => {
        this.error = new Error(`${file.name} is gone`);
        this.onerror?.();
      },
    });
  }
}
vi.stubGlobal('FileReader', HeldReader);

const account = (provider_type: AccountSummary['provider_type']): AccountSummary => ({
  id: 'a1',
  name: 'Me',
  email: 'me@example.org',
  provider_type,
  connection_status: 'connected',
  last_sync_at: null,
});
const firstDraft: ComposeDraft = { accountId: 'a1', to: 'bo@example.org', cc: '', subject: 'Report', body: 'See attached' };
const reply: ComposeDraft = { accountId: 'a1', to: 'cy@example.org', cc: '', subject: 'Re: Other', body: '', inReplyTo: null };

// The compose window as the frame holds it; `current` is the frame's draft after each render.
let current: ComposeDraft | null = null;
function Frame({ provider = 'imapsmtp' }: { provider?: AccountSummary['provider_type'] }) {
  const [draft, setDraft] = useState<ComposeDraft | null>(firstDraft);
  current = draft;
  return (
    <TooltipProvider>
      <button type="button" onClick={() => setDraft(reply)}>
        Start a reply
      </button>
      <ComposeWindow draft={draft} accounts={[account(provider)]} onChange={setDraft} onClose={() => setDraft(null)} onSent={() => setDraft(null)} />
    </TooltipProvider>
  );
}

const file = (name: string, size = 3) => new File([new Uint8Array(size)], name, { type: 'application/octet-stream' });
const pick = (...files: File[]) =>
  fireEvent.change(screen.getByTestId('compose-file-input'), { target: { files } });
const attachedNames = () => current?.attachments?.map((a) => a.filename);
const endReads = (how: 'finish' | 'fail' = 'finish') => act(async () => reads.splice(0).forEach((r) => r[how]()));

beforeEach(() => {
  reads.length = 0;
  toasts.length = 0;
  send.mockReset().mockResolvedValue('sent');
});

it('lists an attached file by its name without bidirectional controls', async () => {
  render(<Frame />);
  pick(file('invoice\u202Efdp.exe'));
  await endReads();
  const list = screen.getByRole('list', { name: 'Attachments' });
  expect(list.textContent).toBe('invoicefdp.exe3 B');
  expect(screen.getByRole('button', { name: 'Remove invoicefdp.exe' })).toBeTruthy();
  expect(attachedNames()).toEqual(['invoice\u202Efdp.exe']);
});
